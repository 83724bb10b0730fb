/*
 * Feeds frames to OrderedLanes, whose callback reads and prepares one position of the order at a
 * time. The constructor fixes the range and the processors first; each lane then works with the
 * processor of its own number.
 */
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
      _colour(std::move(settings.colour)),
      // The ranking pass knows no base frame yet: only the limit for any frame applies.
      _pixel_limit(_score_only ? MAX_FRAME_PIXELS : later_frame_pixel_limit(base.size)) {
    const int count = _order.empty() ? source.count() : static_cast<int>(_order.size());
    // Position 0 is normally the base frame, so an order of 5 frames is prepared at positions 1 to
    // 4.
    const int first = _score_only || settings.from_first ? 0 : 1;
    const int lanes = settings.lanes;
    const int processors = lanes > 0 ? lanes : 1;
    _processors.reserve(static_cast<size_t>(processors));
    for (int k = 0; k < processors; ++k) {
        _processors.emplace_back(base, settings.align, settings.measure_sharpness,
                                 settings.points);
    }
    // Created after the processors are filled: the callback keeps `this` and indexes _processors,
    // which must not grow from here on.
    _lanes = std::make_unique<OrderedLanes<PreparedFrame>>(
        first, count, lanes, [this](int lane, int i) {
            return _prepare(_processors[static_cast<size_t>(lane)], i);
        });
}

PreparedFrame FramePipeline::_prepare(FrameProcessor& processor, int i) {
    // From position to source index: with order {7, 3, 9}, i = 1 reads frame 3, and its rotation
    // and colour flag are also looked up at 3.
    const int k = _order.empty() ? i : _order[static_cast<size_t>(i)];
    if (_score_only) {
        // The score is taken on grey: the colour frame is never needed.
        return processor.score(_source.read_grey(k, _pixel_limit));
    }
    return processor.process(_source.read(k, _pixel_limit), _pre_rotate,
                             _pre_rotate ? _rotations[static_cast<size_t>(k)] : 0.0,
                             _colour.empty() || _colour[static_cast<size_t>(k)] != 0);
}

}  // namespace nightcomb
