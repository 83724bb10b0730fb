/*
 * Turns a job's per-estimator frame tallies and patch-shift counts into totals, a rounded
 * percentage and summary texts, with the numeric value of AlignedBy as the index into both the
 * tallies and the table of fates.
 */
#include "stacking/job/AlignmentCounts.h"

#include <cmath>

namespace nightcomb {

int AlignmentCounts::aligned() const {
    int sum = 0;
    for (std::size_t k = 0; k < by.size(); ++k) {
        sum += static_cast<AlignedBy>(k) == AlignedBy::None ? 0 : by[k];
    }
    return sum;
}

std::string alignment_summary(const AlignmentCounts& c) {
    std::string text = "aligned " + std::to_string(c.aligned()) + " of " +
                       std::to_string(c.later_frames()) + " after the reference (features " +
                       std::to_string(c.of(AlignedBy::Features));
    for (std::size_t k = 0; k < c.by.size(); ++k) {
        const AlignedBy how = static_cast<AlignedBy>(k);
        // Features is already in the text, even at 0, and None follows as unaligned, so neither is
        // listed here.
        if (how != AlignedBy::None && how != AlignedBy::Features && c.by[k] > 0) {
            text += std::string(", ") + aligned_by_name(how) + " " + std::to_string(c.by[k]);
        }
    }
    text +=
        "), unaligned " + std::to_string(c.unaligned()) + ", skipped " + std::to_string(c.skipped);
    return text;
}

int LocalCounts::failed_percent() const {
    if (measured <= 0) {
        return 0;
    }
    // Rounded to the nearest whole: 7 of 200 is 3.5 and gives 4, while 1 of 300 gives 0 despite a
    // failure.
    return static_cast<int>(
        std::lround(100.0 * static_cast<double>(failed) / static_cast<double>(measured)));
}

std::string local_summary(const LocalCounts& counts) {
    if (!counts.used) {
        return {};
    }
    return "APs " + std::to_string(counts.points) + " (failed " +
           std::to_string(counts.failed_percent()) + " %)";
}

FrameFate fate_of(AlignedBy how) {
    static const FrameFate fates[] = {FrameFate::Unaligned, FrameFate::Features, FrameFate::Planet,
                                      FrameFate::Surface};
    // This checks only the number of entries; their order must be kept in step with the values of
    // AlignedBy by hand.
    static_assert(sizeof(fates) / sizeof(fates[0]) == ALIGNED_BY_COUNT,
                  "a fate for every AlignedBy");
    return fates[static_cast<std::size_t>(how)];
}

}  // namespace nightcomb
