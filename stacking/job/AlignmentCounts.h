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

// "aligned 97/99 (features 0, planet 97), unaligned 2, skipped 0": the features count always,
// the other estimators when they aligned anything.
std::string alignment_summary(const AlignmentCounts& counts);

// What became of a frame that was accumulated, by what aligned it.
FrameFate fate_of(AlignedBy how);

}  // namespace nightcomb
