#pragma once
// The FITS result: one primary image, BITPIX 8, NAXIS1 = w, NAXIS2 = h, NAXIS3 = 3 with the
// planes red, green, blue and the top row stored first. Written through CFITSIO when the build
// has it (NIGHTCOMB_HAVE_FITS); otherwise write_fits only reports that it is missing.

#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// Header values beyond the mandatory cards, already printable ASCII (see fits_ascii).
struct FitsHeader {
    std::string method;      // COMMENT "Stacking: {method}"
    long nframes = 0;        // NFRAMES: entries in the frame list, unreadable ones included
    bool az_alt = false;     // AZALT: 'True' or 'False' (a string, not a FITS logical)
    std::string target;      // AZTARGET
    std::string hemisphere;  // HEMISPHE
    long ncombine = 0;       // NCOMBINE: frames actually accumulated, base frame included
    long naligned = 0;       // NALIGNED: frames after the base frame that were aligned to it
};

struct FitsResult {
    bool ok = false;
    std::string error;  // CFITSIO's own description when !ok
};

// FITS header values must be printable ASCII: Hungarian accented letters become their base
// letters ("Átlagolás" -> "Atlagolas"), any other character outside 32..126 becomes "?".
std::string fits_ascii(const std::u32string& text);

// The planes R, G, B of an 8-bit BGR image, one after the other, top row first: the data unit.
cv::Mat fits_planes(const cv::Mat& bgr);

// Writes the file, replacing one of that name. The path is taken literally (brackets,
// parentheses and the like are not read as CFITSIO's extended file-name syntax). A file left
// half-written by a failure is removed.
FitsResult write_fits(const std::string& path, const cv::Mat& bgr, const FitsHeader& header);

}  // namespace nightcomb
