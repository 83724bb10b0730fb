#include "stacking/registration/FrameWarp.h"

#include <algorithm>

#include <exception>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

cv::Mat fit_to_size(const cv::Mat& frame, cv::Size size) {
    if (frame.size() == size) {
        return frame;
    }
    cv::Mat out;
    cv::resize(frame, out, size);
    return out;
}

cv::Mat shrink_within(const cv::Mat& image, cv::Size bounds) {
    if (image.empty() || bounds.width <= 0 || bounds.height <= 0) {
        return image;
    }
    const double scale = std::min(static_cast<double>(bounds.width) / image.cols,
                                  static_cast<double>(bounds.height) / image.rows);
    if (scale >= 1.0) {
        return image;
    }
    cv::Mat small;
    cv::resize(image, small,
               cv::Size(std::max(1, cvRound(image.cols * scale)),
                        std::max(1, cvRound(image.rows * scale))),
               0, 0, cv::INTER_AREA);
    return small;
}

cv::Mat pre_rotate(const cv::Mat& frame, double angle_deg, cv::Size size) {
    const cv::Point2f centre(static_cast<float>(size.width / 2),
                             static_cast<float>(size.height / 2));
    const cv::Mat r = cv::getRotationMatrix2D(centre, angle_deg, 1.0);
    cv::Mat out;
    cv::warpAffine(frame, out, r, size);
    return out;
}

bool warp_or_keep(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out) {
    try {
        cv::Mat warped;
        if (m.rows == 3) {
            cv::warpPerspective(frame, warped, m, size);
        } else {
            cv::warpAffine(frame, warped, m, size);
        }
        *out = warped;
        return true;
    } catch (const std::exception&) {
        *out = frame;
        return false;
    }
}

}  // namespace nightcomb
