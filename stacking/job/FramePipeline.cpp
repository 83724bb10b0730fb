#include "stacking/job/FramePipeline.h"

#include <utility>

namespace nightcomb {

FramePipeline::FramePipeline(const FrameSource& source, const BaseFeatures& base,
                             PipelineSettings settings)
    : _source(source),
      _rotations(std::move(settings.rotations)),
      _pre_rotate(settings.pre_rotate),
      _order(std::move(settings.order)),
      _score_only(settings.score_only),
      _count(_order.empty() ? source.count() : static_cast<int>(_order.size())),
      // The ranking pass knows no base frame yet: only the limit for any frame applies.
      _pixel_limit(_score_only ? MAX_FRAME_PIXELS : later_frame_pixel_limit(base.size)) {
    _next_claim = _score_only ? 0 : 1;
    _next_take = _next_claim;
    const int lanes = settings.lanes;
    const int processors = lanes > 0 ? lanes : 1;
    _processors.reserve(static_cast<size_t>(processors));
    for (int k = 0; k < processors; ++k) {
        _processors.emplace_back(base, settings.align, settings.measure_sharpness);
    }
    if (lanes > 0) {
        // One frame more than there are lanes, so a lane that finishes while the job's thread is
        // still accumulating can start the next frame instead of waiting.
        _window = lanes + 1;
        _threads.reserve(static_cast<size_t>(lanes));
        try {
            for (int k = 0; k < lanes; ++k) {
                _threads.emplace_back(&FramePipeline::_lane, this, k);
            }
        } catch (...) {
            // The destructor does not run for a half-made object: join what was started.
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _stop = true;
            }
            _changed.notify_all();
            for (std::thread& t : _threads) {
                t.join();
            }
            throw;
        }
    }
}

FramePipeline::~FramePipeline() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _changed.notify_all();
    for (std::thread& t : _threads) {
        t.join();
    }
}

FramePipeline::Slot FramePipeline::_prepare(FrameProcessor& processor, int i) {
    Slot slot;
    try {
        const int k = _order.empty() ? i : _order[static_cast<size_t>(i)];
        if (_score_only) {
            // The score is taken on grey: the colour frame is never needed.
            slot.frame = processor.score(_source.read_grey(k, _pixel_limit));
        } else {
            slot.frame = processor.process(_source.read(k, _pixel_limit), _pre_rotate,
                                           _pre_rotate ? _rotations[static_cast<size_t>(k)] : 0.0);
        }
    } catch (...) {
        slot.error = std::current_exception();
    }
    return slot;
}

void FramePipeline::_lane(int lane) {
    FrameProcessor& processor = _processors[static_cast<size_t>(lane)];
    for (;;) {
        int i = 0;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] {
                return _stop || _next_claim >= _count || _next_claim < _next_take + _window;
            });
            if (_stop || _next_claim >= _count) {
                return;
            }
            i = _next_claim++;
        }
        Slot slot = _prepare(processor, i);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _ready.emplace(i, std::move(slot));
        }
        _changed.notify_all();
    }
}

PreparedFrame FramePipeline::take(int i) {
    Slot slot;
    if (_threads.empty()) {
        slot = _prepare(_processors.front(), i);
    } else {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this, i] { return _ready.count(i) != 0; });
        auto it = _ready.find(i);
        slot = std::move(it->second);
        _ready.erase(it);
        _next_take = i + 1;
        lock.unlock();
        _changed.notify_all();
    }
    if (slot.error) {
        std::rethrow_exception(slot.error);
    }
    return std::move(slot.frame);
}

}  // namespace nightcomb
