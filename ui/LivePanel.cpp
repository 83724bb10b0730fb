/*
 * Builds the live column and draws every picture shown in it. All drawing goes through show_frame:
 * it keeps the picture as handed in, cuts out the zoomed part, stretches it, fits it to the
 * preview, and feeds the histogram. A changed control or a resized preview calls _redraw, which
 * sends the kept picture down the same path again, so stretches never pile up. The controls
 * themselves hold the choices; settings reads them afresh for each drawing and apply writes them
 * back. Saving and going back to live view are only passed on as signals.
 */
#include "ui/LivePanel.h"

#include "stacking/registration/FrameWarp.h"
#include "ui/DisplayStretch.h"
#include "ui/FocusRow.h"
#include "ui/HistogramNumbers.h"
#include "ui/HistogramWidget.h"
#include "ui/NightView.h"
#include "ui/PageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// The frame at no more than twice the size it is drawn at, so the smooth scaling that follows
// works on a small picture.
cv::Mat shrink_to_fit(const cv::Mat& frame, int width, int height) {
    // For a preview of 400x300 the bound is 800x600, which still leaves the final smooth scaling
    // spare pixels to average.
    return shrink_within(frame, cv::Size(2 * width, 2 * height));
}

// Returns the label it was given, so that the call can be nested inside named where the label is
// created.
QLabel* small_label(QLabel* label, const char* style, Qt::Alignment alignment) {
    label->setStyleSheet(QString::fromLatin1(style));
    label->setAlignment(alignment);
    return label;
}

}  // namespace

LivePanel::LivePanel(const QStringList& camera_names, QWidget* parent) : QWidget(parent) {
    auto* left = new QVBoxLayout(this);
    // The window's own margins frame the column; the panel adds none.
    left->setContentsMargins(0, 0, 0, 0);

    // The order here is the order on screen. Signals and resizes that arrive while the column is
    // half built do no harm: _redraw does nothing until a picture has been shown, so settings is
    // not asked for controls that do not exist yet.
    _add_camera_row(left, camera_names);
    _add_preview(left);
    _add_view_row(left);
    _add_focus_rows(left);
    _add_display_row(left);
    _add_histogram(left);
    _add_histogram_numbers(left);
    _add_counters(left);
    _add_buttons(left);
}

// The camera list above the picture.
void LivePanel::_add_camera_row(QVBoxLayout* left, const QStringList& camera_names) {
    auto* camera_row = new QHBoxLayout;
    camera_row->addWidget(new QLabel(text_of("camera") + QLatin1Char(':')));
    camera_selector = named(new QComboBox, "camera_selector");
    camera_selector->addItems(camera_names);
    camera_row->addWidget(camera_selector, 1);
    left->addLayout(camera_row);
}

// The picture, taking the room the column has.
void LivePanel::_add_preview(QVBoxLayout* left) {
    preview = named(new QLabel(text_of("init_camera")), "preview");
    preview->setStyleSheet(QStringLiteral("background:#000; color:#555;"));
    preview->setAlignment(Qt::AlignCenter);
    // With the size policy ignored the label has no say of its own in the layout, so this is what
    // keeps the preview from shrinking to nothing. If the pixmap's size counted, each redraw could
    // push the column wider.
    preview->setMinimumSize(160, 120);
    // The picture drawn into it follows its size, never sets it.
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    preview->installEventFilter(this);
    left->addWidget(preview, 1);
}

// Under the picture: what it is (the live stack's line, Back to live view) and how it is drawn.
void LivePanel::_add_view_row(QVBoxLayout* left) {
    auto* view_row = new QHBoxLayout;
    live_stack_label =
        named(small_label(new QLabel, "font-size:11px; color:#7788cc;", Qt::AlignLeft),
              "live_stack_label");
    // The line and its save button stay hidden until show_live_stack turns both on.
    live_stack_label->setVisible(false);
    view_row->addWidget(live_stack_label, 1);
    save_live_btn = named(new QPushButton(text_of("save_live")), "save_live_btn");
    save_live_btn->setVisible(false);
    connect(save_live_btn, &QPushButton::clicked, this, &LivePanel::save_live_requested);
    view_row->addWidget(save_live_btn);
    back_to_live_btn = named(new QPushButton(text_of("back_to_live")), "back_to_live_btn");
    back_to_live_btn->setVisible(false);
    connect(back_to_live_btn, &QPushButton::clicked, this, &LivePanel::back_to_live_requested);
    view_row->addWidget(back_to_live_btn);
    view_row->addStretch();
    stretch_combo = named(new QComboBox, "stretch_combo");
    // The enum value travels as the entry's data; settings and apply go by that data and not by
    // the entry's position or its translated text.
    stretch_combo->addItem(text_of("stretch_linear"),
                           QVariant::fromValue(static_cast<int>(DisplayStretch::Linear)));
    stretch_combo->addItem(text_of("stretch_auto"),
                           QVariant::fromValue(static_cast<int>(DisplayStretch::Auto)));
    stretch_combo->setToolTip(text_of("stretch_tip"));
    // Connected after the entries are added, because adding the first one already changes the
    // current index and would fire the signal.
    connect(stretch_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &LivePanel::_redraw);
    view_row->addWidget(stretch_combo);
    left->addLayout(view_row);
}

// The histogram with its title and scale.
void LivePanel::_add_histogram(QVBoxLayout* left) {
    auto* histogram_row = new QHBoxLayout;
    auto* histogram_title = new QLabel(text_of("histogram"));
    histogram_title->setStyleSheet(QStringLiteral("font-size:11px; color:#777;"));
    histogram_row->addWidget(histogram_title, 1);
    histogram_log_cb = named(new QCheckBox(text_of("histogram_log")), "histogram_log_cb");
    histogram_log_cb->setStyleSheet(QStringLiteral("font-size:11px; color:#777;"));
    connect(histogram_log_cb, &QCheckBox::toggled, this, &LivePanel::_redraw);
    histogram_row->addWidget(histogram_log_cb);
    left->addLayout(histogram_row);
    histogram = named(new HistogramWidget, "histogram");
    left->addWidget(histogram);
}

// Under the view row: the alignment points over a result with their line, and the night view.
void LivePanel::_add_display_row(QVBoxLayout* left) {
    auto* row = new QHBoxLayout;
    ap_overlay_cb = named(new QCheckBox(text_of("ap_overlay")), "ap_overlay_cb");
    ap_overlay_cb->setToolTip(text_of("ap_overlay_tip"));
    ap_overlay_cb->setEnabled(false);  // until a result with points is on screen
    row->addWidget(ap_overlay_cb);
    ap_overlay_label = named(small_label(new QLabel, "font-size:11px; color:#aaa;", Qt::AlignLeft),
                             "ap_overlay_label");
    ap_overlay_label->setVisible(false);
    row->addWidget(ap_overlay_label, 1);
    // The panel connects neither this box nor the overlay box; the night drawing changes only
    // through set_night_view.
    night_view_cb = named(new QCheckBox(text_of("night_view")), "night_view_cb");
    night_view_cb->setToolTip(text_of("night_view_tip"));
    row->addWidget(night_view_cb);
    left->addLayout(row);
}

// Under the histogram: how far the camera's own data reaches, per channel.
void LivePanel::_add_histogram_numbers(QVBoxLayout* left) {
    histogram_numbers_label =
        named(small_label(new QLabel, "font-size:11px; color:#999;", Qt::AlignLeft),
              "histogram_numbers_label");
    histogram_numbers_label->setToolTip(text_of("histogram_numbers_tip"));
    left->addWidget(histogram_numbers_label);
}

// These numbers are set apart from show_frame, since they describe the camera's data and not the
// stretched picture that the histogram is drawn from.
void LivePanel::show_levels(const FrameLevels& levels) {
    histogram_numbers_label->setText(histogram_numbers_text(levels));
}

void LivePanel::set_night_view(bool night) {
    _night = night;
    // The histogram learns the mode before the redraw, so picture and histogram change together.
    // With no picture yet, the mode is kept for the first one.
    histogram->set_night(night);
    _redraw();
}

// Frames, frame rate and free space, the recording's time and the stack's progress.
void LivePanel::_add_counters(QVBoxLayout* left) {
    auto* info_row = new QHBoxLayout;
    frame_count_label =
        named(new QLabel(text_of("frames") + QStringLiteral(": 0")), "frame_count_label");
    frame_count_label->setStyleSheet(QStringLiteral("font-size:11px;"));
    fps_label = named(small_label(new QLabel(QStringLiteral("FPS: --")),
                                  "font-size:11px; color:#aaa;", Qt::AlignCenter),
                      "fps_label");
    disk_space_label =
        named(small_label(new QLabel(text_of("free_space") + QStringLiteral(": -- GB")),
                          "font-size:11px; color: #aaa;", Qt::AlignRight),
              "disk_space_label");
    info_row->addWidget(frame_count_label);
    info_row->addWidget(fps_label);
    info_row->addWidget(disk_space_label);
    left->addLayout(info_row);

    elapsed_label =
        named(small_label(new QLabel, "font-size:11px; color:#7788cc;", Qt::AlignCenter),
              "elapsed_label");
    left->addWidget(elapsed_label);
    // The camera's rate, the writer's and the frames dropped, from the camera control.
    rates_label = named(small_label(new QLabel, "font-size:11px; color:#aaa;", Qt::AlignCenter),
                        "rates_label");
    left->addWidget(rates_label);

    progress_bar = named(new QProgressBar, "progress_bar");
    // Hidden until code outside the panel shows it through the public pointer; the panel does not
    // touch the bar again.
    progress_bar->setVisible(false);
    left->addWidget(progress_bar);
}

// Start and Stop, styled by their object names (green_btn, red_btn).
void LivePanel::_add_buttons(QVBoxLayout* left) {
    auto* button_row = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("\u25B6  ") + text_of("start_recording"));
    // The style sheet needs the object name for the colour, so the member's own name goes into the
    // "field" property instead.
    start_btn->setObjectName(QStringLiteral("green_btn"));
    start_btn->setProperty("field", QStringLiteral("start_btn"));
    stop_btn = new QPushButton(QStringLiteral("\u23F9  ") + text_of("stop_and_stack"));
    stop_btn->setObjectName(QStringLiteral("red_btn"));
    stop_btn->setProperty("field", QStringLiteral("stop_btn"));
    // The same state that show_recording(false) sets: Start on, Stop off.
    stop_btn->setEnabled(false);
    button_row->addWidget(start_btn);
    button_row->addWidget(stop_btn);
    left->addLayout(button_row);
}

// An empty frame leaves the last picture on screen.
void LivePanel::show_frame(const cv::Mat& frame) {
    if (frame.empty()) {
        return;
    }
    // Assigning a cv::Mat shares the pixels and copies none, so the caller must not write into
    // this buffer afterwards: the next redraw would show the change. When _redraw passes _drawn
    // itself, the assignment does nothing.
    _drawn = frame;
    const LiveChoices choices = settings();
    const bool drawable = preview->width() > 10 && preview->height() > 10;
    // The factor is 0, meaning the whole frame fitted, in three cases: the preview is too small to
    // draw in, the picture may not be zoomed, or the zoom is at Fit. A _zoomable that was never
    // set counts as yes.
    const int factor = drawable && (!_zoomable || _zoomable()) ? zoom_factor(choices.zoom) : 0;
    // Kept together with _picture_size, because picture_point_at needs both to turn a screen point
    // back into a frame pixel.
    _shown_part = _zoomed_part(frame, factor);
    // A view into the frame's own pixels, not a copy. Zoomed in, the stretch and the histogram
    // therefore see only the part on screen.
    const cv::Mat part = factor > 0 ? frame(_shown_part) : frame;
    // Shrunk by OpenCV first: converting and smoothing an 8-megapixel frame in QImage held the
    // GUI thread for a good part of a second. A stretch works on the shrunk picture too (it is
    // what is drawn, and its histogram is the one shown); as it is, a linear one costs nothing.
    const bool shrink_first = factor == 0 && drawable && choices.stretch != DisplayStretch::Linear;
    const cv::Mat stretched = stretch_for_display(
        shrink_first ? shrink_to_fit(part, preview->width(), preview->height()) : part,
        choices.stretch);
    if (drawable) {
        const cv::Mat fitted =
            factor > 0 ? stretched : shrink_to_fit(stretched, preview->width(), preview->height());
        const cv::Mat shown = _night ? night_picture(fitted) : fitted;
        cv::Mat rgb;
        cv::cvtColor(shown, rgb, cv::COLOR_BGR2RGB);
        // QImage uses rgb's memory without copying it, so rgb must live until the pixmap is made.
        // The row length is passed because QImage otherwise expects rows padded to 4 bytes: 101
        // pixels take 303 bytes here, not 304, and the picture would come out slanted.
        const QImage view(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                          QImage::Format_RGB888);
        // Zoomed, every frame pixel is a whole block of screen pixels, unsmoothed.
        QPixmap pixmap = QPixmap::fromImage(
            factor > 0 ? view.scaled(view.width() * factor, view.height() * factor,
                                     Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       : view.scaled(preview->width(), preview->height(), Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation));
        // Drawn on the pixmap alone, so the reticle reaches neither the kept picture nor the
        // histogram.
        if (choices.reticle) {
            draw_reticle(&pixmap);
        }
        _picture_size = pixmap.size();
        preview->setPixmap(pixmap);
    }
    // Runs even when the preview is too small to draw in, and takes the picture before the night
    // colours, which would otherwise empty two of its channels.
    histogram->update_frame(
        stretched, choices.histogram_log ? HistogramScale::Logarithmic : HistogramScale::Linear);
}

bool LivePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == preview && event->type() == QEvent::Resize) {
        // The label already has its new size when this event arrives. The event is then passed on,
        // so the label still handles it itself.
        _redraw();
    }
    return QWidget::eventFilter(watched, event);
}

void LivePanel::_redraw() {
    if (!_drawn.empty()) {
        show_frame(_drawn);
    }
}

// Under the view row: focusing, zoom and reticle, and the focus line.
void LivePanel::_add_focus_rows(QVBoxLayout* left) {
    focus_row = named(new FocusRow, "focus_row");
    // Zoom and reticle change the drawing and so redraw at once; the focus box is only read in
    // settings.
    connect(focus_row->zoom_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &LivePanel::_redraw);
    connect(focus_row->reticle_cb, &QCheckBox::toggled, this, &LivePanel::_redraw);
    left->addWidget(focus_row);
}

cv::Rect LivePanel::_zoomed_part(const cv::Mat& frame, int factor) const {
    const cv::Size size = frame.size();
    if (factor == 0) {
        return {0, 0, size.width, size.height};
    }
    // Pixel centres lie on whole numbers, so a 1920 wide frame has its middle at 959.5, between
    // pixels 959 and 960.
    const cv::Point2d middle(size.width / 2.0 - 0.5, size.height / 2.0 - 0.5);
    return zoom_window(size, {preview->width(), preview->height()}, focus_row->zoom(),
                       _has_centre ? _centre : middle);
}

QPointF LivePanel::picture_point_at(const QPoint& at) const {
    // Uses the sizes of the last drawing, so the answer fits what is on screen. Before the first
    // picture both are empty and the result is (0, 0).
    const cv::Point2d p =
        frame_point_of({double(at.x()), double(at.y())}, {preview->width(), preview->height()},
                       {_picture_size.width(), _picture_size.height()}, _shown_part);
    return {p.x, p.y};
}

void LivePanel::set_view_centre(const QPointF& centre) {
    // The first centre always counts as a move. After that a shift below one pixel on both axes,
    // such as from (100, 100) to (100.6, 100.9), is stored but not redrawn; the next frame drawn
    // picks it up.
    const bool moved = !_has_centre || std::abs(centre.x() - _centre.x) >= 1.0 ||
                       std::abs(centre.y() - _centre.y) >= 1.0;
    _has_centre = true;
    _centre = {centre.x(), centre.y()};
    if (moved && zoom_factor(focus_row->zoom()) > 0) {
        _redraw();
    }
}

void LivePanel::show_result_controls(bool shown) {
    back_to_live_btn->setVisible(shown);
}

void LivePanel::show_live_stack(bool running) {
    // Only visibility is set here; whether the save button can be pressed is up to
    // show_live_stack_line.
    live_stack_label->setVisible(running);
    save_live_btn->setVisible(running);
}

void LivePanel::show_live_stack_line(const QString& text, bool saveable) {
    // Nothing to save until there is a stack.
    save_live_btn->setEnabled(saveable);
    live_stack_label->setText(text);
}

LiveChoices LivePanel::settings() const {
    LiveChoices c;
    const QVariant data = stretch_combo->currentData();
    // With no entry selected the data is invalid and the stretch falls back to Linear.
    c.stretch = data.isValid() ? static_cast<DisplayStretch>(data.toInt()) : DisplayStretch::Linear;
    c.histogram_log = histogram_log_cb->isChecked();
    c.focus_aid = focus_row->focus_cb->isChecked();
    c.zoom = focus_row->zoom();
    c.reticle = focus_row->reticle_cb->isChecked();
    return c;
}

void LivePanel::apply(const LiveChoices& c) {
    // No redraw is called here: a control that really changes fires its own signal. A value
    // missing from the list gives index -1, which settings then reads as Linear.
    stretch_combo->setCurrentIndex(stretch_combo->findData(static_cast<int>(c.stretch)));
    histogram_log_cb->setChecked(c.histogram_log);
    focus_row->focus_cb->setChecked(c.focus_aid);
    focus_row->set_zoom(c.zoom);
    focus_row->reticle_cb->setChecked(c.reticle);
}

void LivePanel::show_rates(const QString& text) {
    rates_label->setText(text);
}

void LivePanel::show_fps(double fps) {
    fps_label->setText(QStringLiteral("FPS: ") + QString::number(fps, 'f', 1));
}

void LivePanel::show_counters(int frames, qint64 elapsed_seconds) {
    frame_count_label->setText(
        QStringLiteral("%1: %2").arg(text_of("frames"), QString::number(frames)));
    const auto two_digits = [](qint64 v) {
        return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    };
    // Minutes are not carried into hours: 3725 seconds show as 62:05. Padding only fills up to two
    // digits, so 125 minutes stay 125.
    elapsed_label->setText(QStringLiteral("\u23F1 %1: %2:%3")
                               .arg(text_of("rec_time"), two_digits(elapsed_seconds / 60),
                                    two_digits(elapsed_seconds % 60)));
}

void LivePanel::show_free_space(double gb, bool low) {
    disk_space_label->setText(
        QStringLiteral("%1: %2 GB").arg(text_of("free_space"), QString::number(gb, 'f', 2)));
    // The style is set on every call, so the warning red goes away again once low is false.
    disk_space_label->setStyleSheet(
        low ? QStringLiteral("font-size:11px; color: #ff5555; font-weight: bold;")
            : QStringLiteral("font-size:11px; color: #aaa;"));
}

void LivePanel::show_recording(bool recording) {
    start_btn->setEnabled(!recording);
    stop_btn->setEnabled(recording);
    camera_selector->setEnabled(!recording);
    if (!recording) {
        elapsed_label->clear();
    }
}

}  // namespace nightcomb
