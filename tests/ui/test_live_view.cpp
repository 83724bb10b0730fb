// The live view's zoom arithmetic: the part of the frame shown at each zoom around a centre, and
// the frame pixel under a point of the preview.

#include "ui/LiveView.h"

#include <gtest/gtest.h>

namespace nightcomb {
namespace {

TEST(LiveView, ZoomWindowAroundACentre) {
    struct Case {
        const char* name;
        LiveZoom zoom;
        cv::Size frame;
        cv::Size view;
        cv::Point2d centre;
        cv::Rect expected;
    };
    const Case cases[] = {
        {"fit is the whole frame",
         LiveZoom::Fit,
         {1280, 720},
         {600, 400},
         {10, 10},
         {0, 0, 1280, 720}},
        {"1:1 in the middle",
         LiveZoom::One,
         {1280, 720},
         {600, 400},
         {639.5, 359.5},
         {340, 160, 600, 400}},
        {"2:1 in the middle",
         LiveZoom::Two,
         {1280, 720},
         {600, 400},
         {639.5, 359.5},
         {490, 260, 300, 200}},
        {"1:1 around a point",
         LiveZoom::One,
         {1280, 720},
         {600, 400},
         {899.8, 299.8},
         {600, 100, 600, 400}},
        {"held inside at the top left",
         LiveZoom::One,
         {1280, 720},
         {600, 400},
         {10, 10},
         {0, 0, 600, 400}},
        {"held inside at the bottom right",
         LiveZoom::Two,
         {1280, 720},
         {600, 400},
         {1279, 719},
         {980, 520, 300, 200}},
        {"a frame smaller than the view",
         LiveZoom::One,
         {320, 240},
         {600, 400},
         {50, 50},
         {0, 0, 320, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zoom_window(c.frame, c.view, c.zoom, c.centre), c.expected);
    }
    EXPECT_EQ(zoom_factor(LiveZoom::Fit), 0);
    EXPECT_EQ(zoom_factor(LiveZoom::One), 1);
    EXPECT_EQ(zoom_factor(LiveZoom::Two), 2);
}

TEST(LiveView, FramePointUnderTheMouse) {
    // 2:1: a 300 x 200 part drawn as 600 x 400 in the middle of a 640 x 420 view.
    const cv::Rect part(490, 260, 300, 200);
    const cv::Point2d p = frame_point_of({20 + 100, 10 + 50}, {640, 420}, {600, 400}, part);
    EXPECT_NEAR(p.x, 490 + 49.75, 1e-9);
    EXPECT_NEAR(p.y, 260 + 24.75, 1e-9);
    // Fit: a 1280 x 720 frame drawn at half size.
    const cv::Point2d q = frame_point_of({320, 180}, {640, 360}, {640, 360}, {0, 0, 1280, 720});
    EXPECT_NEAR(q.x, 640.5, 1e-9);
    EXPECT_NEAR(q.y, 360.5, 1e-9);
}

}  // namespace
}  // namespace nightcomb
