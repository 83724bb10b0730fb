// The depth of a job and the sigma-clipped average end to end: 16-bit results of 8-bit frames,
// a 16-bit frame among 8-bit ones, the float FITS in the frames' own scale, and a trail in one
// frame that the clipping leaves out and the average keeps. Flat frames without features are
// not warped, so every value can be predicted exactly.

#include "JobRunner.h"
#include "stacking/job/StackingWorker.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class StackDepthTest : public TempDirTest {
  protected:
    QString write(const QString& name, const cv::Mat& image) {
        const QString p = path(name);
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), image));
        return p;
    }

    cv::Mat read(const QString& p) const {
        return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_UNCHANGED);
    }

    // Runs the job and returns the PNG it wrote (empty when it failed).
    cv::Mat stack(const QStringList& frames, const StackSettings& settings, const QString& base,
                  QStringList* console = nullptr) {
        StackingWorker worker(frames, settings, path(base));
        const JobRecord r = run_job(worker);
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(r.success) << r.console_text().toStdString();
        if (console != nullptr) {
            *console = r.console;
        }
        return read(path(base + QStringLiteral(".png")));
    }
};

cv::Mat flat(int w, int h, cv::Vec3b v) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(v[0], v[1], v[2]));
}

}  // namespace

// The 16-bit result of 8-bit frames is their mean times 257, rounded, for every method; the
// 8-bit result is the same mean truncated. The float FITS holds the mean on the 0..255 scale.
TEST_F(StackDepthTest, SixteenBitResultOfEightBitFramesIsTheMeanTimes257) {
    const std::vector<cv::Vec3b> values = {
        {10, 200, 31}, {11, 190, 35}, {13, 201, 40}, {10, 150, 33}, {17, 199, 36}};
    QStringList frames;
    for (size_t k = 0; k < values.size(); ++k) {
        frames << write(QStringLiteral("f%1.png").arg(k), flat(8, 8, values[k]));
    }
    cv::Vec3d mean(0, 0, 0);
    for (const cv::Vec3b& v : values) {
        mean += cv::Vec3d(v[0], v[1], v[2]) / static_cast<double>(values.size());
    }
    const struct {
        const char* name;
        StackMethod method;
        cv::Vec3d value;  // on the 0..255 scale
    } cases[] = {
        {"average", StackMethod::Average, mean},
        {"maximum", StackMethod::Maximum, cv::Vec3d(17, 201, 40)},
        // The median moves one level of 255 per frame, 257 of 65535.
        {"median", StackMethod::Median, cv::Vec3d(12, 199, 34)},
        // Five values this close: nothing is further than 2.5 standard deviations.
        {"sigma-clipped", StackMethod::SigmaClipped, mean},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.method = c.method;
        const cv::Mat eight = stack(frames, settings, QStringLiteral("eight_%1").arg(c.name));
        settings.result_depth = RESULT_DEPTH_16;
        settings.tiff = true;
        const cv::Mat sixteen = stack(frames, settings, QStringLiteral("sixteen_%1").arg(c.name));
        ASSERT_EQ(eight.type(), CV_8UC3);
        ASSERT_EQ(sixteen.type(), CV_16UC3);
        const cv::Mat tiff = read(path(QStringLiteral("sixteen_%1.tiff").arg(c.name)));
        ASSERT_EQ(tiff.type(), CV_16UC3);
        EXPECT_EQ(cv::norm(tiff, sixteen, cv::NORM_INF), 0.0);
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(ch);
            const double v = c.value[ch];
            EXPECT_NEAR(sixteen.at<cv::Vec3w>(4, 4)[ch], v * 257.0, 0.5 + 1e-6);
            EXPECT_EQ(eight.at<cv::Vec3b>(4, 4)[ch], static_cast<int>(v + 1e-9));
            // Within rounding of the 8-bit result times 257.
            EXPECT_LT(
                std::abs(sixteen.at<cv::Vec3w>(4, 4)[ch] - 257.0 * eight.at<cv::Vec3b>(4, 4)[ch]),
                257.0);
        }
    }
}

// A 16-bit frame among 8-bit ones is scaled to the job's depth, never wrapped: 40000 of 65535
// is 155.6 of 255.
TEST_F(StackDepthTest, SixteenBitFrameAmongEightBitOnesIsScaledNotWrapped) {
    QStringList frames;
    frames << write(QStringLiteral("a.png"), flat(8, 8, cv::Vec3b(100, 100, 100)));
    frames << write(QStringLiteral("b.tiff"),
                    cv::Mat(8, 8, CV_16UC3, cv::Scalar(40000, 40000, 40000)));
    frames << write(QStringLiteral("c.png"), flat(8, 8, cv::Vec3b(100, 100, 100)));
    StackSettings settings;
    const cv::Mat eight = stack(frames, settings, QStringLiteral("eight"));
    settings.result_depth = RESULT_DEPTH_16;
    const cv::Mat sixteen = stack(frames, settings, QStringLiteral("sixteen"));
    ASSERT_FALSE(eight.empty());
    ASSERT_FALSE(sixteen.empty());
    // 8-bit: the decoder brings 40000 down to 156; 16-bit: the frame keeps its own value.
    EXPECT_NEAR(eight.at<cv::Vec3b>(4, 4)[1], (100 + 156 + 100) / 3.0, 1.0);
    EXPECT_NEAR(sixteen.at<cv::Vec3w>(4, 4)[1], (25700 + 40000 + 25700) / 3.0, 1.0);
}

// A bright trail across one of 20 noisy frames: the average keeps a twentieth of it, the
// sigma-clipped average leaves it out and matches the frames without it.
TEST_F(StackDepthTest, TrailInOneFrameIsGoneFromTheSigmaClippedResult) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 2.0);
    QStringList frames;
    cv::Mat clean_sum = cv::Mat::zeros(48, 64, CV_64FC3);
    for (int k = 0; k < 20; ++k) {
        cv::Mat frame(48, 64, CV_8UC3);
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                for (int c = 0; c < 3; ++c) {
                    frame.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(40.0 + noise(rng));
                }
            }
        }
        cv::Mat clean;
        frame.convertTo(clean, CV_64FC3);
        if (k == 7) {
            cv::line(frame, cv::Point(0, 10), cv::Point(63, 40), cv::Scalar(250, 250, 250), 2);
        } else {
            clean_sum += clean;
        }
        frames << write(QStringLiteral("t%1.png").arg(k, 2, 10, QLatin1Char('0')), frame);
    }
    cv::Mat trail = cv::Mat::zeros(48, 64, CV_8U);
    cv::line(trail, cv::Point(0, 10), cv::Point(63, 40), cv::Scalar(255), 2);

    StackSettings settings;
    settings.result_depth = RESULT_DEPTH_16;
    const cv::Mat average = stack(frames, settings, QStringLiteral("average"));
    settings.method = StackMethod::SigmaClipped;
    QStringList console;
    const cv::Mat clipped = stack(frames, settings, QStringLiteral("clipped"), &console);
    ASSERT_EQ(average.type(), CV_16UC3);
    ASSERT_EQ(clipped.type(), CV_16UC3);
    cv::Mat average_grey;
    cv::Mat clipped_grey;
    cv::cvtColor(average, average_grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(clipped, clipped_grey, cv::COLOR_BGR2GRAY);
    // Levels of 255 on the trail: 40 + 210 / 20 = 50.5 in the average.
    EXPECT_GT(cv::mean(average_grey, trail)[0] / 257.0, 49.0);
    EXPECT_NEAR(cv::mean(clipped_grey, trail)[0] / 257.0, 40.0, 0.5);
    // Off the trail the clipping takes away nothing but the odd noise value.
    cv::Mat clean_mean;
    clean_sum.convertTo(clean_mean, CV_16UC3, 257.0 / 19.0);
    cv::Mat off;
    cv::bitwise_not(trail, off);
    cv::Mat difference;
    cv::absdiff(clipped, clean_mean, difference);
    EXPECT_LT(cv::mean(difference, off)[1] / 257.0, 0.6);
    EXPECT_TRUE(console.join(QLatin1Char('\n')).contains(QStringLiteral("kappa 2.5")))
        << console.join(QLatin1Char('\n')).toStdString();
}
