/*
 * Turns an 8-bit BGR image into a FITS file of three colour planes with a descriptive header. The
 * pixels are first rearranged in memory into the order of the data unit; CFITSIO then creates the
 * file and writes the header cards and the pixels. One status value runs through these calls, and
 * the writing calls do nothing once it holds an error, so it is checked only after creation, after
 * the pixels and after closing. Header texts are written as given, so the caller must already have
 * made them printable ASCII.
 */
#include "stacking/FitsWriter.h"

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#ifdef NIGHTCOMB_HAVE_FITS
#include <fitsio.h>
#endif

namespace nightcomb {

std::string fits_ascii(const std::u32string& text) {
    // The two tables run in parallel: a letter's index in the first picks its replacement in the
    // second, so both must keep the same length and order. For example, ő is at index 5 and
    // plain[5] is 'o'.
    static const std::u32string accented = U"áéíóöőúüűÁÉÍÓÖŐÚÜŰ";
    static const std::string plain = "aeiooouuuAEIOOOUUU";
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c >= 32 && c <= 126) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const size_t k = accented.find(c);
        out.push_back(k == std::u32string::npos ? '?' : plain[k]);
    }
    return out;
}

cv::Mat fits_planes(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // Three planes stacked vertically: 3h rows of w bytes, red plane first.
    cv::Mat planes(bgr.rows * 3, bgr.cols, CV_8UC1);
    // Each part is a view into planes. cv::split keeps destinations that already have the right
    // size and type, so it writes straight into them.
    std::vector<cv::Mat> parts;
    for (int c = 0; c < 3; ++c) {
        parts.push_back(planes.rowRange(c * bgr.rows, (c + 1) * bgr.rows));
    }
    cv::split(rgb, parts);
    return planes;
}

#ifdef NIGHTCOMB_HAVE_FITS

namespace {

// Reading the message stack also empties it, so a later error does not inherit old entries. An
// entry ending in ':' is joined to the next by a space, others by "; ".
std::string cfitsio_error(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    std::string out = text;
    // The message stack names the cause and the file, often over several entries.
    char message[FLEN_ERRMSG] = {};
    while (fits_read_errmsg(message) != 0) {
        out += (!out.empty() && out.back() == ':') ? " " : "; ";
        out += message;
    }
    fits_clear_errmsg();
    return out;
}

}  // namespace

FitsResult write_fits(const std::string& path, const cv::Mat& bgr, const FitsHeader& header) {
    FitsResult result;
    // Checked before the older file is removed, so a refused image leaves that file in place.
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        result.error = "the image is not 8-bit with 3 channels";
        return result;
    }
    cv::Mat planes = fits_planes(bgr);

    // fits_create_diskfile takes the name literally but will not replace a file, so an older
    // result of the same name goes first.
    std::remove(path.c_str());
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    if (status != 0) {
        result.error = cfitsio_error(status);
        return result;
    }
    // The first axis varies fastest, which matches the rows of planes.
    long axes[3] = {bgr.cols, bgr.rows, 3};
    fits_create_img(file, BYTE_IMG, 3, axes, &status);

    const std::string comment = "Stacking: " + header.method;
    fits_write_comment(file, comment.c_str(), &status);
    long nframes = header.nframes;
    fits_write_key(file, TLONG, "NFRAMES", &nframes, "frames in the recording", &status);
    fits_write_key_str(file, "AZALT", header.az_alt ? "True" : "False", "field-rotation correction",
                       &status);
    fits_write_key_str(file, "AZTARGET", header.target.c_str(), "field-rotation target", &status);
    fits_write_key_str(file, "HEMISPHE", header.hemisphere.c_str(), "hemisphere", &status);
    fits_write_key_str(file, "ROWORDER", "TOP-DOWN", "first stored row is the top row", &status);
    long ncombine = header.ncombine;
    fits_write_key(file, TLONG, "NCOMBINE", &ncombine, "frames combined", &status);
    long naligned = header.naligned;
    fits_write_key(file, TLONG, "NALIGNED", &naligned, "frames aligned to the first frame",
                   &status);
    fits_write_date(file, &status);
    fits_write_key_str(file, "CREATOR", "Nightcomb", "program that wrote the file", &status);

    // Pixels count from 1. One call can write everything because planes is a single continuous
    // block: 640 x 480 gives 1440 rows of 640, or 921600 bytes.
    fits_write_img(file, TBYTE, 1, static_cast<LONGLONG>(planes.total()), planes.data, &status);

    if (status != 0) {
        result.error = cfitsio_error(status);
        int ignored = 0;
        // Deleting also closes the file, so no fits_close_file follows.
        fits_delete_file(file, &ignored);
        return result;
    }
    // Closing flushes buffered data, so a full disk may show only here; the file is then removed
    // by name.
    fits_close_file(file, &status);
    if (status != 0) {
        result.error = cfitsio_error(status);
        std::remove(path.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

#else

FitsResult write_fits(const std::string&, const cv::Mat&, const FitsHeader&) {
    FitsResult result;
    result.error = "this build has no FITS writer";
    return result;
}

#endif

}  // namespace nightcomb
