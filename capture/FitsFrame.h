#pragma once
// Decodes one camera frame sent as a FITS file in memory (an INDI camera's image BLOB): the
// primary image of 8 or 16 bits a sample, its Bayer mosaic from BAYERPAT and the XBAYROFF/YBAYROFF
// offsets. A plain function of the bytes, so it is tested without a camera and runs on whatever
// thread holds the copy.

#include "capture/SensorFormat.h"

#include <QString>
#include <cstddef>

namespace nightcomb {

struct FitsFrameResult {
    bool ok = false;
    CameraFrame frame;         // CV_8UC1 or CV_16UC1, layout Mono or the Bayer pattern
    QString error;             // why the bytes are no frame, when not ok
    double exposure_s = -1.0;  // EXPTIME, when the header has it
};

// Larger images are refused before any allocation: a corrupt header must not ask for gigabytes.
constexpr long long MAX_FITS_FRAME_PIXELS = 100LL * 1000 * 1000;

FitsFrameResult decode_fits_frame(const char* data, std::size_t size);

// The layout named by a BAYERPAT value ("RGGB", "GRBG", "GBRG", "BGGR") for the mosaic seen from
// a pixel offset (x, y) from the pattern's origin; Mono for anything else.
SensorLayout bayer_layout_of(const QString& pattern, int x_offset = 0, int y_offset = 0);

}  // namespace nightcomb
