#pragma once
// The program's only window: the live column (picture, histogram, counters, Start and Stop) and
// the camera, stacking, export and sharpening pages, wired to the capture thread and to one
// controller per feature (control/), which hold the features' state and decisions; the window
// builds the pages, connects them (one _connect_* per feature) and closes. Everything here runs
// on the GUI thread; the capture thread reaches the window only through frame_signal and
// fps_signal.

#include "app/WindowSettings.h"
#include "control/RecordingController.h"
#include "ui/WindowHooks.h"

#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTimer;

namespace nightcomb {

class ApOverlayController;
class CameraController;
class CameraPage;
class CameraThread;
class DarkController;
class FocusController;
class ExportPage;
class HistogramWidget;
class LatestFrame;
class CloseController;
class LivePanel;
class LiveStackController;
class MasterCheckController;
class NightView;
class PageRequests;
class PreviewController;
class SharpenController;
class SharpenPage;
class StackingPage;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    using CloseAnswer = nightcomb::CloseAnswer;
    using Hooks = WindowHooks;

    // Where the window opens when config.json holds no geometry it can take.
    static constexpr QRect DEFAULT_GEOMETRY{100, 100, 1150, 750};
    // The page column: wide enough for the four tabs side by side, without scroll arrows.
    static constexpr int PAGE_COLUMN_WIDTH = 360;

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
    // Each feature's state and decisions; the window only connects them to the pages.
    PreviewController* preview_control = nullptr;
    LiveStackController* live_stack_control = nullptr;
    SharpenController* sharpen_control = nullptr;
    DarkController* dark_control = nullptr;
    MasterCheckController* master_control = nullptr;
    CloseController* close_control = nullptr;
    CameraController* camera_control = nullptr;
    FocusController* focus_control = nullptr;
    ApOverlayController* ap_overlay_control = nullptr;  // the points over a result
    NightView* night_view = nullptr;                    // the window red on black
    // The pages' requests (choosers, the capture thread, the choices gathered).
    PageRequests* requests() const { return _requests; }

    // The left column and its widgets under their field names.
    LivePanel* live_panel = nullptr;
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

    // The four pages; each builds and owns its widgets.
    CameraPage* camera_page = nullptr;
    StackingPage* stacking_page = nullptr;
    ExportPage* export_page = nullptr;
    SharpenPage* sharpen_page = nullptr;

    // The pages' widgets the recording hand-over reads.
    QComboBox* method_combo = nullptr;
    QSpinBox* frame_limit_spin = nullptr;
    QCheckBox* az_alt_cb = nullptr;
    QRadioButton* radio_moon = nullptr;
    QComboBox* hemi_combo = nullptr;
    QComboBox* align_combo = nullptr;
    QSpinBox* keep_best_spin = nullptr;
    QCheckBox* save_png_cb = nullptr;
    QCheckBox* save_tiff_cb = nullptr;
    QCheckBox* save_fits_cb = nullptr;
    QCheckBox* keep_recording_cb = nullptr;
    QCheckBox* live_stack_cb = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Building: the live column and the four pages; nothing is connected yet.
    void _build_ui();
    void _build_pages(QTabWidget* tabs);
    // The capture thread, started with the pages' choices, then the recording control.
    void _start_camera(const StoredSettings& stored);

    // Each feature's page signals to its controller's slots and its controller's signals to the
    // pages, in one place per feature.
    void _connect_pages();
    void _connect_recording(int camera_index);
    void _connect_master_check();
    void _connect_preview();
    void _connect_live_stack();
    // Sharpening and darks (ui/FinishingWiring.cpp).
    void _connect_sharpening();
    void _connect_darks();
    void _connect_close();
    void _connect_camera(const StoredSettings& stored);
    // Open a recording and the frame quality plot (ui/OpenWiring.cpp).
    void _connect_open();
    // In ui/FocusWiring.cpp: the focus aid, the zoom and the clicks on the live view.
    void _connect_focus();
    // The points over a result, the histogram's numbers, the keys and the night view
    // (ui/ViewAidsWiring.cpp).
    void _connect_view_aids();

    // Live view: the newest frame from the capture thread to whoever takes frames.
    void _take_latest_frame();

    // The recording's state to the controllers that follow it and to the live column.
    void _on_recording_state(RecordingState state);
    void _show_alert(RecordingController::Alert kind, const QString& title, const QString& text);
    // Recordings a crash left in the temporary location: one box, stack now, keep or delete.
    void _offer_leftovers(const QList<LeftoverRecording>& leftovers);
    void _on_stacking_done(bool ok, const QStringList& saved_paths);

    Hooks _hooks;
    LatestFrame* _latest_frame = nullptr;  // the capture thread's newest frame, not yet drawn
    PageRequests* _requests = nullptr;     // the pages' requests for choosers, thread and status
};

}  // namespace nightcomb
