#pragma once
// The pixel side of reading a SER file, as plain functions: two-byte samples brought to the full
// 16-bit range, the byte order and bit alignment the first frames' samples were written in, and
// a Bayer mosaic made BGR.
// No file access; SerReader calls them on the bytes it reads.

#include "capture/RawPixels.h"

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace nightcomb {

// The order of the two bytes of a sample as the file holds them.
enum class SampleOrder { Little, Big };

// What the two-byte samples of a file's first frames show, gathered frame by frame by
// survey_samples and judged once by judge_sample_layout.
struct SampleSurvey {
    std::uint32_t bits_little = 0;  // every sample read little-endian, or-ed together
    std::uint64_t over_little = 0;  // samples above the declared depth, read little-endian
    std::uint64_t over_big = 0;     // ... read big-endian
    // Summed differences of same-colour neighbours in either order, as stored.
    std::uint64_t rough_little = 0;
    std::uint64_t rough_big = 0;
    int frames = 0;
};

// Adds one frame's samples as stored (rows of row_samples samples, neighbours of one colour
// step samples apart) to the survey; depth is the header's.
void survey_samples(const unsigned char* bytes, std::size_t rows, std::size_t row_samples,
                    std::size_t step, int depth, SampleSurvey* survey);

// How a file's two-byte samples hold their data: the byte order, and the bits of the word that
// carry it. A sample is taken as (word >> shift), clamped to `bits` bits and scaled to 0..65535.
struct SampleLayout {
    SampleOrder order = SampleOrder::Little;
    int shift = 0;  // low bits every surveyed sample leaves at 0: data left-aligned in the word
    int bits = 16;  // the data's bits above them
    bool big_endian_shown = false;  // the data, not the default, chose big-endian
    std::string reason;             // when big_endian_shown: what showed it
    // When the data is left-aligned in fewer bits than the header says: what was seen.
    std::string alignment_note;
};

// The layout the survey shows for a header depth of 9 to 16. Samples whose lowest bits are
// always 0 are data left-aligned in the word (an 8-bit camera's values times 256, a 12-bit one's
// times 16), also when the header declares 16 bits or fewer than the data holds; samples that
// fit the declared depth are right-aligned as declared. The byte order is the one whose reading
// needs no clamping when only one does, else the one whose neighbours differ clearly less once
// both are scaled; when one byte of every sample is 0 both orders show the same picture and the
// zero byte is taken as the low one of left-aligned data at 16 bits declared, as the high one of
// right-aligned data below. Nothing surveyed (all 0): little-endian at the declared depth.
SampleLayout judge_sample_layout(const SampleSurvey& survey, int depth);

// For every 16-bit word as it lands in memory when two stored bytes are loaded on this machine:
// the sample in the layout's order, shifted, clamped to its bits' maximum and scaled to
// 0..65535, rounded. Empty when that is the word itself (16 bits in the machine's own order).
std::vector<std::uint16_t> sample_table(const SampleLayout& layout);
// Replaces every sample of a CV_16U matrix by its entry in a table from sample_table.
void apply_sample_table(const std::vector<std::uint16_t>& table, cv::Mat* samples);
// The colour pattern of a Bayer mosaic ("RGGB", "GRBG", "GBRG", "BGGR") as the OpenCV code of its
// edge-aware demosaic to BGR; -1 for any other text.
int bayer_code_ea(const std::string& pattern);
// demosaic_bgr, shared with the recorder, is in capture/RawPixels.h.

}  // namespace nightcomb
