/*
 * Paints the boxes of a result's alignment points over the preview label, scaled and shifted as
 * the label shows the picture. show_points and set_night just store state and ask for a repaint;
 * paintEvent reads the label's current pixmap each time, so the boxes follow a new scale without
 * being told. The event filter keeps the widget as large as the label.
 */
#include "ui/ApOverlayView.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace nightcomb {

QRectF view_rect_of(const cv::Rect& box, const QSize& label, const QSize& picture,
                    const cv::Size& frame) {
    // Also keeps the divisions below from dividing by a frame size of zero.
    if (picture.isEmpty() || frame.width <= 0 || frame.height <= 0) {
        return {};
    }
    const double sx = static_cast<double>(picture.width()) / frame.width;
    const double sy = static_cast<double>(picture.height()) / frame.height;
    // QLabel centres its picture; an odd leftover pixel goes to the right and bottom.
    const double left = (label.width() - picture.width()) / 2;
    const double top = (label.height() - picture.height()) / 2;
    return {left + box.x * sx, top + box.y * sy, box.width * sx, box.height * sy};
}

ApOverlayView::ApOverlayView(QLabel* preview) : QWidget(preview), _preview(preview) {
    setObjectName(QStringLiteral("ap_overlay"));
    // Clicks and drags have to reach the label underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(preview->rect());
    // A child widget does not grow with its parent unless a layout moves it, hence the filter.
    preview->installEventFilter(this);
    hide();
}

void ApOverlayView::show_points(const ApPlacement& placement) {
    _placement = placement;
    setVisible(!_placement.empty());
    update();
}

void ApOverlayView::set_night(bool night) {
    _night = night;
    update();
}

bool ApOverlayView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _preview && event->type() == QEvent::Resize) {
        setGeometry(_preview->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void ApOverlayView::paintEvent(QPaintEvent* /*event*/) {
    const QPixmap picture = _preview->pixmap(Qt::ReturnByValue);
    if (_placement.empty() || picture.isNull()) {
        return;
    }
    QPainter painter(this);
    QPen kept(QColor::fromRgba(_night ? KEPT_NIGHT : KEPT_DAY), 1);
    QPen refused(QColor::fromRgba(_night ? REFUSED_NIGHT : REFUSED_DAY), 1, Qt::DashLine);
    for (const ApBox& b : _placement.boxes) {
        // Set per box, since kept and refused points may come in any order.
        painter.setPen(b.refused ? refused : kept);
        // Inside the box's outermost pixels, so neighbouring boxes' lines stay apart.
        const QRectF r = view_rect_of(b.box, size(), picture.size(), _placement.frame);
        painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

}  // namespace nightcomb
