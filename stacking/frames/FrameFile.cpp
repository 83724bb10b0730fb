#include "stacking/frames/FrameFile.h"

#include "stacking/registration/FrameDepth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace nightcomb {

namespace {

using Status = ImageProbe::Status;

// A frame is a regular file: a FIFO, device or socket under a frame's name would block the job
// (or read forever), so it is refused before any decoder opens it.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens a regular file for reading without ever blocking: O_NONBLOCK keeps a FIFO swapped in
// after the check from waiting for a writer, and fstat refuses it on the opened file itself.
std::FILE* open_regular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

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
    std::FILE* file = open_regular(path);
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

// Opens a TIFF with libtiff's messages silenced; "m": no memory mapping.
TIFF* tiff_open_quiet(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Only the header and the first directory are read.
ImageProbe tiff_probe(const std::string& path) {
    ImageProbe probe;
    probe.status = Status::Damaged;
    TIFF* tiff = tiff_open_quiet(path);
    if (!tiff) {
        return probe;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t format = 0;
    uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 && width > 0 && height > 0) {
        probe.status = Status::Ok;
        // OpenCV writes colour float images as LogLuv, whose samples are floats to a reader.
        probe.floating = (TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) == 1 &&
                          format == SAMPLEFORMAT_IEEEFP) ||
                         (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                          (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL));
        // Sizes beyond int are clamped: they are refused by any limit anyway.
        probe.size = cv::Size(static_cast<int>(std::min<uint32_t>(width, INT32_MAX)),
                              static_cast<int>(std::min<uint32_t>(height, INT32_MAX)));
    }
    TIFFClose(tiff);
    return probe;
}

enum class GreyRead { Read, Damaged, NotHandled };

// The layouts whose samples go into the buffer as they are: 8-bit unsigned RGB or grey, one
// sample plane, in strips, top row first, with one of the usual lossless codecs. Anything else
// is left to OpenCV.
bool tiff_plain_layout(TIFF* tiff, int* channels) {
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t format = 0;
    uint16_t planar = 0;
    uint16_t orientation = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    if (TIFFIsTiled(tiff) || TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation) != 1 ||
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression) != 1) {
        return false;
    }
    const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1;
    const bool codec = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                       compression == COMPRESSION_ADOBE_DEFLATE ||
                       compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS;
    *channels = samples;
    return (rgb || grey) && codec && bits == 8 && format == SAMPLEFORMAT_UINT &&
           planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT;
}

// Decodes the strips of a plain TIFF into one buffer and takes its grey. The size has already
// been checked against the frame limit by the header probe.
GreyRead tiff_read_grey(const std::string& path, cv::Size size, cv::Mat* grey) {
    TIFF* tiff = tiff_open_quiet(path);
    if (!tiff) {
        return GreyRead::NotHandled;
    }
    int channels = 0;
    GreyRead result = GreyRead::NotHandled;
    if (tiff_plain_layout(tiff, &channels) &&
        TIFFScanlineSize64(tiff) == static_cast<uint64_t>(size.width) * channels) {
        cv::Mat raw(size, CV_MAKETYPE(CV_8U, channels));
        const tmsize_t total = static_cast<tmsize_t>(raw.total() * raw.elemSize());
        tmsize_t filled = 0;
        const tstrip_t strips = TIFFNumberOfStrips(tiff);
        for (tstrip_t s = 0; s < strips && filled < total; ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(tiff, s, raw.data + filled, total - filled);
            if (n < 0) {
                break;
            }
            filled += n;
        }
        if (filled != total) {
            result = GreyRead::Damaged;
        } else {
            if (channels == 3) {
                cv::cvtColor(raw, *grey, cv::COLOR_RGB2GRAY);
            } else {
                *grey = std::move(raw);
            }
            result = GreyRead::Read;
        }
    }
    TIFFClose(tiff);
    return result;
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
    if (std::FILE* file = open_regular(path)) {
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

namespace {

// What the checks made before any pixel is decoded found: with decode false, out holds the
// verdict.
struct Checked {
    FrameRead out;
    Kind kind = Kind::Unknown;
    ImageProbe header;
    bool decode = false;
};

Checked check_before_decoding(const std::string& path, std::int64_t max_pixels) {
    Checked c;
    if (!is_regular_file(path)) {
        // Missing, a folder, or a FIFO, device or socket no decoder may open.
        c.out.status = FrameStatus::Unreadable;
        return c;
    }
    c.header = probe_kind(path, &c.kind, false);
    c.out.size = c.header.size;
    if (c.header.status == Status::Damaged) {
        c.out.status = FrameStatus::Damaged;
        return c;
    }
    if (c.header.status == Status::Ok) {
        if (static_cast<std::int64_t>(c.header.size.width) * c.header.size.height > max_pixels) {
            c.out.status = FrameStatus::TooLarge;
            return c;
        }
        // Only now, with the size known to be bearable, is the JPEG data read through.
        if (c.kind == Kind::Jpeg && jpeg_read(path, true).status != Status::Ok) {
            c.out.status = FrameStatus::Damaged;
            return c;
        }
    }
    c.decode = true;
    return c;
}

// A file whose header was sound but whose data would not decode is damaged (a PNG or TIFF
// cut short fails to decode); one of no known kind is simply not an image.
FrameStatus failed_decode(const ImageProbe& header) {
    return header.status == Status::Ok ? FrameStatus::Damaged : FrameStatus::Unreadable;
}

// The decoder's colour reading turns float samples into 8 bits through a curve meant for
// display, which no longer holds the light in proportion: the samples are read unchanged and
// scaled here instead.
FrameRead decode_float(const std::string& path, const ImageProbe& header, FrameRead out, int bits) {
    try {
        cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
        const int channels = image.channels();
        if (!image.empty() && (image.depth() == CV_32F || image.depth() == CV_64F) &&
            (channels == 1 || channels == 3 || channels == 4)) {
            if (channels == 4) {
                cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
            }
            // Counted as the file holds them, before a grey value stands for three channels.
            out.clamped = clamp_to_unit(&image);
            if (channels == 1) {
                cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
            }
            out.status = FrameStatus::Ok;
            out.size = image.size();
            out.bits = 16;
            out.frame = at_depth(image, bits);
            return out;
        }
    } catch (const cv::Exception&) {
        // Reported below like any other failed decode.
    }
    out.status = failed_decode(header);
    return out;
}

FrameRead decode_colour(const std::string& path, const ImageProbe& header, FrameRead out,
                        int bits) {
    if (header.floating) {
        return decode_float(path, header, std::move(out), bits);
    }
    try {
        // At 16 bits a 16-bit file keeps its depth; IMREAD_COLOR alone would cut it to 8.
        cv::Mat frame = cv::imread(
            path, bits == 16 ? cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH : cv::IMREAD_COLOR);
        if (!frame.empty() && frame.channels() == 3 &&
            (frame.depth() == CV_8U || frame.depth() == CV_16U)) {
            out.status = FrameStatus::Ok;
            out.size = frame.size();
            out.bits = frame.depth() == CV_16U ? 16 : 8;
            out.frame = at_depth(frame, bits);
            return out;
        }
        if (!frame.empty() && bits == 16) {
            // Other depths of a kind not probed: read as any other frame, at 8 bits, then
            // scaled up.
            FrameRead eight = decode_colour(path, header, out, 8);
            eight.frame = at_depth(eight.frame, 16);
            return eight;
        }
    } catch (const cv::Exception&) {
        // Reported below like any other failed decode.
    }
    out.status = failed_decode(header);
    return out;
}

}  // namespace

FrameRead read_frame_checked(const std::string& path, std::int64_t max_pixels, int bits) {
    Checked c = check_before_decoding(path, max_pixels);
    return c.decode ? decode_colour(path, c.header, std::move(c.out), bits) : c.out;
}

FrameRead read_image_checked(const std::string& path, std::int64_t max_pixels) {
    Checked c = check_before_decoding(path, max_pixels);
    if (!c.decode) {
        return c.out;
    }
    try {
        c.out.frame = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        c.out.frame.release();
    }
    if (c.out.frame.empty()) {
        c.out.status = failed_decode(c.header);
        return c.out;
    }
    c.out.status = FrameStatus::Ok;
    c.out.size = c.out.frame.size();
    c.out.bits = c.out.frame.depth() == CV_8U ? 8 : 16;
    return c.out;
}

FrameRead read_grey_checked(const std::string& path, std::int64_t max_pixels) {
    Checked c = check_before_decoding(path, max_pixels);
    if (!c.decode) {
        return c.out;
    }
    if (c.kind == Kind::Tiff && c.header.status == Status::Ok) {
        switch (tiff_read_grey(path, c.header.size, &c.out.frame)) {
            case GreyRead::Read:
                c.out.status = FrameStatus::Ok;
                return c.out;
            case GreyRead::Damaged:
                c.out.status = FrameStatus::Damaged;
                return c.out;
            case GreyRead::NotHandled:
                break;
        }
    }
    FrameRead out = decode_colour(path, c.header, std::move(c.out), 8);
    if (out.status == FrameStatus::Ok) {
        cv::cvtColor(out.frame, out.frame, cv::COLOR_BGR2GRAY);
    }
    return out;
}

}  // namespace nightcomb
