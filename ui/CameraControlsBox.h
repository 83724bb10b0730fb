#pragma once
// The camera page's group of the camera's own controls, built from what the back end reports:
// one row per control, made by the helper of its kind (a number as a spin box, times in
// milliseconds; a switch as a check box; a menu as a list), disabled while inactive or read
// only. A report with the same controls only moves values; one with others builds the rows
// again. A user's change is announced by control_changed in the camera's own units. GUI
// thread only.

#include "capture/CameraBackend.h"

#include <QGroupBox>
#include <QHash>
#include <vector>

class QFormLayout;
class QLabel;

namespace nightcomb {

class CameraControlsBox : public QGroupBox {
    Q_OBJECT
  public:
    explicit CameraControlsBox(QWidget* parent = nullptr);

    // The object name of a control's widget: "control_" and its name, letters and digits
    // only, lower case ("Exposure (Absolute)" -> "control_exposure_absolute").
    static QString widget_name(const QString& control);

    void show_controls(const std::vector<CameraControl>& controls);
    // A control's value as the camera holds it; nothing is announced.
    void show_value(const QString& name, double value);
    int row_count() const { return static_cast<int>(_controls.size()); }

  signals:
    void control_changed(const QString& name, double value);

  private:
    struct Row {
        CameraControl control;
        QWidget* widget = nullptr;
        QLabel* note = nullptr;  // an exposure's value in words
        double scale = 0.0;      // milliseconds per unit of a time, else 0
    };
    bool _same_controls(const std::vector<CameraControl>& controls) const;
    void _build(const std::vector<CameraControl>& controls);
    QWidget* _number_row(Row& row);
    QWidget* _switch_row(Row& row);
    QWidget* _menu_row(Row& row);
    void _set_widget(Row& row, double value);

    QFormLayout* _form = nullptr;
    QLabel* _none = nullptr;
    std::vector<Row> _controls;
};

}  // namespace nightcomb
