#pragma once
// The pixel side of reading a SER file, as plain functions: two-byte samples brought to the full
// 16-bit range, the byte order a frame's samples were written in, and a Bayer mosaic made BGR.
// No file access; SerReader calls them on the bytes it reads.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace nightcomb {

// The order of the two bytes of a sample as the file holds them.
enum class SampleOrder { Little, Big };

// The order one frame's samples read in, and why, when its data decides it.
struct SampleOrderVote {
    bool decided = false;  // false: both orders read alike, nothing to go by
    SampleOrder order = SampleOrder::Little;
    std::string reason;  // when decided: what showed it, for a console note
};

// Judges the two-byte samples of one frame as stored (rows of row_samples samples, neighbours of
// one colour step samples apart): the order in which every value fits `depth` bits when only one
// does (depth < 16), else the one whose same-colour neighbours differ clearly less.
SampleOrderVote vote_sample_order(const unsigned char* bytes, std::size_t rows,
                                  std::size_t row_samples, std::size_t step, int depth);

// For every 16-bit word as it lands in memory when two stored bytes are loaded on this machine:
// the sample in `order`, clamped to the depth's maximum and scaled to 0..65535, rounded. Empty
// when that is the word itself (16 bits in the machine's own order).
std::vector<std::uint16_t> sample_table(int depth, SampleOrder order);
// Replaces every sample of a CV_16U matrix by its entry in a table from sample_table.
void apply_sample_table(const std::vector<std::uint16_t>& table, cv::Mat* samples);

// The colour pattern of a Bayer mosaic ("RGGB", "GRBG", "GBRG", "BGGR") as the OpenCV code of its
// edge-aware demosaic to BGR; -1 for any other text.
int bayer_code_ea(const std::string& pattern);
// A CV_8UC1 or CV_16UC1 mosaic of a pattern bayer_code_ea knows as BGR of the same depth and
// size. Any size: an odd or tiny mosaic is demosaiced on a copy widened by a mirrored border that
// keeps the pattern's phase, so the demosaic never reads outside the frame and the last row and
// column are made like the interior.
cv::Mat demosaic_bgr(const cv::Mat& mosaic, int bayer_code);

}  // namespace nightcomb
