#pragma once
// Numbers in the small key=value files written beside a recording (recording.camera,
// recording.rates): written and read the same whatever the locale, the shortest text that
// reads back to the same value, and read only when the whole text is the number.

#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace nightcomb {

std::string number_text(double value);

// The key=value lines of such a file, in order; a line without "=" is passed over and a
// Windows line end taken off, so a file edited elsewhere still reads.
std::vector<std::pair<std::string, std::string>> key_value_lines(const std::string& text);

template <typename T>
std::optional<T> parse_number(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace nightcomb
