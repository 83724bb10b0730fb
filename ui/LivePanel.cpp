#include "ui/LivePanel.h"

#include "ui/HistogramWidget.h"
#include "ui/PageParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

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

    auto* camera_row = new QHBoxLayout;
    camera_row->addWidget(new QLabel(text_of("camera") + QLatin1Char(':')));
    camera_selector = named(new QComboBox, "camera_selector");
    camera_selector->addItems(camera_names);
    camera_row->addWidget(camera_selector, 1);
    left->addLayout(camera_row);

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
    button_row->addWidget(start_btn);
    button_row->addWidget(stop_btn);
    left->addLayout(button_row);
}

void LivePanel::show_frame(const cv::Mat& frame) {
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

void LivePanel::show_fps(double fps) {
    fps_label->setText(QStringLiteral("FPS: ") + QString::number(fps, 'f', 1));
}

void LivePanel::show_counters(int frames, qint64 elapsed_seconds) {
    frame_count_label->setText(
        QStringLiteral("%1: %2").arg(text_of("frames"), QString::number(frames)));
    const auto two_digits = [](qint64 v) {
        return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    };
    elapsed_label->setText(QStringLiteral("\u23F1 %1: %2:%3")
                               .arg(text_of("rec_time"), two_digits(elapsed_seconds / 60),
                                    two_digits(elapsed_seconds % 60)));
}

void LivePanel::show_free_space(double gb, bool low) {
    disk_space_label->setText(
        QStringLiteral("%1: %2 GB").arg(text_of("free_space"), QString::number(gb, 'f', 2)));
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
