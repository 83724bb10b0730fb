#include "ui/MainWindow.h"

#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "capture/LatestFrame.h"
#include "control/CloseController.h"
#include "control/DarkController.h"
#include "control/LiveStackController.h"
#include "control/MasterCheckController.h"
#include "control/PreviewController.h"
#include "control/SharpenController.h"
#include "stacking/job/StackingWorker.h"
#include "ui/CameraPage.h"
#include "ui/CameraWiring.h"
#include "ui/ExportPage.h"
#include "ui/HistogramWidget.h"
#include "ui/LeftoverDialog.h"
#include "ui/LivePanel.h"
#include "ui/PageParts.h"
#include "ui/PageRequests.h"
#include "ui/SharpenPage.h"
#include "ui/StackingPage.h"
#include "ui/StoredChoices.h"
#include "ui/WindowConfig.h"
#include "ui/WindowScreenshot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>

namespace nightcomb {

using std::placeholders::_1;
using std::placeholders::_2;

MainWindow::MainWindow(QWidget* parent) : MainWindow(Hooks{}, parent) {}

MainWindow::MainWindow(Hooks hooks, QWidget* parent)
    : QMainWindow(parent), _hooks(with_real_world(std::move(hooks))) {
    setWindowTitle(QStringLiteral("Kelvane Nightcomb"));
    setGeometry(DEFAULT_GEOMETRY);
    setMinimumSize(800, 620);
    setStyleSheet(DARK_STYLE);

    output_dir = QDir::homePath();

    _build_ui();
    // Before the camera starts, so the thread begins with the restored resolution and folder;
    // the camera values follow once it exists and reach it as a user's change would (only a
    // value that differs from the page's own moves a widget and sends anything).
    const StoredSettings stored = load_window_choices(*this);
    // After the stored choices are shown, so applying them sharpens nothing; the dark
    // config.json named is judged from here.
    _connect_darks();
    _connect_pages();
    _connect_preview();
    _connect_live_stack();
    _connect_sharpening();
    _start_camera(stored);
    _connect_open();
    _connect_focus();
    camera_page->apply(restored(camera_page->settings(), stored));
    _connect_view_aids();

    arm_window_screenshot(this);
}

MainWindow::~MainWindow() {
    // Both threads are our children; Qt aborts when a running QThread is destroyed. The job
    // (the control's) goes first, since its frames live in the capture thread's folder.
    delete recording_control;
    recording_control = nullptr;
    // The capture thread writes straight into _live_stack_feed, a plain member that goes as soon
    // as this body ends, while Qt deletes the window's children later still. The thread therefore
    // has to be stopped here. After an ordinary close it no longer runs and the step is skipped.
    if (cam_thread != nullptr && cam_thread->isRunning()) {
        cam_thread->stop_thread();
    }
}

void MainWindow::_build_ui() {
    auto* central = new QWidget;
    setCentralWidget(central);
    auto* root = new QHBoxLayout(central);
    root->setContentsMargins(6, 6, 6, 6);
    root->setSpacing(6);

    detected_devices = _hooks.discover_devices();
    QStringList camera_names;
    for (const auto& entry : detected_devices.entries()) {
        camera_names << entry.first;
    }
    live_panel = new LivePanel(camera_names);
    const LivePanel& l = *live_panel;
    camera_selector = l.camera_selector;
    preview = l.preview;
    histogram = l.histogram;
    frame_count_label = l.frame_count_label;
    fps_label = l.fps_label;
    disk_space_label = l.disk_space_label;
    elapsed_label = l.elapsed_label;
    progress_bar = l.progress_bar;
    start_btn = l.start_btn;
    stop_btn = l.stop_btn;

    auto* tabs = named(new QTabWidget, "page_tabs");
    tabs->setFixedWidth(PAGE_COLUMN_WIDTH);
    // Every page one click away at any window size: no scroll arrows that hide the last tab;
    // a language with longer names elides them (the tooltip has the whole name).
    tabs->setUsesScrollButtons(false);
    tabs->setElideMode(Qt::ElideRight);
    _build_pages(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setTabToolTip(i, tabs->tabText(i));
    }

    root->addWidget(live_panel, 1);
    root->addWidget(tabs);

    // Last: nothing that runs while the pages are built may post to it.
    status_bar = named(new QStatusBar, "status_bar");
    setStatusBar(status_bar);
}

void MainWindow::_build_pages(QTabWidget* tabs) {
    camera_page = new CameraPage;
    stacking_page = new StackingPage;
    export_page = new ExportPage(output_dir);
    sharpen_page = named(new SharpenPage, "sharpen_page");
    tabs->addTab(camera_page, QStringLiteral("\U0001F4F7 ") + text_of("tab_camera"));
    // With its calibration masters the stacking page is taller than a small screen: it
    // scrolls rather than squeezes its widgets.
    auto* stacking_scroll = new QScrollArea;
    stacking_scroll->setWidget(stacking_page);
    stacking_scroll->setWidgetResizable(true);
    stacking_scroll->setFrameShape(QFrame::NoFrame);
    stacking_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabs->addTab(stacking_scroll, QStringLiteral("\U0001F52D ") + text_of("tab_stacking"));
    tabs->addTab(export_page, QStringLiteral("\U0001F4BE ") + text_of("tab_export"));
    tabs->addTab(sharpen_page, QStringLiteral("\u2728 ") + text_of("tab_sharpen"));
    // What the recording hand-over reads.
    method_combo = stacking_page->method_combo;
    frame_limit_spin = stacking_page->frame_limit_spin;
    az_alt_cb = stacking_page->az_alt_cb;
    radio_moon = stacking_page->radio_moon;
    hemi_combo = stacking_page->hemi_combo;
    align_combo = stacking_page->align_combo;
    keep_best_spin = stacking_page->keep_best_spin;
    save_png_cb = export_page->save_png_cb;
    save_tiff_cb = export_page->save_tiff_cb;
    save_fits_cb = export_page->save_fits_cb;
    keep_recording_cb = export_page->keep_recording_cb;
    live_stack_cb = stacking_page->live_stack_cb;
}

void MainWindow::_connect_pages() {
    _requests = new PageRequests(this, &_hooks);
    PageRequests& requests = *_requests;
    connect(camera_page, &CameraPage::resolution_changed, &requests,
            &PageRequests::resolution_changed);
    connect(camera_page, &CameraPage::auto_wb_requested, &requests,
            &PageRequests::auto_white_balance);
    connect(export_page, &ExportPage::output_dir_requested, &requests,
            &PageRequests::browse_output_dir);
    connect(export_page, &ExportPage::temp_dir_requested, &requests,
            &PageRequests::browse_temp_dir);
    connect(stacking_page, &StackingPage::dark_browse_requested, &requests,
            [this] { _requests->browse_master(true); });
    connect(stacking_page, &StackingPage::flat_browse_requested, &requests,
            [this] { _requests->browse_master(false); });
}

void MainWindow::_start_camera(const StoredSettings& stored) {
    const int camera_index =
        detected_devices.empty() ? 0 : detected_devices.entries().front().second;
    cam_thread = _hooks.make_camera_thread(camera_index);
    if (cam_thread->parent() == nullptr) {
        cam_thread->setParent(this);
    }
    cam_thread->custom_temp_dir = custom_temp_dir;
    cam_thread->set_record_format(export_page->settings().record_format);
    cam_thread->set_camera_name(camera_selector->currentText());
    const QSize size = camera_page->resolution();
    cam_thread->change_resolution(size.width(), size.height());
    // From now on the pages' changes reach the thread as they happen. A change of the recording
    // format takes effect at the next Start, one of the frame limit at once.
    connect(camera_page, &CameraPage::exposure_changed, cam_thread, &CameraThread::set_exposure);
    connect(camera_page, &CameraPage::gain_changed, cam_thread, &CameraThread::set_gain);
    connect(camera_page, &CameraPage::brightness_changed, cam_thread,
            &CameraThread::set_brightness_offset);
    connect(camera_page, &CameraPage::white_balance_changed, cam_thread,
            &CameraThread::set_wb_gains);
    connect(stacking_page, &StackingPage::frame_limit_changed, cam_thread,
            &CameraThread::set_capture_limit);
    connect(export_page, &ExportPage::record_format_changed, cam_thread,
            &CameraThread::set_record_format);

    // Straight into the mailbox on the capture thread; the window takes the newest from it.
    _latest_frame = new LatestFrame(this);
    connect(cam_thread, &CameraThread::frame_signal, _latest_frame, &LatestFrame::put,
            Qt::DirectConnection);
    connect(_latest_frame, &LatestFrame::frame_ready, this, &MainWindow::_take_latest_frame);
    // On the capture thread right after the recorder has taken the frame (or not), so the
    // live stack sees whether this frame was recorded.
    // A raw camera's frames come debayered and unadjusted, as the stack can register them.
    connect(
        cam_thread, &CameraThread::stack_frame_signal, this,
        [feed = &live_stack_control->feed(), camera = cam_thread](const cv::Mat& frame) {
            feed->put(frame, camera->recorded_frames());
        },
        Qt::DirectConnection);
    connect(cam_thread, &CameraThread::fps_signal, live_panel, &LivePanel::show_fps);
    _connect_camera(stored);  // before the start, so the camera's first report is heard
    cam_thread->start();
    _connect_recording(camera_index);
    _connect_master_check();
    _connect_close();
}

void MainWindow::_connect_recording(int camera_index) {
    RecordingController::Services services;
    services.free_bytes = _hooks.free_bytes;
    services.monotonic_seconds = _hooks.monotonic_seconds;
    services.make_job = _hooks.make_job;
    recording_control = new RecordingController(cam_thread, services, this);
    RecordingController& control = *recording_control;
    connect(stop_btn, &QPushButton::clicked, &control,
            [this] { recording_control->stop(_requests->stack_choices()); });
    connect(&control, &RecordingController::state_changed, this, &MainWindow::_on_recording_state);
    connect(&control, &RecordingController::counters, live_panel, &LivePanel::show_counters);
    connect(&control, &RecordingController::free_space, live_panel, &LivePanel::show_free_space);
    connect(&control, &RecordingController::status, status_bar,
            [this](const QString& text) { status_bar->showMessage(text); });
    connect(&control, &RecordingController::alert, this, &MainWindow::_show_alert);
    connect(&control, &RecordingController::stacking_started, this, [this] {
        // The job has the masters now; the next Start reads them again.
        master_control->stacking_started();
        progress_bar->setValue(0);
        progress_bar->setVisible(true);
    });
    connect(&control, &RecordingController::stacking_progress, this,
            [this](int pct, const QString& msg) {
                progress_bar->setValue(pct);
                status_bar->showMessage(msg);
            });
    connect(&control, &RecordingController::stacking_finished, this,
            &MainWindow::_on_stacking_done);
    connect(&control, &RecordingController::drain_progress, this,
            [this](int /*frames_left*/, int percent) {
                progress_bar->setValue(percent);
                progress_bar->setVisible(true);
            });
    // A close that waited for frames still in memory is carried out once they are written.
    connect(&control, &RecordingController::ready_to_close, this, &QWidget::close,
            Qt::QueuedConnection);
    control.watch_camera(_requests->device_description(camera_index));

    counter_timer = named(new QTimer(this), "counter_timer");
    connect(counter_timer, &QTimer::timeout, &control,
            [this] { recording_control->tick(_requests->stack_choices()); });
    counter_timer->start(500);
    // Searched off the GUI thread; the question comes once the window is up, with the window
    // as its parent on screen.
    connect(&control, &RecordingController::leftovers_found, this, &MainWindow::_offer_leftovers,
            Qt::QueuedConnection);
    control.scan_leftovers(_requests->stack_choices());
}

void MainWindow::_connect_master_check() {
    MasterCheckController::Services services;
    services.idle = [this] { return recording_control->state() == RecordingState::Idle; };
    master_control = new MasterCheckController(services, this);
    MasterCheckController& control = *master_control;
    connect(start_btn, &QPushButton::clicked, &control, [this] {
        master_control->start(_requests->stack_choices().stack, current_raw_frame.size(),
                              camera_selector->currentText());
    });
    connect(&control, &MasterCheckController::start_ready, this,
            [this] { recording_control->start(_requests->stack_choices()); });
    connect(&control, &MasterCheckController::start_enabled, start_btn, &QWidget::setEnabled);
    connect(&control, &MasterCheckController::status, status_bar,
            [this](const QString& text) { status_bar->showMessage(text); });
    connect(&control, &MasterCheckController::clear_status, status_bar, &QStatusBar::clearMessage);
    connect(&control, &MasterCheckController::alert, this, &MainWindow::_show_alert);
}

void MainWindow::_take_latest_frame() {
    cv::Mat frame;
    bool should_update_ui = false;
    if (!_latest_frame->take(&frame, &should_update_ui) || frame.empty()) {
        return;
    }
    current_raw_frame = frame;
    dark_control->frame(frame);
    if (recording_control != nullptr) {
        recording_control->frame_arrived();
    }
    preview_control->camera_frame(frame, should_update_ui);
}

void MainWindow::_connect_preview() {
    preview_control = new PreviewController(this);
    connect(preview_control, &PreviewController::draw, live_panel, &LivePanel::show_frame);
    connect(preview_control, &PreviewController::result_controls, live_panel,
            &LivePanel::show_result_controls);
    connect(preview_control, &PreviewController::result_on_screen, status_bar, [this] {
        status_bar->showMessage(status_bar->currentMessage() + QStringLiteral(" \u2014 ") +
                                text_of("result_shown"));
    });
    connect(live_panel, &LivePanel::back_to_live_requested, preview_control,
            &PreviewController::back_to_live);
}

void MainWindow::_connect_live_stack() {
    LiveStackController::Services services;
    services.view_size = [this] { return preview->size(); };
    services.align = [this] { return stacking_page->settings().stack.align; };
    live_stack_control = new LiveStackController(preview_control, services, this);
    LiveStackController& control = *live_stack_control;
    control.set_wanted(live_stack_cb->isChecked());
    connect(stacking_page, &StackingPage::live_stack_changed, &control,
            &LiveStackController::set_wanted);
    connect(live_panel, &LivePanel::save_live_requested, &control, [this] {
        live_stack_control->save(output_dir, export_page->settings().fits,
                                 camera_selector->currentText());
    });
    connect(&control, &LiveStackController::shown, live_panel, &LivePanel::show_live_stack);
    connect(&control, &LiveStackController::line, live_panel, &LivePanel::show_live_stack_line);
    connect(&control, &LiveStackController::counters_due, this,
            [this] { recording_control->refresh_counters(); });
    connect(&control, &LiveStackController::status, status_bar,
            [this](const QString& text) { status_bar->showMessage(text); });
}

void MainWindow::_on_recording_state(RecordingState state) {
    const bool recording = state != RecordingState::Idle;
    // A new recording puts the camera back on screen; the live stack follows the recorder
    // itself, which a halt has already ended.
    const bool running = state == RecordingState::Recording;
    preview_control->set_recording(running);
    live_stack_control->set_recording(running);
    sharpen_control->set_recording(running);
    dark_control->set_recording(running);
    live_panel->show_recording(recording);
    camera_page->res_combo->setEnabled(!recording);
    if (!recording && !recording_control->job_busy()) {
        progress_bar->setVisible(false);  // a finished drain; a stack shows it again
    }
}

void MainWindow::_offer_leftovers(const QList<LeftoverRecording>& leftovers) {
    if (!leftovers.isEmpty()) {
        const auto choice = LeftoverDialog::ask(leftovers, this);
        recording_control->resolve_leftovers(folders_of(leftovers), choice,
                                             _requests->stack_choices());
    }
}

void MainWindow::_show_alert(RecordingController::Alert kind, const QString& title,
                             const QString& text) {
    show_alert_box(this, kind, title, text);
}

void MainWindow::_on_stacking_done(bool ok, const QStringList& saved_paths) {
    progress_bar->setVisible(false);
    // A window waiting to close shows no result: reading it back would only hold up the close.
    if (!ok || recording_control->closing()) {
        return;
    }
    const StackingWorker* job = recording_control->job();
    sharpen_control->results_saved(saved_paths, _requests->stack_choices().stack,
                                   job != nullptr ? job->result_white() : 0.0);
}

void MainWindow::_connect_close() {
    CloseController::Services services;
    services.ask = std::bind(_hooks.ask_close, this, _1, _2);
    services.save_settings = [this] { save_window_choices(*this); };
    services.choices = [this] { return _requests->stack_choices(); };
    services.request_camera_stop = [this] { cam_thread->request_stop(); };
    services.camera_running = [this] { return cam_thread->isRunning(); };
    services.join_camera = [this] { cam_thread->stop_thread(); };
    close_control = new CloseController(recording_control, services, this);
    connect(close_control, &CloseController::closing, master_control,
            &MasterCheckController::close);
    connect(close_control, &CloseController::closing, dark_control, &DarkController::close);
    connect(cam_thread, &QThread::finished, close_control, &CloseController::camera_finished,
            Qt::QueuedConnection);
    connect(close_control, &CloseController::close_again, this, &QWidget::close);
}

void MainWindow::_connect_camera(const StoredSettings& stored) {
    camera_control = make_camera_control(*this, _hooks, stored);
    connect_camera(*this, *camera_control, _hooks.monotonic_seconds);
    camera_control->discover();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->setAccepted(close_control->may_close());
}

}  // namespace nightcomb
