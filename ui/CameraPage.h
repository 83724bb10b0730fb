#pragma once
// The camera page: resolution, exposure, gain, brightness and white balance, the camera's own
// controls as it reports them (CameraControlsBox), its samples, the region of interest (drawn
// on the live view or typed; Full frame) and the offer to reconnect a lost camera. It keeps
// its own labels in step and announces every change by a signal; the window hands the values
// to the capture thread and the camera control. GUI thread only.

#include "capture/CameraBackend.h"
#include "ui/PageChoices.h"

#include <QRect>
#include <QSize>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace nightcomb {

class CameraControlsBox;

class CameraPage : public QWidget {
    Q_OBJECT
  public:
    explicit CameraPage(QWidget* parent = nullptr);

    CameraChoices settings() const;
    // Each widget that changes announces itself as a user's change would; exposure and white
    // balance are announced once each, with their final values.
    void apply(const CameraChoices& choices);
    // The size of the current resolution entry; the list's first when it has none.
    QSize resolution() const;
    int resolution_count() const;
    // Measured multipliers onto the sliders: hundredths truncated toward zero, held inside the
    // sliders' range, announced once.
    void set_white_balance(double r, double g, double b);

    QComboBox* res_combo = nullptr;
    QCheckBox* auto_exposure_cb = nullptr;
    QDoubleSpinBox* exposure_spin = nullptr;
    QSlider* gain_slider = nullptr;
    QLabel* gain_label = nullptr;
    QSlider* bright_slider = nullptr;
    QLabel* bright_label = nullptr;
    QSlider* wb_r_slider = nullptr;
    QSlider* wb_g_slider = nullptr;
    QSlider* wb_b_slider = nullptr;
    QLabel* wb_r_label = nullptr;
    QLabel* wb_g_label = nullptr;
    QLabel* wb_b_label = nullptr;
    QPushButton* auto_wb_btn = nullptr;
    CameraControlsBox* controls_box = nullptr;
    QLabel* sensor_label = nullptr;
    QPushButton* roi_btn = nullptr;  // checked while a region is being drawn on the live view
    QPushButton* full_frame_btn = nullptr;
    QSpinBox* roi_x_spin = nullptr;
    QSpinBox* roi_y_spin = nullptr;
    QSpinBox* roi_w_spin = nullptr;
    QSpinBox* roi_h_spin = nullptr;
    QPushButton* reconnect_btn = nullptr;  // shown while a lost camera may be reconnected

  public slots:
    void show_controls(const std::vector<nightcomb::CameraControl>& controls);
    void show_control_value(const QString& name, double value);
    // The region the camera reads out now; an empty one is the full frame.
    void show_region(const QRect& region);
    void show_sensor(const QString& text);
    void offer_reconnect(const QString& camera);
    // Whether the exposure and gain groups set the chosen camera (a webcam) or it has its
    // own among the camera's controls.
    void show_page_controls(bool apply);

  signals:
    void resolution_changed(QSize size);
    void exposure_changed(double value);  // -1: automatic exposure
    void gain_changed(int value);
    void brightness_changed(int value);
    void white_balance_changed(double r, double g, double b);
    void auto_wb_requested();
    void control_changed(const QString& name, double value);
    // A region typed into the spins, or Full frame (an empty rectangle).
    void region_requested(const QRect& region);
    // roi_btn pressed or released: drawing on the live view on or off.
    void region_drawing(bool on);
    void reconnect_requested();

  private:
    QWidget* _exposure_group = nullptr;
    QWidget* _gain_group = nullptr;
    void _add_camera_groups(QVBoxLayout* layout);
    void _add_region_group(QVBoxLayout* layout);
    void _on_exposure_auto(int state);
    void _on_exposure_changed(double value);
    void _on_gain_changed(int value);
    void _on_brightness_changed(int value);
    void _on_wb_sliders_changed();
    // Sets the three sliders without their signals; true when any of them moved.
    bool _set_wb_positions(int r, int g, int b);
};

}  // namespace nightcomb
