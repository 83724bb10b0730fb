/*
 * Words a finished job's outcome as text and writes nothing itself. One function joins the counts
 * into a comma-separated summary. The other gathers what the source knows of the recording and
 * appends the stacking lines, taking the summary as a ready string from its caller.
 */
#include "stacking/job/ResultLog.h"

#include "stacking/frames/FrameList.h"

namespace nightcomb {

std::string stack_summary(int keep_best, const FrameSelection& selection,
                          const AlignmentCounts& counts, const LocalCounts& local,
                          const std::optional<RecordingRates>& rates) {
    // Kept first: the frames aligned are counted among the kept ones, after the reference.
    std::string summary = alignment_summary(counts);
    if (keep_best < 100) {
        summary = selection_summary(selection) + ", " + summary;
    }
    const std::string points = local_summary(local);
    if (!points.empty()) {
        summary += ", " + points;
    }
    if (rates) {
        summary += ", recorded with " + rates_summary(*rates);
    }
    return summary;
}

LogLines result_log_lines(const FrameList& source, const StackSettings& settings, cv::Size size,
                          int frames_stacked, const std::string& summary) {
    CaptureLogFacts facts;
    facts.camera = source.camera_facts();
    // The source's camera facts win and only blanks are filled: the camera name from the settings,
    // then from the source's instrument.
    if (facts.camera.camera.empty()) {
        facts.camera.camera = settings.camera_name.isEmpty() ? source.instrument()
                                                             : settings.camera_name.toStdString();
    }
    if (facts.camera.bayer_pattern.empty()) {
        facts.camera.bayer_pattern = source.bayer_pattern();
    }
    facts.rates = source.recording_rates();
    // Without this guard an empty source would be asked for the time of frame -1; with one frame,
    // start and end are the same.
    if (source.count() > 0) {
        facts.times.start_ms = source.utc_ms(0);
        facts.times.end_ms = source.utc_ms(source.count() - 1);
    }
    facts.target = settings.object_name;
    facts.size = size;
    LogLines lines = capture_log_lines(facts);
    const LogLines stacking = stacking_log_lines(settings, frames_stacked, summary);
    lines.insert(lines.end(), stacking.begin(), stacking.end());
    return lines;
}

}  // namespace nightcomb
