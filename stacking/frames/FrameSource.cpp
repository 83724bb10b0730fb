#include "stacking/frames/FrameSource.h"

#include <opencv2/imgproc.hpp>

namespace nightcomb {

FrameRead FrameSource::read_grey(int i, std::int64_t max_pixels) const {
    FrameRead out = read(i, max_pixels);
    if (out.status == FrameStatus::Ok) {
        cv::cvtColor(out.frame, out.frame, cv::COLOR_BGR2GRAY);
    }
    return out;
}

}  // namespace nightcomb
