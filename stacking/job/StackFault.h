#pragma once
// Why a finished stack is no result, judged on the job's thread before anything is written: not
// one frame after the reference could be registered on it, or the stack holds no light at all
// (every frame black) or nothing but light (every frame saturated), as a misread file gives.

#include "stacking/job/AlignmentCounts.h"

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

enum class StackFault { None, NoneAligned, AllBlack, AllSaturated };

// The fewest keypoints on the reference that give a frame something to be aligned by: the
// feature registration needs more than ten matches.
constexpr std::size_t KEYPOINTS_TO_ALIGN_ON = 11;

// counts: what the stack did with the frames after the reference; reference_keypoints: the ORB
// keypoints found on the reference; result: the result as _result_of makes it (8-bit, or float
// with `white` as its white). A reference with fewer than KEYPOINTS_TO_ALIGN_ON keypoints has
// nothing to align on (a flat field, a smooth frame after its flat): frames stacked unaligned
// on it are no fault.
StackFault stack_fault(const AlignmentCounts& counts, std::size_t reference_keypoints,
                       const cv::Mat& result, double white);

// The console line's text for a fault other than None.
std::string stack_fault_text(StackFault fault, const AlignmentCounts& counts);

}  // namespace nightcomb
