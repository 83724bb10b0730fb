#pragma once
// The FITS result: one primary image, BITPIX 8 (an 8-bit result) or -32 (a float result, in the
// frames' own scale, with DATAMIN and DATAMAX), NAXIS1 = w, NAXIS2 = h, NAXIS3 = 3 with the
// planes red, green, blue and the bottom row stored first (ROWORDER = 'BOTTOM-UP'): FITS readers
// draw the first row at the bottom, and readers that ignore ROWORDER then agree with those that
// honour it. Written through CFITSIO when the build
// has it (NIGHTCOMB_HAVE_FITS); otherwise write_fits only reports that it is missing.

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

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
    long nkept = 0;          // NKEPT: frames kept by their sharpness, the reference included
    long naps = 0;           // NAPS: alignment points of a stack aligned patch by patch; no card
                             // when 0 (the frames were aligned whole)
    // SCOREMIN, SCOREMAX: the range of the frames' sharpness scores; SCORECUT: the lowest score
    // among the kept frames. Written when known.
    std::optional<double> score_min;
    std::optional<double> score_max;
    std::optional<double> score_cut;
    // Cards written only when known (a non-empty text, an exposure).
    std::string date_obs;    // DATE-OBS: UTC of the recording's start, "yyyy-mm-ddThh:mm:ss.sss"
    std::string date_end;    // DATE-END: UTC of the last stacked frame, same form
    std::string instrument;  // INSTRUME: the camera's name
    std::string object;      // OBJECT: what was recorded ("Jupiter")
    std::optional<double> exptime;  // EXPTIME: seconds
    std::optional<double> gain;     // GAIN: in the camera's own units
    std::optional<int> binning;     // XBINNING and YBINNING: the camera's square binning
    std::optional<double> kappa;    // KAPPA: the sigma-clipped average's clipping distance
    std::string bayer_pattern;      // BAYERPAT: the mosaic the frames were debayered from
    // RGBSHFTR, RGBSHFTB: where red and blue stood against green, in pixels, before the job
    // moved them onto it; written as the string 'x,y' (fits_shift).
    std::optional<cv::Point2d> rgb_shift_red;
    std::optional<cv::Point2d> rgb_shift_blue;
};

// A channel's shift as its card holds it: "+0.42,-1.10".
std::string fits_shift(cv::Point2d shift);

struct FitsResult {
    bool ok = false;
    std::string error;  // CFITSIO's own description when !ok
};

// FITS header values must be printable ASCII: Hungarian accented letters become their base
// letters ("Átlagolás" -> "Atlagolas"), any other character outside 32..126 becomes "?".
std::string fits_ascii(const std::u32string& text);

// The planes R, G, B of a BGR image (8-bit or float), one after the other, each bottom row
// first: the data unit.
cv::Mat fits_planes(const cv::Mat& bgr);

// The whole FITS file as bytes; bgr is CV_8UC3 or CV_32FC3.
FitsResult encode_fits(const cv::Mat& bgr, const FitsHeader& header, std::vector<char>* bytes);

// Writes the file through replace_file (AtomicReplace.h): a regular file or a link of that name
// is replaced, never written through; a failure leaves no partial file and its error names the
// real cause. The path is taken literally.
FitsResult write_fits(const std::string& path, const cv::Mat& bgr, const FitsHeader& header);

}  // namespace nightcomb
