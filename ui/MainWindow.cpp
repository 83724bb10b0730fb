#include "ui/MainWindow.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "app/WindowSettings.h"
#include "capture/CameraThread.h"
#include "capture/RecordingFolder.h"
#include "stacking/StackingWorker.h"
#include "ui/HistogramWidget.h"
#include "ui/WindowScreenshot.h"

#include <unistd.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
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
#include <QStorageInfo>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <cmath>
#include <memory>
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

template <typename W>
W* named(W* widget, const char* field) {
    widget->setObjectName(QString::fromLatin1(field));
    return widget;
}

std::size_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return std::size_t{4} << 30;  // a modest machine when the system will not say
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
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
    if (!_hooks.free_bytes) {
        _hooks.free_bytes = [](const QString& folder) -> qint64 {
            const QStorageInfo storage(folder);
            if (!storage.isValid() || !storage.isReady()) {
                return -1;
            }
            return storage.bytesAvailable();
        };
    }
    if (!_hooks.monotonic_seconds) {
        _hooks.monotonic_seconds = [clock = std::make_shared<QElapsedTimer>()] {
            if (!clock->isValid()) {
                clock->start();
            }
            return static_cast<double>(clock->nsecsElapsed()) / 1e9;
        };
    }
    backlog_budget_bytes = physical_memory_bytes() / 4;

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
    // goes first, since its frames live in the capture thread's folder.
    delete stacking_worker;
    stacking_worker = nullptr;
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

    layout->addStretch();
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

    QSize size = res_combo->currentData().toSize();
    if (!size.isValid()) {
        // Only a stored index outside the list gets here; the list's default entry stands in.
        size = QSize(RESOLUTIONS[0].width, RESOLUTIONS[0].height);
    }
    cam_thread->change_resolution(size.width(), size.height());

    connect(cam_thread, &CameraThread::frame_signal, this, &MainWindow::_update_preview);
    connect(cam_thread, &CameraThread::fps_signal, this, &MainWindow::_update_fps);
    cam_thread->start();

    counter_timer = named(new QTimer(this), "counter_timer");
    connect(counter_timer, &QTimer::timeout, this, &MainWindow::_update_counter_and_disk);
    counter_timer->start(500);
}

void MainWindow::_update_preview(const cv::Mat& frame, bool should_update_ui) {
    if (frame.empty()) {
        return;
    }
    current_raw_frame = frame;
    if (!should_update_ui) {
        return;
    }
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    const QImage view(rgb.data, rgb.cols, rgb.rows, rgb.cols * 3, QImage::Format_RGB888);
    const QImage image = view.copy();
    if (preview->width() > 10 && preview->height() > 10) {
        preview->setPixmap(QPixmap::fromImage(image.scaled(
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
                                .arg(text_of("res_changed"))
                                .arg(size.width())
                                .arg(size.height()),
                            3000);
}

void MainWindow::_on_camera_changed() {
    const QString name = camera_selector->currentText();
    if (cam_thread != nullptr && detected_devices.contains(name)) {
        cam_thread->change_camera(detected_devices.value(name));
    }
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
    save_language_config(code);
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

// ---- Recording and stacking control ----

QString MainWindow::_target_type() const {
    return radio_moon->isChecked() ? QStringLiteral("Hold") : QStringLiteral("Csillag");
}

bool MainWindow::_job_busy() const {
    // A job whose thread has ended may still have its finished signal waiting in the queue;
    // until that is handled, its folder is not cleaned up and no new job may replace it.
    return stacking_worker != nullptr && (stacking_worker->isRunning() || _job_active);
}

double MainWindow::_get_free_space_gb() {
    const qint64 bytes = _hooks.free_bytes(output_dir);
    if (bytes < 0) {
        return 999.0;
    }
    return static_cast<double>(bytes) / 1073741824.0;
}

void MainWindow::_halt_recording() {
    cam_thread->halt_capture();
    _stop_pending = true;
}

void MainWindow::_update_counter_and_disk() {
    if (_capture_start_time) {
        const int count = cam_thread->frame_counter.load();
        frame_count_label->setText(QStringLiteral("%1: %2").arg(text_of("frames")).arg(count));
        const auto elapsed =
            static_cast<long long>(_hooks.monotonic_seconds() - *_capture_start_time);
        elapsed_label->setText(QStringLiteral("\u23F1 %1: %2:%3")
                                   .arg(text_of("rec_time"))
                                   .arg(elapsed / 60, 2, 10, QLatin1Char('0'))
                                   .arg(elapsed % 60, 2, 10, QLatin1Char('0')));
        if (_stop_pending) {
            // Halted for space or memory: stack it once no job runs and the writer is done.
            if (!_job_busy() && cam_thread->queued_bytes() == 0) {
                _on_stop();
                return;
            }
        } else {
            const int limit = frame_limit_spin->value();
            if (limit > 0 && count >= limit) {
                status_bar->showMessage(QStringLiteral("%1 %2, %3")
                                            .arg(text_of("limit_reached"))
                                            .arg(limit)
                                            .arg(text_of("stopping")));
                _on_stop();
                return;
            }
        }
    }

    const double free = _get_free_space_gb();
    disk_space_label->setText(
        QStringLiteral("%1: %2 GB").arg(text_of("free_space")).arg(free, 0, 'f', 2));
    disk_space_label->setStyleSheet(
        free < 5.0 ? QStringLiteral("font-size:11px; color: #ff5555; font-weight: bold;")
                   : QStringLiteral("font-size:11px; color: #aaa;"));

    if (cam_thread->is_capturing.load() && free < 2.0) {
        status_bar->showMessage(QStringLiteral("\u26A0 ") + text_of("low_space_warn"));
        if (_job_busy()) {
            // Stop does nothing while a job runs, so no further frame may be recorded here.
            _halt_recording();
        } else {
            _on_stop();
        }
        if (!_space_box_open) {
            // The box runs its own event loop while the timer keeps ticking.
            _space_box_open = true;
            QMessageBox::critical(this, text_of("space_error_title"), text_of("space_error_msg"));
            _space_box_open = false;
        }
        return;
    }

    if (cam_thread->is_capturing.load() && cam_thread->queued_bytes() > backlog_budget_bytes) {
        // The disk cannot keep up: end the recording before memory runs out; every frame already
        // queued is still written and stacked.
        status_bar->showMessage(QStringLiteral("\u26A0 ") + text_of("backlog_warn"));
        _halt_recording();
    }
}

void MainWindow::_on_start() {
    if (_get_free_space_gb() < 5.0) {
        QMessageBox::warning(this, text_of("low_space_title"), text_of("low_space_msg"));
        return;
    }
    cam_thread->set_capture_limit(frame_limit_spin->value());
    QString error;
    if (!cam_thread->start_capture(&error)) {
        QMessageBox::warning(this, text_of("start_error_title"), error);
        return;
    }
    _capture_start_time = _hooks.monotonic_seconds();
    _stop_pending = false;
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    camera_selector->setEnabled(false);
    res_combo->setEnabled(false);
    frame_count_label->setText(text_of("frames") + QStringLiteral(": 0"));
    elapsed_label->setText(QStringLiteral("\u23F1 ") + text_of("rec_time") +
                           QStringLiteral(": 00:00"));
    status_bar->showMessage(text_of("status_streaming"));
}

void MainWindow::_on_stop() {
    if (_job_busy()) {
        return;
    }
    _stop_pending = false;
    last_captured_paths = cam_thread->stop_capture();
    const QString recording_folder = cam_thread->current_temp_dir();

    _capture_start_time.reset();
    elapsed_label->clear();
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    camera_selector->setEnabled(true);
    res_combo->setEnabled(true);

    const int n = last_captured_paths.size();
    if (n == 0) {
        status_bar->showMessage(text_of("status_no_frames"));
        return;
    }

    const QString base_name = QStringLiteral("stacked_%1").arg(QDateTime::currentSecsSinceEpoch());
    const QString method = method_combo->currentText();
    QStringList image_paths;
    if (save_png_cb->isChecked()) {
        image_paths << QDir(output_dir).filePath(base_name + QStringLiteral(".png"));
    }
    if (save_tiff_cb->isChecked()) {
        image_paths << QDir(output_dir).filePath(base_name + QStringLiteral(".tiff"));
    }
    const bool save_fits = save_fits_cb->isChecked() && FITS_AVAILABLE;
    if (image_paths.isEmpty() && !save_fits) {
        QMessageBox::warning(this, text_of("no_fmt_title"), text_of("no_fmt_msg"));
        return;
    }

    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    status_bar->showMessage(QStringLiteral("%1 (%2 %3)\u2026")
                                .arg(text_of("status_prep_stack"))
                                .arg(n)
                                .arg(text_of("frames_suffix")));
    const QString target = _target_type();
    const QString hemisphere = hemi_combo->currentText();

    // The previous job has ended and its finished signal has been handled (_job_busy).
    delete stacking_worker;
    stacking_worker =
        new StackingWorker(last_captured_paths, image_paths, QDir(output_dir).filePath(base_name),
                           method, save_fits, az_alt_cb->isChecked(), target, hemisphere, this);
    stacking_worker->set_align_mode(
        static_cast<AlignMode>(std::max(0, align_combo->currentIndex())));
    _job_temp_dir = recording_folder;
    _job_active = true;
    connect(stacking_worker, &StackingWorker::progress_signal, this, &MainWindow::_on_progress);
    connect(stacking_worker, &StackingWorker::finished_signal, this,
            &MainWindow::_on_stacking_done);
    stacking_worker->start();
}

void MainWindow::_on_progress(int pct, const QString& msg) {
    progress_bar->setValue(pct);
    status_bar->showMessage(msg);
}

void MainWindow::_remove_job_folder() {
    if (_job_temp_dir.isEmpty()) {
        return;
    }
    if (cam_thread->current_temp_dir() == _job_temp_dir) {
        // Still the capture thread's own folder: no newer recording has begun.
        cam_thread->clear_temp();
    } else {
        remove_recording_folder(_job_temp_dir);
    }
    _job_temp_dir.clear();
}

void MainWindow::_on_stacking_done(bool ok, const QStringList& saved_paths) {
    _job_active = false;
    progress_bar->setVisible(false);
    _remove_job_folder();

    if (!ok || saved_paths.isEmpty()) {
        status_bar->showMessage(QStringLiteral("\u2716 ") + text_of("status_err"));
        return;
    }
    QStringList names;
    for (const QString& path : saved_paths) {
        names << QFileInfo(path).fileName();
    }
    // The aligned count tells the user whether the stack is sharp or just an average of
    // frames that nothing could register.
    const AlignmentCounts counts = stacking_worker->alignment_counts();
    status_bar->showMessage(QStringLiteral("\u2714 %1 %2 \u2014 %3 %4/%5")
                                .arg(text_of("status_done"), names.join(QStringLiteral(", ")),
                                     text_of("status_aligned"), QString::number(counts.aligned()),
                                     QString::number(counts.later_frames())));
    for (const QString& path : saved_paths) {
        const QString lower = path.toLower();
        if (lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".tiff")) ||
            lower.endsWith(QLatin1String(".tif"))) {
            const cv::Mat image = cv::imread(QFile::encodeName(path).toStdString());
            if (!image.empty()) {
                _update_preview(image, true);
            }
            break;
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _save_config();
    if (stacking_worker != nullptr && stacking_worker->isRunning()) {
        if (!stacking_worker->wait(3000)) {
            // Its frames are about to go with the capture thread: end it between two frames.
            stacking_worker->requestInterruption();
            stacking_worker->wait();
        }
    }
    if (stacking_worker != nullptr) {
        // The window is going; a finished signal still queued has nothing left to update.
        disconnect(stacking_worker, nullptr, this, nullptr);
        if (_job_active) {
            _job_active = false;
            _remove_job_folder();
        }
    }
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
    QString error;
    if (!save_window_settings(CONFIG_FILE, settings, &error)) {
        console_line(QStringLiteral("Hiba a konfiguráció mentésekor: %1").arg(error));
    }
}

namespace {

// An integer member: a JSON number without a fraction that fits an int.
std::optional<int> whole_number(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double d = value.toDouble();
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(d);
}

QString json_text(const QJsonValue& value) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

}  // namespace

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
    // A member of the wrong kind is reported and skipped; the members after it still apply.
    const auto reject = [](const char* key, const QJsonValue& value, const char* why) {
        console_line(
            QStringLiteral("Hiba a konfiguráció betöltésekor: %1 = %2: %3")
                .arg(QString::fromLatin1(key), json_text(value), QString::fromLatin1(why)));
    };
    const auto folder = [&](const char* key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        if (!value.isString()) {
            reject(key, value, "not a text");
            return std::nullopt;
        }
        const QString path = value.toString();
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            return std::nullopt;
        }
        return path;
    };

    if (const auto path = folder("output_dir")) {
        output_dir = *path;
        dir_label->setText(*path);
    }
    if (const auto path = folder("custom_temp_dir")) {
        custom_temp_dir = *path;
        temp_dir_label->setText(*path);
    }
    if (const QJsonValue v = object.value(QLatin1String("az_alt_correct")); !v.isUndefined()) {
        if (v.isBool()) {
            az_alt_cb->setChecked(v.toBool());
        } else {
            reject("az_alt_correct", v, "not true or false");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("az_target_type")); !v.isUndefined()) {
        if (v.isString()) {
            (v.toString() == QLatin1String("Hold") ? radio_moon : radio_star)->setChecked(true);
        } else {
            reject("az_target_type", v, "not a text");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("resolution_index")); !v.isUndefined()) {
        const std::optional<int> index = whole_number(v);
        if (index && *index >= 0 && *index < res_combo->count()) {
            res_combo->setCurrentIndex(*index);
        } else {
            reject("resolution_index", v, "not an index of the resolution list");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("hemisphere_index")); !v.isUndefined()) {
        if (const std::optional<int> index = whole_number(v)) {
            // An index outside the list leaves it without a current entry, read as northern.
            hemi_combo->setCurrentIndex(*index >= 0 && *index < hemi_combo->count() ? *index : -1);
        } else {
            reject("hemisphere_index", v, "not a whole number");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("align_mode")); !v.isUndefined()) {
        AlignMode mode = AlignMode::Automatic;
        if (v.isString() && align_mode_from_name(v.toString().toLatin1().constData(), &mode)) {
            align_combo->setCurrentIndex(static_cast<int>(mode));
        } else {
            reject("align_mode", v, "not auto, features, planet or surface");
        }
    }
}

}  // namespace nightcomb
