#pragma once
// The strip under the live picture that shows the colour histogram of the drawn frame. Lives on
// the GUI thread; the window hands it each drawn frame.

#include "ui/HistogramImage.h"

#include <QLabel>
#include <opencv2/core.hpp>

namespace nightcomb {

class HistogramWidget : public QLabel {
    Q_OBJECT
  public:
    explicit HistogramWidget(QWidget* parent = nullptr);

    // Draws the histogram of a blue-green-red frame; an empty frame is ignored.
    void update_frame(const cv::Mat& cv_img, HistogramScale scale = HistogramScale::Linear);

  private:
    void _blank();
    // Shows a histogram picture (red-green-blue) stretched over the whole widget.
    void _set(const cv::Mat& img);
};

}  // namespace nightcomb
