#include "ui/MainWindow.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "capture/LatestFrame.h"
#include "control/DarkChecker.h"
#include "control/DarkRecorder.h"
#include "control/LiveStackWorker.h"
#include "control/MasterChecker.h"
#include "control/SharpenWorker.h"
#include "stacking/job/MasterCheck.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/ResultNames.h"
#include "ui/CameraPage.h"
#include "ui/ExportPage.h"
#include "ui/HistogramWidget.h"
#include "ui/LeftoverDialog.h"
#include "ui/LivePanel.h"
#include "ui/PageParts.h"
#include "ui/SharpenPage.h"
#include "ui/StackingPage.h"
#include "ui/StoredChoices.h"
#include "ui/WindowScreenshot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb {

MainWindow::MainWindow(QWidget* parent) : MainWindow(Hooks{}, parent) {}

MainWindow::MainWindow(Hooks hooks, QWidget* parent)
    : QMainWindow(parent), _hooks(std::move(hooks)) {
    if (!_hooks.discover_devices) {
        _hooks.discover_devices = [] { return get_video_devices(); };
    }
    if (!_hooks.make_camera_thread) {
        _hooks.make_camera_thread = [](int camera_index) { return new CameraThread(camera_index); };
    }
    if (!_hooks.choose_folder) {
        _hooks.choose_folder = [](QWidget* owner, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, caption, start);
        };
    }
    if (!_hooks.choose_file) {
        _hooks.choose_file = [](QWidget* owner, const QString& caption, const QString& start) {
            return QFileDialog::getOpenFileName(
                owner, caption, start,
                QStringLiteral("Images (*.tif *.tiff *.png *.fits *.fit *.pgm *.ppm *.bmp);;*"));
        };
    }
    if (!_hooks.confirm) {
        _hooks.confirm = [](QWidget* owner, const QString& title, const QString& text) {
            return QMessageBox::information(owner, title, text,
                                            QMessageBox::Ok | QMessageBox::Cancel) ==
                   QMessageBox::Ok;
        };
    }
    if (!_hooks.ask_close) {
        _hooks.ask_close = [](QWidget* owner, const QString& title, const QString& text) {
            QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
            QPushButton* stack =
                box.addButton(text_of("close_stop_stack"), QMessageBox::AcceptRole);
            QPushButton* keep =
                box.addButton(text_of("close_keep_frames"), QMessageBox::DestructiveRole);
            QPushButton* cancel = box.addButton(text_of("close_cancel"), QMessageBox::RejectRole);
            stack->setObjectName(QStringLiteral("close_stack_btn"));
            keep->setObjectName(QStringLiteral("close_keep_btn"));
            cancel->setObjectName(QStringLiteral("close_cancel_btn"));
            box.setObjectName(QStringLiteral("close_question"));
            box.setDefaultButton(stack);
            box.setEscapeButton(cancel);
            box.exec();
            if (box.clickedButton() == stack) {
                return CloseAnswer::StopAndStack;
            }
            return box.clickedButton() == keep ? CloseAnswer::KeepAndClose : CloseAnswer::Cancel;
        };
    }
    if (!_hooks.use_dark) {
        _hooks.use_dark = [](QWidget* owner, const QString& title, const QString& text) {
            QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, owner);
            QPushButton* use = box.addButton(text_of("dark_use"), QMessageBox::AcceptRole);
            QPushButton* discard =
                box.addButton(text_of("dark_discard"), QMessageBox::DestructiveRole);
            use->setObjectName(QStringLiteral("dark_use_btn"));
            discard->setObjectName(QStringLiteral("dark_discard_btn"));
            // Closing the box takes nothing that is not dark.
            box.setDefaultButton(discard);
            box.setEscapeButton(discard);
            box.exec();
            return box.clickedButton() == use;
        };
    }
    if (_hooks.dark_frames <= 0) {
        _hooks.dark_frames = DarkRecorder::DEFAULT_FRAMES;
    }
    if (!_hooks.calculate_auto_wb) {
        _hooks.calculate_auto_wb = &CameraThread::calculate_auto_wb;
    }
    setWindowTitle(QStringLiteral("Kelvane Nightcomb"));
    setGeometry(DEFAULT_GEOMETRY);
    setMinimumSize(800, 620);
    setStyleSheet(DARK_STYLE);

    output_dir = QDir::homePath();

    _build_ui();
    // Before the camera starts, so the thread begins with the restored resolution and folder;
    // the camera values follow once it exists and reach it as a user's change would (only a
    // value that differs from the page's own moves a widget and sends anything).
    const StoredSettings stored = _load_config();
    _check_dark(stacking_page->settings().stack.dark_file, true);
    // After the stored choices are shown, so applying them sharpens nothing.
    connect(sharpen_page, &SharpenPage::settings_changed, this, &MainWindow::_on_sharpen_changed);
    _start_camera();
    camera_page->apply(restored(camera_page->settings(), stored));

    arm_window_screenshot(this);
}

MainWindow::~MainWindow() {
    // Both threads are our children; Qt aborts when a running QThread is destroyed. The job
    // (the control's) goes first, since its frames live in the capture thread's folder.
    delete recording_control;
    recording_control = nullptr;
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
    connect(live_panel->camera_selector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { _on_camera_changed(); });
    connect(live_panel->start_btn, &QPushButton::clicked, this, &MainWindow::_on_start);
    connect(live_panel->stop_btn, &QPushButton::clicked, this, &MainWindow::_on_stop);
    connect(live_panel, &LivePanel::back_to_live_requested, this, &MainWindow::_back_to_live);
    connect(live_panel, &LivePanel::save_live_requested, this, &MainWindow::_save_live_stack);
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

    _sharpen = new SharpenWorker(this);
    connect(_sharpen, &SharpenWorker::result_loaded, this, &MainWindow::_on_result_loaded);
    connect(_sharpen, &SharpenWorker::preview_ready, this, &MainWindow::_on_sharpened);
    connect(_sharpen, &SharpenWorker::saved, this, &MainWindow::_on_sharpened_saved);
    connect(sharpen_page, &SharpenPage::apply_requested, this, &MainWindow::_on_sharpen_changed);
    connect(sharpen_page, &SharpenPage::save_requested, this, &MainWindow::_save_sharpened);
    connect(stacking_page, &StackingPage::dark_browse_requested, this,
            [this] { _browse_master(true); });
    connect(stacking_page, &StackingPage::flat_browse_requested, this,
            [this] { _browse_master(false); });
    connect(stacking_page, &StackingPage::record_darks_requested, this, &MainWindow::_record_darks);
    _dark_checker = new DarkChecker(this);
    connect(_dark_checker, &DarkChecker::checked, this, &MainWindow::_on_dark_checked);
    connect(stacking_page->dark_file_edit, &QLineEdit::editingFinished, this,
            &MainWindow::_on_dark_typed);

    connect(camera_page, &CameraPage::resolution_changed, this,
            &MainWindow::_on_resolution_changed);
    connect(camera_page, &CameraPage::auto_wb_requested, this, &MainWindow::_on_auto_wb_clicked);
    connect(export_page, &ExportPage::output_dir_requested, this, &MainWindow::_browse_dir);
    connect(export_page, &ExportPage::temp_dir_requested, this, &MainWindow::_browse_temp_dir);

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
    connect(stacking_page, &StackingPage::live_stack_changed, this,
            &MainWindow::_follow_live_stack);
}

void MainWindow::_start_camera() {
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
        [feed = &_live_stack_feed, camera = cam_thread](const cv::Mat& frame) {
            feed->put(frame, camera->recorded_frames());
        },
        Qt::DirectConnection);
    connect(cam_thread, &CameraThread::fps_signal, live_panel, &LivePanel::show_fps);
    cam_thread->start();

    RecordingController::Services services;
    services.free_bytes = _hooks.free_bytes;
    services.monotonic_seconds = _hooks.monotonic_seconds;
    services.make_job = _hooks.make_job;
    recording_control = new RecordingController(cam_thread, services, this);
    _master_check = new MasterChecker(this);
    connect(_master_check, &MasterChecker::checked, this, &MainWindow::_on_masters_checked);
    connect(recording_control, &RecordingController::state_changed, this,
            &MainWindow::_on_recording_state);
    connect(recording_control, &RecordingController::counters, live_panel,
            &LivePanel::show_counters);
    connect(recording_control, &RecordingController::free_space, live_panel,
            &LivePanel::show_free_space);
    connect(recording_control, &RecordingController::status, status_bar,
            [this](const QString& text) { status_bar->showMessage(text); });
    connect(recording_control, &RecordingController::alert, this, &MainWindow::_show_alert);
    connect(recording_control, &RecordingController::stacking_started, this,
            &MainWindow::_on_stacking_started);
    connect(recording_control, &RecordingController::stacking_progress, this,
            &MainWindow::_on_progress);
    connect(recording_control, &RecordingController::stacking_finished, this,
            &MainWindow::_on_stacking_done);
    connect(recording_control, &RecordingController::drain_progress, this,
            [this](int /*frames_left*/, int percent) {
                progress_bar->setValue(percent);
                progress_bar->setVisible(true);
            });
    // A close that waited for frames still in memory is carried out once they are written.
    connect(recording_control, &RecordingController::ready_to_close, this, &QWidget::close,
            Qt::QueuedConnection);
    recording_control->watch_camera(_device_description(camera_index));

    counter_timer = named(new QTimer(this), "counter_timer");
    connect(counter_timer, &QTimer::timeout, this, &MainWindow::_update_counter_and_disk);
    counter_timer->start(500);
    // Searched off the GUI thread; the question comes once the window is up, with the window
    // as its parent on screen.
    connect(recording_control, &RecordingController::leftovers_found, this,
            &MainWindow::_offer_leftovers, Qt::QueuedConnection);
    recording_control->scan_leftovers(_stack_choices());
}

void MainWindow::_take_latest_frame() {
    cv::Mat frame;
    bool should_update_ui = false;
    if (_latest_frame->take(&frame, &should_update_ui)) {
        _update_preview(frame, should_update_ui);
    }
}

void MainWindow::_update_preview(const cv::Mat& frame, bool should_update_ui) {
    if (frame.empty()) {
        return;
    }
    current_raw_frame = frame;
    if (_darks != nullptr && !_darks->full()) {
        _darks->add(frame);
    }
    if (recording_control != nullptr) {
        recording_control->frame_arrived();
    }
    // A result on screen, or a live stack that has a picture, is not replaced by the camera's.
    const bool live_drawn =
        _preview_source == PreviewSource::Live ||
        (_preview_source == PreviewSource::LiveStack && _live_stack_picture.empty());
    if (should_update_ui && live_drawn) {
        live_panel->show_frame(frame);
    }
}

void MainWindow::_show_result(const cv::Mat& image) {
    _preview_source = PreviewSource::Result;
    _result_picture = image;
    live_panel->show_frame(image);
    live_panel->show_result_controls(true);
    status_bar->showMessage(status_bar->currentMessage() + QStringLiteral(" \u2014 ") +
                            text_of("result_shown"));
}

void MainWindow::_back_to_live() {
    live_panel->show_result_controls(false);
    _preview_source = _live_stack != nullptr ? PreviewSource::LiveStack : PreviewSource::Live;
    // The newest picture at once, rather than whenever the next one due for drawing comes.
    if (!_live_stack_picture.empty()) {
        live_panel->show_frame(_live_stack_picture);
    } else if (!current_raw_frame.empty()) {
        live_panel->show_frame(current_raw_frame);
    }
}

// ---- Live stack ----

void MainWindow::_follow_live_stack() {
    const bool wanted = _recording && live_stack_cb->isChecked();
    if (wanted && _live_stack == nullptr) {
        _start_live_stack();
    } else if (!wanted && _live_stack != nullptr) {
        _end_live_stack();
    }
}

void MainWindow::_start_live_stack() {
    _live_stack = new LiveStackWorker(stacking_page->settings().stack.align, this);
    _live_stack_picture = cv::Mat();
    // Straight from the capture thread into the worker's one-frame inbox.
    _live_stack_feed.set_target(_live_stack->frame_input());
    connect(_live_stack, &LiveStackWorker::updated, this, &MainWindow::_on_live_stack_updated);
    connect(_live_stack, &LiveStackWorker::saved, this, &MainWindow::_on_live_stack_saved);
    connect(_live_stack, &LiveStackWorker::finished, _live_stack, &QObject::deleteLater);
    if (_preview_source != PreviewSource::Result) {
        _preview_source = PreviewSource::LiveStack;
    }
    live_panel->show_live_stack(true);
    _live_stack->set_view_size(preview->width(), preview->height());
    _live_stack->start();
}

void MainWindow::_end_live_stack() {
    // Not waited for: the worker ends after its current frame and deletes itself. A save it was
    // asked for still reports.
    _live_stack_feed.set_target({});
    disconnect(_live_stack, &LiveStackWorker::updated, this, nullptr);
    _live_stack->finish();
    _live_stack = nullptr;
    _live_stack_picture = cv::Mat();
    live_panel->show_live_stack(false);
    if (_preview_source == PreviewSource::LiveStack) {
        _preview_source = PreviewSource::Live;
        if (!current_raw_frame.empty()) {
            live_panel->show_frame(current_raw_frame);
        }
    }
}

void MainWindow::_on_live_stack_updated(const cv::Mat& mean, int stacked, int not_aligned,
                                        int /*skipped*/) {
    if (sender() != _live_stack) {
        return;  // sent by a live stack already ended
    }
    // The frame counter as it stands now beside it: the line counts recorded frames only, and
    // the counter's last check may be up to half a second old.
    recording_control->refresh_counters();
    live_panel->show_live_stack_counts(mean.empty() ? 0 : stacked, not_aligned);
    if (mean.empty()) {
        return;
    }
    _live_stack_picture = mean;
    // The next one comes fitted to the preview as it is now.
    _live_stack->set_view_size(preview->width(), preview->height());
    if (_preview_source == PreviewSource::LiveStack) {
        live_panel->show_frame(mean);
    }
}

void MainWindow::_save_live_stack() {
    if (_live_stack == nullptr) {
        return;
    }
    LiveStackWorker::SaveOrder order;
    order.folder = output_dir;
    order.unix_time = QDateTime::currentSecsSinceEpoch();
    order.fits = export_page->settings().fits && FITS_AVAILABLE;
    order.fits_available = FITS_AVAILABLE;
    order.camera_name = camera_selector->currentText();
    _live_stack->save(order);
}

void MainWindow::_on_live_stack_saved(const QStringList& paths, const QStringList& failures) {
    QStringList names;
    for (const QString& path : paths) {
        names << QFileInfo(path).fileName();
    }
    if (failures.isEmpty() && !names.isEmpty()) {
        status_bar->showMessage(QStringLiteral("\u2714 %1 %2")
                                    .arg(text_of("live_saved"), names.join(QStringLiteral(", "))));
        return;
    }
    QString text = QStringLiteral("\u2716 %1 %2")
                       .arg(text_of("live_not_saved"), failures.join(QStringLiteral("; ")));
    if (!names.isEmpty()) {
        text += QStringLiteral(" \u2014 %1 %2")
                    .arg(text_of("live_saved"), names.join(QStringLiteral(", ")));
    }
    status_bar->showMessage(text);
}

void MainWindow::_on_resolution_changed(QSize size) {
    if (cam_thread == nullptr) {
        return;
    }
    cam_thread->change_resolution(size.width(), size.height());
    status_bar->showMessage(QStringLiteral("%1: %2x%3")
                                .arg(text_of("res_changed"), QString::number(size.width()),
                                     QString::number(size.height())),
                            3000);
}

void MainWindow::_on_camera_changed() {
    const QString name = camera_selector->currentText();
    if (cam_thread != nullptr && detected_devices.contains(name)) {
        cam_thread->change_camera(detected_devices.value(name));
        cam_thread->set_camera_name(name);
        if (recording_control != nullptr) {
            recording_control->watch_camera(_device_description(detected_devices.value(name)));
        }
    }
}

QString MainWindow::_device_description(int camera_index) const {
    const QString name = camera_selector->currentText();
    const QString device = QStringLiteral("/dev/video%1").arg(camera_index);
    return name.isEmpty() || name == device ? device : QStringLiteral("%1 (%2)").arg(name, device);
}

void MainWindow::_on_auto_wb_clicked() {
    if (current_raw_frame.empty()) {
        return;
    }
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
    _hooks.calculate_auto_wb(current_raw_frame, &r, &g, &b);
    camera_page->set_white_balance(r, g, b);
}

void MainWindow::_browse_dir() {
    const QString chosen = _hooks.choose_folder(this, text_of("folder"), output_dir);
    if (chosen.isEmpty()) {
        return;
    }
    output_dir = chosen;
    export_page->show_output_dir(chosen);
}

void MainWindow::_browse_temp_dir() {
    const QString chosen = _hooks.choose_folder(this, text_of("temp_folder"), QDir::homePath());
    if (chosen.isEmpty()) {
        return;
    }
    custom_temp_dir = chosen;
    export_page->show_temp_dir(chosen);
    if (cam_thread != nullptr) {
        cam_thread->custom_temp_dir = chosen;
    }
}

// ---- Recording and stacking control ----

StackChoices MainWindow::_stack_choices() const {
    const StackingChoices stacking = stacking_page->settings();
    const ExportChoices results = export_page->settings();
    StackChoices choices;
    choices.frame_limit = stacking.frame_limit;
    choices.output_dir = output_dir;
    choices.temp_parent = custom_temp_dir;
    choices.keep_recording = results.keep_recording;
    choices.stack = stacking.stack;
    choices.stack.png = results.png;
    choices.stack.tiff = results.tiff;
    choices.stack.fits = results.fits && FITS_AVAILABLE;
    choices.stack.result_depth = results.result_depth;
    choices.stack.camera_name = camera_selector->currentText();
    choices.masters = _checked_masters;
    return choices;
}

void MainWindow::_update_counter_and_disk() {
    recording_control->tick(_stack_choices());
}

void MainWindow::_on_start() {
    const StackChoices choices = _stack_choices();
    if (choices.stack.dark_file.isEmpty() && choices.stack.flat_file.isEmpty()) {
        recording_control->start(choices);
        return;
    }
    // A master that cannot serve is told now, not after a night's recording fails to stack.
    // Decoding a large one takes a while, so it is checked on the checker's thread and Start
    // waits for the answer with the window responsive. Before the camera's first frame only
    // whether the masters load is known.
    if (!_master_check->check(
            choices.stack, current_raw_frame.size(),
            QStringLiteral("%1: %2").arg(text_of("camera"), camera_selector->currentText()))) {
        return;  // a check is under way already
    }
    start_btn->setEnabled(false);
    status_bar->showMessage(text_of("status_checking_masters"));
}

void MainWindow::_on_masters_checked(const MasterVerdict& verdict) {
    if (_closed) {
        return;
    }
    start_btn->setEnabled(recording_control->state() == RecordingState::Idle);
    if (!verdict.problem.isEmpty()) {
        status_bar->clearMessage();
        _show_alert(RecordingController::Alert::Warning, text_of("calibration_error_title"),
                    verdict.problem);
        return;
    }
    _checked_masters = verdict.files;
    recording_control->start(_stack_choices());
}

void MainWindow::_on_stop() {
    recording_control->stop(_stack_choices());
}

void MainWindow::_on_recording_state(RecordingState state) {
    const bool recording = state != RecordingState::Idle;
    // A new recording puts the camera back on screen; the live stack follows the recorder
    // itself, which a halt has already ended.
    if (state == RecordingState::Recording && !_recording &&
        _preview_source == PreviewSource::Result) {
        _back_to_live();
    }
    _recording = state == RecordingState::Recording;
    _follow_live_stack();
    live_panel->show_recording(recording);
    camera_page->res_combo->setEnabled(!recording);
    if (!recording && !recording_control->job_busy()) {
        progress_bar->setVisible(false);  // a finished drain; a stack shows it again
    }
}

void MainWindow::_offer_leftovers(const QList<LeftoverRecording>& leftovers) {
    if (leftovers.isEmpty()) {
        return;
    }
    QStringList folders;
    for (const LeftoverRecording& leftover : leftovers) {
        folders << leftover.folder;
    }
    LeftoverDialog box(text_of("leftover_title"), text_of("leftover_msg"), leftovers, this);
    box.exec();
    RecordingController::LeftoverChoice choice = RecordingController::LeftoverChoice::Keep;
    if (box.answer() == LeftoverDialog::Answer::Stack) {
        choice = RecordingController::LeftoverChoice::Stack;
    } else if (box.answer() == LeftoverDialog::Answer::Delete) {
        choice = RecordingController::LeftoverChoice::Delete;
    }
    recording_control->resolve_leftovers(folders, choice, _stack_choices());
}

void MainWindow::_show_alert(RecordingController::Alert kind, const QString& title,
                             const QString& text) {
    if (kind == RecordingController::Alert::Critical) {
        QMessageBox::critical(this, title, text);
    } else {
        QMessageBox::warning(this, title, text);
    }
}

void MainWindow::_on_stacking_started() {
    // The job has the masters now; the next Start reads them again.
    _checked_masters.reset();
    progress_bar->setValue(0);
    progress_bar->setVisible(true);
}

void MainWindow::_on_progress(int pct, const QString& msg) {
    progress_bar->setValue(pct);
    status_bar->showMessage(msg);
}

void MainWindow::_on_stacking_done(bool ok, const QStringList& saved_paths) {
    progress_bar->setVisible(false);
    // A window waiting to close shows no result: reading it back would only hold up the close.
    if (!ok || recording_control->closing()) {
        return;
    }
    // The first result the preview can show stays on screen once it is read back. A recording
    // started meanwhile keeps its own picture: the status says the stack is saved.
    for (const QString& path : saved_paths) {
        if (result_names::is_viewable_image(path)) {
            _sharpen_result(path);
            break;
        }
    }
}

// ---- Sharpening ----

void MainWindow::_sharpen_result(const QString& path) {
    // Read back at its full depth on the sharpening thread, so a 16-bit result is sharpened and
    // saved at 16 bits and the window never waits for the decoding.
    const QFileInfo info(path);
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    ResultRequest request;
    request.output_base = base;
    request.settings = _stack_choices().stack;
    request.fits_available = FITS_AVAILABLE;
    // The scale of the job's own data, which its FITS file holds and the sharpened copy keeps;
    // unknown (0) leaves it to the file's depth.
    const StackingWorker* job = recording_control->job();
    const double white = job != nullptr ? job->result_white() : 0.0;
    _sharpen_request = request;
    _show_loaded = !_recording;
    // A new result is shown as saved: amounts left on the page from the last one wait until the
    // page is touched, or the screen would show what is not on disk.
    _sharpen_applied = false;
    _sharpen_drawn.reset();
    _sharpen_saved.reset();
    _sharpen->set_view_size(preview->width(), preview->height());
    _sharpen_number = _sharpen->load_result(path, white);
    sharpen_page->show_result(info.fileName());
    sharpen_page->show_status(QString());
    _show_sharpen_line();
}

void MainWindow::_on_result_loaded(const cv::Mat& picture, int result) {
    if (result != _sharpen_number) {
        return;  // of a result already replaced
    }
    if (picture.empty()) {
        // Unreadable: nothing to show or sharpen; the status still says the stack is saved.
        _sharpen_number = 0;
        sharpen_page->show_no_result();
        return;
    }
    if (_show_loaded && !_recording) {
        _show_result(picture);
    }
    // Moved before the file was read back: the amounts are meant for this result.
    if (_sharpen_applied) {
        _request_sharpen_preview();
    }
    _show_sharpen_line();
}

void MainWindow::_on_sharpen_changed() {
    // A move on the page is the user's word that its amounts are for the result shown.
    _sharpen_applied = true;
    _request_sharpen_preview();
}

void MainWindow::_request_sharpen_preview() {
    // Only a result on screen is sharpened for the eye: the camera's frames, a recording's
    // among them, leave the machine to the recording.
    if (_sharpen_number == 0 || _preview_source != PreviewSource::Result) {
        _show_sharpen_line();
        return;
    }
    const SharpenSettings settings = sharpen_page->settings();
    if (settings.unchanged()) {
        // Nothing to compute: the result as it is.
        sharpen_page->show_status(QString());
        if (!_result_picture.empty()) {
            live_panel->show_frame(_result_picture);
        }
        _sharpen_drawn.reset();
        _show_sharpen_line();
        return;
    }
    sharpen_page->show_status(text_of("sharpen_busy"));
    _sharpen->set_view_size(preview->width(), preview->height());
    _sharpen->preview(settings);
    _show_sharpen_line();
}

void MainWindow::_on_sharpened(const cv::Mat& picture, int result, bool deconvolved,
                               double sigma_px, int iterations, const SharpenSettings& made_with) {
    if (result != _sharpen_number || !_sharpen_applied) {
        return;  // of a result already replaced, or for amounts not meant for this one
    }
    const SharpenSettings settings = sharpen_page->settings();
    if (settings.unchanged()) {
        return;  // moved back meanwhile; the result itself is on screen
    }
    if (settings.deconvolution == Deconvolution::Automatic) {
        sharpen_page->show_status(deconvolved ? text_of("sharpen_deconv_info")
                                                    .arg(QString::number(sigma_px, 'f', 2))
                                                    .arg(iterations)
                                              : text_of("sharpen_deconv_none"));
    } else if (_sharpen_saves_pending == 0 &&
               sharpen_page->sharpen_status_label->text() == text_of("sharpen_busy")) {
        // A save's answer that came before this picture stays on the line.
        sharpen_page->show_status(QString());
    }
    if (_preview_source == PreviewSource::Result) {
        live_panel->show_frame(picture);
        _sharpen_drawn = made_with;
    }
    _show_sharpen_line();
}

void MainWindow::_show_sharpen_line() {
    if (_sharpen_number == 0) {
        return;  // the page says there is no result
    }
    QString note;
    if (_sharpen_drawn) {
        // The saved copy is named only while the picture is the one saved.
        note = _sharpen_saved && _sharpen_saved->settings == *_sharpen_drawn
                   ? _sharpen_saved->note
                   : text_of("sharpen_preview_unsaved");
    }
    sharpen_page->show_result_note(note);
    sharpen_page->offer_apply(!_sharpen_applied && !sharpen_page->settings().unchanged());
}

void MainWindow::_save_sharpened() {
    if (_sharpen_number == 0) {
        return;
    }
    // The formats and depth ticked now, as a stack saved now would be written.
    const ExportChoices formats = export_page->settings();
    SharpenWorker::SaveOrder order;
    order.request = _sharpen_request;
    order.request.settings.png = formats.png;
    order.request.settings.tiff = formats.tiff;
    order.request.settings.fits = formats.fits && FITS_AVAILABLE;
    order.request.output_paths =
        result_names::image_paths(order.request.output_base, formats.png, formats.tiff);
    order.depth = formats.result_depth;
    if (!formats.png && !formats.tiff && !order.request.settings.fits) {
        _show_alert(RecordingController::Alert::Warning, text_of("no_fmt_title"),
                    text_of("sharpen_no_fmt_msg"));
        return;
    }
    // What is saved is put on screen too, even when the page was not touched for this result.
    if (!_sharpen_applied) {
        _on_sharpen_changed();
    }
    sharpen_page->show_status(text_of("sharpen_busy"));
    ++_sharpen_saves_pending;
    _sharpen->save(sharpen_page->settings(), order);
}

void MainWindow::_on_sharpened_saved(const QStringList& paths, const QStringList& failures,
                                     int result, const SharpenSettings& settings) {
    --_sharpen_saves_pending;
    QStringList names;
    for (const QString& path : paths) {
        names << QFileInfo(path).fileName();
    }
    QString text;
    if (!names.isEmpty()) {
        text = QStringLiteral("\u2714 %1 %2")
                   .arg(text_of("sharpen_saved"), names.join(QStringLiteral(", ")));
    }
    if (!failures.isEmpty() || names.isEmpty()) {
        const QString failed =
            QStringLiteral("\u2716 %1 %2")
                .arg(text_of("sharpen_not_saved"), failures.join(QStringLiteral("; ")));
        text = text.isEmpty() ? failed : text + QStringLiteral(" \u2014 ") + failed;
    }
    sharpen_page->show_status(text);
    status_bar->showMessage(text);
    if (result == _sharpen_number && !names.isEmpty()) {
        _sharpen_saved = SavedSharpening{settings, text};
        _show_sharpen_line();
    }
}

// ---- Calibration masters ----

void MainWindow::_browse_master(bool dark) {
    const QString current = dark ? stacking_page->settings().stack.dark_file
                                 : stacking_page->settings().stack.flat_file;
    const QString start = current.isEmpty() ? output_dir : QFileInfo(current).path();
    const QString chosen =
        _hooks.choose_file(this, text_of(dark ? "choose_dark" : "choose_flat"), start);
    if (chosen.isEmpty()) {
        return;
    }
    if (dark) {
        stacking_page->show_dark_file(chosen);
        _check_dark(chosen, false);
    } else {
        stacking_page->show_flat_file(chosen);
    }
}

void MainWindow::_record_darks() {
    if (_darks != nullptr) {
        // A second press while the frames are still coming in gives up (a camera that sends
        // none would otherwise keep it waiting); once the median is being made it is let finish.
        if (!_darks->full()) {
            delete _darks;
            _darks = nullptr;
            status_bar->showMessage(text_of("record_darks_cancelled"));
        }
        return;
    }
    if (_recording) {
        status_bar->showMessage(text_of("record_darks_recording"));
        return;
    }
    if (!_hooks.confirm(this, text_of("record_darks_title"),
                        text_of("record_darks_msg").arg(_hooks.dark_frames))) {
        return;
    }
    _darks =
        new DarkRecorder(output_dir, QDateTime::currentSecsSinceEpoch(), _hooks.dark_frames, this);
    connect(_darks, &DarkRecorder::progress, this, &MainWindow::_on_dark_progress);
    connect(_darks, &DarkRecorder::finished, this, &MainWindow::_on_darks_saved,
            Qt::QueuedConnection);
    _on_dark_progress(0, _hooks.dark_frames);
}

void MainWindow::_on_dark_progress(int collected, int wanted) {
    status_bar->showMessage(
        QStringLiteral("%1 %2/%3").arg(text_of("record_darks_busy")).arg(collected).arg(wanted));
}

void MainWindow::_on_darks_saved(const QString& path, const QString& error, bool looks_dark,
                                 int median, int white) {
    // The recorder's thread has said its last word; deleting it joins that thread.
    if (_darks != nullptr) {
        _darks->deleteLater();
        _darks = nullptr;
    }
    if (path.isEmpty()) {
        status_bar->showMessage(
            QStringLiteral("\u2716 %1 %2").arg(text_of("record_darks_failed"), error));
        return;
    }
    // Judged on the recorder's thread: a telescope left open gave a picture, not a dark, and
    // it would be taken off every later stack.
    if (!looks_dark && !_use_dark_anyway(median, white)) {
        // Only the file just recorded; the field keeps the master it had.
        QFile::remove(path);
        status_bar->showMessage(QStringLiteral("\u2716 %1").arg(text_of("dark_discarded")));
        return;
    }
    _dark_check = 0;  // an older question's answer no longer counts
    _dark_taken = path;
    stacking_page->show_dark_file(path);
    status_bar->showMessage(
        QStringLiteral("\u2714 %1 %2").arg(text_of("record_darks_saved"), path));
}

bool MainWindow::_use_dark_anyway(int median, int white) {
    return _hooks.use_dark(this, text_of("dark_check_title"),
                           text_of("dark_not_dark_msg").arg(median).arg(white));
}

void MainWindow::_check_dark(const QString& path, bool loaded) {
    if (path.isEmpty()) {
        _dark_taken.clear();
        _dark_check = 0;
        return;
    }
    // Decoding a large master takes a while: judged on the checker's thread, and only the
    // newest question's answer counts.
    _dark_loaded = loaded;
    _dark_checking = path;
    _dark_check = _dark_checker->check(path);
    status_bar->showMessage(text_of("dark_checking"));
}

void MainWindow::_on_dark_typed() {
    const QString typed = stacking_page->dark_file_edit->text().trimmed();
    if (typed == _dark_taken) {
        _dark_check = 0;  // back to what was taken: an answer on its way no longer counts
        return;
    }
    // Confirmed again (the field losing the focus, Return once more): judged once.
    if (_dark_check != 0 && typed == _dark_checking) {
        return;
    }
    _check_dark(typed, false);
}

void MainWindow::_on_dark_checked(int number, const QString& path, const QString& problem,
                                  bool looks_dark, int median, int white) {
    if (_closed || number != _dark_check) {
        return;  // a question already replaced
    }
    _dark_check = 0;
    if (stacking_page->dark_file_edit->text().trimmed() != path) {
        return;  // changed meanwhile: the new text is judged when it is confirmed
    }
    status_bar->clearMessage();
    // The field loses the focus to a box: that is no new confirmation of the same text.
    const QSignalBlocker quiet(stacking_page->dark_file_edit);
    const auto put_back = [this] {
        stacking_page->show_dark_file(_dark_taken);
        status_bar->showMessage(QStringLiteral("\u2716 %1").arg(text_of("dark_not_taken")));
    };
    if (!problem.isEmpty()) {
        if (_dark_loaded) {
            // Named by config.json: the file may be on a disk not mounted yet, so it stays and
            // Start refuses it with this reason while it cannot serve.
            _dark_taken = path;
            status_bar->showMessage(
                QStringLiteral("\u2716 %1 %2").arg(text_of("dark_not_usable"), problem));
            return;
        }
        _show_alert(RecordingController::Alert::Warning, text_of("calibration_error_title"),
                    problem);
        put_back();
        return;
    }
    if (!looks_dark && !_use_dark_anyway(median, white)) {
        // Never the user's file: only the field goes back to what it held.
        put_back();
        return;
    }
    _dark_taken = path;
    status_bar->showMessage(text_of("dark_median").arg(median).arg(white));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_camera_stopping) {
        if (!_camera_ended) {
            event->ignore();  // still releasing the camera or writing; its finished follows
            return;
        }
        // Its finished has been sent: the thread is only leaving, so this wait is over at
        // once, and what is left is removing a recording folder without frames.
        cam_thread->stop_thread();
        event->accept();
        return;
    }
    if (_close_question_open) {
        event->ignore();  // the open question decides
        return;
    }
    if (recording_control->state() == RecordingState::Recording && !recording_control->closing()) {
        // The recorder goes on while the box is open: a modal box turns the event loop, and the
        // frames are taken on the capture thread.
        _close_question_open = true;
        const CloseAnswer answer = _hooks.ask_close(this, text_of("close_recording_title"),
                                                    text_of("close_recording_msg"));
        _close_question_open = false;
        if (answer == CloseAnswer::Cancel) {
            event->ignore();
            return;
        }
        if (answer == CloseAnswer::StopAndStack) {
            // What the recording has become meanwhile (ended at its limit, stacking) is taken
            // as it is; the close below waits for its stack.
            recording_control->stop_for_close(_stack_choices());
        }
    }
    if (!recording_control->prepare_close()) {
        // Frames still in memory are written first and a running job finishes (the control
        // says so); the window closes when they are done, and until then it stays responsive.
        event->ignore();
        return;
    }
    _save_config();
    // The job first: its frames go with the capture thread. It has ended (prepare_close).
    recording_control->shutdown(0);
    // The close went through: a master check answering from here on starts nothing.
    _closed = true;
    // Releasing the camera and draining the disk writer take their time on the capture thread,
    // not here: the window goes once that thread has ended.
    _camera_stopping = true;
    connect(
        cam_thread, &QThread::finished, this,
        [this] {
            _camera_ended = true;
            close();
        },
        Qt::QueuedConnection);
    cam_thread->request_stop();
    if (cam_thread->isRunning()) {
        event->ignore();
        return;
    }
    // Not running (any more): nothing to wait for.
    _camera_ended = true;
    cam_thread->stop_thread();
    event->accept();
}

// ---- Window settings file ----

void MainWindow::_save_config() {
    WindowSettings settings = window_settings(output_dir, custom_temp_dir, camera_page->settings(),
                                              stacking_page->settings(), export_page->settings(),
                                              live_panel->settings(), sharpen_page->settings());
    settings.window_geometry = saveGeometry();
    save_window_config(CONFIG_FILE, settings);
}

StoredSettings MainWindow::_load_config() {
    const StoredSettings stored = load_window_config(CONFIG_FILE, camera_page->resolution_count(),
                                                     stacking_page->hemisphere_count());
    if (stored.output_dir) {
        output_dir = *stored.output_dir;
        export_page->show_output_dir(output_dir);
    }
    if (stored.custom_temp_dir) {
        custom_temp_dir = *stored.custom_temp_dir;
        export_page->show_temp_dir(custom_temp_dir);
    }
    if (stored.resolution_index) {
        camera_page->res_combo->setCurrentIndex(*stored.resolution_index);
    }
    stacking_page->apply(restored(stacking_page->settings(), stored));
    export_page->apply(restored(export_page->settings(), stored));
    live_panel->apply(restored(live_panel->settings(), stored));
    sharpen_page->apply(restored(sharpen_page->settings(), stored));
    if (stored.window_geometry && !restoreGeometry(*stored.window_geometry)) {
        // Bytes Qt does not take (another version's, cut short): the first start's place stays.
        setGeometry(DEFAULT_GEOMETRY);
        console_line(QStringLiteral("Hiba a konfiguráció betöltésekor: window_geometry: %1")
                         .arg(QStringLiteral("not a saved window geometry")));
    }
    return stored;
}

}  // namespace nightcomb
