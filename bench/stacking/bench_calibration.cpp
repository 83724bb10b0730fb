// The master dark and flat against known truth. A deep-field recording is generated with fixed
// seeds (fixtures/StarField): the stars move a few pixels from frame to frame, the optics dim
// the field by cos^4 towards the corners (to about 60 %), and the sensor adds a dark signal of
// its own (a pedestal, 30 fixed hot pixels, noise) before 8-bit quantisation. The master dark is
// the median of 15 dark frames (median_master), the master flat the median of 10 flat frames
// (the same vignette on an even field, its own dark already taken off). The job (StackingWorker,
// default settings, average) stacks the recording without calibration, with the master dark,
// and with dark and flat; the table gives each result's PSNR against the truth (frame 0's
// geometry without vignette, dark or noise) over the interior, and the hot pixels' mean error.
//
//   bench_calibration

#include "fixtures/StarField.h"
#include "stacking/calibration/MasterFrames.h"
#include "stacking/job/StackingWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

const cv::Size kSize(640, 480);
constexpr int kFrames = 20;
constexpr int kHotPixels = 30;
constexpr double kPedestal = 10.0;
constexpr double kDarkNoise = 1.5;
constexpr double kSkyNoise = 2.5;

cv::Mat vignette() {
    cv::Mat v(kSize, CV_32FC3);
    const double cx = (kSize.width - 1) / 2.0;
    const double cy = (kSize.height - 1) / 2.0;
    // cos^4 of the angle off the axis reaches 0.6 in the corners.
    const double focal = std::hypot(cx, cy) / std::tan(std::acos(std::pow(0.6, 0.25)));
    for (int y = 0; y < kSize.height; ++y) {
        for (int x = 0; x < kSize.width; ++x) {
            const double c = std::cos(std::atan(std::hypot(x - cx, y - cy) / focal));
            v.at<cv::Vec3f>(y, x) = cv::Vec3f::all(static_cast<float>(c * c * c * c));
        }
    }
    return v;
}

// The sensor's own signal without noise: the pedestal and the hot pixels.
cv::Mat dark_signal(std::vector<cv::Point>* hot) {
    cv::Mat d(kSize, CV_32FC3, cv::Scalar::all(kPedestal));
    cv::RNG rng(77);
    while (static_cast<int>(hot->size()) < kHotPixels) {
        const cv::Point p(rng.uniform(40, kSize.width - 40), rng.uniform(40, kSize.height - 40));
        hot->push_back(p);
        d.at<cv::Vec3f>(p) = cv::Vec3f::all(static_cast<float>(rng.uniform(60.0, 160.0)));
    }
    return d;
}

cv::Mat expose(const cv::Mat& light, const cv::Mat& dark, double noise, std::uint32_t seed) {
    cv::Mat n(kSize, CV_32FC3);
    cv::RNG(seed).fill(n, cv::RNG::NORMAL, 0.0, noise);
    cv::Mat out;
    cv::Mat(light + dark + n).convertTo(out, CV_8UC3);
    return out;
}

double median_green(const cv::Mat& patch) {
    std::vector<uchar> g;
    for (int y = 0; y < patch.rows; ++y) {
        for (int x = 0; x < patch.cols; ++x) {
            g.push_back(patch.at<cv::Vec3b>(y, x)[1]);
        }
    }
    std::nth_element(g.begin(), g.begin() + static_cast<long>(g.size() / 2), g.end());
    return g[g.size() / 2];
}

std::string local(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

cv::Mat stack(const QStringList& frames, const QString& dark, const QString& flat,
              const QString& base) {
    StackSettings settings;
    settings.dark_file = dark;
    settings.flat_file = flat;
    StackingWorker worker(frames, settings, base);
    worker.set_console(
        [](const QString& line) { std::fprintf(stderr, "  %s\n", line.toUtf8().constData()); });
    worker.run();
    if (worker.outcome() != JobOutcome::Ok) {
        std::fprintf(stderr, "job failed\n");
        return {};
    }
    return cv::imread(local(base + QStringLiteral(".png")), cv::IMREAD_UNCHANGED);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const auto at = [&dir](const QString& name) { return dir.filePath(name); };

    const std::vector<Star> stars = make_stars(kSize, 500, 2024);
    const cv::Point2d centre(kSize.width / 2.0, kSize.height / 2.0);
    const cv::Mat v = vignette();
    std::vector<cv::Point> hot;
    const cv::Mat dark = dark_signal(&hot);

    cv::Mat truth;
    render_frame(kSize, stars, cv::Matx33d::eye(), 0.0, 0).convertTo(truth, CV_32FC3);
    QStringList frames;
    for (int k = 0; k < kFrames; ++k) {
        const double dx = 4.0 * std::sin(k * 0.9);
        const double dy = 3.0 * std::cos(k * 1.3) - 3.0;
        cv::Mat sky;
        render_frame(kSize, stars, rotation_about(centre, 0.05 * k, dx, dy), 0.0, 0)
            .convertTo(sky, CV_32FC3);
        const QString p = at(QStringLiteral("f_%1.png").arg(k, 3, 10, QLatin1Char('0')));
        cv::imwrite(local(p), expose(sky.mul(v), dark, kSkyNoise, 100 + k));
        frames << p;
    }
    std::vector<cv::Mat> darks;
    for (int k = 0; k < 15; ++k) {
        darks.push_back(expose(cv::Mat::zeros(kSize, CV_32FC3), dark, kDarkNoise, 300 + k));
    }
    std::vector<cv::Mat> flats;
    for (int k = 0; k < 10; ++k) {
        // Flats are short exposures whose own dark is taken off before they are a master.
        flats.push_back(expose(v * 170.0, cv::Mat::zeros(kSize, CV_32FC3), kDarkNoise, 500 + k));
    }
    const QString dark_path = at(QStringLiteral("master_dark.tiff"));
    const QString flat_path = at(QStringLiteral("master_flat.tiff"));
    cv::imwrite(local(dark_path), median_master(darks));
    cv::imwrite(local(flat_path), median_master(flats));

    struct Run {
        const char* name;
        QString dark, flat;
    };
    const Run runs[] = {
        {"no calibration", QString(), QString()},
        {"master dark", dark_path, QString()},
        {"master dark and flat", dark_path, flat_path},
    };
    // The interior: the frames' shifts leave their borders partly uncovered.
    const cv::Rect interior(20, 20, kSize.width - 40, kSize.height - 40);
    cv::Mat truth8;
    truth.convertTo(truth8, CV_8UC3);
    std::printf("deep field %dx%d, %d frames, %d hot pixels, vignette to 60 %% in the corners\n",
                kSize.width, kSize.height, kFrames, kHotPixels);
    std::printf("%-22s %10s %16s %14s\n", "run", "PSNR (dB)", "hot pixels (err)", "corner/centre");
    int n = 0;
    for (const Run& r : runs) {
        std::fprintf(stderr, "%s:\n", r.name);
        const cv::Mat out = stack(frames, r.dark, r.flat, at(QStringLiteral("r%1").arg(n++)));
        if (out.empty()) {
            return 1;
        }
        const double psnr = cv::PSNR(out(interior), truth8(interior), 255.0);
        double hot_err = 0.0;
        for (const cv::Point& p : hot) {
            const cv::Vec3b a = out.at<cv::Vec3b>(p);
            const cv::Vec3b b = truth8.at<cv::Vec3b>(p);
            hot_err += std::abs(static_cast<double>(a[1]) - b[1]);
        }
        hot_err /= static_cast<double>(hot.size());
        // The sky's level in a corner against the centre (medians, so a star does not count);
        // 1 for an even field.
        const double ratio = median_green(out(cv::Rect(25, 25, 40, 40))) /
                             std::max(1.0, median_green(out(cv::Rect(300, 220, 40, 40))));
        std::printf("%-22s %10.2f %16.1f %14.3f\n", r.name, psnr, hot_err, ratio);
    }
    return 0;
}
