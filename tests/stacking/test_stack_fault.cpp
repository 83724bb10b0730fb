// Why a finished stack is no usable stack: frames that no alignment reached, and stacks without
// light or of nothing but light, at either depth; smooth references and real stacks pass.

#include "stacking/job/StackFault.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace nightcomb {
namespace {

AlignmentCounts counts_of(int features, int unaligned, int skipped) {
    AlignmentCounts counts;
    counts.by[static_cast<std::size_t>(AlignedBy::Features)] = features;
    counts.by[static_cast<std::size_t>(AlignedBy::None)] = unaligned;
    counts.skipped = skipped;
    return counts;
}

// Pins stacks that were written although nothing aligned or nothing showed ("aligned 0/29",
// exit status 0): each case's fault, or none.
TEST(StackFault, Table) {
    // Keypoints on the reference: a star field's hundreds, a smooth frame's none or a few.
    const std::size_t detail = 250;
    const std::size_t detail16 = 250;
    const std::size_t flat = KEYPOINTS_TO_ALIGN_ON - 1;
    const cv::Mat grey8(24, 32, CV_8UC3, cv::Scalar::all(100));
    const cv::Mat black8(24, 32, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat white8(24, 32, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat grey_float(24, 32, CV_32FC3, cv::Scalar::all(3000.0));
    // Below half an 8-bit step of 65535 everywhere: black to the eye and to the registration.
    const cv::Mat black_float(24, 32, CV_32FC3, cv::Scalar::all(100.0));
    const cv::Mat white_float(24, 32, CV_32FC3, cv::Scalar::all(65500.0));
    const struct {
        const char* name;
        AlignmentCounts counts;
        std::size_t reference;
        cv::Mat result;
        double white;
        StackFault fault;
    } cases[] = {
        {"aligned frames", counts_of(28, 1, 0), detail, grey8, 255, StackFault::None},
        {"one frame aligned", counts_of(1, 28, 0), detail, grey8, 255, StackFault::None},
        {"none of 29 aligned", counts_of(0, 29, 0), detail, grey8, 255, StackFault::NoneAligned},
        {"none aligned at 16 bits", counts_of(0, 3, 2), detail16, grey_float, 65535,
         StackFault::NoneAligned},
        {"a smooth reference has nothing to align on", counts_of(0, 5, 0), flat, grey8, 255,
         StackFault::None},
        {"just enough to align on", counts_of(0, 5, 0), KEYPOINTS_TO_ALIGN_ON, grey8, 255,
         StackFault::NoneAligned},
        {"the reference alone", counts_of(0, 0, 0), detail, grey8, 255, StackFault::None},
        {"the others all unreadable", counts_of(0, 0, 4), detail, grey8, 255, StackFault::None},
        {"all black", counts_of(5, 0, 0), detail, black8, 255, StackFault::AllBlack},
        {"all black, nothing aligned", counts_of(0, 5, 0), 0, black8, 255, StackFault::AllBlack},
        {"all saturated", counts_of(5, 0, 0), detail, white8, 255, StackFault::AllSaturated},
        {"16 bits, all black", counts_of(5, 0, 0), detail16, black_float, 65535,
         StackFault::AllBlack},
        {"16 bits, all saturated", counts_of(5, 0, 0), detail16, white_float, 65535,
         StackFault::AllSaturated},
        {"16 bits of 8-bit data, a dim grey", counts_of(5, 0, 0), detail16,
         cv::Mat(24, 32, CV_32FC3, cv::Scalar::all(1.0)), 255, StackFault::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stack_fault(c.counts, c.reference, c.result, c.white), c.fault);
    }
    // The console line says how many frames were tried and how they fared.
    EXPECT_EQ(stack_fault_text(StackFault::NoneAligned, counts_of(0, 29, 1)),
              "not one of the 29 frames after the reference could be aligned to it (aligned 0 of "
              "30 after the reference (features 0), unaligned 29, skipped 1): the result is an "
              "unaligned stack");
}

}  // namespace
}  // namespace nightcomb
