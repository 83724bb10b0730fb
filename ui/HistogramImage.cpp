#include "ui/HistogramImage.h"

#include <opencv2/imgproc.hpp>

namespace nightcomb {

cv::Mat blank_histogram_image() {
    return cv::Mat::zeros(HISTOGRAM_ROWS, HISTOGRAM_COLS, CV_8UC3);
}

cv::Mat histogram_image(const cv::Mat& bgr_frame, HistogramScale scale) {
    if (bgr_frame.empty()) {
        return {};
    }
    cv::Mat image = blank_histogram_image();
    // Bar colours in the picture's own channel order (red, green, blue), indexed by the frame's
    // channel (blue, green, red).
    const cv::Scalar colours[3] = {cv::Scalar(60, 60, 255), cv::Scalar(60, 255, 60),
                                   cv::Scalar(255, 60, 60)};
    const int hist_size = HISTOGRAM_COLS;
    const float range[] = {0.0F, 256.0F};
    const float* ranges[] = {range};
    const double pixels = static_cast<double>(bgr_frame.total());
    for (int channel = 0; channel < 3; ++channel) {
        cv::Mat hist;
        cv::calcHist(&bgr_frame, 1, &channel, cv::Mat(), hist, 1, &hist_size, ranges);
        const bool clipped = hist.at<float>(HISTOGRAM_COLS - 1) > HISTOGRAM_CLIPPED_SHARE * pixels;
        if (scale == HistogramScale::Logarithmic) {
            hist += 1.0;
            cv::log(hist, hist);
        }
        // With all counts equal, min-max scaling maps every bin to the lower bound, so a flat
        // histogram draws nothing rather than a full block.
        cv::normalize(hist, hist, 0, HISTOGRAM_MAX_BAR, cv::NORM_MINMAX);
        for (int x = 0; x < HISTOGRAM_COLS; ++x) {
            const int v = static_cast<int>(hist.at<float>(x));
            // Row 50 is just below the picture, so the clipped line covers exactly v rows.
            cv::line(image, cv::Point(x, HISTOGRAM_ROWS), cv::Point(x, HISTOGRAM_ROWS - v),
                     colours[channel], 1);
        }
        if (clipped) {
            const int left = HISTOGRAM_COLS - (3 - channel) * HISTOGRAM_MARK_COLS;
            image(cv::Rect(left, 0, HISTOGRAM_MARK_COLS, HISTOGRAM_MARK_ROWS))
                .setTo(colours[channel]);
        }
    }
    return image;
}

}  // namespace nightcomb
