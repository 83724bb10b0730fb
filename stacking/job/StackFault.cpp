#include "stacking/job/StackFault.h"

namespace nightcomb {

namespace {

// Half a step of an 8-bit picture: a stack whose every value rounds to 0 (or to white) in the
// 8-bit view the registration sees is black (or saturated) whatever depth it is written at.
constexpr double HALF_STEP = 0.5 / 255.0;

}  // namespace

StackFault stack_fault(const AlignmentCounts& counts, std::size_t reference_keypoints,
                       const cv::Mat& result, double white) {
    if (!result.empty()) {
        double lo = 0.0;
        double hi = 0.0;
        cv::minMaxLoc(result.reshape(1), &lo, &hi);
        const double scale = result.depth() == CV_8U ? 255.0 : white;
        if (hi < HALF_STEP * scale) {
            return StackFault::AllBlack;
        }
        if (lo > (1.0 - HALF_STEP) * scale) {
            return StackFault::AllSaturated;
        }
    }
    const int stacked_after = counts.aligned() + counts.unaligned();
    if (stacked_after > 0 && counts.aligned() == 0 &&
        reference_keypoints >= KEYPOINTS_TO_ALIGN_ON) {
        return StackFault::NoneAligned;
    }
    return StackFault::None;
}

std::string stack_fault_text(StackFault fault, const AlignmentCounts& counts) {
    switch (fault) {
        case StackFault::NoneAligned:
            return "not one of the " + std::to_string(counts.aligned() + counts.unaligned()) +
                   " frames after the reference could be aligned to it (" +
                   alignment_summary(counts) + "): the result is an unaligned stack";
        case StackFault::AllBlack:
            return "the frames are all black as read (0 everywhere): the result shows nothing";
        case StackFault::AllSaturated:
            return "the frames are all saturated as read (white everywhere): the result shows "
                   "nothing";
        case StackFault::None:
            break;
    }
    return {};
}

}  // namespace nightcomb
