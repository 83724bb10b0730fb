#include "stacking/job/AlignmentCounts.h"

namespace nightcomb {

std::string alignment_summary(const AlignmentCounts& c) {
    std::string text = "aligned " + std::to_string(c.aligned()) + "/" +
                       std::to_string(c.later_frames()) + " (features " +
                       std::to_string(c.features);
    if (c.planet > 0) {
        text += ", planet " + std::to_string(c.planet);
    }
    if (c.surface > 0) {
        text += ", surface " + std::to_string(c.surface);
    }
    text +=
        "), unaligned " + std::to_string(c.unaligned) + ", skipped " + std::to_string(c.skipped);
    return text;
}

}  // namespace nightcomb
