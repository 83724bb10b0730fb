#pragma once
// The program's only window: live picture with histogram, the recording buttons and the camera,
// stacking and export pages. Everything here runs on the GUI thread; the capture thread reaches
// the window only through frame_signal and fps_signal.

#include "capture/VideoDevices.h"
#include "control/RecordingController.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <opencv2/core.hpp>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTimer;

namespace nightcomb {

class CameraThread;
class HistogramWidget;
class LatestFrame;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // What the window asks of the outside world. Every member left empty takes the real thing;
    // tests fill them to supply a recording capture thread, fixed cameras and a scripted folder
    // chooser.
    struct Hooks {
        std::function<DeviceMap()> discover_devices;
        // Returns the capture thread for a device index; the window takes ownership.
        std::function<CameraThread*(int camera_index)> make_camera_thread;
        // Returns the chosen folder, or an empty text when the user cancels.
        std::function<QString(QWidget* parent, const QString& caption, const QString& start_dir)>
            choose_folder;
        std::function<void(const cv::Mat& frame, double* r_gain, double* g_gain, double* b_gain)>
            calculate_auto_wb;
        // Bytes available to the user on the file system of a folder, or -1 when the query
        // fails.
        std::function<qint64(const QString& folder)> free_bytes;
        // Seconds on a monotonic clock, for the elapsed recording time.
        std::function<double()> monotonic_seconds;
    };

    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(Hooks hooks, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Window state shared with the recording control and the settings file.
    QString output_dir;
    QString custom_temp_dir;    // empty: the system's temporary folder
    cv::Mat current_raw_frame;  // latest frame received, drawn or not
    DeviceMap detected_devices;
    CameraThread* cam_thread = nullptr;
    // Decides what Start, Stop, the check and closing lead to; holds the stacking job.
    RecordingController* recording_control = nullptr;
    QTimer* counter_timer = nullptr;

    // Left column.
    QComboBox* camera_selector = nullptr;
    QLabel* preview = nullptr;
    HistogramWidget* histogram = nullptr;
    QLabel* frame_count_label = nullptr;
    QLabel* fps_label = nullptr;
    QLabel* disk_space_label = nullptr;
    QLabel* elapsed_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* start_btn = nullptr;  // object name "green_btn", picked by the style sheet
    QPushButton* stop_btn = nullptr;   // object name "red_btn"
    QStatusBar* status_bar = nullptr;

    // Camera page.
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

    // Stacking page.
    QComboBox* method_combo = nullptr;
    QSpinBox* frame_limit_spin = nullptr;
    QCheckBox* az_alt_cb = nullptr;
    QWidget* speed_group_widget = nullptr;
    QRadioButton* radio_star = nullptr;
    QRadioButton* radio_moon = nullptr;
    QButtonGroup* speed_group = nullptr;
    QComboBox* hemi_combo = nullptr;
    QComboBox* align_combo = nullptr;    // entries in the order of AlignMode
    QSpinBox* keep_best_spin = nullptr;  // percent of the sharpest frames stacked, 1..100

    // Export page.
    QComboBox* lang_combo = nullptr;
    QLabel* dir_label = nullptr;
    QLabel* temp_dir_label = nullptr;
    QCheckBox* save_png_cb = nullptr;
    QCheckBox* save_tiff_cb = nullptr;
    QCheckBox* save_fits_cb = nullptr;
    QComboBox* record_format_combo = nullptr;  // entries in the order of RecordFormat
    QCheckBox* keep_recording_cb = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _build_ui();
    QWidget* _camera_tab();
    QWidget* _stacking_tab();
    QWidget* _export_tab();
    void _start_camera();

    // Live view.
    void _take_latest_frame();
    void _update_preview(const cv::Mat& frame, bool should_update_ui);
    void _update_fps(double fps);
    void _on_resolution_changed(int index);
    void _on_camera_changed();

    // Camera page.
    void _on_exposure_auto(int state);
    void _on_exposure_changed(double val);
    void _on_gain_changed(int val);
    void _on_brightness_changed(int val);
    void _on_wb_sliders_changed();
    void _on_auto_wb_clicked();

    // Stacking and export pages.
    void _on_az_alt_changed(int state);
    void _on_language_changed(int index);
    void _browse_dir();
    void _browse_temp_dir();
    void _on_record_format_changed(int index);

    // Recording control: the buttons and the check hand the page choices to
    // recording_control; its signals come back to the widgets here.
    void _update_counter_and_disk();
    void _on_start();
    void _on_stop();
    void _on_recording_state(RecordingState state);
    void _show_counters(int frames, qint64 elapsed_seconds);
    void _show_free_space(double gb, bool low);
    void _show_alert(RecordingController::Alert kind, const QString& title, const QString& text);
    // Recordings a crash left in the temporary location: one box, stack now, keep or delete.
    void _offer_leftovers(const QStringList& folders);
    void _on_stacking_started();
    void _on_progress(int pct, const QString& msg);
    void _on_stacking_done(bool ok, const QStringList& saved_paths);
    void _load_config();
    void _save_config();

    // The camera as the no-camera message names it: its name and device file.
    QString _device_description(int camera_index) const;
    // "Hold" when the Moon is chosen, else "Csillag": the fixed texts of the job and the file.
    QString _target_type() const;
    // The stacking and export page choices as they stand now.
    StackChoices _stack_choices() const;

    Hooks _hooks;
    LatestFrame* _latest_frame = nullptr;  // the capture thread's newest frame, not yet drawn
};

}  // namespace nightcomb
