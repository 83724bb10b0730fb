#pragma once
// Reading one frame file for a stacking job, with the two checks a decoder alone does not give:
// the image size is read from the file's header and an oversized image is refused before any
// pixel is decoded (a few kilobytes of compressed TIFF can claim gigabytes), and a file the
// decoder finds damaged or cut short is reported as such instead of being handed on with its
// missing part filled in. Plain functions; safe to call from several threads at once.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// No frame above this is decoded, whatever the base frame.
constexpr std::int64_t MAX_FRAME_PIXELS = 100'000'000;
// A later frame may have at most this many times the base frame's pixels (it is resized to the
// base size anyway, so anything far larger is a wrong or hostile file).
constexpr std::int64_t LATER_FRAME_FACTOR = 4;

// The pixel limit for the frames after a base frame of this size.
std::int64_t later_frame_pixel_limit(cv::Size base);

struct ImageProbe {
    enum class Status {
        NotImage,  // missing, unreadable, or of a kind whose header is not probed here
        Damaged,   // a known kind whose header is cut short or broken
        Ok,        // size holds the image's width and height
    };
    Status status = Status::NotImage;
    cv::Size size;
    // The samples are floating point (a TIFF of that sample format): read as they are and
    // taken as 0..1, never through the decoder's conversion for display.
    bool floating = false;
};

// Reads only the header of a JPEG, PNG, TIFF, BMP, PNM or WebP file.
ImageProbe probe_image(const std::string& path);

enum class FrameStatus {
    Ok,          // frame holds the image: BGR at the depth asked for, or 8-bit grey
    Unreadable,  // missing or not an image
    TooLarge,    // refused before decoding; size holds what the header claims
    Damaged,     // the decoder reported the file damaged or incomplete
    OtherSize,   // read, but not of the size of the job's master dark and flat; size holds its own
};

struct FrameRead {
    FrameStatus status = FrameStatus::Unreadable;
    cv::Mat frame;
    cv::Size size;
    int bits = 8;  // the depth of the file's own data: 8, or 16 for anything deeper
    // Values of a float file outside 0..1 (or not numbers), held to that range when read.
    std::int64_t clamped = 0;
};

// Reads a frame as BGR with `bits` (8 or 16) per channel, refusing images of more than
// max_pixels pixels before decoding. A 16-bit file read at 8 bits and an 8-bit one read at 16
// are scaled (FrameDepth.h), never wrapped; a float TIFF is read linearly, 0..1 to the full
// scale, values outside clamped (counted in clamped). Kinds probe_image does not know are left
// to OpenCV's decoder and its own limits.
FrameRead read_frame_checked(const std::string& path, std::int64_t max_pixels, int bits = 8);

// An image file decoded as it is, with the checks of read_frame_checked: grey, BGR or BGRA,
// 8-bit, 16-bit or float (as the file holds it, unscaled and unclamped); bits as there.
FrameRead read_image_checked(const std::string& path, std::int64_t max_pixels);

// The same frame as 8-bit grey, exactly cv::cvtColor(BGR2GRAY) of what read_frame_checked
// gives, with the same checks. An 8-bit RGB or grey TIFF in strips, the kind a recording is made
// of, is decoded by libtiff straight into a buffer instead of through OpenCV's RGBA conversion,
// at less than half the cost: the ranking pass of a job reads every frame of a recording.
FrameRead read_grey_checked(const std::string& path, std::int64_t max_pixels);

}  // namespace nightcomb
