/*
 * Derives the default grey frame from the source's own colour read, passing any failed read on
 * unchanged.
 */
#include "stacking/frames/FrameSource.h"

#include "stacking/registration/FrameDepth.h"

namespace nightcomb {

FrameRead FrameSource::read_grey(int i, std::int64_t max_pixels) const {
    FrameRead out = read(i, max_pixels);
    if (out.status == FrameStatus::Ok) {
        out.frame = grey_of(out.frame);
    }
    return out;
}

}  // namespace nightcomb
