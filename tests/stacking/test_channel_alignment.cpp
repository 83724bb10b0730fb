// Red and blue registered on green against known dispersion: a stacked planet whose red and blue
// images were moved by known sub-pixel amounts gets them back to a tenth of a pixel and its
// colours put back on green; what has no colour detail to measure is left alone.

#include "JobRunner.h"
#include "fixtures/FinishedStacks.h"
#include "fixtures/StarField.h"
#include "stacking/finishing/ChannelAlignment.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/FitsWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(480, 360);

// A stack of a planet: blurred by the seeing, with the noise left after stacking.
cv::Mat planet_stack(std::uint32_t seed, double radius = 110.0) {
    const cv::Mat sharp = banded_planet(kSize, radius, seed);
    return blurred_by(sharp, {Psf::Kind::Moffat, 3.0, 3.0});
}

double worst_error(cv::Point2d found, cv::Point2d truth) {
    return std::max(std::abs(found.x - truth.x), std::abs(found.y - truth.y));
}

cv::Mat plane(const cv::Mat& bgr, int c) {
    std::vector<cv::Mat> planes;
    cv::split(bgr, planes);
    return planes[static_cast<size_t>(c)];
}

double rms_inside(const cv::Mat& a, const cv::Mat& b) {
    const cv::Rect inner(16, 16, a.cols - 32, a.rows - 32);
    return cv::norm(a(inner), b(inner), cv::NORM_L2) / std::sqrt(double(inner.area()));
}

}  // namespace

TEST(ChannelAlignment, RecoversKnownDispersionToATenthOfAPixel) {
    struct Case {
        std::string name;
        cv::Point2d red;
        cv::Point2d blue;
        double noise;
        int depth;
        bool surface = false;  // a crater field filling the frame instead of a planet
    };
    const Case cases[] = {
        {"low in the sky, vertical", {0.0, 2.4}, {0.0, -1.7}, 0.5, CV_32F},
        {"sub-pixel both ways", {0.35, -0.62}, {-0.81, 0.27}, 0.5, CV_32F},
        {"three pixels, noisier", {-1.2, 2.9}, {0.9, -2.6}, 2.0, CV_32F},
        {"no dispersion", {0.0, 0.0}, {0.0, 0.0}, 0.5, CV_32F},
        {"the job's 64-bit mean", {1.1, 1.45}, {-0.55, -1.3}, 0.5, CV_64F},
        {"an 8-bit stack", {0.7, -1.9}, {-0.4, 1.15}, 0.5, CV_8U},
        {"the Moon's surface", {0.45, 1.6}, {-0.3, -1.25}, 1.0, CV_32F, true},
    };
    std::uint32_t seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat truth = c.surface ? blurred_by(crater_field(kSize, seed++, 0.6),
                                                     {Psf::Kind::Gaussian, 1.5, 3.0})
                                        : planet_stack(seed++);
        cv::Mat seen =
            with_stack_noise(with_channel_shifts(truth, c.red, c.blue), c.noise, false, seed++);
        seen.convertTo(seen, c.depth);
        ChannelShifts shifts;
        const cv::Mat aligned = align_channels(seen, &shifts);
        ASSERT_TRUE(shifts.measured);
        EXPECT_LT(worst_error(shifts.red, c.red), 0.1) << shifts.red;
        EXPECT_LT(worst_error(shifts.blue, c.blue), 0.1) << shifts.blue;
        ASSERT_EQ(aligned.type(), seen.type());
        // Back on green: each colour nearly as close to its true image as the noise allows.
        cv::Mat a;
        aligned.convertTo(a, CV_32F);
        cv::Mat s;
        seen.convertTo(s, CV_32F);
        for (int ch : {0, 2}) {
            SCOPED_TRACE(ch);
            const double after = rms_inside(plane(a, ch), plane(truth, ch));
            EXPECT_LT(after, c.noise + 1.0);
            if (c.red != cv::Point2d() || c.blue != cv::Point2d()) {
                EXPECT_LT(after, 0.5 * rms_inside(plane(s, ch), plane(truth, ch)));
            }
        }
        // Green is the reference and never moves.
        EXPECT_EQ(cv::norm(plane(aligned, 1), plane(seen, 1), cv::NORM_INF), 0.0);
    }
}

// A channel whose shift is negligible is not resampled: an aligned stack stays bit for bit.
TEST(ChannelAlignment, AnAlignedStackIsNotResampled) {
    const cv::Mat truth = planet_stack(11);
    ChannelShifts none;
    none.measured = true;
    none.red = {0.004, -0.003};
    none.blue = {0.0, 0.01};
    EXPECT_EQ(cv::norm(shifted_onto_green(truth, none), truth, cv::NORM_INF), 0.0);
}

TEST(ChannelAlignment, LeavesWhatHasNoColourDetail) {
    struct Case {
        std::string name;
        cv::Mat image;
    };
    cv::Mat noise(kSize, CV_32FC3);
    cv::randn(noise, cv::Scalar::all(60.0), cv::Scalar::all(5.0));
    cv::Mat green_only = planet_stack(13);
    {
        std::vector<cv::Mat> planes;
        cv::split(green_only, planes);
        planes[0] = cv::Mat(kSize, CV_32F, cv::Scalar(20.0));
        planes[2] = noise.reshape(1, kSize.height).colRange(0, kSize.width).clone();
        cv::merge(planes, green_only);
    }
    const Case cases[] = {
        {"one channel", plane(planet_stack(17), 1)},
        {"flat", cv::Mat(kSize, CV_32FC3, cv::Scalar::all(40.0))},
        {"black", cv::Mat(kSize, CV_8UC3, cv::Scalar::all(0))},
        {"red and blue without the green's detail", green_only},
        {"too small", cv::Mat(20, 20, CV_32FC3, cv::Scalar::all(40.0))},
        {"empty", cv::Mat()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelShifts shifts;
        shifts.measured = true;
        const cv::Mat out = align_channels(c.image, &shifts);
        EXPECT_FALSE(shifts.measured);
        ASSERT_EQ(out.size(), c.image.size());
        if (!c.image.empty()) {
            EXPECT_EQ(cv::norm(out, c.image, cv::NORM_INF), 0.0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// In the job

namespace {

// The job on the test's thread and OpenCV's loops too, as under ThreadSanitizer the job's lanes
// are the threads under test (a QThread's start and wait happen inside Qt, which it cannot see).
class ChannelJobTest : public test::SerialOpenCvTest {
  protected:
    QString save(const QString& name, const cv::Mat& frame) {
        const QString p = path(name);
        cv::imwrite(QFile::encodeName(p).toStdString(), frame);
        return p;
    }

    // A recording through seeing whose every frame shows red and blue moved by the same
    // dispersion, the planet wandering by whole and part pixels.
    QStringList planet_recording(cv::Point2d red, cv::Point2d blue) {
        const cv::Mat sharp = banded_planet(kSize, 100.0, 21);
        QStringList paths;
        for (int k = 0; k < 8; ++k) {
            const cv::Matx23d move(1, 0, 3.7 * std::sin(k), 0, 1, 2.3 * std::cos(1.3 * k));
            cv::Mat moved;
            cv::warpAffine(sharp, moved, move, kSize, cv::INTER_CUBIC);
            const cv::Mat seen = with_stack_noise(
                with_channel_shifts(blurred_by(moved, {Psf::Kind::Gaussian, 1.2, 3.0}), red, blue),
                2.0, false, 40 + k);
            cv::Mat frame;
            seen.convertTo(frame, CV_8UC3);
            paths << save(QStringLiteral("p_%1.png").arg(k), frame);
        }
        return paths;
    }

    QStringList star_recording() {
        const std::vector<test::Star> stars = test::make_stars(kSize, 200, 9);
        QStringList paths;
        for (int k = 0; k < 8; ++k) {
            const cv::Matx33d motion = test::rotation_about({240, 180}, 0.0, 0.7 * k, -0.4 * k);
            cv::Mat f;
            test::render_frame(kSize, stars, motion, 3.0, static_cast<unsigned>(k))
                .convertTo(f, CV_32F);
            cv::Mat frame;
            with_channel_shifts(f, {0.0, 1.5}, {0.0, -1.5}).convertTo(frame, CV_8UC3);
            paths << save(QStringLiteral("s_%1.png").arg(k), frame);
        }
        return paths;
    }

    struct Run {
        test::JobRecord record;
        QByteArray fits;  // the FITS file's bytes, empty when this build writes none
    };

    Run run(const QStringList& frames, RgbAlign rgb) {
        StackSettings settings;
        settings.rgb_align = rgb;
        settings.fits = true;
        const QString base = path(QStringLiteral("out_%1").arg(counter_++));
        StackingWorker worker(frames, settings, base);
        worker.set_fits_available(true);
        Run r;
        r.record = test::run_job_here(worker);
        QFile fits(base + QStringLiteral(".fits"));
        if (fits.open(QIODevice::ReadOnly)) {
            r.fits = fits.read(2880 * 4);
        }
        return r;
    }

    int counter_ = 0;
};

// The value of a channel's line part, "red +0.60, -1.20 px", as a point.
cv::Point2d shift_in(const QString& console, const QString& colour) {
    const QRegularExpression re(colour + QStringLiteral(" ([-+][0-9.]+), ([-+][0-9.]+) px"));
    const QRegularExpressionMatch m = re.match(console);
    if (!m.hasMatch()) {
        return {1e9, 1e9};
    }
    return {m.captured(1).toDouble(), m.captured(2).toDouble()};
}

}  // namespace

TEST_F(ChannelJobTest, APlanetsColoursArePutBackOnGreenAndSaid) {
    const cv::Point2d red(0.6, -1.8);
    const cv::Point2d blue(-0.3, 1.4);
    const Run r = run(planet_recording(red, blue), RgbAlign::Automatic);
    ASSERT_TRUE(r.record.success);
    const QString console = r.record.console_text();
    ASSERT_TRUE(console.contains(QStringLiteral("red and blue aligned on green")))
        << console.toStdString();
    EXPECT_LT(worst_error(shift_in(console, QStringLiteral("red")), red), 0.1)
        << console.toStdString();
    EXPECT_LT(worst_error(shift_in(console, QStringLiteral("blue")), blue), 0.1)
        << console.toStdString();
    if (!r.fits.isEmpty()) {
        // The cards hold what the console said.
        const std::string red_card =
            "RGBSHFTR= '" + fits_shift(shift_in(console, QStringLiteral("red"))) + "'";
        const std::string blue_card =
            "RGBSHFTB= '" + fits_shift(shift_in(console, QStringLiteral("blue"))) + "'";
        EXPECT_TRUE(r.fits.contains(red_card.c_str())) << r.fits.left(2880).toStdString();
        EXPECT_TRUE(r.fits.contains(blue_card.c_str()));
    }
}

TEST_F(ChannelJobTest, StarFieldsAndOffLeaveTheColoursAsStacked) {
    struct Case {
        std::string name;
        bool stars;
        RgbAlign rgb;
    };
    const Case cases[] = {{"star field, automatic", true, RgbAlign::Automatic},
                          {"planet, off", false, RgbAlign::Off}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r =
            run(c.stars ? star_recording() : planet_recording({0.6, -1.8}, {-0.3, 1.4}), c.rgb);
        ASSERT_TRUE(r.record.success);
        EXPECT_FALSE(r.record.console_text().contains(QStringLiteral("on green")))
            << r.record.console_text().toStdString();
        EXPECT_FALSE(r.fits.contains("RGBSHFT"));
    }
}
