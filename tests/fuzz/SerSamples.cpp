/*
 * Builds SER files in memory from a recipe, so that each part of the file can be made to
 * contradict the others. ser_bytes lays down header, frames, stamps and extra bytes in file order
 * and cuts the end last; the header's count is written as given, whatever number of frames
 * follows. ser_seed_samples turns a list of such recipes into named files, first finished ones and
 * then damaged or misleading ones.
 */
#include "tests/fuzz/SerSamples.h"

namespace nightcomb {

namespace {

void append_le64(std::string* out, std::int64_t value) {
    unsigned char bytes[8];
    put_le64(bytes, value);
    out->append(reinterpret_cast<const char*>(bytes), 8);
}

}  // namespace

std::int64_t recipe_frame_bytes(const SerRecipe& r) {
    const std::int64_t planes = r.color_id >= 100 ? 3 : 1;
    const std::int64_t sample = r.depth > 8 ? 2 : 1;
    // A 5 x 3 RGB frame at 12 bits takes 5 * 3 * 3 * 2 = 90 bytes, as any depth above 8 uses two
    // bytes a sample.
    return static_cast<std::int64_t>(r.width) * r.height * planes * sample;
}

std::string ser_bytes(const SerRecipe& r) {
    SerHeader h;
    h.color_id = r.color_id;
    h.pixel_depth = r.depth;
    h.width = r.width;
    h.height = r.height;
    h.frame_count = r.count;
    h.date_time_utc = SAMPLE_T0;
    const auto head = encode_ser_header(h);
    std::string out(reinterpret_cast<const char*>(head.data()), head.size());
    // Only a shape that frames are written for is sized: a huge header's product would overflow.
    const std::int64_t frame_bytes = r.frames > 0 ? recipe_frame_bytes(r) : 0;
    std::int64_t k = 0;
    for (int i = 0; i < r.frames; ++i) {
        if (r.frames_as_stamps) {
            for (std::int64_t b = 0; b + 8 <= frame_bytes; b += 8) {
                // k runs on across frames, so the stamps keep rising from one frame to the next as
                // a real trailer's would.
                append_le64(&out, SAMPLE_T0 + SAMPLE_STEP * k++);
            }
            // Bytes that do not fill a whole stamp are zeros, which keeps the frame at its full
            // size.
            out.append(static_cast<std::size_t>(frame_bytes % 8), '\0');
            continue;
        }
        // Bytes from 0x40 up: no eight of them read as a stamp between 1970 and 2100.
        for (std::int64_t b = 0; b < frame_bytes; ++b) {
            // The mask keeps the sum within 0 to 0x3f: frame 1, byte 2 gives 37 + 10 = 47, stored
            // as 0x6f. The step of 37 makes neighbouring frames differ in every byte.
            out.push_back(static_cast<char>(0x40 + ((i * 37 + b * 5) & 0x3f)));
        }
    }
    for (int i = 0; i < r.stamps; ++i) {
        append_le64(&out, r.zero_stamps ? 0 : SAMPLE_T0 + SAMPLE_STEP * i);
    }
    out.append(static_cast<std::size_t>(r.extra), '\x5a');
    // The cut is limited to the file's length, so a larger one leaves an empty string; it may also
    // reach into the header.
    out.resize(out.size() - static_cast<std::size_t>(std::min<std::int64_t>(
                                r.cut, static_cast<std::int64_t>(out.size()))));
    return out;
}

// For n = 0 the result is empty, which judge_ser still writes as an empty side file, unlike a null
// pointer.
std::string side_stamps(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        append_le64(&out, SAMPLE_T0 + SAMPLE_STEP * i);
    }
    return out;
}

std::vector<SerSample> ser_seed_samples() {
    const auto whole = [](std::int32_t color, int depth, int w, int h, int n) {
        SerRecipe r;
        r.color_id = color;
        r.depth = depth;
        r.width = w;
        r.height = h;
        r.count = n;
        r.frames = n;
        r.stamps = n;
        return r;
    };
    std::vector<SerSample> out;
    const auto add = [&out](const std::string& name, const SerRecipe& r) {
        out.push_back({name, ser_bytes(r)});
    };
    add("mono8_finished", whole(SER_COLOR_MONO, 8, 8, 6, 3));
    add("bgr8_finished", whole(SER_COLOR_BGR, 8, 16, 8, 2));
    add("rgb12_odd", whole(SER_COLOR_RGB, 12, 5, 3, 2));
    add("rggb16_finished", whole(SER_COLOR_BAYER_RGGB, 16, 6, 4, 3));
    add("grbg8_odd", whole(SER_COLOR_BAYER_GRBG, 8, 3, 3, 2));
    add("gbrg12_tiny", whole(SER_COLOR_BAYER_GBRG, 12, 1, 2, 2));
    add("bggr8_finished", whole(SER_COLOR_BAYER_BGGR, 8, 8, 8, 2));
    add("mono16_one_pixel", whole(SER_COLOR_MONO, 16, 1, 1, 4));
    // r is changed step by step from here, and each add takes the bytes as they stand, so earlier
    // settings carry over until whole replaces r.
    SerRecipe r = whole(SER_COLOR_BGR, 8, 4, 2, 3);
    r.stamps = 0;
    add("bgr8_no_trailer", r);
    r.count = 2;
    add("bgr8_header_behind", r);
    r.count = 0;
    // A frame here is 4 * 2 * 3 = 24 bytes, so 11 more are the start of a fourth frame.
    r.extra = 11;
    add("bgr8_cut_mid_frame", r);
    r = whole(SER_COLOR_MONO, 8, 8, 1, 6);
    // Of the 48 trailer bytes 43 remain: five whole stamps and 3 bytes of the sixth.
    r.cut = 5;
    add("mono8_trailer_cut", r);
    r = whole(SER_COLOR_MONO, 8, 8, 1, 3);
    // Each 8-byte frame is exactly one stamp, yet the header's count of 3 fits the 24 bytes as
    // frames alone.
    r.frames_as_stamps = true;
    r.stamps = 0;
    add("mono8_frames_like_stamps", r);
    return out;
}

}  // namespace nightcomb
