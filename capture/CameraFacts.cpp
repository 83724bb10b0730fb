#include "capture/CameraFacts.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <system_error>

namespace nightcomb {

namespace {

std::string number_text(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::optional<double> parse_double(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> parse_int(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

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
    return text;
}

CameraFacts parse_camera_facts(const std::string& text) {
    CameraFacts facts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "camera") {
            facts.camera = value;
        } else if (key == "exposure_ms") {
            facts.exposure_ms = parse_double(value);
        } else if (key == "gain") {
            facts.gain = parse_double(value);
        } else if (key == "binning") {
            const auto binning = parse_int(value);
            facts.binning = binning && *binning >= 1 ? binning : std::nullopt;
        } else if (key == "bayer") {
            if (value == "RGGB" || value == "GRBG" || value == "GBRG" || value == "BGGR") {
                facts.bayer_pattern = value;
            }
        } else if (key == "bits") {
            const auto bits = parse_int(value);
            facts.significant_bits = bits && *bits >= 1 && *bits <= 16 ? bits : std::nullopt;
        }
    }
    return facts;
}

}  // namespace nightcomb
