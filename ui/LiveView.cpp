/*
 * Holds the geometry of the zoomed live view and draws the reticle. zoom_window picks the part of
 * the frame to show, and frame_point_of goes the other way, from a point in the view to a frame
 * pixel. Both count pixel centres as whole numbers, hence the halves added and taken away.
 */
#include "ui/LiveView.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace nightcomb {

int zoom_factor(LiveZoom zoom) {
    switch (zoom) {
        case LiveZoom::One:
            return 1;
        case LiveZoom::Two:
            return 2;
        case LiveZoom::Fit:
            break;
    }
    return 0;
}

cv::Rect zoom_window(cv::Size frame, cv::Size view, LiveZoom zoom, cv::Point2d centre) {
    const int factor = zoom_factor(zoom);
    if (factor == 0 || frame.empty() || view.empty()) {
        return {0, 0, frame.width, frame.height};
    }
    const int width = std::clamp(view.width / factor, 1, frame.width);
    const int height = std::clamp(view.height / factor, 1, frame.height);
    const auto start = [](double middle, int side, int whole) {
        const int first = static_cast<int>(std::lround(middle - side / 2.0));
        // Keeps the window inside the frame: 320 columns around 1900 in a frame of 1920 would
        // start at 1741 and are moved back to 1600.
        return std::clamp(first, 0, whole - side);
    };
    return {start(centre.x + 0.5, width, frame.width), start(centre.y + 0.5, height, frame.height),
            width, height};
}

cv::Point2d frame_point_of(cv::Point2d point, cv::Size view, cv::Size picture, cv::Rect shown) {
    if (picture.empty() || shown.empty()) {
        return {shown.x + shown.width / 2.0, shown.y + shown.height / 2.0};
    }
    const double scale = static_cast<double>(picture.width) / shown.width;
    const double left = (view.width - picture.width) / 2;
    const double top = (view.height - picture.height) / 2;
    // At 2:1 with no margin, screen columns 0 and 1 give -0.25 and 0.25, which both round to frame
    // column 0.
    return {shown.x + (point.x - left + 0.5) / scale - 0.5,
            shown.y + (point.y - top + 0.5) / scale - 0.5};
}

void draw_reticle(QPixmap* picture) {
    if (picture == nullptr || picture->isNull()) {
        return;
    }
    QPainter painter(picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Red: seen on a dark sky and on a bright disc alike, and kind to eyes used to the dark.
    painter.setPen(QPen(QColor(255, 48, 48), 1));
    const int w = picture->width();
    const int h = picture->height();
    // Pixels run from 0 to w - 1, so 101 columns have their middle at 50.
    const QPointF middle((w - 1) / 2.0, (h - 1) / 2.0);
    painter.drawLine(QPointF(0, middle.y()), QPointF(w - 1, middle.y()));
    painter.drawLine(QPointF(middle.x(), 0), QPointF(middle.x(), h - 1));
    const double side = std::min(w, h);
    for (const double share : {1.0 / 8.0, 1.0 / 4.0, 3.0 / 8.0}) {
        painter.drawEllipse(middle, side * share, side * share);
    }
}

}  // namespace nightcomb
