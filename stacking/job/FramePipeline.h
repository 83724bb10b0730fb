#pragma once
// Prepares the frames of a job on helper threads (OrderedLanes) while the job's own thread
// accumulates them, handed out strictly in list order, which keeps the accumulation, and so the
// result, identical to a sequential loop. The owner (the job's thread) calls take(); the
// destructor stops and joins the helpers.

#include "stacking/frames/FrameSource.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/OrderedLanes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nightcomb {

struct ApReference;

// What a pipeline does with the frames of one job.
struct PipelineSettings {
    // The frame indices to go through, in the order take() hands them out; empty means every
    // frame in source order. Its element 0 is the base frame and is never prepared here, unless
    // from_first is set.
    std::vector<int> order;
    // rotations[i] is the pre-rotation of frame i in degrees, used only with pre_rotate.
    std::vector<double> rotations;
    bool pre_rotate = false;
    AlignSetup align;
    bool measure_sharpness = false;  // give every prepared frame its sharpness score
    // Helper threads; with 0 take() prepares each frame itself, on the caller's thread.
    int lanes = 0;
    // Only read and measure the frames (FrameProcessor::score), element 0 included: the ranking
    // pass that comes before any base frame is known.
    bool score_only = false;
    // Prepare element 0 too: the frames are registered on a reference that is none of them.
    bool from_first = false;
    // When set, every aligned frame is also measured at these alignment points.
    std::shared_ptr<const ApReference> points;
    // Per frame index, whether its colour frame is wanted; empty: every frame's. The others are
    // only registered (and measured).
    std::vector<std::uint8_t> colour;
    // Per position of the order, how an earlier pass on the same base registered that frame:
    // where known it is only read and measured at the points (FrameProcessor::measure), not
    // registered again. Empty, or an entry without a warp: registered as usual.
    std::vector<KnownAlignment> known;
    // When set, every prepared frame is also folded by fold(i, frame, band) for the bands
    // 0..bands-1 (OrderedLanes: each band takes the frames in order, one thread at a time), on
    // the lanes, before take() hands it out; i is its position in the order, as in take(i).
    std::function<void(int i, const PreparedFrame&, int band)> fold;
    int bands = 1;
};

// How many bands the lanes fold frames of `rows` rows in: a few per lane, so lanes seldom wait
// for one another, of at least a few dozen rows each; one without lanes.
int fold_bands(int rows, int lanes);
// The rows of band `band` of `bands` over `rows` rows.
cv::Range band_rows(int rows, int bands, int band);

class FramePipeline {
  public:
    // Frame i of the source is read by index; the source must outlive the pipeline. base: the
    // base frame's features (not used with score_only).
    FramePipeline(const FrameSource& source, const BaseFeatures& base, PipelineSettings settings);
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // The frame at position i of the order, prepared; i runs 1, 2, ... (0, 1, ... with
    // score_only or from_first) without gaps. Rethrows what preparing it threw.
    PreparedFrame take(int i) { return _lanes->take(i); }

  private:
    PreparedFrame _prepare(FrameProcessor& processor, int i);

    const FrameSource& _source;
    const std::vector<double> _rotations;
    const bool _pre_rotate;
    const std::vector<int> _order;
    const bool _score_only;
    const std::vector<std::uint8_t> _colour;
    const std::vector<KnownAlignment> _known;
    const std::int64_t _pixel_limit;  // a later frame above it is refused unread

    std::vector<FrameProcessor> _processors;  // one per lane, or one for the sequential path
    // Last, so its lanes are joined before anything they use goes.
    std::unique_ptr<OrderedLanes<PreparedFrame>> _lanes;
};

}  // namespace nightcomb
