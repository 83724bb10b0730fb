#include "capture/SerLayout.h"

#include <chrono>
#include <cstring>

namespace nightcomb {

namespace {

constexpr const char* FILE_ID = "LUCAM-RECORDER";
constexpr std::size_t FILE_ID_SIZE = 14;

void put_text(unsigned char* out, const std::string& text) {
    std::memset(out, 0, SER_TEXT_FIELD_SIZE);
    for (std::size_t i = 0; i < text.size() && i < SER_TEXT_FIELD_SIZE; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out[i] = (c >= 32 && c <= 126) ? c : '?';
    }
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

bool decode_ser_header(const unsigned char* bytes, SerHeader* header) {
    if (std::memcmp(bytes, FILE_ID, FILE_ID_SIZE) != 0) {
        return false;
    }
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

std::int64_t ser_ticks_from_unix_ms(std::int64_t unix_ms) {
    return SER_TICKS_AT_UNIX_EPOCH + unix_ms * (SER_TICKS_PER_SECOND / 1000);
}

double unix_seconds_from_ser_ticks(std::int64_t ticks) {
    return static_cast<double>(ticks - SER_TICKS_AT_UNIX_EPOCH) /
           static_cast<double>(SER_TICKS_PER_SECOND);
}

std::int64_t ser_ticks_now() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return SER_TICKS_AT_UNIX_EPOCH + static_cast<std::int64_t>(us) * 10;
}

}  // namespace nightcomb
