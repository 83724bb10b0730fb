#pragma once
// How a recording went, in numbers: the camera's rate, the writer's rate and the frames the
// recorder was handed but did not record (dropped: a back end that dropped them, a recording
// ended by a failed write). Said in the recording's summary line and kept in a small text file
// of the recording folder (RECORDING_RATES_NAME). Plain functions, no Qt.

#include <optional>
#include <string>

namespace nightcomb {

// Written into a recording folder when the recording stops. Its name ends in no image or video
// suffix, so no frame listing takes it for frames.
constexpr const char* RECORDING_RATES_NAME = "recording.rates";

struct RecordingRates {
    long long recorded = 0;   // frames written whole
    long long dropped = 0;    // handed to the recorder while it recorded, and not recorded
    double seconds = 0.0;     // from the start to the stop
    double camera_fps = 0.0;  // frames the camera delivered while recording, per second
    double writer_fps = 0.0;  // frames written, per second from the start to the last write
};

// "camera 30.0 frames/s, writer 29.9 frames/s, dropped 0" (one decimal, dropped always said).
std::string rates_summary(const RecordingRates& rates);
// The file's text: "recorded=", "dropped=", "seconds=", "camera_fps=", "writer_fps=" lines, in
// the C locale's number form, then the summary as a "summary=" line for a person reading it.
std::string format_recording_rates(const RecordingRates& rates);
// The rates of such a text, or nothing when it lacks any of the numbers.
std::optional<RecordingRates> parse_recording_rates(const std::string& text);

}  // namespace nightcomb
