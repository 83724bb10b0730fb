/*
 * Reads FITS files back through CFITSIO so tests can check stored pixels and header cards. Each
 * function opens the file, copies out what it needs and closes it before returning, so no handle
 * outlives a call. Failures come back as an empty image or nullopt, and the test decides what they
 * mean.
 */
#include "tests/support/FitsImage.h"

#include <fitsio.h>
#include <QFile>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb::test {

cv::Mat read_fits_image(const QString& path, int* bitpix) {
    *bitpix = 0;
    int status = 0;
    fitsfile* file = nullptr;
    if (fits_open_diskfile(&file, QFile::encodeName(path).constData(), READONLY, &status) != 0) {
        return {};
    }
    int type = 0;
    int naxis = 0;
    long axes[3] = {0, 0, 0};
    fits_get_img_param(file, 3, &type, &naxis, axes, &status);
    if (status != 0 || naxis != 3 || axes[2] != 3) {
        fits_close_file(file, &status);
        return {};
    }
    const int width = static_cast<int>(axes[0]);
    const int height = static_cast<int>(axes[1]);
    const long n = axes[0] * axes[1] * axes[2];
    std::vector<float> values(static_cast<size_t>(n));
    int anynul = 0;
    // CFITSIO skips a read when status is already set, and the close keeps an earlier error, so
    // the one check below covers both calls.
    fits_read_img(file, TFLOAT, 1, n, nullptr, values.data(), &anynul, &status);
    fits_close_file(file, &status);
    if (status != 0) {
        return {};
    }
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c) {
        // Each plane is a contiguous run of width * height floats: at 4 x 2, plane 1 starts at
        // value 8 and plane 2 at 16. The clone is needed because the Mat only borrows memory from
        // values.
        planes.push_back(
            cv::Mat(height, width, CV_32F, values.data() + static_cast<size_t>(c) * width * height)
                .clone());
    }
    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>{planes[2], planes[1], planes[0]}, bgr);
    // Stored as FITS viewers draw it, the first row at the bottom (ROWORDER BOTTOM-UP).
    cv::flip(bgr, bgr, 0);
    *bitpix = type;
    return bgr;
}

std::optional<std::string> read_fits_key(const QString& path, const char* key) {
    int status = 0;
    fitsfile* file = nullptr;
    if (fits_open_diskfile(&file, QFile::encodeName(path).constData(), READONLY, &status) != 0) {
        return std::nullopt;
    }
    char value[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    fits_read_keyword(file, key, value, comment, &status);
    const bool found = status == 0;
    int close_status = 0;
    fits_close_file(file, &close_status);
    if (!found) {
        return std::nullopt;
    }
    std::string text(value);
    // Quotes mark a string card, so 'RGB   ' becomes RGB; a number has none and passes unchanged.
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        text = text.substr(1, text.size() - 2);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
    }
    return text;
}

}  // namespace nightcomb::test
