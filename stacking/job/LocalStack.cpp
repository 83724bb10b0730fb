#include "stacking/job/LocalStack.h"

#include "stacking/combining/Accumulators.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/job/FramePipeline.h"
#include "stacking/job/OrderedLanes.h"
#include "stacking/local/AlignmentPoints.h"
#include "stacking/local/ApShifts.h"
#include "stacking/local/ApTable.h"
#include "stacking/local/LocalAccumulator.h"
#include "stacking/local/LocalWarp.h"
#include "stacking/quality/FrameQuality.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/FrameDepth.h"
#include "stacking/registration/FrameWarp.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

namespace {

QString counted(const QString& text, int i, int n) {
    // One multi-argument arg(): a translated text holding "%1" must not be substituted.
    return QStringLiteral("%1: %2/%3").arg(text, QString::number(i), QString::number(n));
}

// Under Automatic the frames are registered whole by the planet or the surface estimator, not by
// features: the points take out what the seeing bends, and a feature fit refined on four small
// regions follows that bending instead (a lunar frame ends up pixels off at its corners).
AlignSetup whole_frame_setup(AlignSetup setup) {
    if (setup.fallback && setup.reference) {
        setup.mode = fallback_mode(*setup.reference);
        setup.fallback = false;
        setup.refine = false;
    }
    return setup;
}

// The frames that make the reference, the sharpest first, registered whole on the sharpest.
PipelineSettings reference_frames(const LocalInput& in) {
    std::vector<int> best = best_frames(in.scores, 100);
    best.resize(static_cast<size_t>(reference_frame_count(static_cast<int>(best.size()))));
    PipelineSettings settings;
    settings.lanes = best.size() > 1 ? in.lanes : 0;
    settings.order = std::move(best);
    settings.rotations = in.rotations;
    settings.pre_rotate = in.rotate;
    settings.align = whole_frame_setup(in.base_setup);
    return settings;
}

// The lanes fold the frames `wanted(i, frame)` picks (i: the position in the order) into the
// average acc, band by band of its rows, each band counting its frames from `folded` as the whole
// accumulator would: every band takes the frames in list order, so the sum is a sequential loop's.
void average_on_lanes(PipelineSettings* settings, cv::Mat* acc, int folded,
                      std::function<bool(int, const PreparedFrame&)> wanted) {
    const int rows = acc->rows;
    const int bands = fold_bands(rows, settings->lanes);
    auto counts = std::make_shared<std::vector<int>>(static_cast<size_t>(bands), folded);
    settings->bands = bands;
    settings->fold = [acc, rows, bands, counts, wanted = std::move(wanted)](
                         int i, const PreparedFrame& frame, int band) {
        if (!wanted(i, frame)) {
            return;
        }
        const cv::Range r = band_rows(rows, bands, band);
        cv::Mat part = acc->rowRange(r);
        accumulate_average(part, frame.aligned.rowRange(r), ++(*counts)[static_cast<size_t>(band)]);
    };
}

struct Reference {
    bool stopped = false;
    cv::Mat valid;  // CV_8U: where every frame covers it (common_area)
    cv::Mat acc;    // CV_64FC3, as accumulated
    cv::Mat bgr;    // 8-bit, for the registration setup and the map of the points
    cv::Mat grey;   // CV_32F on the 8-bit scale, for the points
    // Of the mean of the best: per position of reference_frames' order, how the frame lay on
    // the sharpest, where it was aligned.
    std::vector<KnownAlignment> known;
};

// The accumulator of frames of the base's depth, as a reference measured on the 8-bit scale.
Reference reference_of(const cv::Mat& acc, const cv::Mat& base) {
    const double to_8bit = base.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    Reference ref;
    ref.acc = acc;
    if (to_8bit == 1.0) {
        ref.bgr = accumulator_to_frame(acc);
    } else {
        cv::Mat scaled;
        acc.convertTo(scaled, CV_64FC3, to_8bit);
        ref.bgr = accumulator_to_frame(scaled);
    }
    cv::Mat acc32;
    acc.convertTo(acc32, CV_32FC3, to_8bit);
    cv::cvtColor(acc32, ref.grey, cv::COLOR_BGR2GRAY);
    return ref;
}

// Where a frame registered by `to_reference` has data, in reference coordinates.
cv::Mat footprint_of(const cv::Matx33d& to_reference, cv::Size size) {
    const cv::Mat ones(size, CV_8U, cv::Scalar(255));
    cv::Mat out;
    cv::warpPerspective(ones, out, cv::Mat(to_reference), size, cv::INTER_NEAREST,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

// How far the frame's corners move under the warp, at most.
double moved_by(const cv::Matx33d& m, cv::Size size) {
    double worst = 0.0;
    for (const cv::Point2d c :
         {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0), cv::Point2d(0, size.height - 1),
          cv::Point2d(size.width - 1, size.height - 1)}) {
        const cv::Vec3d q = m * cv::Vec3d(c.x, c.y, 1.0);
        worst = std::max(worst, std::hypot(q[0] / q[2] - c.x, q[1] / q[2] - c.y));
    }
    return worst;
}

// The mean of the best frames, each registered on the sharpest.
Reference mean_of_best(const LocalInput& in, const LocalHooks& hooks, int end_percent) {
    Reference ref;
    // The sharpest first: it is the base, and is folded as read.
    PipelineSettings settings = reference_frames(in);
    const int k = static_cast<int>(settings.order.size());
    cv::Mat acc = start_accumulator(StackMethod::Average, in.base);
    // An unaligned frame would blur the reference.
    average_on_lanes(&settings, &acc, 1, [](int, const PreparedFrame& frame) {
        return frame.readable && frame.aligned_by != AlignedBy::None;
    });
    std::vector<cv::Mat> footprints;
    double farthest = 0.0;
    std::vector<KnownAlignment> known(static_cast<size_t>(k));
    FramePipeline pipeline(*in.source, in.base_features, std::move(settings));
    for (int i = 1; i < k; ++i) {
        if (hooks.stopped()) {
            ref.stopped = true;
            return ref;
        }
        hooks.progress(hooks.first_percent + (end_percent - hooks.first_percent) * i / k,
                       counted(hooks.reference_text, i, 3 * k));
        const PreparedFrame frame = pipeline.take(i);
        if (frame.readable && frame.aligned_by != AlignedBy::None) {
            if (!frame.warp.empty()) {
                known[static_cast<size_t>(i)] = {frame.warp, frame.aligned_by};
                footprints.push_back(footprint_of(as_3x3(frame.warp), in.base.size()));
                farthest = std::max(farthest, moved_by(as_3x3(frame.warp), in.base.size()));
            }
        }
    }
    ref = reference_of(acc, in.base);
    ref.known = std::move(known);
    // The other frames move about as far as these: the overlap shrinks by as much again.
    ref.valid = common_area(in.base.size(), footprints, static_cast<int>(std::ceil(farthest)));
    return ref;
}

// The frames `chosen` (source indices) read once more, each bent onto the reference by its
// points' shifts in `table` and its whole-frame warp, and added to acc in list order, band by band
// of rows on the lanes that bent them. step(i, added) follows each frame; false from it stops
// (false).
bool add_patches(const LocalInput& in, const std::vector<int>& chosen,
                 const std::vector<cv::Matx33d>& warps, const ApTable& table, const ApGrid& g,
                 LocalAccumulator* acc, const std::function<bool(int, bool)>& step) {
    const cv::Size size = in.base.size();
    const std::int64_t pixel_limit = later_frame_pixel_limit(size);
    const FrameSource& source = *in.source;
    const int lane_count = chosen.size() > 1 ? in.lanes : 0;
    const int bands = fold_bands(size.height, lane_count);
    OrderedLanes<LocalPatch> lanes(
        0, static_cast<int>(chosen.size()), lane_count,
        [&](int, int i) {
            const int k = chosen[static_cast<size_t>(i)];
            const FrameRead read = source.read(k, pixel_limit);
            if (read.status != FrameStatus::Ok) {
                return LocalPatch{};
            }
            std::vector<std::uint8_t> has;
            std::vector<cv::Point2f> found = table.node_shifts(g, k, &has);
            interpolate_refused(g, &found, &has);
            const std::vector<cv::Point2f> shifts = fill_node_shifts(g, found, has);
            // A cubic, as the whole-frame stack resamples: a bilinear read here blurred a stack
            // of unbent frames by 0.5-0.8 dB against it (bench_local).
            return warp_locally(fit_to_size(read.frame, size), warps[static_cast<size_t>(k)], g,
                                shifts, table.node_weights(g, k), Resampling::Cubic);
        },
        [&](int, const LocalPatch& patch, int band) {
            const cv::Range r = band_rows(size.height, bands, band);
            acc->add_rows(patch, r.start, r.end);
        },
        bands);
    for (int i = 0; i < static_cast<int>(chosen.size()); ++i) {
        const LocalPatch patch = lanes.take(i);
        if (!step(i, !patch.roi.empty())) {
            return false;
        }
    }
    return true;
}

// The mean of the best frames is smeared by their bending, a pixel or two, which costs the
// points' shifts their precision. The same frames measured at the points on it and each bent back
// by its shifts (centred over them, so the geometry stays the mean's) make a sharp reference.
Reference sharpen_reference(const Reference& mean, const ApGrid& grid, const LocalInput& in,
                            const LocalHooks& hooks, int start_percent, int end_percent) {
    const int n = in.source->count();
    PipelineSettings settings = reference_frames(in);
    const std::vector<int> best = settings.order;
    const int k = static_cast<int>(best.size());
    settings.from_first = true;
    // Registered as the mean's pass registered them: only read and measured again.
    settings.known = mean.known;
    settings.points = std::make_shared<const ApReference>(make_ap_reference(mean.grey, grid));
    settings.colour.assign(static_cast<size_t>(n), 0);
    std::vector<cv::Matx33d> warps(static_cast<size_t>(n), cv::Matx33d::eye());
    ApTable table(n, static_cast<int>(grid.points.size()));
    std::vector<int> measured;
    Reference out;
    {
        FramePipeline pipeline(*in.source, in.base_features, std::move(settings));
        for (int i = 0; i < k; ++i) {
            if (hooks.stopped()) {
                out.stopped = true;
                return out;
            }
            hooks.progress(start_percent + (end_percent - start_percent) * i / (2 * k),
                           counted(hooks.reference_text, k + i + 1, 3 * k));
            const PreparedFrame frame = pipeline.take(i);
            const int f = best[static_cast<size_t>(i)];
            if (frame.readable && frame.measured && table.store(f, frame.points)) {
                if (!frame.warp.empty()) {
                    warps[static_cast<size_t>(f)] = as_3x3(frame.warp);
                }
                measured.push_back(f);
            }
        }
    }
    if (measured.size() < 2) {
        return mean;
    }
    table.center_shifts();
    table.select(100, static_cast<int>(measured.size()));
    LocalAccumulator acc(in.base.size());
    const int m = static_cast<int>(measured.size());
    if (!add_patches(in, measured, warps, table, grid, &acc, [&](int i, bool) {
            hooks.progress(start_percent + (end_percent - start_percent) * (m + i + 1) / (2 * m),
                           counted(hooks.reference_text, 2 * k + (i + 1) * k / m, 3 * k));
            return !hooks.stopped();
        })) {
        out.stopped = true;
        return out;
    }
    return reference_of(acc.finish(mean.acc, point_coverage(grid)), in.base);
}

// How frames are registered on the reference: the mode already resolved on the sharpest frame.
AlignSetup setup_on(const cv::Mat& reference_bgr, const LocalInput& in, BaseFeatures* features) {
    AlignSetup requested = in.base_setup;
    AlignSetup setup;
    if (whole_frame_setup(requested).mode == AlignMode::Features) {
        cv::Ptr<cv::ORB> detector = FeatureRegistrar::make_detector();
        *features = FeatureRegistrar::detect_base(reference_bgr, *detector);
        setup = make_align_setup(reference_bgr, *features, requested.mode);
        setup.fallback = requested.fallback;
    } else {
        // Only the size of the frames is wanted of the features.
        features->size = reference_bgr.size();
        setup = make_align_setup(reference_bgr, *features, AlignMode::Surface);
        setup.mode = whole_frame_setup(requested).mode;
        setup.refine = false;
    }
    setup.partial_affine = requested.partial_affine;
    return setup;
}

// What the pass over every frame found: each frame's whole-frame warp and its points' shifts,
// and the whole-frame stack that fills between and around the points.
struct Analysis {
    Analysis(int n, int npoints, cv::Size size)
        : warps(static_cast<size_t>(n), cv::Matx33d::eye()),
          table(n, npoints),
          global(cv::Mat::zeros(size, CV_64FC3)),
          measured(static_cast<size_t>(npoints), 0),
          refused(static_cast<size_t>(npoints), 0) {}
    std::vector<cv::Matx33d> warps;
    ApTable table;
    cv::Mat global;  // folded on the lanes while the frames are measured
    int readable = 0;
    bool declined = false;  // under Automatic, by the first frames (declined_early)
    // Per point, the frames measured at it and those of them whose shift there was refused.
    std::vector<int> measured;
    std::vector<int> refused;
};

// What one measured frame did at each point, for which points held (ApPlacement.h).
void count_points(const ApMeasure& measure, bool stored, Analysis* out) {
    for (size_t p = 0; p < out->measured.size(); ++p) {
        ++out->measured[p];
        if (!stored || p >= measure.ok.size() || measure.ok[p] == 0) {
            ++out->refused[p];
        }
    }
}

// The percent a pass starts and ends at on the whole job's scale.
struct Span {
    int start;
    int end;
};

// The share of the shifts refused and why, the bending against the noise, and whether the points
// are kept: under Automatic only when the frames bend measurably beyond a whole-frame fit. The
// table keeps the bending by the share of it that stands above the noise.
bool keep_local(const LocalInput& in, const LocalHooks& hooks, const ApGrid& grid, ApTable* table,
                LocalCounts* counts) {
    const BendingEstimate bending = table->estimate_bending(grid);
    counts->bending_px = std::sqrt(bending.bending);
    counts->noise_px = std::sqrt(bending.noise);
    const double measured = std::max<long long>(1, counts->measured);
    hooks.console(QStringLiteral("Stacking megjegyzés: %1 % of %2 alignment point shifts refused "
                                 "(weak match %3 %, far from neighbours %4 %), each replaced by "
                                 "its neighbours' shift; bending %5 px against noise %6 px")
                      .arg(100.0 * counts->failed / measured, 0, 'f', 1)
                      .arg(counts->measured)
                      .arg(100.0 * counts->weak / measured, 0, 'f', 1)
                      .arg(100.0 * counts->far / measured, 0, 'f', 1)
                      .arg(counts->bending_px, 0, 'f', 2)
                      .arg(counts->noise_px, 0, 'f', 2));
    if (in.settings.local_align == LocalAlign::Automatic && !bending.helps()) {
        hooks.console(
            QStringLiteral("Stacking megjegyzés: the frames bend too little for the "
                           "alignment points to help: they are aligned whole"));
        return false;
    }
    // Bending well above the noise is kept whole: the noise estimate also holds what neighbouring
    // points do not share of the bending, which shrinking would take off. Asked for where the
    // frames bend too little, the points only add their noise: only the share above it is kept.
    table->keep_bending(bending.helps() ? 1.0 : bending.gain());
    return true;
}

// Under Automatic the first frames already show whether the points help: a recording that does
// not bend is not measured to its end before it is aligned whole.
constexpr int EARLY_DECISION_FRAMES = 30;

bool declined_early(const LocalInput& in, const LocalHooks& hooks, const ApGrid& grid,
                    ApTable* table, LocalCounts* counts) {
    if (in.settings.local_align != LocalAlign::Automatic) {
        return false;
    }
    table->center_shifts();
    if (table->estimate_bending(grid).helps()) {
        return false;  // the measures so far are taken again with the rest
    }
    counts->points = static_cast<int>(grid.points.size());
    counts->box = grid.box;
    return !keep_local(in, hooks, grid, table, counts);
}

// Every frame registered on the reference and measured at the points; the frames of the
// whole-frame plan also make the stack that fills between and around the points. False when
// stopped; under Automatic it may end early, declined.
bool analyse_frames(const LocalInput& in, const LocalHooks& hooks, const Reference& reference,
                    const std::shared_ptr<const ApReference>& points, Span span, Analysis* out,
                    LocalResult* result) {
    const int n = in.source->count();
    const int npoints = static_cast<int>(points->grid.points.size());
    BaseFeatures features;
    PipelineSettings analysis;
    analysis.rotations = in.rotations;
    analysis.pre_rotate = in.rotate;
    analysis.align = setup_on(reference.bgr, in, &features);
    analysis.lanes = n > 1 ? in.lanes : 0;
    analysis.from_first = true;
    analysis.points = points;
    std::vector<std::uint8_t> in_plan(static_cast<size_t>(n), 0);
    for (int k : in.plan) {
        in_plan[static_cast<size_t>(k)] = 1;
    }
    analysis.colour = in_plan;
    average_on_lanes(&analysis, &out->global, 0, [&in_plan](int k, const PreparedFrame& frame) {
        return frame.readable && in_plan[static_cast<size_t>(k)] && !frame.aligned.empty();
    });
    FramePipeline pipeline(*in.source, features, std::move(analysis));
    for (int k = 0; k < n; ++k) {
        if (hooks.stopped()) {
            return false;
        }
        if ((k + 1) % 5 == 0 || k == n - 1) {
            hooks.progress(span.start + (span.end - span.start) * (k + 1) / n,
                           counted(hooks.analysis_text, k + 1, n));
        }
        const PreparedFrame frame = pipeline.take(k);
        LocalFrame& f = result->frames[static_cast<size_t>(k)];
        f.readable = frame.readable;
        f.refused = frame.refused;
        if (!frame.readable) {
            continue;
        }
        ++out->readable;
        f.aligned_by = frame.aligned_by;
        if (!frame.warp.empty()) {
            out->warps[static_cast<size_t>(k)] = as_3x3(frame.warp);
        }
        if (frame.measured) {
            result->counts.measured += npoints;
            result->counts.weak += frame.points.weak;
            result->counts.far += frame.points.far;
            const bool stored = out->table.store(k, frame.points);
            if (stored) {
                result->counts.failed += frame.points.failed();
            } else {
                result->counts.failed += npoints;
                ++result->counts.global_only;
            }
            count_points(frame.points, stored, out);
        }
        if (in_plan[static_cast<size_t>(k)] && !frame.aligned.empty()) {
            f.contributed = true;  // folded into out->global on the lanes
        }
        if (k + 1 == EARLY_DECISION_FRAMES && k + 1 < n &&
            declined_early(in, hooks, points->grid, &out->table, &result->counts)) {
            out->declined = true;
            return true;
        }
    }
    return true;
}

// The frames some point chose, each bent onto the reference by its points' shifts and read
// once, into result->acc over the whole-frame stack. False when stopped.
bool stack_chosen(const LocalInput& in, const LocalHooks& hooks, const Analysis& analysis,
                  const ApGrid& g, Span span, LocalResult* result) {
    const int n = in.source->count();
    std::vector<int> chosen;
    for (int k = 0; k < n; ++k) {
        if (analysis.table.any_selected(k)) {
            chosen.push_back(k);
        }
    }
    LocalAccumulator acc(in.base.size());
    const int m = static_cast<int>(chosen.size());
    const bool done = add_patches(
        in, chosen, analysis.warps, analysis.table, g, &acc, [&](int i, bool contributed) {
            if (hooks.stopped()) {
                return false;
            }
            if ((i + 1) % 5 == 0 || i == m - 1) {
                hooks.progress(span.start + (span.end - span.start) * (i + 1) / m,
                               counted(hooks.stack_text, i + 1, m));
            }
            if (contributed) {
                result->frames[static_cast<size_t>(chosen[static_cast<size_t>(i)])].contributed =
                    true;
            }
            return true;
        });
    if (!done) {
        return false;
    }
    result->acc = acc.finish(analysis.global, point_coverage(g));
    return true;
}

}  // namespace

int reference_frame_count(int readable_frames) {
    return std::min(readable_frames, std::max(10, readable_frames / 20));
}

LocalResult stack_locally(const LocalInput& in, const LocalHooks& hooks) {
    const int n = in.source->count();
    const int span = hooks.last_percent - hooks.first_percent;
    const int reference_end = hooks.first_percent + span / 10;
    const int analysis_end = hooks.first_percent + span * 6 / 10;
    LocalResult result;
    result.frames.resize(static_cast<size_t>(n));

    hooks.progress(hooks.first_percent, hooks.reference_text);
    const int mean_end = hooks.first_percent + (reference_end - hooks.first_percent) / 3;
    const Reference mean = mean_of_best(in, hooks, mean_end);
    if (mean.stopped) {
        return result;
    }
    const cv::Mat base_grey = grey_of(in.base);
    ApGrid grid =
        place_alignment_points(mean.grey, in.settings.ap_size, noise_level(base_grey), mean.valid);
    if (grid.empty()) {
        result.ended = LocalResult::Ended::NoPoints;
        return result;
    }
    const Reference reference = sharpen_reference(mean, grid, in, hooks, mean_end, reference_end);
    if (reference.stopped) {
        return result;
    }
    result.counts.reference_frames = static_cast<int>(reference_frames(in).order.size());
    hooks.console(QStringLiteral("Stacking megjegyzés: the reference is the mean of the %1 "
                                 "sharpest frames, each bent back by its shifts at the %2 "
                                 "alignment points (box %3 px)")
                      .arg(result.counts.reference_frames)
                      .arg(grid.points.size())
                      .arg(grid.box));
    result.ap_map = draw_alignment_points(reference.bgr, grid);
    const auto points =
        std::make_shared<const ApReference>(make_ap_reference(reference.grey, grid));
    const int npoints = static_cast<int>(points->grid.points.size());

    Analysis analysis(n, npoints, in.base.size());
    if (!analyse_frames(in, hooks, reference, points, {reference_end, analysis_end}, &analysis,
                        &result)) {
        return result;
    }
    result.counts.points = npoints;
    result.counts.box = points->grid.box;
    if (analysis.declined) {
        result.ended = LocalResult::Ended::Declined;
        return result;
    }
    analysis.table.center_shifts();
    if (!keep_local(in, hooks, points->grid, &analysis.table, &result.counts)) {
        result.ended = LocalResult::Ended::Declined;
        return result;
    }
    analysis.table.select(in.settings.keep_best, analysis.readable);
    if (!stack_chosen(in, hooks, analysis, points->grid, {analysis_end, hooks.last_percent},
                      &result)) {
        return result;
    }
    result.counts.used = true;
    result.counts.points = npoints;
    result.placement = ap_placement(points->grid, analysis.measured, analysis.refused);
    result.ended = LocalResult::Ended::Stacked;
    return result;
}

}  // namespace nightcomb
