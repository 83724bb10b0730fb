#pragma once
// The live column's focusing row: the focus aid's box, the zoom list (Fit, 1:1, 2:1) and the
// reticle's box, and under them the focus line with its trend while the aid is on. It only
// shows and asks; the focus controller decides what the line says. GUI thread only.

#include "ui/LiveView.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace nightcomb {

class FocusTrend;

class FocusRow : public QWidget {
    Q_OBJECT
  public:
    explicit FocusRow(QWidget* parent = nullptr);

    LiveZoom zoom() const;
    void set_zoom(LiveZoom zoom);

    QCheckBox* focus_cb = nullptr;
    QComboBox* zoom_combo = nullptr;  // entries in the order of LiveZoom
    QCheckBox* reticle_cb = nullptr;
    QLabel* focus_label = nullptr;
    FocusTrend* focus_trend = nullptr;

  public slots:
    void show_focus(bool shown);
    void show_line(const QString& text);
};

}  // namespace nightcomb
