#pragma once
// What the frame ranking of one job found: every frame's sharpness score, its rank, whether it
// was kept and how it was aligned, and the texts that report it (the summary words and the CSV
// file that nightcomb-stack --scores writes). Plain data, filled by the job's thread.

#include <QString>
#include <limits>
#include <string>
#include <vector>

namespace nightcomb {

// What became of one frame in the stack.
enum class FrameFate {
    NotStacked,  // scored but not among the kept frames
    Reference,   // the frame the others were aligned to
    Features,
    Planet,
    Surface,
    Unaligned,   // accumulated as read
    Unreadable,  // skipped: missing, damaged or too large
};

// "reference", "features", "planet", "surface", "unaligned", "unreadable"; "-" for a frame
// that was not stacked.
const char* fate_name(FrameFate fate);

struct FrameScore {
    double score = std::numeric_limits<double>::quiet_NaN();  // NaN: not measured
    int rank = 0;  // 1 for the sharpest; 0 without a score
    bool kept = false;
    FrameFate fate = FrameFate::NotStacked;
};

struct FrameSelection {
    std::vector<FrameScore> frames;  // one per frame of the recording, in recorded order
    int percent = 100;
    int kept = 0;
    int reference = 0;  // index of the reference frame
    // Over the frames with a score; NaN when no frame has one.
    double score_min = std::numeric_limits<double>::quiet_NaN();
    double score_max = std::numeric_limits<double>::quiet_NaN();
    double score_cut = std::numeric_limits<double>::quiet_NaN();  // lowest kept score

    int total() const { return static_cast<int>(frames.size()); }
    // Fills rank, kept (from the kept flags already set), and the score range.
    void finish();
};

// "kept 30 of 100 (score 0.0123 to 0.0456, lowest kept 0.0310)"; without scores just
// "kept 30 of 100".
std::string selection_summary(const FrameSelection& selection);

// "frame,score,rank,kept,alignment" and one line per frame (frame counted from 0, kept 1 or 0,
// empty score and rank for a frame without a score).
std::string score_csv(const FrameSelection& selection);

}  // namespace nightcomb
