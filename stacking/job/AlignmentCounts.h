#pragma once
// What happened to the frames after the base frame of one job: aligned, by which estimator, or
// left unaligned (accumulated as read), or skipped (unreadable).

#include "stacking/quality/FrameScores.h"
#include "stacking/registration/Registration.h"

#include <array>
#include <string>

namespace nightcomb {

struct AlignmentCounts {
    // The frames accumulated, indexed by what aligned them; AlignedBy::None: accumulated as read.
    std::array<int, ALIGNED_BY_COUNT> by{};
    int skipped = 0;

    void add(AlignedBy how) { ++by[static_cast<std::size_t>(how)]; }
    int of(AlignedBy how) const { return by[static_cast<std::size_t>(how)]; }
    int unaligned() const { return of(AlignedBy::None); }
    int aligned() const;
    // Every frame after the base frame falls in exactly one group.
    int later_frames() const { return aligned() + unaligned() + skipped; }
};

// What alignment patch by patch did in one job; used is false when the job aligned frames whole.
struct LocalCounts {
    bool used = false;
    int points = 0;          // alignment points placed on the reference
    long long measured = 0;  // point shifts sought: frames measured times points
    long long failed = 0;    // of those, not found or not plausible
    int global_only = 0;     // frames whose points mostly failed: stacked by their frame's
                             // alignment only
    long long weak = 0;      // of the failed: no clear match
    long long far = 0;       // of the failed: far from the neighbouring points' shifts
    int box = 0;             // side of a point's box, px
    int reference_frames = 0;  // frames the reference was made of
    double bending_px = 0.0;   // rms bending per axis beyond a whole-frame fit
    double noise_px = 0.0;     // rms measurement noise of a point's shift per axis
    // Whole percent of failed shifts, 0 when nothing was measured.
    int failed_percent() const;
};

// "APs 120 (failed 3 %)"; empty when local alignment was not used.
std::string local_summary(const LocalCounts& counts);

// "aligned 97 of 99 after the reference (features 0, planet 97), unaligned 2, skipped 0": the
// frames after the reference, so beside "kept 100 of 300" (the reference among them) the two
// counts say what they count; the features count always, the other estimators when they
// aligned anything.
std::string alignment_summary(const AlignmentCounts& counts);

// What became of a frame that was accumulated, by what aligned it.
FrameFate fate_of(AlignedBy how);

}  // namespace nightcomb
