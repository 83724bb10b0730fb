#pragma once
// The layout of a SER video file (version 3), shared by the recorder that writes it and the
// stacking side that reads it: the 178-byte header, the colour ids, the time-stamp ticks and
// the names of the files of a SER recording. Plain functions, no Qt, no file access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nightcomb {

constexpr std::size_t SER_HEADER_SIZE = 178;
// Offset of the int32 FrameCount, rewritten while a recording grows.
constexpr std::size_t SER_FRAME_COUNT_OFFSET = 38;
constexpr std::size_t SER_TEXT_FIELD_SIZE = 40;
// 100-ns ticks from 0001-01-01 00:00 to the Unix epoch.
constexpr std::int64_t SER_TICKS_AT_UNIX_EPOCH = 621355968000000000LL;
constexpr std::int64_t SER_TICKS_PER_SECOND = 10000000LL;

// ColorID values this program writes and reads.
constexpr std::int32_t SER_COLOR_MONO = 0;
constexpr std::int32_t SER_COLOR_RGB = 100;
constexpr std::int32_t SER_COLOR_BGR = 101;
// The Bayer mosaics the stacking side reads (one sample a pixel, named by the colours of the top
// left 2x2 cell, row by row).
constexpr std::int32_t SER_COLOR_BAYER_RGGB = 8;
constexpr std::int32_t SER_COLOR_BAYER_GRBG = 9;
constexpr std::int32_t SER_COLOR_BAYER_GBRG = 10;
constexpr std::int32_t SER_COLOR_BAYER_BGGR = 11;

// The name of the one file a SER recording writes into its folder.
constexpr const char* SER_RECORDING_NAME = "recording.ser";
// The time stamps also go to this side file (the SER path plus the suffix) until the trailer
// is written, so a recording cut off by a crash keeps them; repair_ser turns them into the
// trailer and removes the side file. Its name ends in no image or video suffix, so no frame
// listing takes it for frames.
constexpr const char* SER_TIMES_SUFFIX = ".times";
// A TIFF recording keeps the UTC of its start in this file of its folder: the frame names hold
// only the seconds since then. One line, "yyyy-mm-ddThh:mm:ss.sssZ".
constexpr const char* RECORDING_START_NAME = "recording.start";

// The range a frame's UTC can lie in, exclusive: a stamp outside it comes from a clock that was
// never set or from a field a writer left as garbage.
constexpr std::int64_t SER_TICKS_EARLIEST = SER_TICKS_AT_UNIX_EPOCH;  // 1970-01-01
constexpr std::int64_t SER_TICKS_LATEST =
    SER_TICKS_AT_UNIX_EPOCH + 4102444800LL * SER_TICKS_PER_SECOND;  // 2100-01-01

struct SerHeader {
    std::int32_t lu_id = 0;
    std::int32_t color_id = SER_COLOR_BGR;
    // Written as 0, as most capture programs do; only 16-bit data would depend on it.
    std::int32_t little_endian = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pixel_depth = 8;
    std::int32_t frame_count = 0;
    std::string observer;    // at most 40 ASCII characters are kept
    std::string instrument;  // the camera's display name
    std::string telescope;
    std::int64_t date_time = 0;      // local time of the start, ticks
    std::int64_t date_time_utc = 0;  // UTC of the start, ticks
};

// The 178 bytes of the header, all integers little-endian. Text fields are cut to 40 bytes,
// characters outside printable ASCII become '?', the rest is filled with zero bytes.
std::array<unsigned char, SER_HEADER_SIZE> encode_ser_header(const SerHeader& header);
// Reads the fields of a 178-byte header as stored, without judging them. False when the file
// id is not "LUCAM-RECORDER".
bool decode_ser_header(const unsigned char* bytes, SerHeader* header);

// Colour planes per pixel for a ColorID this program handles: 1 (mono), 3 (RGB, BGR), 0 for
// any other id (Bayer patterns among them).
int ser_planes(std::int32_t color_id);
// "RGGB", "GRBG", "GBRG" or "BGGR" for a Bayer ColorID the stacking side reads, else empty.
std::string ser_bayer_pattern(std::int32_t color_id);
// Bytes of one frame of the header's shape for any ColorID of the format (a Bayer pattern has one
// plane) and any depth up to 16 bits; 0 for a shape no frame can have, and for one whose size
// does not fit in 64 bits.
std::int64_t ser_frame_bytes(const SerHeader& header);
// Why frames of this header cannot be read (a ColorID or depth other than those of mono, RGB,
// BGR and the four Bayer mosaics at 1 to 16 bits, or no real size), or empty when they can.
std::string ser_unreadable_format(const SerHeader& header);

// Reads length bytes of the file at offset into out; false when it holds fewer.
using SerFileRead =
    std::function<bool(std::int64_t offset, std::int64_t length, unsigned char* out)>;

// How a SER file divides: its frames' size, how many whole frames it holds and whether a trailer
// of one 8-byte stamp per frame ends it.
struct SerExtent {
    std::string problem;  // why no frame of the file can be read; empty when frames > 0
    std::int64_t frame_bytes = 0;
    std::int64_t frames = 0;
    bool trailer = false;
};
// The one reading of a file of file_size bytes with this header that the reader and repair_ser
// both go by, so they cannot disagree. Sizes are computed in 64 bits and checked, never
// wrapped. The file's size decides: when the header's count makes it exactly frames and
// trailer, or exactly frames, that is believed (frames that happen to look like stamps are
// still frames); else a file that is exactly n frames and n trustworthy stamps has a trailer
// (its header was behind); else when what follows the header's frames is a trailer cut short
// (less than a whole one, and whole stamps as far as it goes) it holds the header's frames;
// else as many whole frames as fit, never fewer: a header cut off by a crash is behind the file,
// never ahead of it. A problem when the format cannot be read, no whole frame fits, or there are
// more frames than a header can count. read gives the file's bytes for the stamps' check.
SerExtent ser_extent(const SerHeader& header, std::int64_t file_size, const SerFileRead& read);

// Why these stamps cannot date frames (a stamp outside 1970..2100, one earlier than the frame
// before it), or empty when they can. Equal neighbours are fine: a coarse clock repeats.
std::string ser_stamps_problem(const std::vector<std::int64_t>& ticks);
// True when every stamp is 0: the writer kept no times.
bool ser_stamps_all_zero(const std::vector<std::int64_t>& ticks);

// Little-endian int32/int64 to and from bytes.
void put_le32(unsigned char* out, std::int32_t value);
void put_le64(unsigned char* out, std::int64_t value);
std::int32_t get_le32(const unsigned char* in);
std::int64_t get_le64(const unsigned char* in);

// Wall-clock milliseconds since the Unix epoch to SER ticks and back to Unix seconds.
std::int64_t ser_ticks_from_unix_ms(std::int64_t unix_ms);
double unix_seconds_from_ser_ticks(std::int64_t ticks);
// The wall clock now, in SER ticks (UTC), to the microsecond.
std::int64_t ser_ticks_now();

// The contents of a RECORDING_START_NAME file for a start at unix_ms, and back: the UTC in
// milliseconds since the Unix epoch, or nothing for a text that is no such time.
std::string format_recording_start(std::int64_t unix_ms);
std::optional<std::int64_t> parse_recording_start(const std::string& text);

}  // namespace nightcomb
