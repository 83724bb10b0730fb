#pragma once
// What the camera was set to for a recording, kept in a small text file of the recording folder
// (CAMERA_FACTS_NAME) so whoever stacks the frames later (the window's job, nightcomb-stack on
// a kept folder) can name the camera, exposure, gain, binning and mosaic in the result's FITS
// header. One "key=value" line a fact; a fact not known is left out. Plain functions, no Qt.

#include <optional>
#include <string>

namespace nightcomb {

// The file in a recording folder, written at the start of the recording. Its name ends in no
// image or video suffix, so no frame listing takes it for frames.
constexpr const char* CAMERA_FACTS_NAME = "recording.camera";

struct CameraFacts {
    std::string camera;                 // the camera's display name; INSTRUME
    std::optional<double> exposure_ms;  // one frame's exposure; EXPTIME in seconds
    std::optional<double> gain;         // in the camera's own units; GAIN
    std::optional<int> binning;         // XBINNING (and YBINNING: cameras bin square)
    std::string bayer_pattern;          // "RGGB", ...: the mosaic of the camera's frames
    std::optional<int> significant_bits;
    // Added later; a file written before them reads as before, without them.
    std::string backend;           // the back end that reached the camera: "V4L2", "INDI", ...
    std::optional<double> offset;  // the black level, in the camera's own units
    // The region of interest read out, "x,y,width,height" in whole-frame pixels; empty: the
    // whole frame.
    std::string region;

    bool empty() const {
        return camera.empty() && !exposure_ms && !gain && !binning && bayer_pattern.empty() &&
               !significant_bits && backend.empty() && !offset && region.empty();
    }
};

// The file's text: "camera=...", "exposure_ms=...", "gain=...", "binning=...", "bayer=...",
// "bits=...", "backend=...", "offset=...", "region=..." lines, numbers in the C locale's form
// whatever the program's locale. A line feed or carriage return in the camera's name becomes a
// blank.
std::string format_camera_facts(const CameraFacts& facts);
// The facts of such a text; lines it does not know, or whose value is no number where one
// belongs, are passed over, so a later writer's additions do not hide what is known.
CameraFacts parse_camera_facts(const std::string& text);

}  // namespace nightcomb
