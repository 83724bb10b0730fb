#pragma once
// What a job says of its result: the summary line nightcomb-stack prints at the end, and the
// result's capture log ("<base>.txt", results/CaptureLog) written beside its files with it.

#include "capture/RecordingRates.h"
#include "stacking/job/AlignmentCounts.h"
#include "stacking/quality/FrameScores.h"
#include "stacking/results/CaptureLog.h"

#include <optional>
#include <string>

namespace nightcomb {

class FrameList;

// "kept 30 of 100 (...), aligned 29 of 29 after the reference (...), APs 120 (failed 3 %),
// recorded with camera 30.0 frames/s, ...": the kept share only when not every frame was kept,
// the points only when the job aligned patch by patch, the rates when the recording says them.
std::string stack_summary(int keep_best, const FrameSelection& selection,
                          const AlignmentCounts& counts, const LocalCounts& local,
                          const std::optional<RecordingRates>& rates);

// The log of a job's result as the frame list knows the recording (its side files and time
// stamps, the frames' size), then the job's choices, its stacked count and summary.
LogLines result_log_lines(const FrameList& source, const StackSettings& settings, cv::Size size,
                          int frames_stacked, const std::string& summary);

}  // namespace nightcomb
