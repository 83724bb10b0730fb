#pragma once
// The master dark and flat of a job, made once at its start and only read afterwards, so every
// lane may calibrate its frames with them at once. Making them from decoded images is plain
// functions that report a failure as a result (the files are read by frames/MasterFiles, with
// the frames' size guard); median_master makes a master from frames the camera recorded.

#include "stacking/calibration/DarkVerdict.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace nightcomb {

// The masters in the job's scale (0..255 for an 8-bit job, 0..65535 for a 16-bit one), as
// 3-channel float of the frames' size; an empty matrix for a master not given.
struct CalibrationMasters {
    cv::Mat dark;  // subtracted from every frame
    // Divided out: the flat (its own dark already out) at a mean of 1 per channel. Where the flat
    // was 0 or less (or not finite) it holds 1, so those pixels are left as they are.
    cv::Mat flat;
    int bits = 8;             // the job depth the masters are scaled for
    int flat_left_alone = 0;  // pixels of the flat that had a channel 0 or less
    // Values of a float master outside 0..1 (or not numbers), held to that range.
    std::int64_t dark_clamped = 0;
    std::int64_t flat_clamped = 0;

    bool empty() const { return dark.empty() && flat.empty(); }
    cv::Size size() const { return dark.empty() ? flat.size() : dark.size(); }
};

struct MastersLoad {
    bool ok = false;
    std::string error;  // what failed, naming the file, when !ok
    CalibrationMasters masters;
    // Master files decoded to make these (load_masters); 0 when all were taken as read before.
    int files_decoded = 0;
    // The dark as its file holds it, judged before it was scaled; unmeasured when none is given.
    DarkVerdict dark_level;
};

// A flat whose brightest value (in any channel, over the pixels it can divide) is more than this
// many times the channel's median is refused: dividing by it would leave the frames black.
constexpr double FLAT_MAX_OVER_MEDIAN = 100.0;

// The masters from decoded images (8- or 16-bit, or float as 0..1, values outside clamped to it;
// grey, BGR or BGRA; either may be empty) for a job of `bits` (8 or 16). A dark whose median
// cannot be computed is refused; one that does not look dark is taken (dark_level says so).
// Names are only for the messages.
MastersLoad make_masters(const cv::Mat& dark, const cv::Mat& flat, int bits,
                         const std::string& dark_name = "the master dark",
                         const std::string& flat_name = "the master flat");

// The per-pixel, per-channel median of equal frames of one type (8- or 16-bit, any channels), as
// CV_16U with 8-bit data times 257; the middle two averaged for an even count. Empty when the
// frames are none, of different sizes or types, or of another depth.
cv::Mat median_master(const std::vector<cv::Mat>& frames);

}  // namespace nightcomb
