// The focus aid's controller and memory: the best reading since a reset and the trend of the
// last half minute, the line it shows, what starts them again, and its worker's thread measuring
// frames handed in from another thread.

#include "control/FocusController.h"
#include "control/FocusHistory.h"
#include "control/FocusWorker.h"
#include "fixtures/SurfaceScene.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

namespace nightcomb {
namespace {

using test::wait_until;

// Pins the best since the reset and the half minute the trend keeps.
TEST(FocusHistory, BestSoFarAndTrend) {
    struct Step {
        double time;
        double score;
        double hfd;
        double best;
        double best_hfd;
        std::vector<double> trend;
    };
    const Step steps[] = {
        {0.0, 0.5, 4.0, 0.5, 4.0, {0.5}},
        {10.0, 0.7, 3.0, 0.7, 3.0, {0.5, 0.7}},
        {20.0, 0.6, 3.5, 0.7, 3.0, {0.5, 0.7, 0.6}},
        // Thirty seconds after the first: it still counts.
        {30.0, 0.4, 5.0, 0.7, 3.0, {0.5, 0.7, 0.6, 0.4}},
        {35.0, 0.45, 4.5, 0.7, 3.0, {0.7, 0.6, 0.4, 0.45}},
        // The best stays the best after its reading has left the trend.
        {45.0, 0.5, 4.0, 0.7, 3.0, {0.6, 0.4, 0.45, 0.5}},
        {80.0, 0.8, 2.5, 0.8, 2.5, {0.8}},
    };
    FocusHistory history;
    EXPECT_TRUE(history.empty());
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "t = " << step.time);
        history.add(step.time, step.score, step.hfd);
        EXPECT_DOUBLE_EQ(history.best_score(), step.best);
        EXPECT_DOUBLE_EQ(history.best_hfd(), step.best_hfd);
        EXPECT_DOUBLE_EQ(history.last_score(), step.score);
        EXPECT_EQ(history.trend(), step.trend);
    }
    history.reset();
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(history.trend().empty());
    // After a reset the first reading is the best, however poor.
    history.add(100.0, 0.1, 9.0);
    EXPECT_DOUBLE_EQ(history.best_score(), 0.1);
}

TEST(FocusLine, SharpnessAndStarWidths) {
    FocusHistory history;
    EXPECT_EQ(focus_line(history, false, false), QStringLiteral("[focus] \u2026"));
    history.add(0.0, 0.015, 0.0);
    history.add(1.0, 0.0123, 0.0);
    EXPECT_EQ(focus_line(history, false, false),
              QStringLiteral("[focus] 0.0123 \u00B7 [focus_best] 0.015"));
    FocusHistory stars;
    stars.add(0.0, 1.0 / 2.9, 2.9);
    stars.add(1.0, 1.0 / 4.0, 4.0);
    EXPECT_EQ(focus_line(stars, true, false),
              QStringLiteral("[focus] 0.25 \u00B7 [focus_best] 0.345 \u00B7 HFD 4.0 px \u00B7 "
                             "[focus_best] 2.9 px"));
    EXPECT_EQ(focus_line(stars, true, true), QStringLiteral("[focus]: [focus_no_stars]"));
}

FocusReading sharpness(double score, cv::Size frame = {640, 480}) {
    FocusReading r;
    r.score = score;
    r.frame = frame;
    r.centred = true;
    r.centre = {300.0, 200.0};
    return r;
}

class FocusControllerTest : public ::testing::Test {
  protected:
    FocusControllerTest() : control(services()) {}
    FocusController::Services services() {
        FocusController::Services s;
        s.clock = [this] { return now; };
        return s;
    }
    double now = 100.0;
    FocusController control;
};

// Pins what resets the best: a new frame size (a region), a new kind of target, a reset, a
// click; and that a reading of the whole frame arriving after a click is not counted.
TEST_F(FocusControllerTest, BestStartsAgainOnResetsAndClicks) {
    QSignalSpy lines(&control, &FocusController::line);
    QSignalSpy centres(&control, &FocusController::view_centre);
    control.set_enabled(true);
    EXPECT_TRUE(control.measuring());
    control.reading(sharpness(0.02));
    control.reading(sharpness(0.03));
    control.reading(sharpness(0.025));
    EXPECT_DOUBLE_EQ(control.history().best_score(), 0.03);
    EXPECT_EQ(control.history().trend().size(), 3u);
    EXPECT_EQ(centres.size(), 3);
    EXPECT_TRUE(control.line_text().contains(QStringLiteral("0.025")));

    control.reading(sharpness(0.01, {320, 240}));
    EXPECT_DOUBLE_EQ(control.history().best_score(), 0.01) << "a new region starts again";

    FocusReading star = sharpness(0.25, {320, 240});
    star.stars = true;
    star.hfd = 4.0;
    star.star_count = 8;
    control.reading(star);
    EXPECT_DOUBLE_EQ(control.history().best_score(), 0.25) << "another kind of target";
    EXPECT_TRUE(control.line_text().contains(QStringLiteral("HFD 4.0 px")));

    control.reset();
    EXPECT_TRUE(control.history().empty());

    control.point_chosen(QPointF(50.0, 60.0));
    EXPECT_EQ(centres.last().at(0).toPointF(), QPointF(50.0, 60.0));
    control.reading(star);  // of the whole frame, measured before the click
    EXPECT_TRUE(control.history().empty());
    FocusReading around = star;
    around.around_point = true;
    around.centre = {51.0, 60.0};
    control.reading(around);  // around an earlier click
    EXPECT_TRUE(control.history().empty());
    around.centre = {50.0, 60.0};
    control.reading(around);
    EXPECT_EQ(control.history().trend().size(), 1u);
    control.point_cleared();
    EXPECT_TRUE(control.history().empty());
    control.reading(around);  // measured before the point was taken back
    EXPECT_TRUE(control.history().empty());
    control.reading(star);
    EXPECT_EQ(control.history().trend().size(), 1u);
}

// Pins the pause: no line and no reading while a result is on screen or the aid is off; the
// zoom alone measures for the object's centre but shows no line.
TEST_F(FocusControllerTest, ShownOnlyWhileLiveAndWanted) {
    QSignalSpy shown(&control, &FocusController::shown);
    QSignalSpy centres(&control, &FocusController::view_centre);
    EXPECT_FALSE(control.measuring());
    control.reading(sharpness(0.02));
    EXPECT_TRUE(control.history().empty());
    EXPECT_EQ(centres.size(), 0);

    control.set_zoomed(true);
    EXPECT_TRUE(control.measuring());
    control.reading(sharpness(0.02));
    EXPECT_EQ(centres.size(), 1);
    EXPECT_TRUE(control.history().empty()) << "no line without the aid";

    control.set_enabled(true);
    EXPECT_TRUE(shown.last().at(0).toBool());
    control.set_result_shown(true);
    EXPECT_FALSE(shown.last().at(0).toBool());
    EXPECT_FALSE(control.measuring());
    control.reading(sharpness(0.02));
    EXPECT_TRUE(control.history().empty());
    control.set_result_shown(false);
    EXPECT_TRUE(shown.last().at(0).toBool());
}

// Pins the worker's thread: frames handed in from another thread are measured and the reading
// comes back queued; an inactive worker takes none.
// OpenCV serial: its TBB threads are not built for ThreadSanitizer, and the threads under test
// are ours.
class FocusWorkerTest : public test::SerialOpenCvTest {};

TEST_F(FocusWorkerTest, MeasuresFramesFromAnotherThread) {
    FocusWorker worker;
    std::vector<FocusReading> readings;  // touched on this thread only
    QObject::connect(&worker, &FocusWorker::measured, &worker,
                     [&](const FocusReading& r) { readings.push_back(r); });
    worker.start();
    cv::Mat disc(240, 320, CV_8UC3, cv::Scalar::all(5));
    cv::circle(disc, {200, 100}, 40, cv::Scalar::all(180), cv::FILLED);
    cv::GaussianBlur(disc, disc, cv::Size(), 1.5);
    const auto input = worker.frame_input();
    std::thread([&] { input(disc); }).join();
    EXPECT_FALSE(wait_until([&] { return !readings.empty(); }, 600)) << "not active yet";

    worker.set_active(true);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop.load()) {
            input(disc.clone());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_TRUE(wait_until([&] { return readings.size() >= 2; }, 30000));
    stop = true;
    feeder.join();
    ASSERT_FALSE(readings.empty());
    EXPECT_FALSE(readings.front().stars);
    EXPECT_GT(readings.front().score, 0.0);
    EXPECT_TRUE(readings.front().centred);
    EXPECT_NEAR(readings.front().centre.x, 200.0, 2.0);
    EXPECT_EQ(readings.front().frame, cv::Size(320, 240));
}

// Pins the choice of measure: a star field by its stars, a planet and a frame-filling surface
// (the Moon, whose craters the registration takes for features) by the frame-quality score.
TEST_F(FocusWorkerTest, StarsOnlyForAStarField) {
    cv::Mat stars(480, 640, CV_8UC3, cv::Scalar::all(8));
    cv::RNG rng(3);
    for (int i = 0; i < 300; ++i) {
        cv::circle(stars, {rng.uniform(5, 635), rng.uniform(5, 475)}, rng.uniform(1, 3),
                   cv::Scalar::all(rng.uniform(60, 255)), cv::FILLED);
    }
    cv::GaussianBlur(stars, stars, cv::Size(), 1.0);
    cv::Mat disc(480, 640, CV_8UC3, cv::Scalar::all(5));
    cv::circle(disc, {320, 240}, 90, cv::Scalar::all(170), cv::FILLED);
    cv::Mat moon;
    synthetic::SurfaceScene({640, 480}, 7).view(cv::Matx33d::eye()).convertTo(moon, CV_8UC3);
    EXPECT_TRUE(focus_on_stars(stars, AlignMode::Automatic));
    EXPECT_FALSE(focus_on_stars(disc, AlignMode::Automatic));
    EXPECT_FALSE(focus_on_stars(moon, AlignMode::Automatic));
    // A choice of registration other than Automatic is taken as it is.
    EXPECT_FALSE(focus_on_stars(stars, AlignMode::Planet));
    EXPECT_TRUE(focus_on_stars(disc, AlignMode::Features));
    EXPECT_TRUE(measure_focus(stars, AlignMode::Automatic).star_count > 5);
}

}  // namespace
}  // namespace nightcomb
