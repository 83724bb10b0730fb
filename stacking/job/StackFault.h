#pragma once
// Why a finished stack is no result, judged on the job's thread before anything is written: not
// one frame after the reference could be registered on it, or the stack holds no light at all
// (every frame black) or nothing but light (every frame saturated), as a misread file gives.

#include "stacking/job/AlignmentCounts.h"

#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

enum class StackFault { None, NoneAligned, AllBlack, AllSaturated };

// counts: what the stack did with the frames after the reference; reference: the reference
// frame as stacked (BGR, 8 or 16 bits); result: the result as _result_of makes it (8-bit, or
// float with `white` as its white). A reference of one grey level everywhere has nothing to
// align on and every alignment would be the identity: frames stacked unaligned on it are no
// fault (a flat field, a bias frame).
StackFault stack_fault(const AlignmentCounts& counts, const cv::Mat& reference,
                       const cv::Mat& result, double white);

// The console line's text for a fault other than None.
std::string stack_fault_text(StackFault fault, const AlignmentCounts& counts);

}  // namespace nightcomb
