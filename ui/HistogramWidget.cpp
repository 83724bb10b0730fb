#include "ui/HistogramWidget.h"

#include <QImage>
#include <QPixmap>
#include <QResizeEvent>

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

void HistogramWidget::_set(const cv::Mat& img) {
    const QImage view(img.data, img.cols, img.rows, img.cols * 3, QImage::Format_RGB888);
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
