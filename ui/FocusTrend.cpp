#include "ui/FocusTrend.h"

#include "ui/NightView.h"

#include <QPainter>
#include <QPolygonF>
#include <QVariant>
#include <algorithm>

namespace nightcomb {

FocusTrend::FocusTrend(QWidget* parent) : QWidget(parent) {
    setFixedSize(120, 22);
    setProperty(NIGHT_TINT_PROPERTY, true);  // its colours are painted, not styled
}

void FocusTrend::set_scores(const QVector<double>& scores) {
    _scores = scores;
    update();
}

void FocusTrend::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(20, 20, 24));
    if (_scores.size() < 2) {
        return;
    }
    const auto [low, high] = std::minmax_element(_scores.begin(), _scores.end());
    // A flat line in the middle when nothing changed, rather than a division by zero.
    const double span = *high - *low > 0.0 ? *high - *low : 1.0;
    const double w = width() - 3;
    const double h = height() - 3;
    QPolygonF line;
    for (int i = 0; i < _scores.size(); ++i) {
        const double up = *high - *low > 0.0 ? (_scores[i] - *low) / span : 0.5;
        line << QPointF(1.0 + w * i / (_scores.size() - 1), 1.0 + h * (1.0 - up));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(120, 200, 120), 1.5));
    painter.drawPolyline(line);
}

}  // namespace nightcomb
