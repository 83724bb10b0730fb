// Whether the alignment points are drawn over a result: the job's points belong to the next
// result on screen and only while the box is ticked; the line says their count and refused
// share. Every signal is one logged line; the placement rule (refused in most frames) too.

#include "control/ApOverlayController.h"
#include "tests/control/StepTable.h"

#include <gtest/gtest.h>

namespace nightcomb::test {
namespace {

// Four points on a 200 x 100 result, `refused` of them refused.
ApPlacement points(int refused) {
    // The first `refused` boxes carry the refused flag, so with four boxes each refused one adds
    // 25 % to the share: points(1) gives 25, points(2) gives 50. The frame's 2:1 shape is what the
    // sizes in the steps are matched against.
    ApPlacement p;
    p.frame = cv::Size(200, 100);
    for (int i = 0; i < 4; ++i) {
        p.boxes.push_back({cv::Rect(10 + 40 * i, 20, 32, 32), i < refused});
    }
    return p;
}

class ApOverlayControllerTest : public ControllerTest<ApOverlayController> {
  public:
    void fresh() override {
        // Clearing comes before the new controller is built, and the signals are connected after
        // it, so a case starts with an empty log and no entry from construction.
        log.clear();
        control = std::make_unique<ApOverlayController>();
        QObject::connect(control.get(), &ApOverlayController::box_enabled,
                         [this](bool on) { log << QStringLiteral("box %1").arg(on); });
        // Only the number of boxes is logged, so "draw 0" stands for an empty placement, which
        // takes the overlay off the picture.
        QObject::connect(
            control.get(), &ApOverlayController::overlay,
            [this](const ApPlacement& p) { log << QStringLiteral("draw %1").arg(p.boxes.size()); });
        // An empty text still logs "line " with its trailing space, which is how the steps check
        // that the line was blanked.
        QObject::connect(control.get(), &ApOverlayController::line,
                         [this](const QString& text) { log << QStringLiteral("line ") + text; });
    }
};

using Case = StepCase<ApOverlayControllerTest>;

TEST_F(ApOverlayControllerTest, ThePointsOfTheJobAreDrawnOverItsResultWhileTheBoxIsTicked) {
    // The inner lambda runs later, inside run_cases, so it must copy `ok` and `refused`;
    // references to them would dangle by then.
    const auto job = [](bool ok, int refused) {
        return [=](ApOverlayControllerTest& t) { t.control->job_finished(ok, points(refused)); };
    };
    // A job that succeeds with an empty placement. The failed job, job(false, 0), does carry four
    // points, so the two steps check separate reasons for showing none.
    const auto whole_job = [](ApOverlayControllerTest& t) {
        t.control->job_finished(true, ApPlacement());
    };
    const auto on_screen = [](cv::Size size) {
        return [=](ApOverlayControllerTest& t) { t.control->result_on_screen(size); };
    };
    const auto wanted = [](bool on) {
        return [=](ApOverlayControllerTest& t) { t.control->set_wanted(on); };
    };
    const auto left = [](ApOverlayControllerTest& t) { t.control->result_left(); };
    const QString line = QStringLiteral("line [ap_points]: 4, [ap_refused] 25 %");
    // A job step expects an empty log: its points wait until a result is on screen. Unticking logs
    // "draw 0" but keeps the points, so ticking again draws all 4, while result_left() drops them
    // and the next result gets "box 0". The shape decides the match, not the size: 100 x 50 is 2:1
    // like the 200 x 100 frame, 100 x 100 is not.
    const std::vector<Case> cases = {
        {"ticked before: drawn as the result comes, at the picture's shrunk size too",
         {{"tick", wanted(true), {"draw 0"}},
          {"job", job(true, 1), {}},
          {"result shrunk to the view", on_screen({100, 50}), {"box 1", line, "draw 4"}},
          {"clear", wanted(false), {"draw 0"}},
          {"tick again", wanted(true), {"draw 4"}},
          {"back to live", left, {"box 0", "line ", "draw 0"}},
          {"the next result without a job has none",
           on_screen({100, 50}),
           {"box 0", "line ", "draw 0"}}}},
        {"not ticked: the line and the box, nothing drawn until ticked",
         {{"job", job(true, 2), {}},
          {"result",
           on_screen({200, 100}),
           {"box 1", "line [ap_points]: 4, [ap_refused] 50 %", "draw 0"}},
          {"tick", wanted(true), {"draw 4"}}}},
        {"a job aligned whole, or one that failed, has no points",
         {{"tick", wanted(true), {"draw 0"}},
          {"whole", whole_job, {}},
          {"result", on_screen({200, 100}), {"box 0", "line ", "draw 0"}},
          {"failed", job(false, 0), {}},
          {"result", on_screen({200, 100}), {"box 0", "line ", "draw 0"}}}},
        {"a picture of another shape is no result of these points",
         {{"tick", wanted(true), {"draw 0"}},
          {"job", job(true, 0), {}},
          {"square", on_screen({100, 100}), {"box 0", "line ", "draw 0"}}}},
        {"the points belong to one result only",
         {{"tick", wanted(true), {"draw 0"}},
          {"job", job(true, 4), {}},
          {"result",
           on_screen({200, 100}),
           {"box 1", "line [ap_points]: 4, [ap_refused] 100 %", "draw 4"}},
          {"another picture as a result", on_screen({200, 100}), {"box 0", "line ", "draw 0"}}}},
    };
    run_cases(*this, cases);
}

TEST(ApPlacement, APointIsRefusedWhenItsShiftWasRefusedInMostFramesMeasuredAtIt) {
    ApGrid grid;
    grid.frame = cv::Size(300, 200);
    // Five points to match the five rows below. Node and index are the same number here, so row p
    // holds the counts for point p either way.
    for (int p = 0; p < 5; ++p) {
        AlignmentPoint point;
        point.box = cv::Rect(20 * p, 10, 24, 24);
        point.node = p;
        grid.points.push_back(point);
    }
    struct Row {
        int measured;
        int refused;
        bool expected;
    };
    // The limit is strict: 5 of 10 is held, 6 of 10 is refused. With 0 measured there is no
    // majority to find, yet the point must count as refused.
    const Row rows[] = {
        {10, 0, false},  // held everywhere
        {10, 5, false},  // refused in half: not most
        {10, 6, true},   // refused in most
        {3, 3, true},    // refused everywhere
        {0, 0, true},    // never measured: it held nothing
    };
    std::vector<int> measured;
    std::vector<int> refused;
    for (const Row& r : rows) {
        measured.push_back(r.measured);
        refused.push_back(r.refused);
    }
    const ApPlacement placement = ap_placement(grid, measured, refused);
    EXPECT_EQ(placement.frame, grid.frame);
    // An assert, not an expect: the loop below indexes `boxes` up to 4 and must not run on a
    // shorter vector.
    ASSERT_EQ(placement.boxes.size(), 5U);
    for (size_t p = 0; p < 5; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(placement.boxes[p].box, grid.points[p].box);
        EXPECT_EQ(placement.boxes[p].refused, rows[p].expected);
    }
    // The last three rows are the refused ones: 3 of 5 is 60 %.
    EXPECT_EQ(placement.refused_count(), 3);
    EXPECT_EQ(placement.refused_percent(), 60);
    EXPECT_TRUE(ap_placement(ApGrid(), {}, {}).empty());
    // With no points the share is 0, though there is no count to divide by.
    EXPECT_EQ(ApPlacement().refused_percent(), 0);
}

}  // namespace
}  // namespace nightcomb::test
