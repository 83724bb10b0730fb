/*
 * Turns a list of camera controls into form rows and keeps the widgets and the camera's values in
 * step. show_controls either moves the values of the existing rows or has _build make them anew,
 * with one helper per kind of control. Changes by the user leave through control_changed in the
 * camera's units, while values from the camera enter through _set_widget, which blocks the
 * widget's signals so that they are not sent back.
 */
#include "ui/CameraControlsBox.h"

#include "control/CameraDisplay.h"
#include "ui/PageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <cmath>

namespace nightcomb {

namespace {

// Decimals enough to show one step of the control.
int decimals_for(double step) {
    // A step of zero or less tells nothing about precision, and a step of 1 or more is shown in
    // whole numbers.
    if (step <= 0.0 || step >= 1.0) {
        return 0;
    }
    // A step of 0.01 gives 2 decimals, and 0.05 gives 1.3, rounded up to 2. The tiny amount taken
    // off keeps a logarithm that lands just above a whole number from costing one decimal more.
    return std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

QString label_of(const CameraControl& control) {
    return control.unit.isEmpty() ? control.name
                                  : QStringLiteral("%1 (%2)").arg(control.name, control.unit);
}

}  // namespace

CameraControlsBox::CameraControlsBox(QWidget* parent)
    : QGroupBox(text_of("camera_controls"), parent) {
    _form = new QFormLayout(this);
    _none = named(new QLabel(QStringLiteral("--")), "camera_controls_none");
    _form->addRow(_none);
}

QString CameraControlsBox::widget_name(const QString& control) {
    QString name;
    // Remembers that other characters were passed over; the underscore is written only when the
    // next letter or digit arrives. A run of them thus gives a single underscore, and none stands
    // at the start or end.
    bool gap = false;
    for (const QChar c : control.toLower()) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            if (gap && !name.isEmpty()) {
                name += QLatin1Char('_');
            }
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return QStringLiteral("control_") + name;
}

// Compares position by position, so the same controls in another order count as different. The
// value and the inactive and read-only flags are left out, because show_controls updates those in
// place.
bool CameraControlsBox::_same_controls(const std::vector<CameraControl>& controls) const {
    if (controls.size() != _controls.size()) {
        return false;
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const CameraControl& a = controls[i];
        const CameraControl& b = _controls[i].control;
        if (a.name != b.name || a.kind != b.kind || a.minimum != b.minimum ||
            a.maximum != b.maximum || a.step != b.step || a.menu.size() != b.menu.size()) {
            return false;
        }
    }
    return true;
}

void CameraControlsBox::show_controls(const std::vector<CameraControl>& controls) {
    if (!_same_controls(controls)) {
        _build(controls);
        return;
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        Row& row = _controls[i];
        row.control = controls[i];
        row.widget->setEnabled(!row.control.inactive && !row.control.read_only);
        _set_widget(row, row.control.value);
    }
}

void CameraControlsBox::_build(const std::vector<CameraControl>& controls) {
    while (_form->rowCount() > 0) {
        _form->removeRow(0);  // deletes the row's widgets
    }
    // The rows hold plain pointers to the widgets just deleted, so they have to go as well.
    _controls.clear();
    _none = nullptr;
    if (controls.empty()) {
        _none = named(new QLabel(QStringLiteral("--")), "camera_controls_none");
        _form->addRow(_none);
        return;
    }
    _controls.reserve(controls.size());
    for (const CameraControl& control : controls) {
        _controls.push_back(Row{control});
        Row& row = _controls.back();
        QWidget* field = control.kind == CameraControl::Kind::Switch ? _switch_row(row)
                         : control.kind == CameraControl::Kind::Menu ? _menu_row(row)
                                                                     : _number_row(row);
        row.widget->setObjectName(widget_name(control.name));
        // Set again on each later report, since a camera may switch a control off when another one
        // changes.
        row.widget->setEnabled(!control.inactive && !control.read_only);
        _set_widget(row, control.value);
        _form->addRow(label_of(control), field);
    }
}

// Works in milliseconds for a time and in plain units otherwise. With 0.1 ms per unit, a camera
// value of 156 shows as 15.6 ms, and 20 ms typed by the user is announced as 200. The range is set
// before the signal is connected, so fitting the value into it announces nothing.
QWidget* CameraControlsBox::_number_row(Row& row) {
    const CameraControl& c = row.control;
    auto* spin = new QDoubleSpinBox;
    row.widget = spin;
    row.scale = milliseconds_per_unit(c.unit);
    // A time is shown in milliseconds whatever the camera counts in; its words beside it
    // switch to seconds above 1000 ms.
    const double scale = row.scale > 0.0 ? row.scale : 1.0;
    spin->setRange(c.minimum * scale, c.maximum * scale);
    spin->setSingleStep(c.step > 0.0 ? c.step * scale : 1.0);
    spin->setDecimals(decimals_for(c.step * scale));
    if (row.scale <= 0.0) {
        connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                [this, name = c.name](double v) { emit control_changed(name, v); });
        return spin;
    }
    spin->setSuffix(QStringLiteral(" ms"));
    row.note = new QLabel;
    auto* field = new QWidget;
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spin, 1);
    layout->addWidget(row.note);
    connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, name = c.name, note = row.note, scale](double ms) {
                note->setText(exposure_text(ms));
                emit control_changed(name, ms / scale);
            });
    return field;
}

QWidget* CameraControlsBox::_switch_row(Row& row) {
    auto* box = new QCheckBox;
    row.widget = box;
    connect(box, &QCheckBox::toggled, this, [this, name = row.control.name](bool on) {
        emit control_changed(name, on ? 1.0 : 0.0);
    });
    return box;
}

QWidget* CameraControlsBox::_menu_row(Row& row) {
    auto* list = new QComboBox;
    row.widget = list;
    for (const CameraControl::MenuItem& item : row.control.menu) {
        list->addItem(item.name, item.value);
    }
    // The activated signal comes from the user's choice and not from setCurrentIndex.
    connect(list, qOverload<int>(&QComboBox::activated), this,
            [this, name = row.control.name, list](int i) {
                emit control_changed(name, list->itemData(i).toDouble());
            });
    return list;
}

void CameraControlsBox::_set_widget(Row& row, double value) {
    const QSignalBlocker blocker(row.widget);
    row.control.value = value;
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(row.widget)) {
        const double shown = row.scale > 0.0 ? value * row.scale : value;
        spin->setValue(shown);
        if (row.note != nullptr) {
            // The blocked signal would have updated the words beside the number, so they are set
            // here by hand.
            row.note->setText(exposure_text(shown));
        }
    } else if (auto* box = qobject_cast<QCheckBox*>(row.widget)) {
        box->setChecked(value != 0.0);
    } else if (auto* list = qobject_cast<QComboBox*>(row.widget)) {
        // A value that matches no entry gives index -1, which leaves the list without a selection.
        list->setCurrentIndex(list->findData(value));
    }
}

void CameraControlsBox::show_value(const QString& name, double value) {
    for (Row& row : _controls) {
        if (row.control.name == name) {
            _set_widget(row, value);
        }
    }
}

}  // namespace nightcomb
