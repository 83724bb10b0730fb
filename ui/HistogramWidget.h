#pragma once
// The strip under the live picture that shows the colour histogram of the drawn frame. Lives on
// the GUI thread; the window hands it each drawn frame.

#include "ui/HistogramImage.h"

#include <QImage>
#include <QLabel>
#include <opencv2/core.hpp>

namespace nightcomb {

class HistogramWidget : public QLabel {
    Q_OBJECT
  public:
    explicit HistogramWidget(QWidget* parent = nullptr);

    // Draws the histogram of a blue-green-red frame; an empty frame is ignored.
    void update_frame(const cv::Mat& cv_img, HistogramScale scale = HistogramScale::Linear);
    // Drawn red on black (the night view), the picture on screen at once.
    void set_night(bool night);

  protected:
    // The picture is stretched again to the new size at once, not at the next frame.
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _blank();
    // Shows a histogram picture (red-green-blue) stretched over the whole widget.
    void _set(const cv::Mat& img);
    void _show_stretched();

    QImage _picture;  // the last histogram picture at its own size (256 x 50), as drawn
    cv::Mat _bars;    // the same in its own colours (red-green-blue), for a change of night view
    bool _night = false;
};

}  // namespace nightcomb
