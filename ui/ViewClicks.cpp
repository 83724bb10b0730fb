#include "ui/ViewClicks.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace nightcomb {

namespace {

// How far a press may move before its release and still be a click, in screen pixels.
constexpr int CLICK_SLACK = 4;

}  // namespace

ViewClicks::ViewClicks(QLabel* preview, std::function<bool()> busy, QObject* parent)
    : QObject(parent), _preview(preview), _busy(std::move(busy)) {
    _preview->installEventFilter(this);
}

bool ViewClicks::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _preview) {
        return false;
    }
    // Never taken from others: the region drawer watches the same presses.
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        _down = !(_busy && _busy());
        _pressed = mouse->pos();
        if (_down && mouse->button() == Qt::RightButton) {
            _down = false;
            emit cleared();
        } else if (mouse->button() != Qt::LeftButton) {
            _down = false;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && _down) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        _down = false;
        if ((mouse->pos() - _pressed).manhattanLength() <= CLICK_SLACK) {
            emit clicked(mouse->pos());
        }
    }
    return false;
}

}  // namespace nightcomb
