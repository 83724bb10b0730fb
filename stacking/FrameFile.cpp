#include "stacking/FrameFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>

#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace nightcomb {

namespace {

using Status = ImageProbe::Status;

// ---- JPEG: libjpeg's own header reader, and a decode that counts its warnings ----

// libjpeg reports a file cut short ("premature end of data") or corrupt entropy data only as a
// warning and fills the rest in grey; the error manager counts warnings and turns errors into a
// jump back here.
struct JpegErrors {
    jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

// Only plain C objects live in this function, so the longjmp skips no destructor. With
// check_data the whole file is decoded at one eighth of its size, which reads every byte of the
// entropy-coded data (where truncation and corruption show) for little memory.
bool jpeg_probe(std::FILE* file, bool check_data, int* width, int* height, long* warnings) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.output_message = jpeg_quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    if (check_data) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&cinfo);
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
            cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    *warnings = errors.mgr.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Damaged when libjpeg fails or warns anywhere in the file.
ImageProbe jpeg_read(const std::string& path, bool check_data) {
    ImageProbe probe;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return probe;
    }
    int width = 0;
    int height = 0;
    long warnings = 0;
    const bool ok = jpeg_probe(file, check_data, &width, &height, &warnings);
    std::fclose(file);
    probe.status = ok && warnings == 0 ? Status::Ok : Status::Damaged;
    probe.size = cv::Size(width, height);
    return probe;
}

// ---- TIFF: libtiff reads the first directory, not the strips ----

int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // handled: nothing goes to standard error
}

ImageProbe tiff_probe(const std::string& path) {
    ImageProbe probe;
    probe.status = Status::Damaged;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        return probe;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    // "m": no memory mapping; only the header and the first directory are read.
    TIFF* tiff = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        return probe;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 && width > 0 && height > 0) {
        probe.status = Status::Ok;
        // Sizes beyond int are clamped: they are refused by any limit anyway.
        probe.size = cv::Size(static_cast<int>(std::min<uint32_t>(width, INT32_MAX)),
                              static_cast<int>(std::min<uint32_t>(height, INT32_MAX)));
    }
    TIFFClose(tiff);
    return probe;
}

// ---- Fixed-layout headers ----

uint32_t big_endian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t little_endian32(const unsigned char* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

cv::Size clamped(int64_t width, int64_t height) {
    return cv::Size(static_cast<int>(std::min<int64_t>(width, INT32_MAX)),
                    static_cast<int>(std::min<int64_t>(height, INT32_MAX)));
}

// The signature is followed by the IHDR chunk: length, "IHDR", width, height (big-endian).
ImageProbe png_probe(const unsigned char* head, size_t n) {
    ImageProbe probe;
    probe.status = Status::Damaged;
    if (n >= 24 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        const uint32_t width = big_endian32(head + 16);
        const uint32_t height = big_endian32(head + 20);
        if (width > 0 && height > 0) {
            probe.status = Status::Ok;
            probe.size = clamped(width, height);
        }
    }
    return probe;
}

// BITMAPCOREHEADER (12 bytes) holds 16-bit sizes, every later header 32-bit ones; a negative
// height marks a top-down image.
ImageProbe bmp_probe(const unsigned char* head, size_t n) {
    ImageProbe probe;
    probe.status = Status::Damaged;
    if (n < 26) {
        return probe;
    }
    const uint32_t header_size = little_endian32(head + 14);
    int64_t width = 0;
    int64_t height = 0;
    if (header_size == 12) {
        width = head[18] | (head[19] << 8);
        height = head[20] | (head[21] << 8);
    } else {
        width = static_cast<int32_t>(little_endian32(head + 18));
        height = static_cast<int32_t>(little_endian32(head + 22));
    }
    height = height < 0 ? -height : height;
    if (width > 0 && height > 0) {
        probe.status = Status::Ok;
        probe.size = clamped(width, height);
    }
    return probe;
}

// "P1".."P6", then width and height as decimal numbers, separated by white space and comments.
ImageProbe pnm_probe(const unsigned char* head, size_t n) {
    ImageProbe probe;
    probe.status = Status::Damaged;
    size_t i = 2;
    int64_t values[2] = {0, 0};
    for (int64_t& value : values) {
        for (;;) {
            while (i < n && std::isspace(head[i])) {
                ++i;
            }
            if (i < n && head[i] == '#') {
                while (i < n && head[i] != '\n' && head[i] != '\r') {
                    ++i;
                }
                continue;
            }
            break;
        }
        const size_t start = i;
        while (i < n && std::isdigit(head[i]) && value <= INT32_MAX) {
            value = value * 10 + (head[i] - '0');
            ++i;
        }
        if (i == start || i == n) {
            return probe;
        }
    }
    if (values[0] > 0 && values[1] > 0) {
        probe.status = Status::Ok;
        probe.size = clamped(values[0], values[1]);
    }
    return probe;
}

ImageProbe webp_probe(const unsigned char* head, size_t n) {
    ImageProbe probe;
    probe.status = Status::Damaged;
    int width = 0;
    int height = 0;
    if (WebPGetInfo(head, n, &width, &height) && width > 0 && height > 0) {
        probe.status = Status::Ok;
        probe.size = cv::Size(width, height);
    }
    return probe;
}

enum class Kind { Unknown, Jpeg, Png, Tiff, Bmp, Pnm, Webp };

Kind kind_of(const unsigned char* h, size_t n) {
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
        return Kind::Jpeg;
    }
    if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return Kind::Png;
    }
    if (n >= 4 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0 ||
                   std::memcmp(h, "II+\0", 4) == 0 || std::memcmp(h, "MM\0+", 4) == 0)) {
        return Kind::Tiff;
    }
    if (n >= 2 && h[0] == 'B' && h[1] == 'M') {
        return Kind::Bmp;
    }
    if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && std::isspace(h[2])) {
        return Kind::Pnm;
    }
    if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
        return Kind::Webp;
    }
    return Kind::Unknown;
}

ImageProbe probe_kind(const std::string& path, Kind* kind, bool check_jpeg_data) {
    std::array<unsigned char, 256> head{};
    size_t n = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        n = std::fread(head.data(), 1, head.size(), file);
        std::fclose(file);
    } else {
        *kind = Kind::Unknown;
        return {};
    }
    *kind = kind_of(head.data(), n);
    switch (*kind) {
        case Kind::Jpeg:
            return jpeg_read(path, check_jpeg_data);
        case Kind::Png:
            return png_probe(head.data(), n);
        case Kind::Tiff:
            return tiff_probe(path);
        case Kind::Bmp:
            return bmp_probe(head.data(), n);
        case Kind::Pnm:
            return pnm_probe(head.data(), n);
        case Kind::Webp:
            return webp_probe(head.data(), n);
        case Kind::Unknown:
            break;
    }
    return {};
}

}  // namespace

std::int64_t later_frame_pixel_limit(cv::Size base) {
    return std::min(MAX_FRAME_PIXELS, LATER_FRAME_FACTOR * base.area());
}

ImageProbe probe_image(const std::string& path) {
    Kind kind = Kind::Unknown;
    return probe_kind(path, &kind, false);
}

FrameRead read_frame_checked(const std::string& path, std::int64_t max_pixels) {
    FrameRead out;
    Kind kind = Kind::Unknown;
    const ImageProbe header = probe_kind(path, &kind, false);
    out.size = header.size;
    if (header.status == Status::Damaged) {
        out.status = FrameStatus::Damaged;
        return out;
    }
    if (header.status == Status::Ok) {
        if (static_cast<std::int64_t>(header.size.width) * header.size.height > max_pixels) {
            out.status = FrameStatus::TooLarge;
            return out;
        }
        // Only now, with the size known to be bearable, is the JPEG data read through.
        if (kind == Kind::Jpeg && jpeg_read(path, true).status != Status::Ok) {
            out.status = FrameStatus::Damaged;
            return out;
        }
    }
    try {
        cv::Mat frame = cv::imread(path, cv::IMREAD_COLOR);
        if (!frame.empty() && frame.type() == CV_8UC3) {
            out.status = FrameStatus::Ok;
            out.size = frame.size();
            out.frame = std::move(frame);
            return out;
        }
    } catch (const cv::Exception&) {
        // Reported below like any other failed decode.
    }
    // A file whose header was sound but whose data would not decode is damaged (a PNG or TIFF
    // cut short fails here); one of no known kind is simply not an image.
    out.status = header.status == Status::Ok ? FrameStatus::Damaged : FrameStatus::Unreadable;
    return out;
}

}  // namespace nightcomb
