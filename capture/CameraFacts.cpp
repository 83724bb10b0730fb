/*
 * Converts the facts about a camera to key=value lines and back. Writing leaves out whatever is
 * unset, so a missing line means unknown rather than zero. Reading is the stricter side: it checks
 * numbers, the Bayer pattern and the region, and a value that fails its check leaves that fact
 * unset while the others are still read. A key added to one of the two functions has to be added
 * to the other.
 */
#include "capture/CameraFacts.h"

#include "capture/SideFileText.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nightcomb {

namespace {

// An infinite or NaN value counts as absent, so it cannot reach later arithmetic.
std::optional<double> parse_double(const std::string& text) {
    const std::optional<double> value = parse_number<double>(text);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// A line break inside a value would end its line early and let the rest be read as another key, so
// each CR or LF becomes a space.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Four whole numbers, the size above 0, or nothing: a region that is no region is not said.
std::string region_or_empty(const std::string& text) {
    std::vector<int> numbers;
    std::size_t from = 0;
    // The comparison includes the end of the text so that a trailing comma counts as one more,
    // empty field: "0,0,640,480," is refused, while "0,0,640,480" passes. After the last field,
    // from is size + 1 and the loop ends.
    while (from <= text.size()) {
        // Without another comma, find() returns npos, and min() turns that into the end of the
        // text.
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const auto number = parse_number<int>(text.substr(from, comma - from));
        if (!number) {
            return {};
        }
        numbers.push_back(*number);
        from = comma + 1;
    }
    // The order is x, y, width, height; the corner may be 0 but the size may not, so "0,0,0,480"
    // gives an empty string.
    const bool ok = numbers.size() == 4 && numbers[0] >= 0 && numbers[1] >= 0 && numbers[2] > 0 &&
                    numbers[3] > 0;
    return ok ? text : std::string();
}

}  // namespace

// Optional numbers are tested for presence, not value, so a gain of 0 is still written as a line.
std::string format_camera_facts(const CameraFacts& facts) {
    std::string text;
    if (!facts.camera.empty()) {
        text += "camera=" + one_line(facts.camera) + "\n";
    }
    if (facts.exposure_ms) {
        text += "exposure_ms=" + number_text(*facts.exposure_ms) + "\n";
    }
    if (facts.gain) {
        text += "gain=" + number_text(*facts.gain) + "\n";
    }
    if (facts.binning) {
        text += "binning=" + std::to_string(*facts.binning) + "\n";
    }
    if (!facts.bayer_pattern.empty()) {
        text += "bayer=" + one_line(facts.bayer_pattern) + "\n";
    }
    if (facts.significant_bits) {
        text += "bits=" + std::to_string(*facts.significant_bits) + "\n";
    }
    if (!facts.backend.empty()) {
        text += "backend=" + one_line(facts.backend) + "\n";
    }
    if (facts.offset) {
        text += "offset=" + number_text(*facts.offset) + "\n";
    }
    if (!facts.region.empty()) {
        text += "region=" + one_line(facts.region) + "\n";
    }
    return text;
}

// Keys not listed here are ignored, so text with additional keys still parses.
CameraFacts parse_camera_facts(const std::string& text) {
    CameraFacts facts;
    for (const auto& [key, value] : key_value_lines(text)) {
        if (key == "camera") {
            facts.camera = value;
        } else if (key == "exposure_ms") {
            facts.exposure_ms = parse_double(value);
        } else if (key == "gain") {
            facts.gain = parse_double(value);
        } else if (key == "binning") {
            const auto binning = parse_number<int>(value);
            // A binning of 0 or less is dropped, as 1 already means unbinned.
            facts.binning = binning && *binning >= 1 ? binning : std::nullopt;
        } else if (key == "bayer") {
            // Only the four spellings of a 2x2 Bayer tile are taken, in capitals; "rggb" leaves
            // the pattern empty.
            if (value == "RGGB" || value == "GRBG" || value == "GBRG" || value == "BGGR") {
                facts.bayer_pattern = value;
            }
        } else if (key == "bits") {
            const auto bits = parse_number<int>(value);
            // Both ends are allowed: 1 and 16 are kept, 0 and 17 leave the depth unset.
            facts.significant_bits = bits && *bits >= 1 && *bits <= 16 ? bits : std::nullopt;
        } else if (key == "backend") {
            facts.backend = value;
        } else if (key == "offset") {
            facts.offset = parse_double(value);
        } else if (key == "region") {
            facts.region = region_or_empty(value);
        }
    }
    return facts;
}

}  // namespace nightcomb
