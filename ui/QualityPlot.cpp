/*
 * Draws two views of the same scores on one pair of axes: dots by recorded position and a line by
 * rank, with the cut-off placed on the rank axis. set_scores() fills the ranking and the score
 * range that the mapping, hit testing and painting all read, so it has to run before a point can
 * be asked for. A drag turns the mouse's x into a whole percentage with _percent_at(), and cut_x()
 * turns that percentage back into the line's place, which makes the line snap. An empty ranking
 * leaves only the background and switches dragging off.
 */
#include "ui/QualityPlot.h"

#include "app/Language.h"
#include "stacking/quality/FrameQuality.h"
#include "ui/NightView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace nightcomb {

namespace {

constexpr double MARGIN = 8.0;
constexpr double REACH = 6.0;  // pixels from a dot or the cut-off that still catch the mouse

}  // namespace

QualityPlot::QualityPlot(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // on hovering over the cut-off.
    setMouseTracking(true);
    setMinimumHeight(120);
    setToolTip(text_of("quality_tip"));
    setProperty(NIGHT_TINT_PROPERTY, true);  // its colours are painted, not styled
}

void QualityPlot::set_scores(const QVector<double>& scores, int keep_best) {
    _scores = scores;
    std::vector<double> plain(scores.begin(), scores.end());
    // The job's own order of the best, so the line and the cut-off agree with what it keeps.
    _by_rank = best_frames(plain, 100);
    // Cuts the unreadable frames off the end, which holds only as long as best_frames ranks NaN
    // scores last: 10 scores with 2 NaN leave 8 ranks. _readable() counts _scores, so that must be
    // assigned first.
    _by_rank.resize(std::min<size_t>(_by_rank.size(), static_cast<size_t>(_readable())));
    _low = 0.0;
    _high = 1.0;
    if (!_by_rank.empty()) {
        _high = _scores[_by_rank.front()];
        _low = _scores[_by_rank.back()];
    }
    // _y_of() divides by this range, so it must not be zero. A single score of 0.2 gets the range
    // -0.3 to 0.7 and lands at half height.
    if (!(_high > _low)) {
        // One score for all: a flat line in the middle.
        _low -= 0.5;
        _high += 0.5;
    }
    _keep_best = std::clamp(keep_best, 1, 100);
    update();
}

// Emits nothing, so a box that follows keep_best_changed can call back here without starting a
// loop.
void QualityPlot::set_keep_best(int percent) {
    _keep_best = std::clamp(percent, 1, 100);
    update();
}

int QualityPlot::_readable() const {
    return static_cast<int>(
        std::count_if(_scores.begin(), _scores.end(), [](double s) { return !std::isnan(s); }));
}

// The share is taken of all frames, unreadable ones included, and then capped: if it asks for 9 of
// 10 and only 8 can be read, 8 are kept.
int QualityPlot::kept() const {
    if (_by_rank.empty()) {
        return 0;
    }
    return std::min(kept_count(frames(), _keep_best), static_cast<int>(_by_rank.size()));
}

QRectF QualityPlot::_area() const {
    return QRectF(rect()).adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN);
}

// Takes frame numbers, ranks and the half steps between them, counted from 0. The span is at least
// 1, so a lone frame sits at the left edge instead of dividing by zero.
double QualityPlot::_x_of(double position) const {
    const QRectF area = _area();
    const int span = std::max(frames() - 1, 1);
    return area.left() + area.width() * position / span;
}

// Screen y grows downwards, so the best score is at the top of the area and the worst at the
// bottom.
double QualityPlot::_y_of(double score) const {
    const QRectF area = _area();
    return area.bottom() - area.height() * (score - _low) / (_high - _low);
}

QPointF QualityPlot::dot_of(int frame) const {
    return {_x_of(frame), _y_of(_scores[frame])};
}

QPointF QualityPlot::sorted_point_of(int rank) const {
    return {_x_of(rank), _y_of(_scores[_by_rank[static_cast<size_t>(rank)]])};
}

double QualityPlot::cut_x() const {
    // Between the last frame kept and the first left out on the sorted line.
    const int k = kept();
    // With 3 of 10 kept the line stands at 2.5, between ranks 2 and 3. With all kept there is no
    // next rank, so it stands on the last position.
    return k >= frames() ? _x_of(frames() - 1) : _x_of(k - 0.5);
}

int QualityPlot::_percent_at(double x) const {
    const int n = frames();
    const QRectF area = _area();
    const double step = area.width() / std::max(n - 1, 1);
    // Undoes cut_x(): the half added here matches the half taken off there. With 11 frames over
    // 300 pixels a step is 30, so x 75 pixels into the area gives 2.5 + 0.5, or 3 frames wanted.
    // The clamp needs at least one frame.
    const int wanted =
        std::clamp(static_cast<int>(std::lround((x - area.left()) / step + 0.5)), 1, n);
    // Several percentages can keep the same number of frames; the smallest that reaches the wanted
    // count is taken.
    for (int p = 1; p <= 100; ++p) {
        if (kept_count(n, p) >= wanted) {
            return p;
        }
    }
    return 100;
}

// The reach shrinks to each closer hit, so the nearest point wins. At equal distance the later one
// does, which puts the sorted line before the dots.
int QualityPlot::frame_at(const QPoint& pos) const {
    int best = -1;
    double nearest = REACH;
    const auto consider = [&](const QPointF& point, int frame) {
        const double d = std::hypot(point.x() - pos.x(), point.y() - pos.y());
        if (d <= nearest) {
            nearest = d;
            best = frame;
        }
    };
    // A NaN score has no height to draw or hit, so such frames are passed over.
    for (int i = 0; i < frames(); ++i) {
        if (!std::isnan(_scores[i])) {
            consider(dot_of(i), i);
        }
    }
    for (size_t r = 0; r < _by_rank.size(); ++r) {
        consider(sorted_point_of(static_cast<int>(r)), _by_rank[r]);
    }
    return best;
}

QString QualityPlot::tooltip_at(const QPoint& pos) const {
    const int frame = frame_at(pos);
    if (frame < 0) {
        return {};
    }
    return text_of("quality_point").arg(frame + 1).arg(score_text(frame));
}

QString QualityPlot::score_text(int frame) const {
    return QString::number(_scores[frame], 'g', 4);
}

void QualityPlot::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(20, 20, 24));
    if (_by_rank.empty()) {
        return;
    }
    const int k = kept();
    // Rank k - 1 is the worst frame kept, so this index relies on kept() being at least 1 once the
    // ranking is not empty.
    const double cut_score = _scores[_by_rank[static_cast<size_t>(k - 1)]];
    // The cut-off's score across the dots: the frames above it are the ones stacked.
    painter.setPen(QPen(QColor(200, 60, 60, 160), 1, Qt::DashLine));
    painter.drawLine(QPointF(_area().left(), _y_of(cut_score)),
                     QPointF(_area().right(), _y_of(cut_score)));
    for (int i = 0; i < frames(); ++i) {
        if (std::isnan(_scores[i])) {
            continue;
        }
        const bool in = _scores[i] >= cut_score;
        painter.setPen(Qt::NoPen);
        painter.setBrush(in ? QColor(110, 180, 255) : QColor(90, 90, 100));
        painter.drawEllipse(dot_of(i), 2.0, 2.0);
    }
    QPainterPath sorted;
    sorted.moveTo(sorted_point_of(0));
    for (size_t r = 1; r < _by_rank.size(); ++r) {
        sorted.lineTo(sorted_point_of(static_cast<int>(r)));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 170, 60), 1.5));
    painter.drawPath(sorted);
    painter.setPen(QPen(QColor(230, 70, 70), _dragging ? 3 : 2));
    painter.drawLine(QPointF(cut_x(), _area().top()), QPointF(cut_x(), _area().bottom()));
}

// A press only takes hold of the line; the share stays as it is until a move reaches another
// percentage.
void QualityPlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_by_rank.empty() &&
        std::abs(event->pos().x() - cut_x()) <= REACH) {
        _dragging = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void QualityPlot::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) {
        setCursor(!_by_rank.empty() && std::abs(event->pos().x() - cut_x()) <= REACH
                      ? Qt::SizeHorCursor
                      : Qt::ArrowCursor);
        return;
    }
    const int percent = _percent_at(event->pos().x());
    // Many mouse positions fall on one percentage, so listeners hear of a change only when the
    // whole number differs.
    if (percent != _keep_best) {
        _keep_best = percent;
        update();
        emit keep_best_changed(percent);
    }
}

void QualityPlot::mouseReleaseEvent(QMouseEvent* event) {
    if (_dragging) {
        _dragging = false;
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

// The base class would treat a double-click as another press; not calling it keeps a double-click
// near the cut-off from starting a drag.
void QualityPlot::mouseDoubleClickEvent(QMouseEvent* event) {
    const int frame = frame_at(event->pos());
    if (frame >= 0) {
        emit frame_activated(frame);
    }
}

bool QualityPlot::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = tooltip_at(help->pos());
        // Away from the dots the plot's own explanation.
        QToolTip::showText(help->globalPos(), text.isEmpty() ? toolTip() : text, this);
        return true;
    }
    // Everything else has to go on to QWidget, which calls the paint and mouse handlers above.
    return QWidget::event(event);
}

}  // namespace nightcomb
