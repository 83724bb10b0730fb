#include "ui/HistogramWidget.h"

#include "ui/NightView.h"

#include <QImage>
#include <QPixmap>
#include <QResizeEvent>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

HistogramWidget::HistogramWidget(QWidget* parent) : QLabel(parent) {
    setFixedHeight(HISTOGRAM_ROWS);
    // Its width is the column's: the picture stretched into it must not hold the window wide.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("background: #0a0a0a; border: 1px solid #333;"));
    _blank();
}

void HistogramWidget::update_frame(const cv::Mat& cv_img, HistogramScale scale) {
    if (cv_img.empty()) {
        return;
    }
    _set(histogram_image(cv_img, scale));
}

void HistogramWidget::_blank() {
    _set(blank_histogram_image());
}

void HistogramWidget::set_night(bool night) {
    _night = night;
    if (!_bars.empty()) {
        _set(_bars);
    }
}

void HistogramWidget::_set(const cv::Mat& bars) {
    _bars = bars;
    cv::Mat img = bars;
    if (_night) {
        // The picture is red-green-blue: its red is the last channel of a BGR picture.
        cv::Mat bgr;
        cv::cvtColor(bars, bgr, cv::COLOR_RGB2BGR);
        cv::cvtColor(night_picture(bgr), img, cv::COLOR_BGR2RGB);
    }
    const QImage view(img.data, img.cols, img.rows, static_cast<int>(img.step),
                      QImage::Format_RGB888);
    // copy(): the matrix goes away when we return, the picture must own its pixels.
    _picture = view.copy();
    _show_stretched();
}

void HistogramWidget::_show_stretched() {
    setPixmap(QPixmap::fromImage(_picture.scaled(width(), height(), Qt::IgnoreAspectRatio)));
}

void HistogramWidget::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (!_picture.isNull() && event->size() != event->oldSize()) {
        _show_stretched();
    }
}

}  // namespace nightcomb
