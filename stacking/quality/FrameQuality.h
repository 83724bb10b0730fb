#pragma once
// How sharp a frame is, for ranking the frames of a recording by the seeing of their moment.
// Plain functions on grey images; the preparing threads call frame_sharpness on every frame.

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// The energy of a band-passed image (a Laplacian after a light smoothing that takes out most
// of the pixel noise) over the part of the frame that holds the object, divided by the object's
// mean brightness squared: a larger value is a sharper frame. It does not depend on where the
// object sits in the frame nor on its exposure. 0 for a frame without any light.
double frame_sharpness(const cv::Mat& grey);

// Which frames to keep: the `percent` best of `scores` (at least one while any frame has a
// score), larger scores first, ties broken by the earlier frame. Frames whose score is NaN
// (unreadable) are never kept. Returns the kept frame indices, best first.
std::vector<int> best_frames(const std::vector<double>& scores, int percent);

// The number of frames kept from `frames` frames at `percent`: whole frames, at least one.
int kept_count(int frames, int percent);

}  // namespace nightcomb
