#include "ui/MainWindow.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "app/Version.h"
#include "app/WindowSettings.h"
#include "capture/CameraThread.h"
#include "capture/LatestFrame.h"
#include "stacking/results/ResultNames.h"
#include "stacking/settings/StackWords.h"
#include "ui/HistogramWidget.h"
#include "ui/LeftoverDialog.h"
#include "ui/WindowScreenshot.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSize>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// Inside a QObject the bare name tr is Qt's; every user text goes through ours.
QString text_of(const char* key) {
    return nightcomb::tr(QString::fromLatin1(key));
}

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

// Display name of a language code in the language list.
QString language_display_name(const QString& code) {
    if (code == QLatin1String("hu")) {
        return QStringLiteral("Magyar");
    }
    if (code == QLatin1String("en")) {
        return QStringLiteral("English");
    }
    return code.toUpper();
}

// A multiplier as a white-balance slider position: hundredths truncated toward zero, held inside
// the slider's range before the conversion so that no gain can overflow the int.
int wb_slider_position(double gain, const QSlider* slider) {
    const double hundredths = gain * 100.0;
    if (!(hundredths >= slider->minimum())) {
        return slider->minimum();
    }
    if (hundredths > slider->maximum()) {
        return slider->maximum();
    }
    return static_cast<int>(hundredths);
}

// The frame at no more than twice the size it is drawn at (area averaging), so the smooth
// scaling that follows works on a small picture. Frames already that small are returned as they
// are.
cv::Mat shrink_to_fit(const cv::Mat& frame, int width, int height) {
    const double scale = std::min(2.0 * width / frame.cols, 2.0 * height / frame.rows);
    if (scale >= 1.0) {
        return frame;
    }
    cv::Mat small;
    cv::resize(frame, small,
               cv::Size(std::max(1, cvRound(frame.cols * scale)),
                        std::max(1, cvRound(frame.rows * scale))),
               0, 0, cv::INTER_AREA);
    return small;
}

template <typename W>
W* named(W* widget, const char* field) {
    widget->setObjectName(QString::fromLatin1(field));
    return widget;
}

QWidget* new_page(QVBoxLayout** layout) {
    auto* page = new QWidget;
    *layout = new QVBoxLayout(page);
    (*layout)->setContentsMargins(4, 4, 4, 4);
    return page;
}

}  // namespace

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
    if (!_hooks.calculate_auto_wb) {
        _hooks.calculate_auto_wb = &CameraThread::calculate_auto_wb;
    }
    setWindowTitle(QStringLiteral("Kelvane Nightcomb"));
    setGeometry(100, 100, 1150, 750);
    setMinimumSize(800, 620);
    setStyleSheet(DARK_STYLE);

    output_dir = QDir::homePath();

    _build_ui();
    // Before the camera starts, so the thread begins with the restored resolution and folder.
    _load_config();
    _start_camera();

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

    auto* left = new QVBoxLayout;

    auto* camera_row = new QHBoxLayout;
    camera_row->addWidget(new QLabel(text_of("camera") + QLatin1Char(':')));
    camera_selector = named(new QComboBox, "camera_selector");
    detected_devices = _hooks.discover_devices();
    for (const auto& entry : detected_devices.entries()) {
        camera_selector->addItem(entry.first);
    }
    camera_row->addWidget(camera_selector, 1);
    left->addLayout(camera_row);
    connect(camera_selector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { _on_camera_changed(); });

    preview = named(new QLabel(text_of("init_camera")), "preview");
    preview->setStyleSheet(QStringLiteral("background:#000; color:#555;"));
    preview->setAlignment(Qt::AlignCenter);
    preview->setMinimumSize(160, 120);
    left->addWidget(preview, 1);

    auto* histogram_title = new QLabel(text_of("histogram"));
    histogram_title->setStyleSheet(QStringLiteral("font-size:11px; color:#777;"));
    left->addWidget(histogram_title);
    histogram = named(new HistogramWidget, "histogram");
    left->addWidget(histogram);

    auto* info_row = new QHBoxLayout;
    frame_count_label =
        named(new QLabel(text_of("frames") + QStringLiteral(": 0")), "frame_count_label");
    frame_count_label->setStyleSheet(QStringLiteral("font-size:11px;"));
    fps_label = named(new QLabel(QStringLiteral("FPS: --")), "fps_label");
    fps_label->setStyleSheet(QStringLiteral("font-size:11px; color:#aaa;"));
    fps_label->setAlignment(Qt::AlignCenter);
    disk_space_label =
        named(new QLabel(text_of("free_space") + QStringLiteral(": -- GB")), "disk_space_label");
    disk_space_label->setStyleSheet(QStringLiteral("font-size:11px; color: #aaa;"));
    disk_space_label->setAlignment(Qt::AlignRight);
    info_row->addWidget(frame_count_label);
    info_row->addWidget(fps_label);
    info_row->addWidget(disk_space_label);
    left->addLayout(info_row);

    elapsed_label = named(new QLabel, "elapsed_label");
    elapsed_label->setStyleSheet(QStringLiteral("font-size:11px; color:#7788cc;"));
    elapsed_label->setAlignment(Qt::AlignCenter);
    left->addWidget(elapsed_label);

    progress_bar = named(new QProgressBar, "progress_bar");
    progress_bar->setVisible(false);
    left->addWidget(progress_bar);

    auto* button_row = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("\u25B6  ") + text_of("start_recording"));
    start_btn->setObjectName(QStringLiteral("green_btn"));
    start_btn->setProperty("field", QStringLiteral("start_btn"));
    stop_btn = new QPushButton(QStringLiteral("\u23F9  ") + text_of("stop_and_stack"));
    stop_btn->setObjectName(QStringLiteral("red_btn"));
    stop_btn->setProperty("field", QStringLiteral("stop_btn"));
    stop_btn->setEnabled(false);
    connect(start_btn, &QPushButton::clicked, this, &MainWindow::_on_start);
    connect(stop_btn, &QPushButton::clicked, this, &MainWindow::_on_stop);
    button_row->addWidget(start_btn);
    button_row->addWidget(stop_btn);
    left->addLayout(button_row);

    auto* tabs = new QTabWidget;
    tabs->setFixedWidth(300);
    tabs->addTab(_camera_tab(), QStringLiteral("\U0001F4F7 ") + text_of("tab_camera"));
    tabs->addTab(_stacking_tab(), QStringLiteral("\U0001F52D ") + text_of("tab_stacking"));
    tabs->addTab(_export_tab(), QStringLiteral("\U0001F4BE ") + text_of("tab_export"));

    root->addLayout(left, 1);
    root->addWidget(tabs);

    // Last: nothing that runs while the pages are built may post to it.
    status_bar = named(new QStatusBar, "status_bar");
    setStatusBar(status_bar);
}

QWidget* MainWindow::_camera_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(&layout);

    auto* res_group = new QGroupBox(text_of("resolution"));
    auto* res_layout = new QVBoxLayout(res_group);
    res_combo = named(new QComboBox, "res_combo");
    for (const Resolution& r : RESOLUTIONS) {
        res_combo->addItem(QString::fromLatin1(r.text), QSize(r.width, r.height));
    }
    connect(res_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::_on_resolution_changed);
    res_layout->addWidget(res_combo);
    layout->addWidget(res_group);

    auto* exposure_group = new QGroupBox(text_of("exposure"));
    auto* exposure_grid = new QGridLayout(exposure_group);
    auto_exposure_cb = named(new QCheckBox(text_of("auto")), "auto_exposure_cb");
    auto_exposure_cb->setChecked(true);
    connect(auto_exposure_cb, &QCheckBox::stateChanged, this, &MainWindow::_on_exposure_auto);
    exposure_grid->addWidget(auto_exposure_cb, 0, 0);
    exposure_spin = named(new QDoubleSpinBox, "exposure_spin");
    exposure_spin->setRange(-13, 100);
    exposure_spin->setValue(5);
    exposure_spin->setEnabled(false);
    connect(exposure_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &MainWindow::_on_exposure_changed);
    exposure_grid->addWidget(exposure_spin, 1, 0);
    layout->addWidget(exposure_group);

    auto* gain_group = new QGroupBox(text_of("gain"));
    auto* gain_grid = new QGridLayout(gain_group);
    gain_slider = named(new QSlider(Qt::Horizontal), "gain_slider");
    gain_slider->setRange(0, 100);
    connect(gain_slider, &QSlider::valueChanged, this, &MainWindow::_on_gain_changed);
    gain_label = named(new QLabel(QStringLiteral("0")), "gain_label");
    gain_grid->addWidget(gain_slider, 0, 0);
    gain_grid->addWidget(gain_label, 0, 1);
    layout->addWidget(gain_group);

    auto* bright_group = new QGroupBox(text_of("brightness"));
    auto* bright_grid = new QGridLayout(bright_group);
    bright_slider = named(new QSlider(Qt::Horizontal), "bright_slider");
    bright_slider->setRange(-100, 100);
    bright_slider->setValue(0);
    connect(bright_slider, &QSlider::valueChanged, this, &MainWindow::_on_brightness_changed);
    bright_label = named(new QLabel(QStringLiteral("0")), "bright_label");
    bright_grid->addWidget(bright_slider, 0, 0);
    bright_grid->addWidget(bright_label, 0, 1);
    layout->addWidget(bright_group);

    auto* wb_group = new QGroupBox(text_of("white_balance"));
    auto* wb_grid = new QGridLayout(wb_group);
    wb_r_slider = named(new QSlider(Qt::Horizontal), "wb_r_slider");
    wb_g_slider = named(new QSlider(Qt::Horizontal), "wb_g_slider");
    wb_b_slider = named(new QSlider(Qt::Horizontal), "wb_b_slider");
    for (QSlider* slider : {wb_r_slider, wb_g_slider, wb_b_slider}) {
        slider->setRange(10, 300);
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
    connect(auto_wb_btn, &QPushButton::clicked, this, &MainWindow::_on_auto_wb_clicked);
    wb_grid->addWidget(auto_wb_btn, 3, 0, 1, 2);
    layout->addWidget(wb_group);

    layout->addStretch();
    return page;
}

QWidget* MainWindow::_stacking_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(&layout);

    auto* method_group = new QGroupBox(text_of("stack_method"));
    auto* method_layout = new QVBoxLayout(method_group);
    method_combo = named(new QComboBox, "method_combo");
    method_combo->addItems(
        {text_of("method_average"), text_of("method_maximum"), text_of("method_median")});
    method_layout->addWidget(method_combo);
    layout->addWidget(method_group);

    auto* align_group = new QGroupBox(text_of("align_mode"));
    auto* align_layout = new QVBoxLayout(align_group);
    align_combo = named(new QComboBox, "align_combo");
    align_combo->addItems({text_of("align_auto"), text_of("align_features"),
                           text_of("align_planet"), text_of("align_surface")});
    align_layout->addWidget(align_combo);
    layout->addWidget(align_group);

    auto* keep_group = new QGroupBox(text_of("keep_best"));
    auto* keep_layout = new QHBoxLayout(keep_group);
    keep_best_spin = named(new QSpinBox, "keep_best_spin");
    keep_best_spin->setRange(1, 100);
    keep_best_spin->setValue(100);
    keep_best_spin->setSuffix(QStringLiteral(" %"));
    keep_best_spin->setToolTip(text_of("keep_best_tip"));
    keep_layout->addWidget(keep_best_spin);
    layout->addWidget(keep_group);

    auto* limit_group = new QGroupBox(text_of("frame_limit"));
    auto* limit_layout = new QHBoxLayout(limit_group);
    frame_limit_spin = named(new QSpinBox, "frame_limit_spin");
    frame_limit_spin->setRange(0, 10000);
    frame_limit_spin->setValue(0);
    frame_limit_spin->setSuffix(QLatin1Char(' ') + text_of("frames_suffix"));
    frame_limit_spin->setSpecialValueText(text_of("unlimited"));
    // A change during a recording moves that recording's limit at once.
    connect(frame_limit_spin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
        if (cam_thread != nullptr) {
            cam_thread->set_capture_limit(value);
        }
    });
    limit_layout->addWidget(frame_limit_spin);
    layout->addWidget(limit_group);

    auto* rotation_group = new QGroupBox(text_of("az_alt_corr"));
    auto* rotation_layout = new QVBoxLayout(rotation_group);
    az_alt_cb = named(new QCheckBox(text_of("az_alt_time_comp")), "az_alt_cb");
    az_alt_cb->setChecked(false);
    connect(az_alt_cb, &QCheckBox::stateChanged, this, &MainWindow::_on_az_alt_changed);
    rotation_layout->addWidget(az_alt_cb);

    speed_group_widget = named(new QWidget, "speed_group_widget");
    speed_group_widget->setEnabled(false);
    auto* speed_layout = new QHBoxLayout(speed_group_widget);
    speed_layout->setContentsMargins(10, 2, 10, 2);
    radio_star = named(new QRadioButton(text_of("star_speed")), "radio_star");
    radio_star->setChecked(true);
    radio_moon = named(new QRadioButton(text_of("moon_speed")), "radio_moon");
    speed_group = named(new QButtonGroup(this), "speed_group");
    speed_group->setExclusive(true);
    speed_group->addButton(radio_star);
    speed_group->addButton(radio_moon);
    speed_layout->addWidget(radio_star);
    speed_layout->addWidget(radio_moon);
    rotation_layout->addWidget(speed_group_widget);

    auto* hemisphere_title = new QLabel(text_of("hemisphere"));
    hemisphere_title->setStyleSheet(QStringLiteral("font-size:11px; margin-top:5px; color:#aaa;"));
    rotation_layout->addWidget(hemisphere_title);
    hemi_combo = named(new QComboBox, "hemi_combo");
    hemi_combo->addItems({text_of("hemi_north"), text_of("hemi_south")});
    hemi_combo->setEnabled(false);
    rotation_layout->addWidget(hemi_combo);
    layout->addWidget(rotation_group);

    layout->addStretch();
    return page;
}

QWidget* MainWindow::_export_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(&layout);

    auto* language_group = new QGroupBox(text_of("language"));
    auto* language_layout = new QVBoxLayout(language_group);
    lang_combo = named(new QComboBox, "lang_combo");
    for (const QString& code : get_available_languages()) {
        lang_combo->addItem(language_display_name(code), code);
    }
    const int running = lang_combo->findData(LANG);
    if (running >= 0) {
        lang_combo->setCurrentIndex(running);
    }
    // Only now: picking the running entry above must not write the language setting.
    connect(lang_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::_on_language_changed);
    language_layout->addWidget(lang_combo);
    layout->addWidget(language_group);

    auto* save_group = new QGroupBox(text_of("save_dir"));
    auto* save_layout = new QVBoxLayout(save_group);
    dir_label = named(new QLabel(output_dir), "dir_label");
    dir_label->setWordWrap(true);
    auto* dir_btn = new QPushButton(QStringLiteral("\U0001F4C1 ") + text_of("folder") +
                                    QStringLiteral("\u2026"));
    connect(dir_btn, &QPushButton::clicked, this, &MainWindow::_browse_dir);
    save_layout->addWidget(dir_label);
    save_layout->addWidget(dir_btn);
    layout->addWidget(save_group);

    auto* temp_group = new QGroupBox(text_of("temp_dir"));
    auto* temp_layout = new QVBoxLayout(temp_group);
    temp_dir_label = named(new QLabel(text_of("default_temp")), "temp_dir_label");
    temp_dir_label->setWordWrap(true);
    auto* temp_btn = new QPushButton(QStringLiteral("\U0001F4C1 ") + text_of("temp_folder") +
                                     QStringLiteral("\u2026"));
    connect(temp_btn, &QPushButton::clicked, this, &MainWindow::_browse_temp_dir);
    temp_layout->addWidget(temp_dir_label);
    temp_layout->addWidget(temp_btn);
    layout->addWidget(temp_group);

    auto* format_group = new QGroupBox(text_of("format"));
    auto* format_layout = new QVBoxLayout(format_group);
    save_png_cb = named(new QCheckBox(QStringLiteral("PNG")), "save_png_cb");
    save_png_cb->setChecked(true);
    save_tiff_cb = named(new QCheckBox(QStringLiteral("TIFF")), "save_tiff_cb");
    save_fits_cb = named(new QCheckBox(QStringLiteral("FITS")), "save_fits_cb");
    save_fits_cb->setEnabled(FITS_AVAILABLE);
    if (!FITS_AVAILABLE) {
        save_fits_cb->setToolTip(text_of("astropy_not_installed"));
    }
    format_layout->addWidget(save_png_cb);
    format_layout->addWidget(save_tiff_cb);
    format_layout->addWidget(save_fits_cb);
    layout->addWidget(format_group);

    auto* recording_group = new QGroupBox(text_of("record_format"));
    auto* recording_layout = new QVBoxLayout(recording_group);
    record_format_combo = named(new QComboBox, "record_format_combo");
    record_format_combo->addItems({text_of("record_tiff"), text_of("record_ser")});
    connect(record_format_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::_on_record_format_changed);
    keep_recording_cb = named(new QCheckBox(text_of("keep_recording")), "keep_recording_cb");
    recording_layout->addWidget(record_format_combo);
    recording_layout->addWidget(keep_recording_cb);
    layout->addWidget(recording_group);

    layout->addStretch();
    // The About line: which build is running, for a bug report.
    auto* about_label =
        named(new QLabel(QStringLiteral("Nightcomb %1").arg(program_version())), "about_label");
    about_label->setStyleSheet(QStringLiteral("color: #8888cc;"));
    layout->addWidget(about_label);
    return page;
}

void MainWindow::_start_camera() {
    const int camera_index =
        detected_devices.empty() ? 0 : detected_devices.entries().front().second;
    cam_thread = _hooks.make_camera_thread(camera_index);
    if (cam_thread->parent() == nullptr) {
        cam_thread->setParent(this);
    }
    cam_thread->custom_temp_dir = custom_temp_dir;
    _on_record_format_changed(record_format_combo->currentIndex());
    cam_thread->set_camera_name(camera_selector->currentText());

    QSize size = res_combo->currentData().toSize();
    if (!size.isValid()) {
        // Only a stored index outside the list gets here; the list's default entry stands in.
        size = QSize(RESOLUTIONS[0].width, RESOLUTIONS[0].height);
    }
    cam_thread->change_resolution(size.width(), size.height());

    // Straight into the mailbox on the capture thread; the window takes the newest from it.
    _latest_frame = new LatestFrame(this);
    connect(cam_thread, &CameraThread::frame_signal, _latest_frame, &LatestFrame::put,
            Qt::DirectConnection);
    connect(_latest_frame, &LatestFrame::frame_ready, this, &MainWindow::_take_latest_frame);
    connect(cam_thread, &CameraThread::fps_signal, this, &MainWindow::_update_fps);
    cam_thread->start();

    RecordingController::Services services;
    services.free_bytes = _hooks.free_bytes;
    services.monotonic_seconds = _hooks.monotonic_seconds;
    recording_control = new RecordingController(cam_thread, services, this);
    connect(recording_control, &RecordingController::state_changed, this,
            &MainWindow::_on_recording_state);
    connect(recording_control, &RecordingController::counters, this, &MainWindow::_show_counters);
    connect(recording_control, &RecordingController::free_space, this,
            &MainWindow::_show_free_space);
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
    if (recording_control != nullptr) {
        recording_control->frame_arrived();
    }
    if (!should_update_ui) {
        return;
    }
    if (preview->width() > 10 && preview->height() > 10) {
        // Shrunk by OpenCV first: converting and smoothing an 8-megapixel frame in QImage held
        // the GUI thread for a good part of a second.
        const cv::Mat shown = shrink_to_fit(frame, preview->width(), preview->height());
        cv::Mat rgb;
        cv::cvtColor(shown, rgb, cv::COLOR_BGR2RGB);
        const QImage view(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                          QImage::Format_RGB888);
        preview->setPixmap(QPixmap::fromImage(view.scaled(
            preview->width(), preview->height(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    histogram->update_frame(frame);
}

void MainWindow::_update_fps(double fps) {
    fps_label->setText(QStringLiteral("FPS: ") + QString::number(fps, 'f', 1));
}

void MainWindow::_on_resolution_changed(int /*index*/) {
    if (cam_thread == nullptr) {
        return;
    }
    const QSize size = res_combo->currentData().toSize();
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

void MainWindow::_on_exposure_auto(int state) {
    exposure_spin->setEnabled(state == Qt::Unchecked);
    if (cam_thread == nullptr) {
        return;
    }
    cam_thread->set_exposure(state == Qt::Checked ? -1.0 : exposure_spin->value());
}

void MainWindow::_on_exposure_changed(double val) {
    if (cam_thread != nullptr && !auto_exposure_cb->isChecked()) {
        cam_thread->set_exposure(val);
    }
}

void MainWindow::_on_gain_changed(int val) {
    gain_label->setText(QString::number(val));
    if (cam_thread != nullptr) {
        cam_thread->set_gain(val);
    }
}

void MainWindow::_on_brightness_changed(int val) {
    bright_label->setText(val > 0 ? QStringLiteral("+%1").arg(val) : QString::number(val));
    if (cam_thread != nullptr) {
        cam_thread->set_brightness_offset(val);
    }
}

void MainWindow::_on_wb_sliders_changed() {
    const double r = wb_r_slider->value() / 100.0;
    const double g = wb_g_slider->value() / 100.0;
    const double b = wb_b_slider->value() / 100.0;
    wb_r_label->setText(QStringLiteral("R: %1x").arg(r, 0, 'f', 2));
    wb_g_label->setText(QStringLiteral("G: %1x").arg(g, 0, 'f', 2));
    wb_b_label->setText(QStringLiteral("B: %1x").arg(b, 0, 'f', 2));
    if (cam_thread != nullptr) {
        cam_thread->set_wb_gains(r, g, b);
    }
}

void MainWindow::_on_auto_wb_clicked() {
    if (current_raw_frame.empty()) {
        return;
    }
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
    _hooks.calculate_auto_wb(current_raw_frame, &r, &g, &b);
    {
        // One hand-over below instead of three, each with two stale multipliers.
        const QSignalBlocker block_r(wb_r_slider);
        const QSignalBlocker block_g(wb_g_slider);
        const QSignalBlocker block_b(wb_b_slider);
        wb_r_slider->setValue(wb_slider_position(r, wb_r_slider));
        wb_g_slider->setValue(wb_slider_position(g, wb_g_slider));
        wb_b_slider->setValue(wb_slider_position(b, wb_b_slider));
    }
    _on_wb_sliders_changed();
}

void MainWindow::_on_az_alt_changed(int state) {
    const bool enabled = state == Qt::Checked;
    speed_group_widget->setEnabled(enabled);
    hemi_combo->setEnabled(enabled);
}

void MainWindow::_on_language_changed(int index) {
    const QString code = lang_combo->itemData(index).toString();
    if (code == LANG) {
        return;
    }
    QString error;
    if (!save_language_config(code, &error)) {
        QMessageBox::warning(
            this, text_of("language_save_error_title"),
            QStringLiteral("%1\n%2").arg(text_of("language_save_error_msg"), error));
        return;
    }
    QMessageBox::information(this, text_of("language_changed_title"),
                             text_of("language_changed_msg"));
}

void MainWindow::_browse_dir() {
    const QString chosen = _hooks.choose_folder(this, text_of("folder"), output_dir);
    if (chosen.isEmpty()) {
        return;
    }
    output_dir = chosen;
    dir_label->setText(chosen);
}

void MainWindow::_browse_temp_dir() {
    const QString chosen = _hooks.choose_folder(this, text_of("temp_folder"), QDir::homePath());
    if (chosen.isEmpty()) {
        return;
    }
    custom_temp_dir = chosen;
    temp_dir_label->setText(chosen);
    if (cam_thread != nullptr) {
        cam_thread->custom_temp_dir = chosen;
    }
}

void MainWindow::_on_record_format_changed(int index) {
    // Takes effect at the next Start; a recording in progress keeps its format.
    if (cam_thread != nullptr) {
        cam_thread->set_record_format(index == 1 ? RecordFormat::Ser : RecordFormat::TiffFrames);
    }
}

// ---- Recording and stacking control ----

QString MainWindow::_target_type() const {
    return words_of(radio_moon->isChecked() ? RotationTarget::Moon : RotationTarget::Stars).stored;
}

StackChoices MainWindow::_stack_choices() const {
    StackChoices choices;
    choices.frame_limit = frame_limit_spin->value();
    choices.output_dir = output_dir;
    choices.temp_parent = custom_temp_dir;
    choices.keep_recording = keep_recording_cb->isChecked();
    // Each list shows its table's rows in the table's order.
    auto chosen = [](const auto& table, const QComboBox* combo) {
        const int i = combo->currentIndex();
        return table[i >= 0 && i < static_cast<int>(table.size()) ? i : 0].value;
    };
    StackSettings& stack = choices.stack;
    stack.method = chosen(method_words(), method_combo);
    stack.align = chosen(align_words(), align_combo);
    stack.keep_best = keep_best_spin->value();
    stack.field_rotation = az_alt_cb->isChecked();
    stack.target = radio_moon->isChecked() ? RotationTarget::Moon : RotationTarget::Stars;
    stack.hemisphere = chosen(hemisphere_words(), hemi_combo);
    stack.png = save_png_cb->isChecked();
    stack.tiff = save_tiff_cb->isChecked();
    stack.fits = save_fits_cb->isChecked() && FITS_AVAILABLE;
    stack.camera_name = camera_selector->currentText();
    return choices;
}

void MainWindow::_update_counter_and_disk() {
    recording_control->tick(_stack_choices());
}

void MainWindow::_on_start() {
    recording_control->start(_stack_choices());
}

void MainWindow::_on_stop() {
    recording_control->stop(_stack_choices());
}

void MainWindow::_on_recording_state(RecordingState state) {
    const bool recording = state != RecordingState::Idle;
    start_btn->setEnabled(!recording);
    stop_btn->setEnabled(recording);
    camera_selector->setEnabled(!recording);
    res_combo->setEnabled(!recording);
    if (!recording) {
        // The frame label keeps the last count.
        elapsed_label->clear();
        if (!recording_control->job_busy()) {
            progress_bar->setVisible(false);  // a finished drain; a stack shows it again
        }
    }
}

void MainWindow::_show_counters(int frames, qint64 elapsed_seconds) {
    frame_count_label->setText(
        QStringLiteral("%1: %2").arg(text_of("frames"), QString::number(frames)));
    const auto two_digits = [](qint64 v) {
        return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    };
    elapsed_label->setText(QStringLiteral("\u23F1 %1: %2:%3")
                               .arg(text_of("rec_time"), two_digits(elapsed_seconds / 60),
                                    two_digits(elapsed_seconds % 60)));
}

void MainWindow::_show_free_space(double gb, bool low) {
    disk_space_label->setText(
        QStringLiteral("%1: %2 GB").arg(text_of("free_space"), QString::number(gb, 'f', 2)));
    disk_space_label->setStyleSheet(
        low ? QStringLiteral("font-size:11px; color: #ff5555; font-weight: bold;")
            : QStringLiteral("font-size:11px; color: #aaa;"));
}

void MainWindow::_offer_leftovers(const QStringList& folders) {
    if (folders.isEmpty()) {
        return;
    }
    LeftoverDialog box(text_of("leftover_title"), text_of("leftover_msg"), folders, this);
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
    progress_bar->setValue(0);
    progress_bar->setVisible(true);
}

void MainWindow::_on_progress(int pct, const QString& msg) {
    progress_bar->setValue(pct);
    status_bar->showMessage(msg);
}

void MainWindow::_on_stacking_done(bool ok, const QStringList& saved_paths) {
    progress_bar->setVisible(false);
    if (!ok) {
        return;
    }
    // The first result the preview can show replaces the picture until the next live frame.
    for (const QString& path : saved_paths) {
        if (result_names::is_viewable_image(path)) {
            const cv::Mat image = cv::imread(QFile::encodeName(path).toStdString());
            if (!image.empty()) {
                _update_preview(image, true);
            }
            break;
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!recording_control->prepare_close()) {
        // Frames still in memory are written first; the window closes when they are (the
        // control says so), and until then it stays responsive.
        event->ignore();
        return;
    }
    _save_config();
    // The job first: its frames go with the capture thread.
    recording_control->shutdown(3000);
    if (cam_thread->isRunning()) {
        cam_thread->stop_thread();
    }
    event->accept();
}

// ---- Window settings file ----

void MainWindow::_save_config() {
    WindowSettings settings;
    settings.output_dir = output_dir;
    if (!custom_temp_dir.isEmpty()) {
        settings.custom_temp_dir = custom_temp_dir;
    }
    settings.az_alt_correct = az_alt_cb->isChecked();
    settings.az_target_type = _target_type();
    settings.resolution_index = res_combo->currentIndex();
    settings.hemisphere_index = hemi_combo->currentIndex();
    settings.align_mode = QString::fromLatin1(
        align_mode_name(static_cast<AlignMode>(std::max(0, align_combo->currentIndex()))));
    settings.keep_best = keep_best_spin->value();
    settings.record_format =
        record_format_combo->currentIndex() == 1 ? QStringLiteral("ser") : QStringLiteral("tiff");
    settings.keep_recording = keep_recording_cb->isChecked();
    QString error;
    if (!save_window_settings(CONFIG_FILE, settings, &error)) {
        console_line(QStringLiteral("Hiba a konfiguráció mentésekor: %1").arg(error));
    }
}

void MainWindow::_load_config() {
    QJsonObject object;
    QString error;
    const SettingsRead read = read_window_settings(CONFIG_FILE, &object, &error);
    if (read == SettingsRead::Missing) {
        return;
    }
    if (read == SettingsRead::Failed) {
        console_line(QStringLiteral("Hiba a konfiguráció betöltésekor: %1").arg(error));
        return;
    }
    QStringList errors;
    const StoredSettings stored =
        check_window_settings(object, res_combo->count(), hemi_combo->count(), &errors);
    // A member of the wrong kind is reported and skipped; the others still apply.
    for (const QString& line : errors) {
        console_line(line);
    }
    if (stored.output_dir) {
        output_dir = *stored.output_dir;
        dir_label->setText(output_dir);
    }
    if (stored.custom_temp_dir) {
        custom_temp_dir = *stored.custom_temp_dir;
        temp_dir_label->setText(custom_temp_dir);
    }
    if (stored.az_alt_correct) {
        az_alt_cb->setChecked(*stored.az_alt_correct);
    }
    if (stored.az_target_type) {
        (from_stored(target_words(), *stored.az_target_type) == RotationTarget::Moon ? radio_moon
                                                                                     : radio_star)
            ->setChecked(true);
    }
    if (stored.resolution_index) {
        res_combo->setCurrentIndex(*stored.resolution_index);
    }
    if (stored.hemisphere_index) {
        hemi_combo->setCurrentIndex(*stored.hemisphere_index);
    }
    AlignMode mode = AlignMode::Automatic;
    if (stored.align_mode &&
        align_mode_from_name(stored.align_mode->toLatin1().constData(), &mode)) {
        align_combo->setCurrentIndex(static_cast<int>(mode));
    }
    if (stored.keep_best) {
        keep_best_spin->setValue(*stored.keep_best);
    }
    if (stored.record_format) {
        record_format_combo->setCurrentIndex(*stored.record_format == QLatin1String("ser") ? 1 : 0);
    }
    if (stored.keep_recording) {
        keep_recording_cb->setChecked(*stored.keep_recording);
    }
}

}  // namespace nightcomb
