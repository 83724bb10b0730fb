/*
 * Turns doubles into text and splits key=value text into pairs whose values stay text, for
 * parse_number to read.
 */
#include "capture/SideFileText.h"

#include <sstream>

namespace nightcomb {

std::string number_text(double value) {
    char text[64];
    // The shortest form of a double fits well within 64 characters, so the error code goes
    // unchecked.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::vector<std::pair<std::string, std::string>> key_value_lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The first "=" splits: "a=b=c" gives "a" and "b=c".
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return pairs;
}

}  // namespace nightcomb
