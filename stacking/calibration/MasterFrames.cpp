#include "stacking/calibration/MasterFrames.h"

#include "stacking/registration/FrameDepth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

std::string size_text(cv::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

bool is_float(const cv::Mat& image) {
    return image.depth() == CV_32F || image.depth() == CV_64F;
}

// A decoded master as 3-channel float with the values it holds; empty when its kind is not one a
// camera writes. With clamped given, a float master is held to 0..1 and the values changed are
// counted there, as the file holds them (a grey value once, not for each channel).
cv::Mat as_bgr_float(const cv::Mat& image, std::int64_t* clamped = nullptr) {
    switch (image.depth()) {
        case CV_8U:
        case CV_16U:
        case CV_32F:
        case CV_64F:
            break;
        default:
            return {};
    }
    cv::Mat values;
    image.convertTo(values, CV_32F);
    if (values.channels() == 4) {
        cv::cvtColor(values, values, cv::COLOR_BGRA2BGR);
    }
    if (values.channels() != 1 && values.channels() != 3) {
        return {};
    }
    if (clamped != nullptr) {
        *clamped = is_float(image) ? clamp_to_unit(&values) : 0;
    }
    if (values.channels() == 3) {
        return values;
    }
    // A grey master is the same for the three channels of a colour frame.
    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>(3, values), bgr);
    return bgr;
}

// What one value of the master is in the job's scale: float masters are 0..1, as at_depth takes
// them.
double job_scale(int depth, int bits) {
    switch (depth) {
        case CV_8U:
            return bits == 16 ? 257.0 : 1.0;
        case CV_16U:
            return bits == 16 ? 1.0 : 1.0 / 257.0;
        default:
            return white_of(bits);
    }
}

// The master in the job's scale, a float one held to 0..1 first (the count in *clamped).
cv::Mat in_job_scale(const cv::Mat& image, int bits, std::int64_t* clamped) {
    cv::Mat bgr = as_bgr_float(image, clamped);
    if (!bgr.empty()) {
        bgr *= job_scale(image.depth(), bits);
    }
    return bgr;
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

// A flat divides every frame: a value far above the rest (a hot pixel of 1e30 in a float file, a
// flat of another camera) raises its mean so far that the division leaves the frames black.
// Judged on the raw values, before any clamping could hide it: empty when each channel's
// brightest usable value is within FLAT_MAX_OVER_MEDIAN times its median.
std::string flat_range_problem(const cv::Mat& raw, const std::string& name) {
    std::vector<float> values;
    values.reserve(raw.total());
    for (int c = 0; c < 3; ++c) {
        values.clear();
        for (int y = 0; y < raw.rows; ++y) {
            const cv::Vec3f* row = raw.ptr<cv::Vec3f>(y);
            for (int x = 0; x < raw.cols; ++x) {
                const float v = row[x][c];
                if (std::isfinite(v) && v > 0.0f) {
                    values.push_back(v);
                }
            }
        }
        if (values.empty()) {
            continue;  // told by the normalisation
        }
        const float highest = *std::max_element(values.begin(), values.end());
        const auto mid = values.begin() + static_cast<long>(values.size() / 2);
        std::nth_element(values.begin(), mid, values.end());
        const double ratio = static_cast<double>(highest) / static_cast<double>(*mid);
        if (ratio > FLAT_MAX_OVER_MEDIAN) {
            return name + " is not a usable flat: its brightest value is " + number_text(ratio) +
                   " times its median, more than the " + number_text(FLAT_MAX_OVER_MEDIAN) +
                   " a flat may hold";
        }
    }
    return {};
}

std::string unusable_kind(const std::string& name) {
    return name + " is not an 8-bit, 16-bit or float image in grey or colour";
}

// Nothing is taken off where the dark does not tell a level: a dark below 0 would add light.
void clean_dark(cv::Mat* dark) {
    dark->forEach<float>([](float& v, const int*) {
        if (!std::isfinite(v) || v < 0.0f) {
            v = 0.0f;
        }
    });
}

// The flat at a mean of 1 per channel over the pixels it can divide; 1 where it cannot (0 or
// less, or not finite), so those pixels keep their value. False when a channel has no such pixel.
bool normalise_flat(cv::Mat* flat, int* left_alone) {
    cv::Mat usable(flat->size(), CV_8UC3, cv::Scalar::all(0));
    double sum[3] = {0.0, 0.0, 0.0};
    std::int64_t count[3] = {0, 0, 0};
    for (int y = 0; y < flat->rows; ++y) {
        const cv::Vec3f* row = flat->ptr<cv::Vec3f>(y);
        cv::Vec3b* ok = usable.ptr<cv::Vec3b>(y);
        for (int x = 0; x < flat->cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float v = row[x][c];
                if (std::isfinite(v) && v > 0.0f) {
                    ok[x][c] = 1;
                    sum[c] += v;
                    ++count[c];
                }
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        if (count[c] == 0) {
            return false;
        }
    }
    const cv::Vec3f mean(static_cast<float>(sum[0] / static_cast<double>(count[0])),
                         static_cast<float>(sum[1] / static_cast<double>(count[1])),
                         static_cast<float>(sum[2] / static_cast<double>(count[2])));
    int alone = 0;
    for (int y = 0; y < flat->rows; ++y) {
        cv::Vec3f* row = flat->ptr<cv::Vec3f>(y);
        const cv::Vec3b* ok = usable.ptr<cv::Vec3b>(y);
        for (int x = 0; x < flat->cols; ++x) {
            bool whole = true;
            for (int c = 0; c < 3; ++c) {
                if (ok[x][c] != 0) {
                    row[x][c] /= mean[c];
                } else {
                    row[x][c] = 1.0f;
                    whole = false;
                }
            }
            alone += whole ? 0 : 1;
        }
    }
    *left_alone = alone;
    return true;
}

}  // namespace

MastersLoad make_masters(const cv::Mat& dark, const cv::Mat& flat, int bits,
                         const std::string& dark_name, const std::string& flat_name) {
    MastersLoad load;
    CalibrationMasters& m = load.masters;
    m.bits = bits == 16 ? 16 : 8;
    if (!dark.empty() && !flat.empty() && dark.size() != flat.size()) {
        load.error = dark_name + " is " + size_text(dark.size()) + ", " + flat_name + " " +
                     size_text(flat.size()) + ": they must be of one size";
        return load;
    }
    if (!dark.empty()) {
        m.dark = in_job_scale(dark, m.bits, &m.dark_clamped);
        if (m.dark.empty()) {
            load.error = unusable_kind(dark_name);
            return load;
        }
        load.dark_level = dark_verdict(dark, master_white(dark));
        if (!load.dark_level.measured) {
            load.error = dark_name + " cannot be used: its median cannot be computed (" +
                         load.dark_level.why + ")";
            return load;
        }
        clean_dark(&m.dark);
    }
    if (!flat.empty()) {
        cv::Mat raw = as_bgr_float(flat);
        if (raw.empty()) {
            load.error = unusable_kind(flat_name);
            return load;
        }
        load.error = flat_range_problem(raw, flat_name);
        if (!load.error.empty()) {
            return load;
        }
        m.flat = in_job_scale(flat, m.bits, &m.flat_clamped);
        // The flat comes with its own dark already out: flats are exposed far shorter than the
        // frames, so the frames' dark would take off more than the flat ever held.
        if (!normalise_flat(&m.flat, &m.flat_left_alone)) {
            load.error = flat_name + " has no pixel above 0 in one of its channels";
            return load;
        }
    }
    load.ok = true;
    return load;
}

cv::Mat median_master(const std::vector<cv::Mat>& frames) {
    if (frames.empty()) {
        return {};
    }
    const cv::Mat& first = frames.front();
    if (first.empty() || (first.depth() != CV_8U && first.depth() != CV_16U)) {
        return {};
    }
    std::vector<cv::Mat> rows_of;
    rows_of.reserve(frames.size());
    for (const cv::Mat& f : frames) {
        if (f.size() != first.size() || f.type() != first.type()) {
            return {};
        }
        // One row of values per frame, so each element is found by one index in every frame.
        rows_of.push_back(f.isContinuous() ? f.reshape(1, 1) : f.clone().reshape(1, 1));
    }
    const double scale = first.depth() == CV_8U ? 257.0 : 1.0;
    const int elements = static_cast<int>(first.total()) * first.channels();
    cv::Mat out(1, elements, CV_16U);
    const size_t n = frames.size();
    cv::parallel_for_(cv::Range(0, elements), [&](const cv::Range& range) {
        std::vector<double> values(n);
        for (int e = range.start; e < range.end; ++e) {
            for (size_t k = 0; k < n; ++k) {
                values[k] = first.depth() == CV_8U ? rows_of[k].at<uchar>(0, e)
                                                   : rows_of[k].at<ushort>(0, e);
            }
            const size_t mid = n / 2;
            std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
            double median = values[mid];
            if (n % 2 == 0) {
                median =
                    0.5 * (median + *std::max_element(values.begin(),
                                                      values.begin() + static_cast<long>(mid)));
            }
            out.at<ushort>(0, e) = cv::saturate_cast<ushort>(median * scale);
        }
    });
    return out.reshape(first.channels(), first.rows);
}

}  // namespace nightcomb
