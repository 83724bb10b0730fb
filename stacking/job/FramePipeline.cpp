/*
 * Prepares a job's frames on lanes, each lane using its own FrameProcessor. The constructor fills
 * the processors and then creates the lanes, whose callback scores, measures or fully registers
 * the frame at a position. The two band functions cut a frame's rows into ranges that can be
 * folded separately.
 */
#include "stacking/job/FramePipeline.h"

#include <algorithm>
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
      _known(std::move(settings.known)),
      // The ranking pass knows no base frame yet: only the limit for any frame applies.
      _pixel_limit(_score_only ? MAX_FRAME_PIXELS : later_frame_pixel_limit(base.size)) {
    const int count = _order.empty() ? source.count() : static_cast<int>(_order.size());
    const int first = _score_only || settings.from_first ? 0 : 1;
    const int lanes = settings.lanes;
    const int processors = lanes > 0 ? lanes : 1;
    _processors.reserve(static_cast<size_t>(processors));
    for (int k = 0; k < processors; ++k) {
        _processors.emplace_back(base, settings.align, settings.measure_sharpness, settings.points);
    }
    // Created only once _processors is complete: the callback indexes it by lane, and growing it
    // later could move processors in use.
    _lanes = std::make_unique<OrderedLanes<PreparedFrame>>(
        first, count, lanes,
        [this](int lane, int i) { return _prepare(_processors[static_cast<size_t>(lane)], i); },
        std::move(settings.fold), settings.bands);
}

int fold_bands(int rows, int lanes) {
    constexpr int MIN_ROWS = 32;
    constexpr int PER_LANE = 2;
    if (lanes <= 0) {
        return 1;
    }
    // With 4 lanes, 1080 rows give min(33, 8) = 8 bands, 100 rows give 3, and 20 rows still give
    // 1.
    return std::max(1, std::min(rows / MIN_ROWS, PER_LANE * lanes));
}

cv::Range band_rows(int rows, int bands, int band) {
    const auto edge = [rows, bands](int b) {
        // Neighbouring bands share an edge, so no row is missed or folded twice: 100 rows in 3
        // bands split at 0, 33, 66 and 100. The 64-bit product cannot overflow.
        return static_cast<int>(static_cast<std::int64_t>(rows) * b / bands);
    };
    return cv::Range(edge(band), edge(band + 1));
}

PreparedFrame FramePipeline::_prepare(FrameProcessor& processor, int i) {
    // Position i indexes _known, but frame index k indexes _rotations and _colour: with order {7,
    // 2, 9}, i = 1 reads frame 2 and looks up _known[1] and _rotations[2].
    const int k = _order.empty() ? i : _order[static_cast<size_t>(i)];
    if (_score_only) {
        // The score is taken on grey: the colour frame is never needed.
        return processor.score(_source.read_grey(k, _pixel_limit));
    }
    if (static_cast<size_t>(i) < _known.size() && !_known[static_cast<size_t>(i)].warp.empty()) {
        return processor.measure(_source.read(k, _pixel_limit), _known[static_cast<size_t>(i)]);
    }
    return processor.process(_source.read(k, _pixel_limit), _pre_rotate,
                             _pre_rotate ? _rotations[static_cast<size_t>(k)] : 0.0,
                             _colour.empty() || _colour[static_cast<size_t>(k)] != 0);
}

}  // namespace nightcomb
