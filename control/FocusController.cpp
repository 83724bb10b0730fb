/*
 * Turns the worker's readings into the text line, the trend and the zoom centre. The switches all
 * pass through _update(), which derives from them whether the worker measures and whether the line
 * is visible. A change of alignment or point tells the worker first and then empties the history
 * through _start_again(). Readings arrive later in reading(), which drops those that no longer fit
 * the present state before they reach the history.
 */
#include "control/FocusController.h"

#include "app/Language.h"

#include <chrono>

namespace nightcomb {

namespace {

// Three significant digits: 0.01234 gives "0.0123", and a very small 0.00001234 gives "1.23e-05".
QString score_text(double score) {
    return QString::number(score, 'g', 3);
}

QString width_text(double hfd) {
    return QString::number(hfd, 'f', 1);
}

}  // namespace

// A frame without stars wins over the history, so earlier numbers are hidden until a star is found
// again. The arg() calls with several texts replace all places in one pass, so a % inside a
// translated text is not taken for a place marker.
QString focus_line(const FocusHistory& history, bool stars, bool none_found) {
    if (none_found) {
        return text_of("focus") + QStringLiteral(": ") + text_of("focus_no_stars");
    }
    if (history.empty()) {
        return text_of("focus") + QStringLiteral(" \u2026");
    }
    const QString dot = QStringLiteral(" \u00B7 ");
    QString text = QStringLiteral("%1 %2%3%4 %5")
                       .arg(text_of("focus"), score_text(history.last_score()), dot,
                            text_of("focus_best"), score_text(history.best_score()));
    if (stars) {
        text += QStringLiteral("%1HFD %2 px%3%4 %5 px")
                    .arg(dot, width_text(history.last_hfd()), dot, text_of("focus_best"),
                         width_text(history.best_hfd()));
    }
    return text;
}

FocusController::FocusController(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _worker(std::make_unique<FocusWorker>()) {
    // A steady clock never jumps back, which the trend's trimming by age relies on.
    if (!_services.clock) {
        _services.clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    // Connected before the start, so no reading is missed. The signal is emitted on the worker's
    // thread and this object lives on another, so Qt queues the call and reading() runs on the
    // controller's thread.
    connect(_worker.get(), &FocusWorker::measured, this, &FocusController::reading);
    _worker->start();
}

// The worker's thread is joined before the controller's connections go.
FocusController::~FocusController() = default;

std::function<void(const cv::Mat&)> FocusController::frame_input() const {
    return _worker->frame_input();
}

void FocusController::set_enabled(bool enabled) {
    _enabled = enabled;
    _update();
}

void FocusController::set_zoomed(bool zoomed) {
    _zoomed = zoomed;
    _update();
}

void FocusController::set_result_shown(bool shown) {
    _result_shown = shown;
    _update();
}

void FocusController::set_align(AlignMode requested) {
    _worker->set_align(requested);
    _start_again();
}

void FocusController::reset() {
    _has_point = false;
    _worker->set_point(false, {});
    _start_again();
}

// The coordinates go to the worker unrounded and come back as the reading's centre, which lets
// reading() compare them with ==.
void FocusController::point_chosen(const QPointF& frame_point) {
    _has_point = true;
    _point = frame_point;
    _worker->set_point(true, {frame_point.x(), frame_point.y()});
    _start_again();
    emit view_centre(_point);
}

void FocusController::point_cleared() {
    reset();
}

// While the line is hidden only the history is emptied; _update() writes the line afresh when it
// is shown again.
void FocusController::_start_again() {
    _history.reset();
    if (_enabled && _measuring) {
        _line = focus_line(_history, _stars, false);
        emit line(_line);
        emit trend({});
    }
}

// Measuring and showing differ: with the aid off but the view zoomed, the worker runs to find the
// object's centre while the line stays hidden. The worker is told only when measuring changes.
void FocusController::_update() {
    const bool measuring = (_enabled || _zoomed) && !_result_shown;
    if (measuring != _measuring) {
        _measuring = measuring;
        _worker->set_active(measuring);
    }
    const bool visible = _enabled && !_result_shown;
    emit shown(visible);
    if (visible) {
        _line = focus_line(_history, _stars, false);
        emit line(_line);
    } else {
        _line.clear();
    }
}

void FocusController::reading(const FocusReading& r) {
    // A reading of the frame before a click, or taken while nothing was wanted, is stale.
    const bool this_point = r.around_point && r.centre.x == _point.x() && r.centre.y == _point.y();
    // Example: after a click at (100, 80) and another at (120, 80), a queued reading centred on
    // (100, 80) is dropped. With no point set, a reading around any point is dropped too.
    if (!_measuring || r.around_point != _has_point || (_has_point && !this_point)) {
        return;
    }
    if (r.frame != _frame || r.stars != _stars) {
        // Another region, resolution or kind of target: the numbers no longer compare.
        _frame = r.frame;
        _stars = r.stars;
        _history.reset();
    }
    if (!_has_point && r.centred) {
        emit view_centre(QPointF(r.centre.x, r.centre.y));
    }
    if (!_enabled) {
        return;
    }
    // A star field without a star has no width to record; adding its zeros would pull the trend
    // down. The trend sent below is then the earlier one.
    if (!r.stars || r.star_count > 0) {
        _history.add(_services.clock(), r.score, r.hfd);
    }
    _line = focus_line(_history, r.stars, r.stars && r.star_count == 0);
    emit line(_line);
    const std::vector<double> scores = _history.trend();
    emit trend(QVector<double>(scores.begin(), scores.end()));
}

}  // namespace nightcomb
