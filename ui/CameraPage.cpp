/*
 * Builds the page of camera settings and turns each change of a widget into a signal. Values go in
 * through apply, set_white_balance and the show methods, and come out through settings and the
 * signals. The constructor gives the widgets their starting values before connecting them, so
 * building the page announces nothing. White balance is held as slider positions in hundredths and
 * announced as multipliers, the three channels together; exposure is announced as milliseconds'
 * own spin value or as -1 for automatic.
 */
#include "ui/CameraPage.h"

#include "app/WindowSettings.h"
#include "ui/CameraControlsBox.h"
#include "ui/PageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace nightcomb {

namespace {

struct Resolution {
    const char* text;
    int width;
    int height;
};

// Entry 0 is also what the camera gets when the list has no current entry.
constexpr Resolution RESOLUTIONS[] = {
    {"1280 x 720 (HD)", 1280, 720},
    {"1920 x 1080 (FullHD)", 1920, 1080},
    {"3264 x 2448 (8MP Native)", 3264, 2448},
    {"640 x 480 (VGA)", 640, 480},
};

// A multiplier as a white-balance slider position: hundredths truncated toward zero, held inside
// the slider's range before the conversion so that no gain can overflow the int.
int wb_slider_position(double gain) {
    const double hundredths = gain * 100.0;
    // Written as a negation so that a gain that is not a number ends up here too: every comparison
    // with it is false, and converting it to int would be undefined.
    if (!(hundredths >= WB_RANGE.min)) {
        return WB_RANGE.min;
    }
    if (hundredths > WB_RANGE.max) {
        return WB_RANGE.max;
    }
    // A gain of 1.237 becomes 123.7 and then position 123.
    return static_cast<int>(hundredths);
}

QGroupBox* new_group(const char* title_key, QLayout* page_layout) {
    auto* group = new QGroupBox(text_of(title_key));
    // Adding the group to the page's layout also makes it a child of the page, which then owns it.
    page_layout->addWidget(group);
    return group;
}

}  // namespace

CameraPage::CameraPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* res_layout = new QVBoxLayout(new_group("resolution", layout));
    res_combo = named(new QComboBox, "res_combo");
    for (const Resolution& r : RESOLUTIONS) {
        // The size travels as the entry's data, so resolution() does not have to read it out of
        // the text.
        res_combo->addItem(QString::fromLatin1(r.text), QSize(r.width, r.height));
    }
    // Connected after the list is filled, because adding the first entry already changes the
    // current index from -1 to 0.
    connect(res_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { emit resolution_changed(resolution()); });
    res_layout->addWidget(res_combo);

    _exposure_group = new_group("exposure", layout);
    auto* exposure_grid = new QGridLayout(_exposure_group);
    auto_exposure_cb = named(new QCheckBox(text_of("auto")), "auto_exposure_cb");
    auto_exposure_cb->setChecked(true);
    connect(auto_exposure_cb, &QCheckBox::stateChanged, this, &CameraPage::_on_exposure_auto);
    exposure_grid->addWidget(auto_exposure_cb, 0, 0);
    exposure_spin = named(new QDoubleSpinBox, "exposure_spin");
    exposure_spin->setRange(EXPOSURE_RANGE.min, EXPOSURE_RANGE.max);
    exposure_spin->setValue(CameraChoices{}.exposure);
    // Matches the ticked automatic mode above, whose slot was not yet connected when the tick was
    // set.
    exposure_spin->setEnabled(false);
    connect(exposure_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &CameraPage::_on_exposure_changed);
    exposure_grid->addWidget(exposure_spin, 1, 0);

    _gain_group = new_group("gain", layout);
    auto* gain_grid = new QGridLayout(_gain_group);
    gain_slider = named(new QSlider(Qt::Horizontal), "gain_slider");
    gain_slider->setRange(GAIN_RANGE.min, GAIN_RANGE.max);
    connect(gain_slider, &QSlider::valueChanged, this, &CameraPage::_on_gain_changed);
    gain_label = named(new QLabel(QStringLiteral("0")), "gain_label");
    gain_grid->addWidget(gain_slider, 0, 0);
    gain_grid->addWidget(gain_label, 0, 1);

    auto* bright_grid = new QGridLayout(new_group("brightness", layout));
    bright_slider = named(new QSlider(Qt::Horizontal), "bright_slider");
    bright_slider->setRange(BRIGHTNESS_RANGE.min, BRIGHTNESS_RANGE.max);
    bright_slider->setValue(0);
    connect(bright_slider, &QSlider::valueChanged, this, &CameraPage::_on_brightness_changed);
    bright_label = named(new QLabel(QStringLiteral("0")), "bright_label");
    bright_grid->addWidget(bright_slider, 0, 0);
    bright_grid->addWidget(bright_label, 0, 1);

    auto* wb_grid = new QGridLayout(new_group("white_balance", layout));
    wb_r_slider = named(new QSlider(Qt::Horizontal), "wb_r_slider");
    wb_g_slider = named(new QSlider(Qt::Horizontal), "wb_g_slider");
    wb_b_slider = named(new QSlider(Qt::Horizontal), "wb_b_slider");
    for (QSlider* slider : {wb_r_slider, wb_g_slider, wb_b_slider}) {
        slider->setRange(WB_RANGE.min, WB_RANGE.max);
        // Position 100 stands for 1.00x, the same as the labels say at the start.
        slider->setValue(100);
        connect(slider, &QSlider::valueChanged, this, [this](int) { _on_wb_sliders_changed(); });
    }
    wb_r_label = named(new QLabel(QStringLiteral("R: 1.00x")), "wb_r_label");
    wb_g_label = named(new QLabel(QStringLiteral("G: 1.00x")), "wb_g_label");
    wb_b_label = named(new QLabel(QStringLiteral("B: 1.00x")), "wb_b_label");
    wb_grid->addWidget(wb_r_label, 0, 0);
    wb_grid->addWidget(wb_r_slider, 0, 1);
    wb_grid->addWidget(wb_g_label, 1, 0);
    wb_grid->addWidget(wb_g_slider, 1, 1);
    wb_grid->addWidget(wb_b_label, 2, 0);
    wb_grid->addWidget(wb_b_slider, 2, 1);
    auto_wb_btn =
        named(new QPushButton(QStringLiteral("\u2728 ") + text_of("auto_wb")), "auto_wb_btn");
    connect(auto_wb_btn, &QPushButton::clicked, this, &CameraPage::auto_wb_requested);
    wb_grid->addWidget(auto_wb_btn, 3, 0, 1, 2);

    _add_camera_groups(layout);
    // Takes up the free height below the groups, so that they stay together at the top.
    layout->addStretch();
}

// The camera's own controls, its samples, the region and the reconnect offer.
void CameraPage::_add_camera_groups(QVBoxLayout* layout) {
    sensor_label = named(new QLabel(text_of("sensor") + QStringLiteral(" --")), "sensor_label");
    layout->addWidget(sensor_label);
    controls_box = named(new CameraControlsBox, "controls_box");
    // Passed on unchanged, in the camera's own units; the page adds nothing to it.
    connect(controls_box, &CameraControlsBox::control_changed, this, &CameraPage::control_changed);
    layout->addWidget(controls_box);
    _add_region_group(layout);
    reconnect_btn = named(new QPushButton(text_of("reconnect_btn")), "reconnect_btn");
    reconnect_btn->setVisible(false);
    connect(reconnect_btn, &QPushButton::clicked, this, [this] {
        // Hidden before the signal goes out, so that a slot which offers the reconnect again at
        // once leaves the button visible.
        reconnect_btn->setVisible(false);
        emit reconnect_requested();
    });
    layout->addWidget(reconnect_btn);
}

void CameraPage::_add_region_group(QVBoxLayout* layout) {
    auto* grid = new QGridLayout(new_group("region", layout));
    roi_btn = named(new QPushButton(text_of("roi_btn")), "roi_btn");
    roi_btn->setCheckable(true);
    connect(roi_btn, &QPushButton::toggled, this, &CameraPage::region_drawing);
    full_frame_btn = named(new QPushButton(text_of("full_frame_btn")), "full_frame_btn");
    full_frame_btn->setEnabled(false);  // until a region is taken
    connect(full_frame_btn, &QPushButton::clicked, this, [this] {
        // Ends a drawing in progress first: if the button was down, region_drawing(false) goes out
        // before the request. The empty rectangle in the next line asks for the whole frame.
        roi_btn->setChecked(false);
        emit region_requested(QRect());
    });
    grid->addWidget(roi_btn, 0, 0, 1, 2);
    grid->addWidget(full_frame_btn, 0, 2, 1, 2);
    const char* names[] = {"roi_x_spin", "roi_y_spin", "roi_w_spin", "roi_h_spin"};
    // Pointers to the members, so that the loop can create the four spin boxes and store them in
    // one go.
    QSpinBox** spins[] = {&roi_x_spin, &roi_y_spin, &roi_w_spin, &roi_h_spin};
    const char* prefixes[] = {"x ", "y ", "w ", "h "};
    for (int i = 0; i < 4; ++i) {
        *spins[i] = named(new QSpinBox, names[i]);
        (*spins[i])->setRange(0, 65535);
        (*spins[i])->setPrefix(QString::fromLatin1(prefixes[i]));
        // Comes when the user presses Enter or leaves the field, not with each digit and not from
        // setValue, so show_region does not trigger a request. All four fields are read whichever
        // one was edited.
        connect(*spins[i], &QSpinBox::editingFinished, this, [this] {
            const QRect typed(roi_x_spin->value(), roi_y_spin->value(), roi_w_spin->value(),
                              roi_h_spin->value());
            // Only a whole rectangle is sent: a width or height of 0 is still being typed.
            if (!typed.isEmpty()) {
                emit region_requested(typed);
            }
        });
        grid->addWidget(*spins[i], 1, i);
    }
}

void CameraPage::show_controls(const std::vector<CameraControl>& controls) {
    controls_box->show_controls(controls);
}

void CameraPage::show_control_value(const QString& name, double value) {
    controls_box->show_value(name, value);
}

// Shows the region without asking for it again. For the whole frame the rectangle is empty: a
// default QRect puts 0 in all four fields and disables the button, as there is nothing to go back
// from.
void CameraPage::show_region(const QRect& region) {
    const int values[] = {region.x(), region.y(), region.width(), region.height()};
    QSpinBox* spins[] = {roi_x_spin, roi_y_spin, roi_w_spin, roi_h_spin};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker blocker(spins[i]);
        spins[i]->setValue(values[i]);
    }
    full_frame_btn->setEnabled(!region.isEmpty());
}

void CameraPage::show_sensor(const QString& text) {
    sensor_label->setText(text_of("sensor") + QLatin1Char(' ') + text);
}

// Covers exposure and gain alone; brightness, white balance and the other groups stay usable
// either way.
void CameraPage::show_page_controls(bool apply) {
    _exposure_group->setEnabled(apply);
    _gain_group->setEnabled(apply);
}

void CameraPage::offer_reconnect(const QString& camera) {
    reconnect_btn->setText(text_of("reconnect_btn") + QStringLiteral(": ") + camera);
    reconnect_btn->setVisible(true);
}

// Returns the raw widget values: white balance as slider positions, so 125 means 1.25x, and the
// resolution as an index, which is -1 when the list has no current entry.
CameraChoices CameraPage::settings() const {
    CameraChoices c;
    c.resolution_index = res_combo->currentIndex();
    c.auto_exposure = auto_exposure_cb->isChecked();
    c.exposure = exposure_spin->value();
    c.gain = gain_slider->value();
    c.brightness = bright_slider->value();
    c.wb_r = wb_r_slider->value();
    c.wb_g = wb_g_slider->value();
    c.wb_b = wb_b_slider->value();
    return c;
}

// Goes through the widgets' own setters, so what differs from the present state is announced as if
// the user had changed it, and what is equal stays silent.
void CameraPage::apply(const CameraChoices& c) {
    res_combo->setCurrentIndex(c.resolution_index);
    // The value first while the mode ignores it, so a switch to manual sends the final value.
    if (c.auto_exposure) {
        auto_exposure_cb->setChecked(true);
        exposure_spin->setValue(c.exposure);
    } else {
        // With automatic still on, a new value of 20 is stored silently, and clearing the tick
        // then announces 20 once. If the page was manual already, the value announces itself and
        // the tick does not change.
        exposure_spin->setValue(c.exposure);
        auto_exposure_cb->setChecked(false);
    }
    gain_slider->setValue(c.gain);
    bright_slider->setValue(c.brightness);
    // The three sliders are moved silently, so the labels and the signal need this call, made only
    // if a position really changed.
    if (_set_wb_positions(c.wb_r, c.wb_g, c.wb_b)) {
        _on_wb_sliders_changed();
    }
}

QSize CameraPage::resolution() const {
    const QSize size = res_combo->currentData().toSize();
    // Only a stored index outside the list leaves it without an entry; the first stands in.
    return size.isValid() ? size : QSize(RESOLUTIONS[0].width, RESOLUTIONS[0].height);
}

int CameraPage::resolution_count() const {
    return res_combo->count();
}

// Announces even if no slider moved, unlike apply. Gains are cut to hundredths and to the slider's
// range first, so the multipliers sent out may differ slightly from those passed in.
void CameraPage::set_white_balance(double r, double g, double b) {
    _set_wb_positions(wb_slider_position(r), wb_slider_position(g), wb_slider_position(b));
    _on_wb_sliders_changed();
}

bool CameraPage::_set_wb_positions(int r, int g, int b) {
    const CameraChoices before = settings();
    // The caller announces once instead of three times, each with two stale multipliers.
    const QSignalBlocker block_r(wb_r_slider);
    const QSignalBlocker block_g(wb_g_slider);
    const QSignalBlocker block_b(wb_b_slider);
    wb_r_slider->setValue(r);
    wb_g_slider->setValue(g);
    wb_b_slider->setValue(b);
    // Read back from the sliders instead of comparing the arguments: a request beyond the range,
    // with the slider at that end already, counts as no change.
    return wb_r_slider->value() != before.wb_r || wb_g_slider->value() != before.wb_g ||
           wb_b_slider->value() != before.wb_b;
}

// Announces -1 for automatic and the spin box's present value on the way back to manual, so the
// camera gets a usable exposure without the user touching the field.
void CameraPage::_on_exposure_auto(int state) {
    exposure_spin->setEnabled(state == Qt::Unchecked);
    emit exposure_changed(state == Qt::Checked ? -1.0 : exposure_spin->value());
}

void CameraPage::_on_exposure_changed(double value) {
    // In automatic mode the number may change, as it does in apply, but sending it would end the
    // automatic mode.
    if (!auto_exposure_cb->isChecked()) {
        emit exposure_changed(value);
    }
}

void CameraPage::_on_gain_changed(int value) {
    gain_label->setText(QString::number(value));
    emit gain_changed(value);
}

void CameraPage::_on_brightness_changed(int value) {
    // Only positive values need a sign of their own: 5 reads +5, while 0 and -5 are shown as they
    // are.
    bright_label->setText(value > 0 ? QStringLiteral("+%1").arg(value) : QString::number(value));
    emit brightness_changed(value);
}

// Recomputes all three multipliers from the sliders whichever one moved, so listeners receive a
// complete set: positions 125, 100 and 90 go out as 1.25, 1.0 and 0.9.
void CameraPage::_on_wb_sliders_changed() {
    const double r = wb_r_slider->value() / 100.0;
    const double g = wb_g_slider->value() / 100.0;
    const double b = wb_b_slider->value() / 100.0;
    wb_r_label->setText(QStringLiteral("R: %1x").arg(r, 0, 'f', 2));
    wb_g_label->setText(QStringLiteral("G: %1x").arg(g, 0, 'f', 2));
    wb_b_label->setText(QStringLiteral("B: %1x").arg(b, 0, 'f', 2));
    emit white_balance_changed(r, g, b);
}

}  // namespace nightcomb
