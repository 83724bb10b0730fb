/*
 * Turns a mouse drag on the preview label into a rectangle of the whole frame. An event filter on
 * the label follows press, move and release while armed, and shows the drag as a rubber band. The
 * release maps the drag through frame_rect_of(), disarms, and then sends the signals, so each
 * drawing has to be armed anew.
 */
#include "ui/RegionDrawer.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QRubberBand>
#include <algorithm>
#include <cmath>

namespace nightcomb {

QRect frame_rect_of(const QRect& drawn, const QSize& label, const QSize& picture,
                    const QRect& shown) {
    if (picture.isEmpty() || shown.isEmpty()) {
        return {};
    }
    // One scale serves both axes, so the picture must keep the frame's proportions. A picture 800
    // wide showing 1600 frame pixels gives 0.5; in a label 600 high, a picture 450 high starts at
    // y 75.
    const double scale = static_cast<double>(picture.width()) / shown.width();
    const QPoint offset((label.width() - picture.width()) / 2,
                        (label.height() - picture.height()) / 2);
    const QRect d = drawn.normalized();
    const auto to_frame = [&](int v, int off, int origin) {
        return origin + static_cast<int>(std::lround((v - off) / scale));
    };
    // QRect's right and bottom are the last pixels inside, so the edge one past them is mapped and
    // then stepped back. At scale 0.5 with no offset, 100 to 199 becomes 200 to 399.
    const QRect in_frame(
        QPoint(to_frame(d.left(), offset.x(), shown.x()), to_frame(d.top(), offset.y(), shown.y())),
        QPoint(to_frame(d.right() + 1, offset.x(), shown.x()) - 1,
               to_frame(d.bottom() + 1, offset.y(), shown.y()) - 1));
    return in_frame.intersected(shown);
}

RegionDrawer::RegionDrawer(QLabel* preview, std::function<QRect()> shown, QObject* parent)
    : QObject(parent), _preview(preview), _shown(std::move(shown)) {
    // As a child of the label, the band shares the coordinates of its mouse events.
    _band = new QRubberBand(QRubberBand::Rectangle, _preview);
    _preview->installEventFilter(this);
}

// Also drops a drag under way, whichever way it is called.
void RegionDrawer::set_armed(bool armed) {
    _armed = armed;
    _dragging = false;
    _band->hide();
    _preview->setCursor(armed ? Qt::CrossCursor : Qt::ArrowCursor);
}

bool RegionDrawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _preview || !_armed) {
        return false;
    }
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (mouse == nullptr || mouse->button() == Qt::RightButton) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            _origin = mouse->pos();
            _dragging = true;
            _band->setGeometry(QRect(_origin, QSize()));
            _band->show();
            return true;
        case QEvent::MouseMove:
            if (_dragging) {
                _band->setGeometry(QRect(_origin, mouse->pos()).normalized());
            }
            return true;
        case QEvent::MouseButtonRelease: {
            // A release without a press before it is swallowed and leaves the drawing armed.
            if (!_dragging) {
                return true;
            }
            const QPixmap picture = _preview->pixmap(Qt::ReturnByValue);
            const QRect region = frame_rect_of(QRect(_origin, mouse->pos()), _preview->size(),
                                               picture.size(), _shown());
            // Disarmed before the signals, so a slot sees the final state and may arm again.
            set_armed(false);
            emit disarmed();
            if (!region.isEmpty()) {
                emit drawn(region);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace nightcomb
