#pragma once
// Reads a result's FITS file back for the tests, through CFITSIO (built only with the FITS
// writer): the three planes as one BGR image of the values as stored, whatever the BITPIX.

#include <QString>
#include <opencv2/core.hpp>

namespace nightcomb::test {

// The primary image as CV_32FC3 BGR, top row first (the file's planes are red, green, blue,
// its rows bottom-up), and its BITPIX;
// empty, with *bitpix 0, when the file cannot be read as such.
cv::Mat read_fits_image(const QString& path, int* bitpix);

}  // namespace nightcomb::test
