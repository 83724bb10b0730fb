/*
 * Converts SER headers between bytes and SerHeader, works out from a header and a file size where
 * frames and time stamps lie, and turns Unix times into SER ticks and dated text. A header is
 * decoded without judgement first; ser_extent then asks ser_unreadable_format, next
 * ser_frame_bytes, and only after both weighs the stored frame count against the size. Bytes
 * beyond the header are reached only through the callback the caller passes, and nothing is kept
 * between calls. Encoding and decoding use the same offsets, so a field moved in one must move in
 * the other.
 */
#include "capture/SerLayout.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace nightcomb {

namespace {

constexpr const char* FILE_ID = "LUCAM-RECORDER";
// Leaves out the literal's closing zero: byte 14 of the file already belongs to the first integer.
constexpr std::size_t FILE_ID_SIZE = 14;

void put_text(unsigned char* out, const std::string& text) {
    std::memset(out, 0, SER_TEXT_FIELD_SIZE);
    for (std::size_t i = 0; i < text.size() && i < SER_TEXT_FIELD_SIZE; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out[i] = (c >= 32 && c <= 126) ? c : '?';
    }
}

// Days from 1970-01-01 to the proleptic Gregorian date, and back (Howard Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last and keeps it from shifting any
    // month. January and February therefore belong to the year before: 1970-01-01 is worked out in
    // year 1969.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too. Plain division would give era 0 for year -1, and yoe,
    // being unsigned, would wrap.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * months + 2) / 5 gives the days before a month counted from March: 0, 31, 61, 92, 122
    // and so on. For 2000-03-01 doy and doe are 0 and era is 5, so the result is 5 * 146097 -
    // 719468 = 11017.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    // Rounds down as in days_from_civil, so that doe stays within 0..146096 for days before the
    // era's start.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this
    // is (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would be 400, a year too
    // far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

std::string get_text(const unsigned char* in) {
    std::size_t n = 0;
    while (n < SER_TEXT_FIELD_SIZE && in[n] != 0) {
        ++n;
    }
    std::string text(reinterpret_cast<const char*>(in), n);
    // Other writers fill with spaces instead of zero bytes.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

void put_le32(unsigned char* out, std::int32_t value) {
    // Shifting the unsigned value gives the two's complement bytes of a negative number, in the
    // same order whatever the host's own byte order is.
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

void put_le64(unsigned char* out, std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::int32_t get_le32(const unsigned char* in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // Goes from the highest byte down, so the bytes 2, 1, 0, 0 give 1 * 256 + 2 = 258.
        v = (v << 8) | in[i];
    }
    return static_cast<std::int32_t>(v);
}

std::int64_t get_le64(const unsigned char* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | in[i];
    }
    return static_cast<std::int64_t>(v);
}

std::array<unsigned char, SER_HEADER_SIZE> encode_ser_header(const SerHeader& header) {
    std::array<unsigned char, SER_HEADER_SIZE> out{};
    std::memcpy(out.data(), FILE_ID, FILE_ID_SIZE);
    const std::int32_t ints[7] = {header.lu_id,      header.color_id, header.little_endian,
                                  header.width,      header.height,   header.pixel_depth,
                                  header.frame_count};
    // The integers start at byte 14, so the seventh, the frame count, lands at 14 + 24 = 38. That
    // must stay equal to SER_FRAME_COUNT_OFFSET, where write_header_count overwrites it in place.
    for (int i = 0; i < 7; ++i) {
        put_le32(out.data() + FILE_ID_SIZE + 4 * i, ints[i]);
    }
    put_text(out.data() + 42, header.observer);
    put_text(out.data() + 82, header.instrument);
    put_text(out.data() + 122, header.telescope);
    put_le64(out.data() + 162, header.date_time);
    put_le64(out.data() + 170, header.date_time_utc);
    return out;
}

// The caller must supply all 178 bytes, since no length is checked here. When the id does not
// match, the header is left as it was.
bool decode_ser_header(const unsigned char* bytes, SerHeader* header) {
    if (std::memcmp(bytes, FILE_ID, FILE_ID_SIZE) != 0) {
        return false;
    }
    // The order must match the ints array in encode_ser_header, because only the position ties a
    // field to its bytes.
    std::int32_t* ints[7] = {&header->lu_id,      &header->color_id, &header->little_endian,
                             &header->width,      &header->height,   &header->pixel_depth,
                             &header->frame_count};
    for (int i = 0; i < 7; ++i) {
        *ints[i] = get_le32(bytes + FILE_ID_SIZE + 4 * i);
    }
    header->observer = get_text(bytes + 42);
    header->instrument = get_text(bytes + 82);
    header->telescope = get_text(bytes + 122);
    header->date_time = get_le64(bytes + 162);
    header->date_time_utc = get_le64(bytes + 170);
    return true;
}

int ser_planes(std::int32_t color_id) {
    switch (color_id) {
        case SER_COLOR_MONO:
            return 1;
        case SER_COLOR_RGB:
        case SER_COLOR_BGR:
            return 3;
        default:
            return 0;
    }
}

std::string ser_bayer_pattern(std::int32_t color_id) {
    switch (color_id) {
        case SER_COLOR_BAYER_RGGB:
            return "RGGB";
        case SER_COLOR_BAYER_GRBG:
            return "GRBG";
        case SER_COLOR_BAYER_GBRG:
            return "GBRG";
        case SER_COLOR_BAYER_BGGR:
            return "BGGR";
        default:
            return {};
    }
}

std::int64_t ser_frame_bytes(const SerHeader& header) {
    int planes = ser_planes(header.color_id);
    // Wider than the four patterns ser_bayer_pattern names: ids 12 to 19 get a size here, but
    // ser_unreadable_format still refuses them.
    if (planes == 0 && header.color_id >= 8 && header.color_id <= 19) {
        planes = 1;  // a Bayer pattern: one sample a pixel
    }
    if (planes == 0 || header.width <= 0 || header.height <= 0 || header.pixel_depth < 1 ||
        header.pixel_depth > 16) {
        return 0;
    }
    // Samples of 9 to 16 bits take two whole bytes. An 8-bit BGR frame of 1920x1080 has rows of
    // 1920 * 3 * 1 = 5760 bytes and 6220800 bytes in all.
    const std::int64_t sample = header.pixel_depth > 8 ? 2 : 1;
    // At most 2^31 x 6: a row always fits; the whole frame of two int32 sides may not.
    const std::int64_t row = static_cast<std::int64_t>(header.width) * planes * sample;
    std::int64_t frame = 0;
    if (__builtin_mul_overflow(row, static_cast<std::int64_t>(header.height), &frame)) {
        return 0;
    }
    return frame;
}

std::string ser_unreadable_format(const SerHeader& h) {
    // ser_planes gives 0 for Bayer ids as well as unknown ones, so the pattern has to be asked for
    // before an id counts as unknown.
    const bool known_colour = ser_planes(h.color_id) > 0 || !ser_bayer_pattern(h.color_id).empty();
    if (!known_colour || h.pixel_depth < 1 || h.pixel_depth > 16) {
        return "unsupported SER format: ColorID " + std::to_string(h.color_id) + ", " +
               std::to_string(h.pixel_depth) +
               " bits per sample; read are ColorID 0 (mono), 8-11 (Bayer RGGB, GRBG, GBRG, BGGR), "
               "100 (RGB) and 101 (BGR) at 8 to 16 bits";
    }
    if (h.width <= 0 || h.height <= 0) {
        return "invalid frame size " + std::to_string(h.width) + "x" + std::to_string(h.height);
    }
    return {};
}

namespace {

// Whether the n stamps at offset are times that can date frames (between 1970 and 2100, never
// earlier than the one before), as ser_stamps_problem judges them; read a slice at a time, so a
// file of many tiny frames costs no copy of all its stamps.
bool trustworthy_stamps(const SerFileRead& read, std::int64_t offset, std::int64_t n) {
    constexpr std::int64_t SLICE = 8192;
    std::vector<unsigned char> bytes;
    // Carried from slice to slice, so a stamp that runs backwards across a slice border is caught
    // too.
    std::int64_t before = SER_TICKS_EARLIEST;
    for (std::int64_t done = 0; done < n; done += SLICE) {
        const std::int64_t k = std::min(SLICE, n - done);
        bytes.resize(static_cast<std::size_t>(k) * 8);
        // An empty callback or a failed read counts as no stamps, which sends ser_extent on to its
        // next explanation of the file.
        if (!read || !read(offset + done * 8, k * 8, bytes.data())) {
            return false;
        }
        for (std::int64_t i = 0; i < k; ++i) {
            const std::int64_t t = get_le64(bytes.data() + 8 * i);
            if (t <= SER_TICKS_EARLIEST || t >= SER_TICKS_LATEST || t < before) {
                return false;
            }
            before = t;
        }
    }
    return true;
}

// count frames of frame_bytes, plus their stamps when stamped, in bytes; false past 64 bits.
bool bytes_of_frames(std::int64_t count, std::int64_t frame_bytes, bool stamped,
                     std::int64_t* bytes) {
    // Adding 8 cannot overflow for ser_extent, which calls this only once frame_bytes is known to
    // fit in the file.
    return !__builtin_mul_overflow(count, frame_bytes + (stamped ? 8 : 0), bytes);
}

}  // namespace

SerExtent ser_extent(const SerHeader& header, std::int64_t file_size, const SerFileRead& read) {
    SerExtent extent;
    const std::int64_t head = static_cast<std::int64_t>(SER_HEADER_SIZE);
    if (file_size < head) {
        extent.problem = "not a SER file: " + std::to_string(file_size) +
                         " bytes, shorter than the 178-byte header";
        return extent;
    }
    extent.problem = ser_unreadable_format(header);
    if (!extent.problem.empty()) {
        return extent;
    }
    const std::int64_t data = file_size - head;
    const std::int64_t frame_bytes = ser_frame_bytes(header);
    // The format has passed by now, so a size of 0 can only mean that the product did not fit in
    // 64 bits.
    if (frame_bytes <= 0 || frame_bytes > data) {
        // Compared by division, not by the product, which may not fit in 64 bits.
        const std::int64_t planes = std::max(ser_planes(header.color_id), 1);
        const std::int64_t pixel = planes * (header.pixel_depth > 8 ? 2 : 1);
        extent.problem = "the header claims frames of " + std::to_string(header.width) + "x" +
                         std::to_string(header.height) + " with " + std::to_string(pixel) +
                         " bytes a pixel, but the file holds only " + std::to_string(data) +
                         " bytes after the header";
        return extent;
    }
    extent.frame_bytes = frame_bytes;
    const std::int64_t count = header.frame_count;
    const auto take = [&extent](std::int64_t frames, bool trailer) {
        extent.frames = frames;
        extent.trailer = trailer;
    };
    std::int64_t bytes = 0;
    // Lets a trailer be found when the header's count is behind. With 100-byte frames, a count of
    // 0 and 324 bytes of data, 324 / 108 gives 3 frames, and the last 24 bytes are tested as
    // stamps.
    const std::int64_t with_stamp = frame_bytes + 8;
    // At least 1 here. It exceeds the true count when a cut trailer is longer than a frame: with
    // 16-byte frames, a count of 10 and 200 bytes of data it is 12, yet the 40 bytes after frame
    // 10 may be five stamps, and then 10 is kept.
    const std::int64_t whole = data / frame_bytes;
    // The order matters: exact matches with the header's count come first and read no stamps, so
    // pixel data that resembles times cannot overrule them. The guesses from the stamps follow,
    // and plain division is the last resort.
    if (count >= 1 && bytes_of_frames(count, frame_bytes, true, &bytes) && bytes == data) {
        take(count, true);
    } else if (count >= 1 && bytes_of_frames(count, frame_bytes, false, &bytes) && bytes == data) {
        take(count, false);
    } else if (data % with_stamp == 0 && data / with_stamp <= INT32_MAX &&
               trustworthy_stamps(read, file_size - data / with_stamp * 8, data / with_stamp)) {
        take(data / with_stamp, true);
    } else if (count >= 1 && whole > count && bytes_of_frames(count, frame_bytes, true, &bytes) &&
               bytes > data && data - count * frame_bytes >= 8 &&
               trustworthy_stamps(read, head + count * frame_bytes,
                                  (data - count * frame_bytes) / 8)) {
        // The writer was stopped while it wrote the trailer: the rest is stamps, not frames.
        take(count, false);
    } else {
        take(whole, false);
    }
    // Only the plain division can exceed this: the header's count is an int32, and the stamped
    // case checks the limit itself.
    if (extent.frames > INT32_MAX) {
        extent.problem = std::to_string(extent.frames) +
                         " whole frames, more frames than a SER header can count";
    }
    return extent;
}

// Applies the limits of trustworthy_stamps to a list in memory and names the first frame that
// breaks them. An empty list has no problem.
std::string ser_stamps_problem(const std::vector<std::int64_t>& ticks) {
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if (ticks[i] <= SER_TICKS_EARLIEST || ticks[i] >= SER_TICKS_LATEST) {
            return "the time stamp of frame " + std::to_string(i) + " (" +
                   std::to_string(ticks[i]) + ") is not between 1970 and 2100";
        }
        if (i > 0 && ticks[i] < ticks[i - 1]) {
            return "frame " + std::to_string(i) + " is stamped before frame " +
                   std::to_string(i - 1);
        }
    }
    return {};
}

// An empty list also gives true. All-zero stamps fail ser_stamps_problem as well, so a caller that
// wants to tell missing times from bad ones has to ask this separately.
bool ser_stamps_all_zero(const std::vector<std::int64_t>& ticks) {
    for (const std::int64_t t : ticks) {
        if (t != 0) {
            return false;
        }
    }
    return true;
}

std::int64_t ser_ticks_from_unix_ms(std::int64_t unix_ms) {
    return SER_TICKS_AT_UNIX_EPOCH + unix_ms * (SER_TICKS_PER_SECOND / 1000);
}

double unix_seconds_from_ser_ticks(std::int64_t ticks) {
    // The epoch is subtracted while still in integers. Near 6.2e17 a double moves in steps of 128
    // ticks, 12.8 microseconds, so converting first would lose that much.
    return static_cast<double>(ticks - SER_TICKS_AT_UNIX_EPOCH) /
           static_cast<double>(SER_TICKS_PER_SECOND);
}

std::int64_t ser_ticks_now() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // One microsecond is ten ticks. The system clock can be set back between calls, so a later
    // result may be smaller than an earlier one.
    return SER_TICKS_AT_UNIX_EPOCH + static_cast<std::int64_t>(us) * 10;
}

std::string format_recording_start(std::int64_t unix_ms) {
    const std::int64_t ms_per_day = 86400000;
    std::int64_t days = unix_ms / ms_per_day;
    std::int64_t rest = unix_ms % ms_per_day;
    // Division rounds towards zero, so times before 1970 need moving to the day before: -1 ms
    // becomes day -1 with 86399999 ms left, which is 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(days, &y, &m, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ\n",
                  static_cast<long long>(y), m, d, static_cast<int>(rest / 3600000),
                  static_cast<int>(rest / 60000 % 60), static_cast<int>(rest / 1000 % 60),
                  static_cast<int>(rest % 1000));
    return text;
}

std::optional<std::int64_t> parse_recording_start(const std::string& text) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    int used = 0;
    // %n is not counted among the 7 conversions, and used stays 0 when the closing Z is missing.
    // Requiring 24 also turns away shortened fields such as a one-digit month, which %2u alone
    // would accept.
    if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3uZ%n", &y, &mo, &d, &h, &mi, &s, &ms,
                    &used) != 7 ||
        used != 24) {
        return std::nullopt;
    }
    for (std::size_t i = static_cast<std::size_t>(used); i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ') {
            return std::nullopt;
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    // Converting there and back exposes days the month does not have: 2023-02-30 returns as
    // 2023-03-02 and is refused.
    const std::int64_t days = days_from_civil(y, mo, d);
    std::int64_t y2 = 0;
    unsigned m2 = 0, d2 = 0;
    civil_from_days(days, &y2, &m2, &d2);
    if (y2 != y || m2 != mo || d2 != d) {
        return std::nullopt;  // 31 April and the like
    }
    // days is 64 bits wide, which carries the whole sum in 64 bits. 1970-01-02T00:00:01.500Z gives
    // 86400000 + 1000 + 500 = 86401500.
    return ((days * 24 + h) * 60 + mi) * 60000 + static_cast<std::int64_t>(s) * 1000 + ms;
}

}  // namespace nightcomb
