// The focus aid's measures: the half-flux diameter of stars of known width, and the focus number
// against the simulated camera's blur for a star field and for a planet.

#include "capture/TestCamera.h"
#include "fixtures/PlanetScene.h"
#include "stacking/quality/FocusMeasure.h"
#include "stacking/quality/FrameQuality.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

using namespace nightcomb;

namespace {

// A Gaussian star's half-flux diameter: the diameter holding half its flux.
double gaussian_hfd(double sigma) {
    return 2.0 * sigma * std::sqrt(2.0 * std::log(2.0));
}

// Stars of one width at known places on a sky of the given level and noise.
cv::Mat star_frame(double sigma, double sky, double noise, unsigned seed) {
    cv::Mat f(360, 480, CV_32F, cv::Scalar(sky));
    cv::RNG rng(seed);
    for (int i = 0; i < 24; ++i) {
        const double cx = 40.0 + (i % 6) * 80.0 + rng.uniform(-5.0, 5.0);
        const double cy = 45.0 + (i / 6) * 90.0 + rng.uniform(-5.0, 5.0);
        const double peak = rng.uniform(80.0, 180.0);
        const int r = static_cast<int>(std::ceil(5.0 * sigma));
        for (int y = std::max(0, int(cy) - r); y <= std::min(f.rows - 1, int(cy) + r); ++y) {
            for (int x = std::max(0, int(cx) - r); x <= std::min(f.cols - 1, int(cx) + r); ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                f.at<float>(y, x) += static_cast<float>(peak * std::exp(-d2 / (2 * sigma * sigma)));
            }
        }
    }
    if (noise > 0.0) {
        cv::Mat n(f.size(), CV_32F);
        rng.fill(n, cv::RNG::NORMAL, 0.0, noise);
        f += n;
    }
    cv::Mat out;
    f.convertTo(out, CV_8U);
    return out;
}

std::vector<cv::Mat> camera_frames(const TestCameraOptions& options, double blur, int count) {
    TestCamera camera(options);
    EXPECT_TRUE(camera.open());
    EXPECT_TRUE(camera.start(CameraMode{cv::Size(640, 480), SensorFormat{}}));
    camera.set_blur_sigma(blur);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        CameraFrame frame;
        EXPECT_TRUE(camera.read(frame, std::chrono::milliseconds(1000)));
        cv::Mat grey;
        cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
        frames.push_back(grey);
    }
    return frames;
}

TestCameraOptions unpaced(const QString& scene = {}) {
    TestCameraOptions options;
    options.fps = 0.0;
    options.scene_image = scene;
    return options;
}

}  // namespace

// Pins the diameter measured against stars of known width, on a quiet and on a noisy sky.
TEST(FocusMeasure, HalfFluxDiameterOfStarsOfKnownWidth) {
    struct Case {
        double sigma;
        double sky;
        double noise;
    };
    const Case cases[] = {{1.0, 10, 0}, {1.5, 10, 2}, {2.5, 20, 4}, {4.0, 20, 4}, {6.0, 30, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " noise " << c.noise);
        const StarWidths widths = median_star_hfd(star_frame(c.sigma, c.sky, c.noise, 7));
        EXPECT_GE(widths.stars, 10);
        EXPECT_NEAR(widths.hfd, gaussian_hfd(c.sigma), 0.12 * gaussian_hfd(c.sigma));
        EXPECT_NEAR(star_focus_score(widths), 1.0 / widths.hfd, 1e-12);
    }
}

// Pins the noise threshold: a sky of noise alone holds no star, and a blank frame none either.
TEST(FocusMeasure, NoStarsInNoiseOrBlack) {
    EXPECT_EQ(median_star_hfd(star_frame(2.0, 40, 6, 3) * 0 + 40).stars, 0);
    cv::Mat noise(240, 320, CV_8U);
    cv::RNG(5).fill(noise, cv::RNG::NORMAL, 40.0, 6.0);
    const StarWidths none = median_star_hfd(noise);
    EXPECT_EQ(none.stars, 0);
    EXPECT_EQ(star_focus_score(none), 0.0);
    EXPECT_EQ(median_star_hfd(cv::Mat()).stars, 0);
}

TEST(FocusMeasure, HalfFluxDiameterOfOneStar) {
    const cv::Mat frame = star_frame(2.0, 0, 0, 11);
    // The first star, measured where it was put, against a zero sky.
    cv::RNG rng(11);
    const double cx = 40.0 + rng.uniform(-5.0, 5.0);
    const double cy = 45.0 + rng.uniform(-5.0, 5.0);
    EXPECT_NEAR(half_flux_diameter(frame, {cx, cy}, 14.0, 0.0), gaussian_hfd(2.0), 0.3);
    EXPECT_EQ(half_flux_diameter(cv::Mat::zeros(40, 40, CV_8U), {20, 20}, 10.0, 0.0), 0.0);
}

// Pins the star field's focus number: the stars' diameter grows with the camera's blur, so the
// number falls.
TEST(FocusMeasure, StarFieldNumberRisesAsTheBlurFalls) {
    const double blurs[] = {4.0, 2.5, 1.5, 0.0};
    double last_score = 0.0;
    double last_hfd = 1e9;
    for (double blur : blurs) {
        SCOPED_TRACE(testing::Message() << "blur " << blur);
        const cv::Mat frame = camera_frames(unpaced(), blur, 1).front();
        const StarWidths widths = median_star_hfd(frame);
        ASSERT_GE(widths.stars, 5);
        EXPECT_LT(widths.hfd, last_hfd);
        EXPECT_GT(star_focus_score(widths), last_score);
        last_hfd = widths.hfd;
        last_score = star_focus_score(widths);
    }
}

class FocusPlanetTest : public test::TempDirTest {};

// Pins the planet's focus number (the ranking's score) against the camera's blur.
TEST_F(FocusPlanetTest, PlanetNumberRisesAsTheBlurFalls) {
    const cv::Mat planet = synthetic::render_planet(
        cv::Size(640, 480), synthetic::Planet{{320.0, 240.0}, 110.0, 8.0, 210.0},
        cv::Matx33d::eye());
    cv::Mat planet8;
    planet.convertTo(planet8, CV_8UC3);
    ASSERT_TRUE(cv::imwrite(path("planet.png").toStdString(), planet8));
    const double blurs[] = {4.0, 2.0, 1.0, 0.0};
    double last = 0.0;
    for (double blur : blurs) {
        SCOPED_TRACE(testing::Message() << "blur " << blur);
        const cv::Mat frame = camera_frames(unpaced(path("planet.png")), blur, 1).front();
        const double score = frame_sharpness(frame);
        EXPECT_GT(score, last);
        last = score;
        cv::Point2d centre;
        ASSERT_TRUE(bright_centroid(frame, &centre));
        // The camera's drift moves the disc a few pixels at most.
        EXPECT_NEAR(centre.x, 320.0, 20.0);
        EXPECT_NEAR(centre.y, 240.0, 20.0);
    }
}

TEST(FocusMeasure, BrightCentroidOfAnOffCentreDisc) {
    cv::Mat frame(300, 400, CV_8U, cv::Scalar(12));
    cv::circle(frame, {290, 110}, 30, cv::Scalar(200), cv::FILLED);
    cv::Point2d centre;
    ASSERT_TRUE(bright_centroid(frame, &centre));
    EXPECT_NEAR(centre.x, 290.0, 1.5);
    EXPECT_NEAR(centre.y, 110.0, 1.5);
    EXPECT_FALSE(bright_centroid(cv::Mat(100, 100, CV_8U, cv::Scalar(30)), &centre));
}
