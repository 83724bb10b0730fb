#include "stacking/results/FitsWriter.h"

#include "app/Version.h"
#include "stacking/results/AtomicReplace.h"

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#ifdef NIGHTCOMB_HAVE_FITS
#include <fitsio.h>
#endif

namespace nightcomb {

std::string fits_ascii(const std::u32string& text) {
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
    cv::flip(rgb, rgb, 0);
    // Three planes stacked vertically: 3h rows of w bytes, red plane first.
    cv::Mat planes(bgr.rows * 3, bgr.cols, CV_8UC1);
    std::vector<cv::Mat> parts;
    for (int c = 0; c < 3; ++c) {
        parts.push_back(planes.rowRange(c * bgr.rows, (c + 1) * bgr.rows));
    }
    cv::split(rgb, parts);
    return planes;
}

#ifdef NIGHTCOMB_HAVE_FITS

namespace {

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

FitsResult encode_fits(const cv::Mat& bgr, const FitsHeader& header, std::vector<char>* bytes) {
    FitsResult result;
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        result.error = "the image is not 8-bit with 3 channels";
        return result;
    }
    cv::Mat planes = fits_planes(bgr);

    // Built in memory and put in place by the caller, like the other result formats: CFITSIO
    // itself would neither replace a file nor refuse to write through a link.
    size_t capacity = 2880;
    void* buffer = std::malloc(capacity);
    if (!buffer) {
        result.error = "out of memory";
        return result;
    }
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_memfile(&file, &buffer, &capacity, 1 << 20, std::realloc, &status);
    if (status != 0) {
        result.error = cfitsio_error(status);
        std::free(buffer);
        return result;
    }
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
    fits_write_key_str(file, "ROWORDER", "BOTTOM-UP", "first stored row is the bottom row",
                       &status);
    long ncombine = header.ncombine;
    fits_write_key(file, TLONG, "NCOMBINE", &ncombine, "frames combined", &status);
    long naligned = header.naligned;
    fits_write_key(file, TLONG, "NALIGNED", &naligned, "frames aligned to the first frame",
                   &status);
    long nkept = header.nkept;
    fits_write_key(file, TLONG, "NKEPT", &nkept, "sharpest frames kept for the stack", &status);
    if (header.score_min && header.score_max) {
        double low = *header.score_min;
        double high = *header.score_max;
        fits_write_key(file, TDOUBLE, "SCOREMIN", &low, "lowest frame sharpness score", &status);
        fits_write_key(file, TDOUBLE, "SCOREMAX", &high, "highest frame sharpness score", &status);
    }
    if (header.score_cut) {
        double cut = *header.score_cut;
        fits_write_key(file, TDOUBLE, "SCORECUT", &cut, "lowest score of a kept frame", &status);
    }
    fits_write_date(file, &status);
    if (!header.date_obs.empty()) {
        fits_write_key_str(file, "DATE-OBS", header.date_obs.c_str(), "UTC of the first frame",
                           &status);
    }
    if (!header.date_end.empty()) {
        fits_write_key_str(file, "DATE-END", header.date_end.c_str(), "UTC of the last frame",
                           &status);
    }
    if (!header.instrument.empty()) {
        fits_write_key_str(file, "INSTRUME", header.instrument.c_str(), "camera", &status);
    }
    if (header.exptime) {
        double exptime = *header.exptime;
        fits_write_key(file, TDOUBLE, "EXPTIME", &exptime, "exposure time of one frame, s",
                       &status);
    }
    fits_write_key_str(file, "CREATOR", "Nightcomb", "program that wrote the file", &status);
    const std::string software = "Nightcomb " + program_version().toStdString();
    fits_write_key_str(file, "SWCREATE", software.c_str(), "software that created the file",
                       &status);

    fits_write_img(file, TBYTE, 1, static_cast<LONGLONG>(planes.total()), planes.data, &status);

    // The buffer grows in steps, so the file's own length is the end of its one HDU, which
    // CFITSIO pads to whole 2880-byte blocks when it closes the file.
    LONGLONG head_start = 0;
    LONGLONG data_start = 0;
    LONGLONG data_end = 0;
    fits_get_hduaddrll(file, &head_start, &data_start, &data_end, &status);
    const int write_status = status;
    fits_close_file(file, &status);
    if (write_status != 0 || status != 0) {
        result.error = cfitsio_error(write_status != 0 ? write_status : status);
        std::free(buffer);
        return result;
    }
    const size_t length = static_cast<size_t>((data_end + 2879) / 2880 * 2880);
    if (length > capacity) {
        result.error = "the FITS file in memory is shorter than its header says";
        std::free(buffer);
        return result;
    }
    const char* begin = static_cast<const char*>(buffer);
    bytes->assign(begin, begin + length);
    std::free(buffer);
    result.ok = true;
    return result;
}

FitsResult write_fits(const std::string& path, const cv::Mat& bgr, const FitsHeader& header) {
    std::vector<char> bytes;
    FitsResult result = encode_fits(bgr, header, &bytes);
    if (result.ok && !replace_file(path, bytes.data(), bytes.size(), &result.error)) {
        result.ok = false;
    }
    return result;
}

#else

FitsResult encode_fits(const cv::Mat&, const FitsHeader&, std::vector<char>*) {
    FitsResult result;
    result.error = "this build has no FITS writer";
    return result;
}

FitsResult write_fits(const std::string&, const cv::Mat&, const FitsHeader&) {
    FitsResult result;
    result.error = "this build has no FITS writer";
    return result;
}

#endif

}  // namespace nightcomb
