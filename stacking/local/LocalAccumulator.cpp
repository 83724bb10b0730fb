#include "stacking/local/LocalAccumulator.h"

#include <algorithm>

namespace nightcomb {

LocalAccumulator::LocalAccumulator(cv::Size size)
    : _sum(cv::Mat::zeros(size, CV_64FC3)), _weight(cv::Mat::zeros(size, CV_64F)) {}

namespace {

// Plain loops in a fixed order: the sum is the same bit for bit however the frames were warped,
// as long as they arrive in list order.
template <typename T>
void add_weighted(const LocalPatch& patch, const cv::Rect& roi, cv::Mat& sum_image,
                  cv::Mat& weight_image) {
    const int dx = roi.x - patch.roi.x;
    const int dy = roi.y - patch.roi.y;
    for (int y = 0; y < roi.height; ++y) {
        const cv::Vec<T, 3>* img = patch.image.ptr<cv::Vec<T, 3>>(y + dy) + dx;
        const float* w = patch.weight.ptr<float>(y + dy) + dx;
        cv::Vec3d* sum = sum_image.ptr<cv::Vec3d>(roi.y + y) + roi.x;
        double* ws = weight_image.ptr<double>(roi.y + y) + roi.x;
        for (int x = 0; x < roi.width; ++x) {
            const double wx = w[x];
            if (wx == 0.0) {
                continue;
            }
            sum[x][0] += wx * img[x][0];
            sum[x][1] += wx * img[x][1];
            sum[x][2] += wx * img[x][2];
            ws[x] += wx;
        }
    }
}

}  // namespace

void LocalAccumulator::add(const LocalPatch& patch) {
    add_rows(patch, 0, _sum.rows);
}

void LocalAccumulator::add_rows(const LocalPatch& patch, int first, int end) {
    const cv::Rect roi = patch.roi & cv::Rect(cv::Point(), _sum.size()) &
                         cv::Rect(0, first, _sum.cols, std::max(0, end - first));
    const int type = patch.image.type();
    if (roi.empty() || (type != CV_8UC3 && type != CV_16UC3) || patch.weight.type() != CV_32F ||
        patch.image.size() != patch.roi.size() || patch.weight.size() != patch.roi.size()) {
        return;
    }
    if (type == CV_8UC3) {
        add_weighted<uchar>(patch, roi, _sum, _weight);
    } else {
        add_weighted<ushort>(patch, roi, _sum, _weight);
    }
}

cv::Mat LocalAccumulator::finish(const cv::Mat& global, const cv::Mat& coverage) const {
    CV_Assert(global.type() == CV_64FC3 && global.size() == _sum.size());
    const bool covered = !coverage.empty();
    CV_Assert(!covered || (coverage.type() == CV_32F && coverage.size() == _sum.size()));
    cv::Mat out(_sum.size(), CV_64FC3);
    for (int y = 0; y < out.rows; ++y) {
        const cv::Vec3d* sum = _sum.ptr<cv::Vec3d>(y);
        const double* ws = _weight.ptr<double>(y);
        const cv::Vec3d* g = global.ptr<cv::Vec3d>(y);
        const float* c = covered ? coverage.ptr<float>(y) : nullptr;
        cv::Vec3d* o = out.ptr<cv::Vec3d>(y);
        for (int x = 0; x < out.cols; ++x) {
            if (!(ws[x] > 0.0)) {
                o[x] = g[x];
                continue;
            }
            // The points' own stack fades into the whole-frame one by the points' tents, so the
            // edge of the covered region is as smooth as the tents themselves.
            const double k =
                covered ? std::min(1.0, std::max(0.0, static_cast<double>(c[x]))) : 1.0;
            o[x] = k * (sum[x] / ws[x]) + (1.0 - k) * g[x];
        }
    }
    return out;
}

}  // namespace nightcomb
