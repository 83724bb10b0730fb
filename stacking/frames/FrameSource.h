#pragma once
// What a stacking job reads its frames from, by index: a list of image files, the frames of a
// SER video, or both. The first readable frame is the base frame. read() and read_grey() may be
// called from several threads at once; everything else is fixed once the source is made.

#include "stacking/frames/FrameFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace nightcomb {

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    virtual int count() const = 0;
    // Frame i as BGR at the source's depth (8 or 16 bits); a frame of more than max_pixels
    // pixels is refused unread.
    virtual FrameRead read(int i, std::int64_t max_pixels) const = 0;
    // Frame i as 8-bit grey, grey_of (FrameDepth.h) of what read() gives; a source may have a
    // cheaper way to it than reading the colour frame.
    virtual FrameRead read_grey(int i, std::int64_t max_pixels) const;
    // Seconds from the start of the recording to frame i, the clock of the field-rotation
    // correction; 0.0 when the recording does not tell.
    virtual double capture_time(int i) const = 0;
    // UTC of frame i in milliseconds since the Unix epoch, when the recording kept it.
    virtual std::optional<std::int64_t> utc_ms(int i) const = 0;
    // Frame i for a message: its file, with the frame number inside a video.
    virtual std::string describe(int i) const = 0;
};

}  // namespace nightcomb
