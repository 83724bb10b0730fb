/*
 * Writes a recording's figures as key=value lines and reads them back. The keys in the formatter
 * and the parser must match, since the parser gives nothing unless all five numbers parse. The
 * summary line is derived from the same figures, rounded, and is not read back.
 */
#include "capture/RecordingRates.h"

#include "capture/SideFileText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>

namespace nightcomb {

namespace {

// One decimal whatever the locale: printf would follow LC_NUMERIC.
std::string one_decimal(double value) {
    char text[64];
    // An infinite or NaN rate is shown as 0.0, and 29.96 becomes "30.0".
    const auto result = std::to_chars(text, text + sizeof text, std::isfinite(value) ? value : 0.0,
                                      std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

// Leaves *out untouched when the text is not a number.
template <typename T>
bool parse(const std::string& text, T* out) {
    const std::optional<T> value = parse_number<T>(text);
    if (value) {
        *out = *value;
    }
    return value.has_value();
}

}  // namespace

std::string rates_summary(const RecordingRates& rates) {
    return "camera " + one_decimal(rates.camera_fps) + " frames/s, writer " +
           one_decimal(rates.writer_fps) + " frames/s, dropped " + std::to_string(rates.dropped);
}

std::string format_recording_rates(const RecordingRates& rates) {
    // The rates go through number_text here, not one_decimal, so the one-decimal rounding stays in
    // the summary.
    return "recorded=" + std::to_string(rates.recorded) + "\n" +
           "dropped=" + std::to_string(rates.dropped) + "\n" +
           "seconds=" + number_text(rates.seconds) + "\n" +
           "camera_fps=" + number_text(rates.camera_fps) + "\n" +
           "writer_fps=" + number_text(rates.writer_fps) + "\n" +
           "summary=" + rates_summary(rates) + "\n";
}

std::optional<RecordingRates> parse_recording_rates(const std::string& text) {
    std::map<std::string, std::string> values;
    for (auto& [key, value] : key_value_lines(text)) {
        // When a key is repeated, the last line wins.
        values[key] = std::move(value);
    }
    RecordingRates r;
    // A missing key reads as an empty string, so rejecting it rests on parse_number giving nothing
    // for empty text.
    if (!parse(values["recorded"], &r.recorded) || !parse(values["dropped"], &r.dropped) ||
        !parse(values["seconds"], &r.seconds) || !parse(values["camera_fps"], &r.camera_fps) ||
        !parse(values["writer_fps"], &r.writer_fps)) {
        return std::nullopt;
    }
    return r;
}

}  // namespace nightcomb
