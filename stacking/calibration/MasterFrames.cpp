#include "stacking/calibration/MasterFrames.h"

#include "stacking/registration/FrameDepth.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

std::string size_text(cv::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A decoded master as 3-channel float in the job's scale; empty when its kind is not one a
// camera writes.
cv::Mat in_job_scale(const cv::Mat& image, int bits) {
    double scale = 1.0;
    switch (image.depth()) {
        case CV_8U:
            scale = bits == 16 ? 257.0 : 1.0;
            break;
        case CV_16U:
            scale = bits == 16 ? 1.0 : 1.0 / 257.0;
            break;
        case CV_32F:
        case CV_64F:
            // Float images are 0..1, as at_depth takes them.
            scale = white_of(bits);
            break;
        default:
            return {};
    }
    cv::Mat bgr;
    switch (image.channels()) {
        case 1:
            // A grey master is the same for the three channels of a colour frame.
            cv::merge(std::vector<cv::Mat>(3, image), bgr);
            break;
        case 3:
            bgr = image;
            break;
        case 4:
            cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
            break;
        default:
            return {};
    }
    cv::Mat out;
    bgr.convertTo(out, CV_32FC3, scale);
    return out;
}

std::string unusable_kind(const std::string& name) {
    return name + " is not an 8- or 16-bit image in grey or colour";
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

// The file's bytes decoded unchanged; the error naming it when it cannot be read or decoded.
cv::Mat decode_file(const std::string& path, const std::string& name, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = name + " cannot be read: " + path + " (" + std::strerror(errno) + ")";
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        *error = name + " cannot be read: " + path + " (not a regular file)";
        return {};
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        *error = name + " cannot be read: " + path + " (" + std::strerror(errno) + ")";
        return {};
    }
    std::vector<uchar> bytes(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        *error = name + " cannot be read: " + path;
        return {};
    }
    cv::Mat image;
    if (!bytes.empty()) {
        image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    }
    if (image.empty()) {
        *error = name + " is not an image: " + path;
    }
    return image;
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
        m.dark = in_job_scale(dark, m.bits);
        if (m.dark.empty()) {
            load.error = unusable_kind(dark_name);
            return load;
        }
        clean_dark(&m.dark);
    }
    if (!flat.empty()) {
        m.flat = in_job_scale(flat, m.bits);
        if (m.flat.empty()) {
            load.error = unusable_kind(flat_name);
            return load;
        }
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

MastersLoad load_masters(const std::string& dark_path, const std::string& flat_path, int bits) {
    const std::string dark_name = "the master dark";
    const std::string flat_name = "the master flat";
    MastersLoad failed;
    cv::Mat dark;
    cv::Mat flat;
    if (!dark_path.empty()) {
        dark = decode_file(dark_path, dark_name, &failed.error);
        if (dark.empty()) {
            return failed;
        }
    }
    if (!flat_path.empty()) {
        flat = decode_file(flat_path, flat_name, &failed.error);
        if (flat.empty()) {
            return failed;
        }
    }
    // Each named with its file, so a message says which of the two is wrong.
    return make_masters(dark, flat, bits, dark_name + " " + dark_path, flat_name + " " + flat_path);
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
