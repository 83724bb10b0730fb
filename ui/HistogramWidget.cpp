/*
 * Turns a frame, or the blank picture at construction, into a pixmap stretched over a strip of
 * fixed height; both go through _set.
 */
#include "ui/HistogramWidget.h"

#include <QImage>
#include <QPixmap>

namespace nightcomb {

HistogramWidget::HistogramWidget(QWidget* parent) : QLabel(parent) {
    setFixedHeight(HISTOGRAM_ROWS);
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
    // The row length of cols * 3 bytes holds only for a matrix without padding between its rows.
    const QImage view(img.data, img.cols, img.rows, img.cols * 3, QImage::Format_RGB888);
    // copy(): the matrix goes away when we return, the pixmap must own its pixels.
    const QImage owned = view.copy();
    setPixmap(QPixmap::fromImage(owned.scaled(width(), height(), Qt::IgnoreAspectRatio)));
}

}  // namespace nightcomb
