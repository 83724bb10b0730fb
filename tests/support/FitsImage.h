#pragma once
// Reads a result's FITS file back for the tests, through CFITSIO (built only with the FITS
// writer): the three planes as one BGR image of the values as stored, whatever the BITPIX.

#include <QString>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace nightcomb::test {

// The primary image as CV_32FC3 BGR, top row first (the file's planes are red, green, blue,
// its rows bottom-up), and its BITPIX;
// empty, with *bitpix 0, when the file cannot be read as such.
cv::Mat read_fits_image(const QString& path, int* bitpix);

// The value of a card of the primary header as CFITSIO reads it (a string without its quotes
// and trailing blanks, a number as written); nothing when the file or the card is missing.
std::optional<std::string> read_fits_key(const QString& path, const char* key);

}  // namespace nightcomb::test
