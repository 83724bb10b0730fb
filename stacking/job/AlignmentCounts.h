#pragma once
// What happened to the frames after the base frame of one job: aligned by features, by the
// planet or surface estimators, left unaligned (accumulated as read), or skipped (unreadable).

#include <string>

namespace nightcomb {

struct AlignmentCounts {
    int features = 0;
    int planet = 0;
    int surface = 0;
    int unaligned = 0;
    int skipped = 0;

    int aligned() const { return features + planet + surface; }
    // Every frame after the base frame falls in exactly one group.
    int later_frames() const { return aligned() + unaligned + skipped; }
};

// "aligned 97/99 (features 0, planet 97), unaligned 2, skipped 0": the features count always,
// planet and surface when they aligned anything.
std::string alignment_summary(const AlignmentCounts& counts);

}  // namespace nightcomb
