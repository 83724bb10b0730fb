#pragma once
// Prepares the frames of a job on helper threads while the job's own thread accumulates them.
// The helpers claim frames in list order and at most `window` frames are claimed but not yet taken,
// so memory stays bounded whatever the length of the list. take() hands the frames out strictly in
// list order, which keeps the accumulation, and so the result, identical to a sequential loop.
// The owner (the job's thread) calls take(); the destructor stops and joins the helpers.

#include "stacking/frames/FrameSource.h"
#include "stacking/job/FrameProcessor.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nightcomb {

// What a pipeline does with the frames of one job.
struct PipelineSettings {
    // The frame indices to go through, in the order take() hands them out; empty means every
    // frame in source order. Its element 0 is the base frame and is never prepared here.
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
};

class FramePipeline {
  public:
    // Frame i of the source is read by index; the source must outlive the pipeline. base: the
    // base frame's features (not used with score_only).
    FramePipeline(const FrameSource& source, const BaseFeatures& base, PipelineSettings settings);
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // The frame at position i of the order, prepared; i runs 1, 2, ... (0, 1, ... with
    // score_only) without gaps. Rethrows what preparing it threw.
    PreparedFrame take(int i);

  private:
    struct Slot {
        PreparedFrame frame;
        std::exception_ptr error;
    };
    void _lane(int lane);
    Slot _prepare(FrameProcessor& processor, int i);

    const FrameSource& _source;
    const std::vector<double> _rotations;
    const bool _pre_rotate;
    const std::vector<int> _order;
    const bool _score_only;
    const int _count;
    const std::int64_t _pixel_limit;  // a later frame above it is refused unread
    int _window = 1;

    std::vector<FrameProcessor> _processors;  // one per lane, or one for the sequential path
    std::vector<std::thread> _threads;

    std::mutex _mutex;
    std::condition_variable _changed;
    int _next_claim = 1;         // guarded by _mutex
    int _next_take = 1;          // guarded by _mutex
    bool _stop = false;          // guarded by _mutex
    std::map<int, Slot> _ready;  // guarded by _mutex; never more than _window entries
};

}  // namespace nightcomb
