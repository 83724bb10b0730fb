#pragma once
// SER files made byte by byte for the fuzz corpus and the table tests: a header of any numbers,
// frames of a recognisable pattern (or of bytes that read as rising time stamps, to tempt a
// reader into taking the last frames for a trailer), a trailer, and bytes added or cut at the end.

#include "capture/SerLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nightcomb {

// 2023-11-14 in SER ticks; stamps 40 ms apart.
constexpr std::int64_t SAMPLE_T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;
constexpr std::int64_t SAMPLE_STEP = 400000;

struct SerRecipe {
    std::int32_t color_id = SER_COLOR_MONO;
    std::int32_t depth = 8;
    std::int32_t width = 8;
    std::int32_t height = 1;
    std::int32_t count = 0;         // the header's FrameCount
    int frames = 0;                 // whole frames of data after the header
    bool frames_as_stamps = false;  // every 8 bytes of the frames a rising, plausible stamp
    int stamps = 0;                 // rising stamps after the frames
    bool zero_stamps = false;       // those stamps all 0, as writers without a clock leave them
    std::int64_t extra = 0;         // bytes added at the end
    std::int64_t cut = 0;           // bytes cut off the end, after the additions
};

// Bytes of one frame of the recipe's shape, as the colour id and depth store it; for a shape
// of real frames only (a huge header's product overflows).
std::int64_t recipe_frame_bytes(const SerRecipe& r);
std::string ser_bytes(const SerRecipe& r);
// A side file of n rising stamps, the first SAMPLE_T0.
std::string side_stamps(int n);

struct SerSample {
    std::string name;
    std::string bytes;
};
// Files of the layouts the reader knows (mono, BGR, RGB, the Bayer mosaics; 8, 12 and 16 bits;
// odd and tiny sizes), whole and as a crash leaves them: the fuzz corpus's seeds.
std::vector<SerSample> ser_seed_samples();

}  // namespace nightcomb
