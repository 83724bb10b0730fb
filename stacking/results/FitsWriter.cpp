#include "stacking/results/FitsWriter.h"

#include "app/Version.h"
#include "capture/AtomicReplace.h"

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

std::string fits_shift(cv::Point2d shift) {
    char text[48];
    std::snprintf(text, sizeof text, "%+.2f,%+.2f", shift.x, shift.y);
    return text;
}

cv::Mat fits_planes(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 || bgr.type() == CV_32FC3);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::flip(rgb, rgb, 0);
    // Three planes stacked vertically: 3h rows of w values, red plane first.
    cv::Mat planes(bgr.rows * 3, bgr.cols, bgr.depth());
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

// The cards every result carries: how it was stacked, the field rotation and the frame counts.
void write_job_cards(fitsfile* file, const FitsHeader& header, int* status) {
    const std::string comment = "Stacking: " + header.method;
    fits_write_comment(file, comment.c_str(), status);
    long nframes = header.nframes;
    fits_write_key(file, TLONG, "NFRAMES", &nframes, "frames in the recording", status);
    fits_write_key_str(file, "AZALT", header.az_alt ? "True" : "False", "field-rotation correction",
                       status);
    fits_write_key_str(file, "AZTARGET", header.target.c_str(), "field-rotation target", status);
    fits_write_key_str(file, "HEMISPHE", header.hemisphere.c_str(), "hemisphere", status);
    fits_write_key_str(file, "ROWORDER", "BOTTOM-UP", "first stored row is the bottom row", status);
    long ncombine = header.ncombine;
    fits_write_key(file, TLONG, "NCOMBINE", &ncombine, "frames combined", status);
    long naligned = header.naligned;
    fits_write_key(file, TLONG, "NALIGNED", &naligned, "frames aligned to the first frame", status);
    long nkept = header.nkept;
    fits_write_key(file, TLONG, "NKEPT", &nkept, "sharpest frames kept for the stack", status);
    if (header.naps > 0) {
        long naps = header.naps;
        fits_write_key(file, TLONG, "NAPS", &naps, "alignment points of the local alignment",
                       status);
    }
    if (header.kappa) {
        double kappa = *header.kappa;
        fits_write_key(file, TDOUBLE, "KAPPA", &kappa, "clipping distance in standard deviations",
                       status);
    }
}

// The range of a float image's values, which readers use to scale it for display.
void write_data_range(fitsfile* file, const cv::Mat& planes, int* status) {
    double low = 0.0;
    double high = 0.0;
    cv::minMaxLoc(planes, &low, &high);
    fits_write_key(file, TDOUBLE, "DATAMIN", &low, "lowest value in the image", status);
    fits_write_key(file, TDOUBLE, "DATAMAX", &high, "highest value in the image", status);
}

// The sharpness scores, when the job ranked its frames.
void write_score_cards(fitsfile* file, const FitsHeader& header, int* status) {
    if (header.score_min && header.score_max) {
        double low = *header.score_min;
        double high = *header.score_max;
        fits_write_key(file, TDOUBLE, "SCOREMIN", &low, "lowest frame sharpness score", status);
        fits_write_key(file, TDOUBLE, "SCOREMAX", &high, "highest frame sharpness score", status);
    }
    if (header.score_cut) {
        double cut = *header.score_cut;
        fits_write_key(file, TDOUBLE, "SCORECUT", &cut, "lowest score of a kept frame", status);
    }
}

// The date of writing, then the observation's dates, camera and exposure where they are known.
void write_observation_cards(fitsfile* file, const FitsHeader& header, int* status) {
    fits_write_date(file, status);
    if (!header.date_obs.empty()) {
        fits_write_key_str(file, "DATE-OBS", header.date_obs.c_str(),
                           "UTC of the recording's start", status);
    }
    if (!header.date_end.empty()) {
        fits_write_key_str(file, "DATE-END", header.date_end.c_str(), "UTC of the last frame",
                           status);
    }
    if (!header.instrument.empty()) {
        fits_write_key_str(file, "INSTRUME", header.instrument.c_str(), "camera", status);
    }
    if (!header.object.empty()) {
        fits_write_key_str(file, "OBJECT", header.object.c_str(), "observed object", status);
    }
    if (header.exptime) {
        double exptime = *header.exptime;
        fits_write_key(file, TDOUBLE, "EXPTIME", &exptime, "exposure time of one frame, s", status);
    }
    if (header.gain) {
        double gain = *header.gain;
        fits_write_key(file, TDOUBLE, "GAIN", &gain, "camera gain, in the camera's units", status);
    }
    if (header.binning) {
        int binning = *header.binning;
        fits_write_key(file, TINT, "XBINNING", &binning, "binning factor in x", status);
        fits_write_key(file, TINT, "YBINNING", &binning, "binning factor in y", status);
    }
    if (!header.bayer_pattern.empty()) {
        fits_write_key_str(file, "BAYERPAT", header.bayer_pattern.c_str(),
                           "colour mosaic the frames were debayered from", status);
    }
    if (header.rgb_shift_red && header.rgb_shift_blue) {
        fits_write_key_str(file, "RGBSHFTR", fits_shift(*header.rgb_shift_red).c_str(),
                           "red on green before alignment, x,y px, y down", status);
        fits_write_key_str(file, "RGBSHFTB", fits_shift(*header.rgb_shift_blue).c_str(),
                           "blue on green before alignment, x,y px, y down", status);
    }
}

void write_creator_cards(fitsfile* file, int* status) {
    fits_write_key_str(file, "CREATOR", "Nightcomb", "program that wrote the file", status);
    const std::string software = "Nightcomb " + program_version().toStdString();
    fits_write_key_str(file, "SWCREATE", software.c_str(), "software that created the file",
                       status);
}

// A FITS file CFITSIO builds in a buffer it grows with realloc. Built in memory and put in
// place by the caller, like the other result formats: CFITSIO itself would neither replace a
// file nor refuse to write through a link.
class MemoryFits {
  public:
    MemoryFits() = default;
    MemoryFits(const MemoryFits&) = delete;
    MemoryFits& operator=(const MemoryFits&) = delete;
    // The buffer stays ours, whether CFITSIO closed the file or never opened it.
    ~MemoryFits() { std::free(_buffer); }

    // False with the reason in *error when there is no buffer or CFITSIO refuses it.
    bool open(std::string* error) {
        _buffer = std::malloc(_capacity);
        if (!_buffer) {
            *error = "out of memory";
            return false;
        }
        int status = 0;
        fits_create_memfile(&_file, &_buffer, &_capacity, 1 << 20, std::realloc, &status);
        if (status != 0) {
            *error = cfitsio_error(status);
            return false;
        }
        return true;
    }

    fitsfile* file() const { return _file; }

    // Closes the file and copies out its bytes; status is the writing's, and the first
    // failure, the writing's or the closing's, is the one reported.
    bool close(int status, std::vector<char>* bytes, std::string* error) {
        // The buffer grows in steps, so the file's own length is the end of its one HDU, which
        // CFITSIO pads to whole 2880-byte blocks when it closes the file.
        LONGLONG head_start = 0;
        LONGLONG data_start = 0;
        LONGLONG data_end = 0;
        fits_get_hduaddrll(_file, &head_start, &data_start, &data_end, &status);
        const int write_status = status;
        fits_close_file(_file, &status);
        if (write_status != 0 || status != 0) {
            *error = cfitsio_error(write_status != 0 ? write_status : status);
            return false;
        }
        const size_t length = static_cast<size_t>((data_end + 2879) / 2880 * 2880);
        if (length > _capacity) {
            *error = "the FITS file in memory is shorter than its header says";
            return false;
        }
        const char* begin = static_cast<const char*>(_buffer);
        bytes->assign(begin, begin + length);
        return true;
    }

  private:
    size_t _capacity = 2880;
    void* _buffer = nullptr;
    fitsfile* _file = nullptr;
};

}  // namespace

FitsResult encode_fits(const cv::Mat& bgr, const FitsHeader& header, std::vector<char>* bytes) {
    FitsResult result;
    const bool real = bgr.type() == CV_32FC3;
    if (bgr.empty() || (bgr.type() != CV_8UC3 && !real)) {
        result.error = "the image is not 8-bit or float with 3 channels";
        return result;
    }
    if (real && !cv::checkRange(bgr)) {
        result.error = "the image holds values that are not numbers";
        return result;
    }
    const cv::Mat planes = fits_planes(bgr);
    MemoryFits memory;
    if (!memory.open(&result.error)) {
        return result;
    }
    fitsfile* file = memory.file();
    int status = 0;
    long axes[3] = {bgr.cols, bgr.rows, 3};
    // A float image has no BSCALE or BZERO: its values are the frames' own.
    fits_create_img(file, real ? FLOAT_IMG : BYTE_IMG, 3, axes, &status);
    write_job_cards(file, header, &status);
    if (real) {
        write_data_range(file, planes, &status);
    }
    write_score_cards(file, header, &status);
    write_observation_cards(file, header, &status);
    write_creator_cards(file, &status);
    fits_write_img(file, real ? TFLOAT : TBYTE, 1, static_cast<LONGLONG>(planes.total()),
                   planes.data, &status);
    result.ok = memory.close(status, bytes, &result.error);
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
