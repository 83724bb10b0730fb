#pragma once
// How the live view is drawn besides its stretch: at Fit the whole frame fitted to the preview,
// at 1:1 and 2:1 the part around a centre pixel for pixel (each frame pixel one or 2x2 screen
// pixels), and the reticle over it. Plain functions; the live column calls them on the GUI
// thread as it draws.

#include <opencv2/core.hpp>

class QPixmap;

namespace nightcomb {

enum class LiveZoom { Fit, One, Two };  // in the order of the zoom list

// Screen pixels per frame pixel: 1 or 2, and 0 at Fit (whatever fits).
int zoom_factor(LiveZoom zoom);

// The part of a frame of `frame` size shown at `zoom` in a view of `view` size, centred on
// `centre` (frame pixels) as far as the frame allows: the view's size over the zoom, no more
// than the frame. The whole frame at Fit.
cv::Rect zoom_window(cv::Size frame, cv::Size view, LiveZoom zoom, cv::Point2d centre);

// The frame pixel under `point` of a view of `view` size showing the part `shown` of the frame
// as a picture of `picture` size in its middle.
cv::Point2d frame_point_of(cv::Point2d point, cv::Size view, cv::Size picture, cv::Rect shown);

// The reticle over a picture, for the eye only: a cross through its middle and circles at an
// eighth, a quarter and three eighths of its smaller side.
void draw_reticle(QPixmap* picture);

}  // namespace nightcomb
