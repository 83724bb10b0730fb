#pragma once
// The capture log: a small text file "<name>.txt" beside every kept recording and every result,
// saying in plain "key: value" lines how the frames were taken (program, camera and back end,
// size and region, depth and mosaic, exposure, gain, offset, rate, frames recorded and dropped,
// start and end in UTC, target) and, for a result, how they were stacked. Plain functions, any
// thread; the file is put in place whole by replace_file.

#include "capture/CameraFacts.h"
#include "capture/RecordingRates.h"
#include "stacking/results/ResultNaming.h"
#include "stacking/settings/StackSettings.h"

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nightcomb {

// What is known of a recording for its log; whatever is unknown is left out of it.
struct CaptureLogFacts {
    CameraFacts camera;
    std::optional<RecordingRates> rates;
    RecordingTimes times;
    QString target;
    cv::Size size;  // of the recorded frames; empty: unknown
    int bits = 0;   // per sample as recorded (a SER file's depth); 0: unknown
};

// The facts of a recording given as its frame paths: the side files its recorder left beside
// the first frame (CAMERA_FACTS_NAME, RECORDING_RATES_NAME), its times (recording_times), the
// first frame's size and a SER file's depth from its header.
CaptureLogFacts capture_log_facts(const QStringList& frame_paths, const QString& target);

using LogLines = std::vector<std::pair<std::string, std::string>>;

// "program", "camera", "backend", "resolution", "region", "bit_depth", "bayer", "exposure_ms",
// "gain", "offset", "binning", "frame_rate", "frames_recorded", "frames_dropped", "start_utc",
// "end_utc", "target": each when known, numbers in the C locale's form, times as
// "2027-01-02T08:08:40.250Z".
LogLines capture_log_lines(const CaptureLogFacts& facts);
// A result's part: the stacking choices in nightcomb-stack's words ("method", "align",
// "keep_best", "local_align", "ap_size", "rgb_align", "field_rotation", "result_depth",
// "formats", "dark", "flat", "kappa" for the sigma-clipped average), "frames_stacked" and the
// job's "summary" line.
LogLines stacking_log_lines(const StackSettings& settings, int frames_stacked,
                            const std::string& summary);

// The file's text: one "key: value" line each, a line feed or carriage return in a value made a
// blank, so every line stays one fact.
std::string format_capture_log(const LogLines& lines);
// The log beside a result base ("<base>.txt"), a kept SER file ("recording_x.ser" ->
// "recording_x.txt") or a kept folder of frames ("recording_x" -> "recording_x.txt").
QString capture_log_path(const QString& base_or_recording);
// Puts the text in place by replace_file; false with the cause in *error.
bool write_capture_log(const QString& path, const LogLines& lines, QString* error);

}  // namespace nightcomb
