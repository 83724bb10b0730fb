#include "stacking/job/StackingWorker.h"

#include "stacking/calibration/MasterFrames.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/combining/SigmaClipAccumulator.h"
#include "stacking/frames/CaptureTime.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/MasterFiles.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/job/FramePipeline.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/LaneCount.h"
#include "stacking/job/LocalStack.h"
#include "stacking/job/MasterCheck.h"
#include "stacking/job/ResultLog.h"
#include "stacking/job/SharpenedResults.h"
#include "stacking/job/StackFault.h"
#include "stacking/local/AlignmentPoints.h"
#include "stacking/quality/FrameQuality.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/FieldRotation.h"
#include "stacking/registration/FrameDepth.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNames.h"
#include "stacking/settings/StackWords.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nightcomb {

namespace {

StackSettings within_limits(StackSettings settings) {
    settings.keep_best = std::clamp(settings.keep_best, 1, 100);
    return settings;
}

// The share of a coarse copy of the frame lit above a fifth of its range: nearly all of a
// surface, a few percent of a star field.
double lit_fraction(const cv::Mat& grey) {
    cv::Mat coarse;
    cv::resize(grey, coarse, cv::Size(std::max(1, grey.cols / 8), std::max(1, grey.rows / 8)), 0, 0,
               cv::INTER_AREA);
    double lo = 0.0;
    double hi = 0.0;
    cv::minMaxLoc(coarse, &lo, &hi);
    if (hi <= lo) {
        return 0.0;
    }
    return static_cast<double>(cv::countNonZero(coarse > lo + 0.2 * (hi - lo))) /
           static_cast<double>(coarse.total());
}

// Red and blue registered on green after the stack: for a planet or a surface, whose colours
// the atmosphere pulls apart, never for a star field (its faint sky and point stars would
// measure noise) nor a grey recording (no colours to move).
bool rgb_align_wanted(const StackSettings& settings, AlignMode resolved, const cv::Mat& base) {
    if (settings.rgb_align == RgbAlign::Off || base.channels() != 3) {
        return false;
    }
    std::vector<cv::Mat> planes;
    cv::split(base, planes);
    if (cv::norm(planes[0], planes[1], cv::NORM_INF) == 0 &&
        cv::norm(planes[2], planes[1], cv::NORM_INF) == 0) {
        return false;
    }
    if (resolved == AlignMode::Planet || resolved == AlignMode::Surface) {
        return true;
    }
    return settings.align == AlignMode::Automatic && lit_fraction(grey_of(base)) >= 0.3;
}

QString px_pair(cv::Point2d d) {
    return QStringLiteral("%1, %2 px")
        .arg(QString::asprintf("%+.2f", d.x), QString::asprintf("%+.2f", d.y));
}

// The text of a failure, as one line.
QString error_text(const std::exception& e) {
    return QString::fromLocal8Bit(e.what()).trimmed();
}

}  // namespace

StackingWorker::StackingWorker(const QStringList& frame_paths, const StackSettings& settings,
                               const QString& output_base, QObject* parent)
    : QThread(parent),
      frame_paths(frame_paths),
      settings(within_limits(settings)),
      output_base(output_base),
      output_paths(result_names::image_paths(output_base, settings.png, settings.tiff)),
      rotation_speed(
          field_rotation_speed(settings.target, settings.hemisphere, SPEED_STAR, SPEED_MOON)) {}

StackingWorker::~StackingWorker() {
    requestInterruption();
    wait();
}

FrameSelection StackingWorker::selection() const {
    QMutexLocker lock(&_counts_lock);
    return _selection;
}

std::vector<double> StackingWorker::frame_scores() const {
    QMutexLocker lock(&_counts_lock);
    return _ranking;
}

void StackingWorker::set_frame_scores(std::vector<double> scores) {
    QMutexLocker lock(&_counts_lock);
    _ranking = std::move(scores);
}

std::vector<ResultFailure> StackingWorker::failed_outputs() const {
    QMutexLocker lock(&_counts_lock);
    return _failed_outputs;
}

void StackingWorker::set_failed_outputs(std::vector<ResultFailure> failures) {
    QMutexLocker lock(&_counts_lock);
    _failed_outputs = std::move(failures);
}

std::optional<RecordingRates> StackingWorker::recording_rates() const {
    QMutexLocker lock(&_counts_lock);
    return _rates;
}

AlignmentCounts StackingWorker::alignment_counts() const {
    QMutexLocker lock(&_counts_lock);
    return _counts;
}

LocalCounts StackingWorker::local_counts() const {
    QMutexLocker lock(&_counts_lock);
    return _local;
}

cv::Mat StackingWorker::ap_map() const {
    QMutexLocker lock(&_counts_lock);
    return _ap_map.clone();
}

ApPlacement StackingWorker::ap_placement() const {
    QMutexLocker lock(&_counts_lock);
    return _placement;
}

void StackingWorker::set_ap_placement(ApPlacement placement) {
    QMutexLocker lock(&_counts_lock);
    _placement = std::move(placement);
}

void StackingWorker::_console_line(const QString& line) const {
    if (_console) {
        _console(line);
    }
}

void StackingWorker::run() {
    // Whatever happens inside, the window gets exactly one finished_signal: it hides its progress
    // bar and removes the recording's folder on it.
    _fault.store(StackFault::None, std::memory_order_release);
    {
        QMutexLocker lock(&_counts_lock);
        _counts = AlignmentCounts();
        _selection = FrameSelection();
        _ranking.clear();
        _local = LocalCounts();
        _ap_map.release();
        _placement = ApPlacement();
        _failed_outputs.clear();
    }
    _result_white.store(0.0, std::memory_order_release);
    Outcome outcome;
    try {
        outcome = _stack();
    } catch (const std::exception& e) {
        _console_line(QStringLiteral("Stacking hiba: %1").arg(error_text(e)));
        outcome = Outcome();
        outcome.kind = JobOutcome::Failed;
    } catch (...) {
        _console_line(QStringLiteral("Stacking hiba: ismeretlen hiba"));
        outcome = Outcome();
        outcome.kind = JobOutcome::Failed;
    }
    _skipped.store(outcome.skipped, std::memory_order_release);
    _outcome.store(outcome.kind, std::memory_order_release);
    set_failed_outputs(std::move(outcome.failed));
    const bool success =
        outcome.kind == JobOutcome::Ok || outcome.kind == JobOutcome::SomeNotWritten;
    emit finished_signal(success, outcome.saved);
}

std::vector<double> StackingWorker::_rank_frames(const FrameSource& source, int last_percent) {
    const int n = source.count();
    std::vector<double> scores(static_cast<size_t>(n), std::numeric_limits<double>::quiet_NaN());
    PipelineSettings pipeline_settings;
    pipeline_settings.lanes = _lanes.load(std::memory_order_relaxed);
    pipeline_settings.score_only = true;
    FramePipeline pipeline(source, BaseFeatures{}, std::move(pipeline_settings));
    for (int i = 0; i < n; ++i) {
        if (isInterruptionRequested()) {
            return {};
        }
        if ((i + 1) % 5 == 0 || i == n - 1) {
            emit progress_signal(
                1 + (last_percent - 1) * (i + 1) / n,
                QStringLiteral("%1: %2/%3")
                    .arg(_texts.ranking, QString::number(i + 1), QString::number(n)));
        }
        const PreparedFrame frame = pipeline.take(i);
        if (frame.readable) {
            scores[static_cast<size_t>(i)] = frame.score;
        }
    }
    return scores;
}

StackingWorker::Outcome StackingWorker::_stack() {
    std::shared_ptr<const CalibrationMasters> masters;
    std::unique_ptr<FrameList> source;
    bool rotate = false;
    if (std::optional<Outcome> ended = _open_job(&masters, &source, &rotate)) {
        return *ended;
    }
    _lanes.store(_resolve_lanes(*source), std::memory_order_release);
    Setup job;
    if (std::optional<Outcome> ended = _set_up(*source, rotate, &job)) {
        return *ended;
    }
    Folded folded;
    LocalCounts local_counts;
    cv::Mat ap_map;
    if (!_fold_frames(*source, rotate, &job, &folded, &local_counts, &ap_map)) {
        return {};
    }
    job.selection.finish();
    {
        QMutexLocker lock(&_counts_lock);
        _counts = job.counts;
        _selection = job.selection;
        _local = local_counts;
        _ap_map = ap_map;
    }

    if (masters) {
        _tell_other_sizes(*source, masters->size());
    }
    _tell_clamped(*source);
    Outcome outcome = _finish(*source, job, &folded, local_counts, rotate);
    outcome.skipped = job.skipped;
    emit progress_signal(100, _texts.done);
    return outcome;
}

int StackingWorker::_resolve_lanes(const FrameSource& source) const {
    if (_lane_count >= 0) {
        return _lane_count;
    }
    // The first frames tell the size of them all; a recording that starts with a few broken
    // ones still tells it.
    constexpr int PROBED = 4;
    std::int64_t frame_bytes = 0;
    for (int i = 0; i < std::min(PROBED, source.count()) && frame_bytes == 0; ++i) {
        const FrameRead read = source.read(i, MAX_FRAME_PIXELS);
        if (read.status == FrameStatus::Ok) {
            frame_bytes = static_cast<std::int64_t>(read.frame.total() * read.frame.elemSize());
        } else if (!read.size.empty()) {
            frame_bytes = static_cast<std::int64_t>(read.size.area()) * 3 *
                          (settings.result_depth == RESULT_DEPTH_16 ? 2 : 1);
        }
    }
    return machine_lanes(frame_bytes);
}

std::optional<StackingWorker::Outcome> StackingWorker::_open_job(
    std::shared_ptr<const CalibrationMasters>* masters, std::unique_ptr<FrameList>* source,
    bool* rotate) {
    const auto ended = [](JobOutcome kind) {
        Outcome outcome;
        outcome.kind = kind;
        return outcome;
    };
    // Before any frame: a master that cannot be used would otherwise be found only after the
    // ranking pass, or never, by a stack quietly made without it.
    if (!_load_masters(masters)) {
        return ended(JobOutcome::CalibrationFailed);
    }
    *source = _open_frames(rotate);
    {
        QMutexLocker lock(&_counts_lock);
        _rates = (*source)->recording_rates();
    }
    if ((*source)->count() == 0) {
        return ended(JobOutcome::NoFrames);
    }
    emit progress_signal(1, _texts.reference);
    if (*masters) {
        (*source)->set_calibration(*masters);
        const std::optional<bool> fit = _masters_fit(**source, **masters);
        if (!fit) {
            return Outcome();
        }
        if (!*fit) {
            return ended(JobOutcome::CalibrationSizeMismatch);
        }
    }
    return std::nullopt;
}

std::optional<StackingWorker::Outcome> StackingWorker::_set_up(const FrameSource& source,
                                                               bool rotate, Setup* job) {
    const int n = source.count();
    job->selection.frames.resize(static_cast<size_t>(n));
    job->selection.percent = settings.keep_best;
    Outcome ended;
    std::optional<Plan> plan = _plan(source, &job->selection, &ended.kind, false);
    if (!plan) {
        return ended;
    }
    job->plan = std::move(*plan);
    // Stopped (a default outcome), or not one frame could be read: there is nothing to measure
    // the others against.
    const auto no_reference = [&ended, job](const Reference& r) {
        if (r.stopped) {
            ended = {};
        } else if (r.index < 0) {
            ended.kind =
                r.all_too_large ? JobOutcome::ReferenceTooLarge : JobOutcome::ReferenceUnreadable;
            ended.skipped = job->skipped;
        }
        return r.stopped || r.index < 0;
    };
    job->reference =
        _find_reference(source, &job->plan, &job->selection, &job->counts, &job->skipped);
    if (no_reference(job->reference)) {
        return ended;
    }
    job->alignment = _align_on(job->reference.frame, rotate);
    job->local = _local_wanted(job->alignment.setup.mode, job->reference.frame, n);
    job->ranked = job->plan.ranking;
    if (job->local && !job->plan.ranking) {
        // Aligned patch by patch, a stack of every frame still ranks them: its reference is the
        // mean of the sharpest. Whether it is used was decided on the first frame, as the plain
        // stack would have; counting starts afresh.
        job->counts = AlignmentCounts();
        job->skipped = 0;
        plan = _plan(source, &job->selection, &ended.kind, true);
        if (!plan) {
            return ended;
        }
        job->plan = std::move(*plan);
        job->reference =
            _find_reference(source, &job->plan, &job->selection, &job->counts, &job->skipped);
        if (no_reference(job->reference)) {
            return ended;
        }
        job->alignment = _align_on(job->reference.frame, rotate);
    }
    job->selection.reference = job->reference.index;
    return std::nullopt;
}

bool StackingWorker::_plan_whole_again(const FrameSource& source, bool rotate, Setup* job) {
    // On the first frame, with nothing ranked, as with local alignment off.
    const int n = source.count();
    job->selection = FrameSelection();
    job->selection.frames.resize(static_cast<size_t>(n));
    job->selection.percent = settings.keep_best;
    job->counts = AlignmentCounts();
    job->skipped = 0;
    JobOutcome kind = JobOutcome::Ok;
    std::optional<Plan> plan = _plan(source, &job->selection, &kind, false);
    if (!plan) {
        return false;
    }
    job->plan = std::move(*plan);
    job->reference =
        _find_reference(source, &job->plan, &job->selection, &job->counts, &job->skipped);
    if (job->reference.stopped || job->reference.index < 0) {
        return false;
    }
    job->alignment = _align_on(job->reference.frame, rotate);
    job->selection.reference = job->reference.index;
    return true;
}

bool StackingWorker::_fold_frames(const FrameSource& source, bool rotate, Setup* job,
                                  Folded* folded, LocalCounts* local_counts, cv::Mat* ap_map) {
    bool folded_locally = false;
    if (job->local) {
        switch (_fold_local(source, job->plan, job->reference, job->alignment, rotate, folded,
                            &job->selection, &job->counts, &job->skipped, local_counts, ap_map)) {
            case LocalEnd::Stopped:
                return false;
            case LocalEnd::Stacked:
                folded_locally = true;
                break;
            case LocalEnd::NoPoints:
                _console_line(QStringLiteral(
                    "Stacking megjegyzés: egyik igazítási pont sem talált részletet, a kép "
                    "egészében igazított kockákból készül"));
                // Progress goes on from where the reference pass left it.
                job->plan.pass_start += (90 - job->plan.pass_start) / 10;
                break;
            case LocalEnd::Declined: {
                // Progress goes on from where the points' measuring left it.
                const int resumed = job->plan.pass_start + (90 - job->plan.pass_start) * 6 / 10;
                if (!job->ranked && !_plan_whole_again(source, rotate, job)) {
                    return false;
                }
                job->plan.pass_start = std::max(job->plan.pass_start, resumed);
                break;
            }
        }
    }
    // Asked again once the pipeline's helpers have been joined.
    return (folded_locally || _fold(source, job->plan, job->reference, job->alignment, rotate,
                                    folded, &job->selection, &job->counts, &job->skipped)) &&
           !isInterruptionRequested();
}

StackingWorker::Outcome StackingWorker::_finish(const FrameList& source, const Setup& job,
                                                Folded* folded, const LocalCounts& local_counts,
                                                bool rotate) {
    const Reference& reference = job.reference;
    emit progress_signal(95, _texts.result);
    if (rgb_align_wanted(settings, job.alignment.setup.mode, reference.frame)) {
        // On the unrounded stack, so the result is rounded once.
        folded->acc = align_channels(folded->acc, &folded->rgb);
        _console_line(folded->rgb.measured
                          ? QStringLiteral("Stacking megjegyzés: red and blue aligned on green "
                                           "(red %1, blue %2)")
                                .arg(px_pair(folded->rgb.red), px_pair(folded->rgb.blue))
                          : QStringLiteral("Stacking megjegyzés: the colour channels' shifts "
                                           "could not be measured: left as stacked"));
    }
    const cv::Mat result = _result_of(folded->acc, reference);
    // A sharpened copy starts from the stack before it was rounded to an 8-bit result: the
    // deconvolution measures the noise, which the rounding would hide under its own.
    const cv::Mat unrounded = !_sharpen || settings.result_depth == RESULT_DEPTH_16
                                  ? result
                                  : accumulator_to_float(folded->acc, 1.0);
    folded->acc.release();
    // Before the files, so it is in place when finished_signal goes out.
    _result_white.store(
        settings.result_depth == RESULT_DEPTH_16 ? white_of(reference.bits) : white_of(8),
        std::memory_order_release);
    // A stack nothing registered, or of frames without light, is written for the user to look
    // at, but said to be none: a script or the window must not take it for a result.
    const StackFault fault = nightcomb::stack_fault(
        job.counts, job.alignment.features.keypoints.size(), result, white_of(reference.bits));
    _fault.store(fault, std::memory_order_release);
    if (fault != StackFault::None) {
        _console_line(QStringLiteral("Stacking hiba: %1")
                          .arg(QString::fromStdString(stack_fault_text(fault, job.counts))));
    }
    return _write(result, unrounded, white_of(reference.bits), source, *folded, job.selection,
                  job.counts, local_counts, rotate);
}

std::unique_ptr<FrameList> StackingWorker::_open_frames(bool* rotate) const {
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<size_t>(frame_paths.size()));
    for (const QString& path : frame_paths) {
        // Names keep every byte, also when they are not valid UTF-8.
        inputs.push_back(path_to_bytes(path).toStdString());
    }
    // A path may be a SER video standing for many frames; from here on the job counts frames.
    std::vector<std::string> source_errors;
    std::vector<std::string> source_notes;
    std::unique_ptr<FrameList> source =
        FrameList::open(inputs, &source_errors, &source_notes, settings.result_depth);
    for (const std::string& error : source_errors) {
        _console_line(QStringLiteral("Stacking hiba: %1").arg(QFile::decodeName(error.c_str())));
    }
    for (const std::string& note : source_notes) {
        _console_line(
            QStringLiteral("Stacking megjegyzés: %1").arg(QFile::decodeName(note.c_str())));
    }
    // Without any frame time there is nothing to turn by: the job runs as without the
    // correction rather than aligning as if the frames had been turned.
    *rotate = settings.field_rotation && !source->only_untimed_sers();
    if (settings.field_rotation) {
        for (const std::string& untimed : source->untimed_sers()) {
            // Without times every frame of the file counts as taken at one moment.
            _console_line(QStringLiteral("Stacking megjegyzés: %1: nincs megbízható időbélyeg, "
                                         "ennél a fájlnál nincs látómező-forgatás")
                              .arg(QFile::decodeName(untimed.c_str())));
        }
    }
    return source;
}

void StackingWorker::set_masters(std::shared_ptr<const MasterFiles> read) {
    QMutexLocker lock(&_counts_lock);
    _read_masters = std::move(read);
}

std::shared_ptr<const MasterFiles> StackingWorker::masters() const {
    QMutexLocker lock(&_counts_lock);
    return _read_masters;
}

bool StackingWorker::_load_masters(std::shared_ptr<const CalibrationMasters>* masters) {
    std::shared_ptr<const MasterFiles> read;
    {
        QMutexLocker lock(&_counts_lock);
        read.swap(_read_masters);
    }
    _masters_decoded.store(0, std::memory_order_release);
    if (settings.dark_file.isEmpty() && settings.flat_file.isEmpty()) {
        return true;
    }
    MastersLoad load = load_masters(path_to_bytes(settings.dark_file).toStdString(),
                                    path_to_bytes(settings.flat_file).toStdString(),
                                    settings.result_depth, read.get());
    // The decoded files go now: the masters are made from them.
    read.reset();
    _masters_decoded.store(load.files_decoded, std::memory_order_release);
    if (!load.ok) {
        _console_line(
            QStringLiteral("Stacking hiba: %1").arg(QFile::decodeName(load.error.c_str())));
        return false;
    }
    if (!settings.dark_file.isEmpty()) {
        // Said for every job, so a log shows at once when a picture with light in it was taken
        // for the dark.
        const DarkVerdict& level = load.dark_level;
        _console_line(
            QStringLiteral("Master dark: median %1 of %2%3")
                .arg(QString::number(level.shown_median), QString::number(level.shown_white),
                     level.looks_dark ? QString() : QStringLiteral(", which does not look dark")));
    }
    const auto tell_clamped = [this](std::int64_t values, const QString& name) {
        if (values > 0) {
            _console_line(QStringLiteral("Stacking megjegyzés: %1 has %2 values outside 0..1 "
                                         "(a float image is read as 0..1): clamped to it")
                              .arg(name, QString::number(values)));
        }
    };
    tell_clamped(load.masters.dark_clamped,
                 QStringLiteral("the master dark %1").arg(settings.dark_file));
    tell_clamped(load.masters.flat_clamped,
                 QStringLiteral("the master flat %1").arg(settings.flat_file));
    if (load.masters.flat_left_alone > 0) {
        _console_line(QStringLiteral("Stacking megjegyzés: the master flat is 0 or less at %1 "
                                     "pixels, which are left as they are (%2)")
                          .arg(QString::number(load.masters.flat_left_alone), settings.flat_file));
    }
    *masters = std::make_shared<const CalibrationMasters>(std::move(load.masters));
    return true;
}

std::optional<bool> StackingWorker::_masters_fit(const FrameList& source,
                                                 const CalibrationMasters& masters) const {
    // The frames of a recording are of one size: the first that can be read tells it, before
    // a ranking pass goes through all of them for nothing.
    for (int i = 0; i < source.count(); ++i) {
        if (isInterruptionRequested()) {
            return std::nullopt;
        }
        const FrameRead read = source.read(i, MAX_FRAME_PIXELS);
        if (read.status == FrameStatus::OtherSize) {
            _console_line(QStringLiteral("Stacking hiba: %1")
                              .arg(masters_size_text(
                                  settings, masters.size(), read.size,
                                  path_from_bytes(QByteArray(source.describe(i).c_str())))));
            return false;
        }
        if (read.status == FrameStatus::Ok) {
            break;
        }
    }
    _console_line(QStringLiteral("Stacking megjegyzés: the frames are calibrated with %1")
                      .arg(masters_named(settings)));
    return true;
}

void StackingWorker::_tell_clamped(const FrameList& source) const {
    const std::map<int, std::int64_t> clamped = source.clamped_frames();
    if (clamped.empty()) {
        return;
    }
    _console_line(
        QStringLiteral("Stacking megjegyzés: %1 float frames have values outside 0..1 (a float "
                       "image is read as 0..1), clamped to it; the first: %2")
            .arg(QString::number(clamped.size()),
                 path_from_bytes(QByteArray(source.describe(clamped.begin()->first).c_str()))));
}

void StackingWorker::_tell_other_sizes(const FrameList& source, cv::Size masters) const {
    for (const auto& [i, size] : source.other_size_frames()) {
        _console_line(QStringLiteral("Stacking hiba: %1 is %2x%3, the master frames %4x%5: "
                                     "the frame is skipped")
                          .arg(path_from_bytes(QByteArray(source.describe(i).c_str())),
                               QString::number(size.width), QString::number(size.height),
                               QString::number(masters.width), QString::number(masters.height)));
    }
}

std::optional<StackingWorker::Plan> StackingWorker::_plan(const FrameSource& source,
                                                          FrameSelection* selection,
                                                          JobOutcome* outcome, bool rank) {
    // The frames to stack, in the order they are taken: the reference first, then the others in
    // recorded order. Every frame, from the first, unless only the best are kept.
    Plan plan;
    plan.ranking = settings.keep_best < 100 || rank;
    if (!plan.ranking) {
        return plan;
    }
    constexpr int RANKING_END = 20;
    const std::vector<double> scores = _rank_frames(source, RANKING_END);
    if (isInterruptionRequested()) {
        *outcome = JobOutcome::Stopped;
        return std::nullopt;
    }
    {
        // Kept for the window's quality plot, which may stack again with another cut-off.
        QMutexLocker lock(&_counts_lock);
        _ranking = scores;
    }
    const std::vector<int> best = best_frames(scores, settings.keep_best);
    if (best.empty()) {
        // Not one readable frame: the reference cannot be read either.
        *outcome = JobOutcome::NoneReadable;
        return std::nullopt;
    }
    const int n = source.count();
    for (int i = 0; i < n; ++i) {
        FrameScore& f = selection->frames[static_cast<size_t>(i)];
        f.score = scores[static_cast<size_t>(i)];
        f.fate = std::isnan(f.score) ? FrameFate::Unreadable : FrameFate::NotStacked;
    }
    std::vector<int> later(best.begin() + 1, best.end());
    std::sort(later.begin(), later.end());
    plan.order.push_back(best.front());
    plan.order.insert(plan.order.end(), later.begin(), later.end());
    for (int i : plan.order) {
        selection->frames[static_cast<size_t>(i)].kept = true;
    }
    // Where the stacking pass starts on the progress scale (it ends at 90, as always).
    plan.pass_start = RANKING_END;
    emit progress_signal(plan.pass_start, _texts.reference);
    return plan;
}

StackingWorker::Reference StackingWorker::_find_reference(const FrameSource& source, Plan* plan,
                                                          FrameSelection* selection,
                                                          AlignmentCounts* counts, int* skipped) {
    // The reference is the first frame of the order that can be read. One that cannot hands the
    // part on to the next and counts as skipped: a recording whose first frame was cut off by a
    // crash still stacks from its second.
    const int n = source.count();
    std::vector<int>& order = plan->order;
    Reference reference;
    int reference_position = 0;
    const int candidates = order.empty() ? n : static_cast<int>(order.size());
    for (int position = 0; position < candidates; ++position) {
        if (isInterruptionRequested()) {
            Reference stopped;
            stopped.stopped = true;
            return stopped;
        }
        const int k = order.empty() ? position : order[static_cast<size_t>(position)];
        FrameRead read = source.read(k, MAX_FRAME_PIXELS);
        if (read.status == FrameStatus::Ok) {
            reference.index = k;
            reference.frame = read.frame;
            reference.bits = read.bits;
            reference_position = position;
            break;
        }
        const QString name = path_from_bytes(QByteArray(source.describe(k).c_str()));
        reference.all_too_large = reference.all_too_large && read.status == FrameStatus::TooLarge;
        switch (read.status) {
            case FrameStatus::TooLarge:
                _console_line(QStringLiteral("Stacking hiba: a referencia-képkocka túl nagy (%1: "
                                             "%2x%3, legfeljebb %4 képpont)")
                                  .arg(name, QString::number(read.size.width),
                                       QString::number(read.size.height),
                                       QString::number(MAX_FRAME_PIXELS)));
                ++*skipped;
                break;
            case FrameStatus::Damaged:
                _console_line(
                    QStringLiteral("Stacking hiba: a referencia-képkocka sérült (%1)").arg(name));
                ++*skipped;
                break;
            case FrameStatus::OtherSize:
                // Told with the other frames of another size once the stack is made.
                ++*skipped;
                break;
            default:
                _console_line(
                    QStringLiteral("Stacking hiba: a referencia-képkocka nem olvasható (%1)")
                        .arg(name));
                break;
        }
        ++counts->skipped;
        FrameScore& f = selection->frames[static_cast<size_t>(k)];
        f.kept = false;
        f.fate = FrameFate::Unreadable;
    }
    if (reference.index < 0) {
        return reference;
    }
    if (!order.empty()) {
        order.erase(order.begin(), order.begin() + reference_position);
    } else if (reference_position > 0) {
        for (int i = reference_position; i < n; ++i) {
            order.push_back(i);
        }
    }
    return reference;
}

std::vector<double> StackingWorker::_rotation_angles(const FrameSource& source, int reference,
                                                     bool rotate) const {
    const int n = source.count();
    std::vector<double> rotations;
    rotations.reserve(static_cast<size_t>(n));
    // The field turns relative to the reference frame: each frame by the time since it was
    // taken, whatever the times count from (a slice of a recording starts at its own clock
    // reading, which no translation-only registration could take out again).
    const double reference_time = rotate ? source.capture_time(reference) : 0.0;
    for (int i = 0; i < n; ++i) {
        rotations.push_back(
            rotate ? field_rotation_angle(source.capture_time(i), reference_time, rotation_speed)
                   : 0.0);
    }
    return rotations;
}

StackingWorker::Alignment StackingWorker::_align_on(const cv::Mat& base, bool rotate) const {
    Alignment alignment;
    cv::Ptr<cv::ORB> detector = FeatureRegistrar::make_detector();
    alignment.features = FeatureRegistrar::detect_base(base, *detector);
    alignment.setup = make_align_setup(base, alignment.features, settings.align);
    alignment.setup.partial_affine = rotate;
    if (alignment.setup.unaligned) {
        _console_line(QStringLiteral("Stacking megjegyzés: the frames are %1x%2, below the %3x%3 "
                                     "any alignment needs: they are stacked unaligned")
                          .arg(QString::number(base.cols), QString::number(base.rows),
                               QString::number(MIN_ALIGN_SIDE)));
    }
    return alignment;
}

bool StackingWorker::_local_wanted(AlignMode resolved, const cv::Mat& base, int frames) const {
    // Each point's weighted mean is an average: the maximum and the median stay whole-frame.
    if (settings.method != StackMethod::Average) {
        if (settings.local_align == LocalAlign::On) {
            // Asked for by name, so not left out without a word.
            _console_line(QStringLiteral("Stacking megjegyzés: local alignment (on) works with "
                                         "the average only: the %1 stack aligns whole frames")
                              .arg(words_of(method_words(), settings.method).command));
        }
        return false;
    }
    if (frames < 2 || too_small_to_align(base.size())) {
        return false;
    }
    switch (settings.local_align) {
        case LocalAlign::On:
            return true;
        case LocalAlign::Off:
            return false;
        case LocalAlign::Automatic:
            break;
    }
    // Stars are points: there is no patch to bend, and the frame's own fit is exact. A planet, or
    // a surface filling the frame, is bent by the seeing patch by patch: forced as such, or found
    // by Automatic (whichever estimator it chose: the Moon's craters give features enough).
    if (settings.align == AlignMode::Features) {
        return false;
    }
    const cv::Mat grey = grey_of(base);
    if (settings.align == AlignMode::Automatic && resolved != AlignMode::Planet &&
        lit_fraction(grey) < 0.3) {
        return false;
    }
    // Nor is there a patch in a frame without detail (black, flat, a blank disc): such a
    // recording is stacked whole, as it always was.
    return !place_alignment_points(grey, settings.ap_size, noise_level(grey)).empty();
}

PipelineSettings StackingWorker::_stack_pipeline(const FrameSource& source, const Plan& plan,
                                                 const Reference& reference,
                                                 const Alignment& alignment, bool rotate,
                                                 bool measure) const {
    const int m = plan.order.empty() ? source.count() : static_cast<int>(plan.order.size());
    PipelineSettings pipeline_settings;
    pipeline_settings.order = plan.order;
    pipeline_settings.rotations = _rotation_angles(source, reference.index, rotate);
    pipeline_settings.pre_rotate = rotate;
    pipeline_settings.align = alignment.setup;
    pipeline_settings.measure_sharpness = measure;
    pipeline_settings.lanes = m > 1 ? _lanes.load(std::memory_order_relaxed) : 0;
    return pipeline_settings;
}

void StackingWorker::_start_fold(const Plan& plan, const Reference& reference, Folded* folded,
                                 FrameSelection* selection,
                                 std::optional<SigmaClipAccumulator>* clipped) const {
    const cv::Mat& base = reference.frame;
    {
        FrameScore& f = selection->frames[static_cast<size_t>(reference.index)];
        f.kept = true;
        f.fate = FrameFate::Reference;
        if (!plan.ranking) {
            f.score = frame_sharpness(grey_of(base));
        }
    }
    if (settings.method == StackMethod::SigmaClipped) {
        clipped->emplace(base.size(), settings.kappa);
        (*clipped)->add(base);
    } else {
        folded->acc = start_accumulator(settings.method, base);
    }
    folded->count = 1;
    // The first and last frame stacked, in recorded order, for the observation's time span.
    folded->first_stacked = reference.index;
    folded->last_stacked = reference.index;
}

void StackingWorker::_fold_frame(const PreparedFrame& frame, int k, bool ranked, Folded* folded,
                                 SigmaClipAccumulator* clipped, FrameSelection* selection,
                                 AlignmentCounts* counts, int* skipped) const {
    FrameScore& record = selection->frames[static_cast<size_t>(k)];
    if (!ranked) {
        record.score = frame.score;
        record.kept = frame.readable;
    }
    if (!frame.readable) {
        if (frame.refused) {
            ++*skipped;
        }
        ++counts->skipped;
        record.fate = FrameFate::Unreadable;
        record.kept = false;
        return;
    }
    counts->add(frame.aligned_by);
    record.fate = fate_of(frame.aligned_by);
    ++folded->count;
    folded->first_stacked = std::min(folded->first_stacked, k);
    folded->last_stacked = std::max(folded->last_stacked, k);
    if (clipped) {
        clipped->frame_added();  // its rows are in already
    }
}

void StackingWorker::_fold_on_lanes(PipelineSettings* pipeline, int rows, int folded_count,
                                    cv::Mat* acc, SigmaClipAccumulator* clipped) const {
    // Each band keeps its own running count: a band folds the frames in list order, so it
    // counts exactly as the whole accumulator would have.
    const int bands = fold_bands(rows, pipeline->lanes);
    auto counts = std::make_shared<std::vector<int>>(static_cast<size_t>(bands), folded_count);
    pipeline->bands = bands;
    pipeline->fold = [this, rows, bands, counts, acc, clipped](int, const PreparedFrame& frame,
                                                               int band) {
        if (!frame.readable) {
            return;
        }
        const cv::Range r = band_rows(rows, bands, band);
        if (clipped) {
            clipped->add_rows(frame.aligned, r.start, r.end);
            return;
        }
        cv::Mat part = acc->rowRange(r);
        accumulate(settings.method, part, frame.aligned.rowRange(r),
                   ++(*counts)[static_cast<size_t>(band)]);
    };
}

bool StackingWorker::_fold(const FrameSource& source, const Plan& plan, const Reference& reference,
                           const Alignment& alignment, bool rotate, Folded* folded,
                           FrameSelection* selection, AlignmentCounts* counts, int* skipped) {
    const std::vector<int>& order = plan.order;
    const int m = order.empty() ? source.count() : static_cast<int>(order.size());
    std::optional<SigmaClipAccumulator> clipped;
    _start_fold(plan, reference, folded, selection, &clipped);
    // A sigma-clipped stack reads the frames once per pass; each pass has its share of the bar.
    const int passes = clipped ? SigmaClipAccumulator::MAX_PASSES : 1;
    const int pass_span = (90 - plan.pass_start) / passes;

    // The ranking pass has measured every frame already.
    PipelineSettings pipeline_settings =
        _stack_pipeline(source, plan, reference, alignment, rotate, !plan.ranking);
    _fold_on_lanes(&pipeline_settings, reference.frame.rows, folded->count, &folded->acc,
                   clipped ? &*clipped : nullptr);
    FramePipeline pipeline(source, alignment.features, std::move(pipeline_settings));
    for (int i = 1; i < m; ++i) {
        if (isInterruptionRequested()) {
            return false;
        }
        if (i % 5 == 0 || i == m - 1) {
            // One multi-argument arg(): a translated text holding "%1" must not be substituted.
            emit progress_signal(plan.pass_start + pass_span * i / m,
                                 QStringLiteral("%1: %2/%3")
                                     .arg(_texts.frame, QString::number(i), QString::number(m)));
        }
        const PreparedFrame frame = pipeline.take(i);
        const int k = order.empty() ? i : order[static_cast<size_t>(i)];
        _fold_frame(frame, k, plan.ranking, folded, clipped ? &*clipped : nullptr, selection,
                    counts, skipped);
    }
    if (!clipped) {
        return true;
    }
    while (clipped->next_pass_needed()) {
        clipped->start_next_pass();
        if (!_fold_again(source, plan, reference, alignment, rotate, pass_span, &*clipped)) {
            return false;
        }
    }
    _console_line(QStringLiteral("Stacking megjegyzés: a szigma-vágott átlag %1 értéket hagyott "
                                 "ki (kappa %2, %3 menet)")
                      .arg(clipped->clipped())
                      .arg(settings.kappa)
                      .arg(clipped->pass()));
    folded->acc = clipped->mean();
    return true;
}

bool StackingWorker::_fold_again(const FrameSource& source, const Plan& plan,
                                 const Reference& reference, const Alignment& alignment,
                                 bool rotate, int pass_span, SigmaClipAccumulator* clipped) {
    // The same frames as the first pass, registered the same way: the pipeline is deterministic,
    // so each pass sees every frame exactly as the first did.
    const int m = plan.order.empty() ? source.count() : static_cast<int>(plan.order.size());
    const int start = plan.pass_start + pass_span * (clipped->pass() - 1);
    clipped->add(reference.frame);
    PipelineSettings pipeline_settings =
        _stack_pipeline(source, plan, reference, alignment, rotate, false);
    _fold_on_lanes(&pipeline_settings, reference.frame.rows, 1, nullptr, clipped);
    FramePipeline pipeline(source, alignment.features, std::move(pipeline_settings));
    for (int i = 1; i < m; ++i) {
        if (isInterruptionRequested()) {
            return false;
        }
        if (i % 5 == 0 || i == m - 1) {
            emit progress_signal(start + pass_span * i / m,
                                 QStringLiteral("%1: %2/%3")
                                     .arg(_texts.frame, QString::number(i), QString::number(m)));
        }
        const PreparedFrame frame = pipeline.take(i);
        if (frame.readable) {
            clipped->frame_added();  // its rows are in already
        }
    }
    return true;
}

LocalInput StackingWorker::_local_input(const FrameSource& source, const Plan& plan,
                                        const Reference& reference, const Alignment& alignment,
                                        bool rotate, const FrameSelection& selection) const {
    LocalInput input;
    input.source = &source;
    input.scores.reserve(selection.frames.size());
    for (const FrameScore& f : selection.frames) {
        input.scores.push_back(f.score);
    }
    input.plan = plan.order;
    input.base = reference.frame;
    input.base_setup = alignment.setup;
    input.base_features = alignment.features;
    input.rotations = _rotation_angles(source, reference.index, rotate);
    input.rotate = rotate;
    input.settings = settings;
    input.lanes = _lanes.load(std::memory_order_relaxed);
    return input;
}

LocalHooks StackingWorker::_local_hooks(const Plan& plan) {
    LocalHooks hooks;
    hooks.stopped = [this] { return isInterruptionRequested(); };
    hooks.progress = [this](int percent, const QString& text) {
        emit progress_signal(percent, text);
    };
    hooks.console = [this](const QString& line) { _console_line(line); };
    hooks.reference_text = _texts.local_reference;
    hooks.analysis_text = _texts.local_analysis;
    hooks.stack_text = _texts.local_stack;
    hooks.first_percent = plan.pass_start;
    hooks.last_percent = 90;
    return hooks;
}

StackingWorker::LocalEnd StackingWorker::_fold_local(const FrameSource& source, const Plan& plan,
                                                     const Reference& reference,
                                                     const Alignment& alignment, bool rotate,
                                                     Folded* folded, FrameSelection* selection,
                                                     AlignmentCounts* counts, int* skipped,
                                                     LocalCounts* local, cv::Mat* ap_map) {
    LocalResult result = stack_locally(
        _local_input(source, plan, reference, alignment, rotate, *selection), _local_hooks(plan));
    switch (result.ended) {
        case LocalResult::Ended::Stopped:
            return LocalEnd::Stopped;
        case LocalResult::Ended::NoPoints:
            return LocalEnd::NoPoints;
        case LocalResult::Ended::Declined:
            *local = result.counts;  // what the points measured, with used false
            return LocalEnd::Declined;
        case LocalResult::Ended::Stacked:
            break;
    }
    _record_local(result, reference, folded, selection, counts, skipped);
    folded->acc = std::move(result.acc);
    *local = result.counts;
    *ap_map = std::move(result.ap_map);
    set_ap_placement(std::move(result.placement));
    if (local->global_only > 0) {
        _console_line(QStringLiteral("Stacking megjegyzés: %1 képkocka igazítási pontjai "
                                     "többnyire hibásak, ezek csak egészükben igazítva számítanak")
                          .arg(local->global_only));
    }
    return LocalEnd::Stacked;
}

void StackingWorker::_record_local(const LocalResult& result, const Reference& reference,
                                   Folded* folded, FrameSelection* selection,
                                   AlignmentCounts* counts, int* skipped) const {
    // Every frame is measured at the points and may go into the result, so every frame after
    // the sharpest is counted, as the plain stack counts the frames it goes through.
    const int n = static_cast<int>(result.frames.size());
    folded->count = 0;
    folded->first_stacked = reference.index;
    folded->last_stacked = reference.index;
    for (int k = 0; k < n; ++k) {
        const LocalFrame& f = result.frames[static_cast<size_t>(k)];
        FrameScore& record = selection->frames[static_cast<size_t>(k)];
        if (k != reference.index) {
            if (!f.readable) {
                if (f.refused) {
                    ++*skipped;
                }
                ++counts->skipped;
            } else {
                counts->add(f.aligned_by);
            }
        }
        if (!f.readable) {
            record.fate = FrameFate::Unreadable;
            record.kept = false;
            continue;
        }
        if (!f.contributed) {
            continue;
        }
        ++folded->count;
        folded->first_stacked = std::min(folded->first_stacked, k);
        folded->last_stacked = std::max(folded->last_stacked, k);
        if (k != reference.index) {
            record.fate = fate_of(f.aligned_by);
        }
    }
    FrameScore& f = selection->frames[static_cast<size_t>(reference.index)];
    f.kept = true;
    f.fate = FrameFate::Reference;
}

void StackingWorker::_write_sharpened(const cv::Mat& result, const ResultRequest& request,
                                      Outcome* outcome) {
    emit progress_signal(97, _texts.sharpen);
    DeconvolutionChoice choice;
    const cv::Mat sharpened = sharpened_result(result, *_sharpen, settings.result_depth, &choice);
    if (_sharpen->deconvolution == Deconvolution::Automatic) {
        _console_line(QStringLiteral("Stacking megjegyzés: %1")
                          .arg(choice.applied
                                   ? deconvolution_note(choice)
                                   : QStringLiteral("the automatic deconvolution found no blur "
                                                    "it could safely undo")));
    }
    outcome->saved << write_sharpened(sharpened, request, &outcome->failed, _console);
}

cv::Mat StackingWorker::_result_of(const cv::Mat& acc, const Reference& reference) const {
    if (settings.result_depth != RESULT_DEPTH_16) {
        return accumulator_to_frame(acc);
    }
    // The frames were processed at 16 bits; 8-bit data goes back to its own 0..255 scale, which
    // the 16-bit PNG and TIFF multiply by 257 again.
    return accumulator_to_float(acc, white_of(reference.bits) / white_of(RESULT_DEPTH_16));
}

StackingWorker::Outcome StackingWorker::_write(const cv::Mat& result, const cv::Mat& unrounded,
                                               double white, const FrameList& source,
                                               const Folded& folded,
                                               const FrameSelection& selection,
                                               const AlignmentCounts& counts,
                                               const LocalCounts& local, bool rotate) {
    ResultRequest request;
    request.white = white;
    // What the recorder kept of the camera; a Bayer SER file names its own mosaic.
    const CameraFacts& facts = source.camera_facts();
    request.bayer_pattern =
        source.bayer_pattern().empty() ? facts.bayer_pattern : source.bayer_pattern();
    if (facts.exposure_ms) {
        request.exposure_seconds = *facts.exposure_ms / 1000.0;
    }
    request.gain = facts.gain;
    request.binning = facts.binning;
    request.output_paths = output_paths;
    request.output_base = output_base;
    request.settings = settings;
    // As applied: off when no frame had a time to turn by.
    request.settings.field_rotation = rotate;
    // The window knows which camera recorded; a SER file from elsewhere names its own.
    if (settings.camera_name.isEmpty()) {
        request.settings.camera_name =
            QString::fromStdString(facts.camera.empty() ? source.instrument() : facts.camera);
    }
    request.fits_available = _fits_available;
    request.nframes = source.count();
    request.ncombine = folded.count;
    request.naligned = counts.aligned();
    request.nkept = selection.kept;
    request.naps = local.used ? local.points : 0;
    if (folded.rgb.measured) {
        request.rgb_shift_red = folded.rgb.red;
        request.rgb_shift_blue = folded.rgb.blue;
    }
    request.score_min = selection.score_min;
    request.score_max = selection.score_max;
    request.score_cut = selection.score_cut;
    // DATE-OBS is the recording's first time stamp, as the results' names take it.
    const std::optional<std::int64_t> first_utc = source.utc_ms(0);
    const std::optional<std::int64_t> last_utc = source.utc_ms(folded.last_stacked);
    if (first_utc && last_utc && *last_utc < *first_utc) {
        // Files whose clocks disagree: an observation that ends before it begins dates nothing.
        _console_line(
            QStringLiteral("Stacking megjegyzés: az utolsó képkocka ideje korábbi az "
                           "elsőénél, a FITS fájl nem kap DATE-OBS/DATE-END kulcsot"));
    } else {
        if (first_utc) {
            request.first_frame_utc = QDateTime::fromMSecsSinceEpoch(*first_utc, Qt::UTC);
        }
        if (last_utc) {
            request.last_frame_utc = QDateTime::fromMSecsSinceEpoch(*last_utc, Qt::UTC);
        }
    }
    Outcome outcome;
    outcome.saved = write_results(result, request, &outcome.failed, _console);
    if (!outcome.saved.isEmpty()) {
        // Beside the result, not among its files: a log that cannot be written costs no result.
        const std::string summary =
            stack_summary(settings.keep_best, selection, counts, local, source.recording_rates());
        QString error;
        if (!write_capture_log(
                capture_log_path(output_base),
                result_log_lines(source, request.settings, result.size(), folded.count, summary),
                &error)) {
            _console_line(QStringLiteral("Hiba a felvételi napló mentésekor: %1: %2")
                              .arg(capture_log_path(output_base), error));
        }
    }
    if (_sharpen && !outcome.saved.isEmpty()) {
        _write_sharpened(unrounded, request, &outcome);
    }
    outcome.kind = outcome.saved.isEmpty()  ? JobOutcome::NothingWritten
                   : outcome.failed.empty() ? JobOutcome::Ok
                                            : JobOutcome::SomeNotWritten;
    return outcome;
}

}  // namespace nightcomb
