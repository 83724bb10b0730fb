/*
 * Runs a whole stacking job on its own thread, from the list of frame paths to the saved files.
 * run() wraps _stack(), which reads the base frame, starts the accumulator with it, takes the
 * later frames from a FramePipeline in list order and adds those that are readable. The sum is
 * then turned into an image and handed to write_results(). Progress and the outcome leave by
 * signals; the alignment counts are shared with other threads under _counts_lock and the skipped
 * count through an atomic.
 */
#include "stacking/StackingWorker.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "stacking/Accumulators.h"
#include "stacking/FieldRotation.h"
#include "stacking/FrameFile.h"
#include "stacking/FramePipeline.h"
#include "stacking/FrameProcessor.h"
#include "stacking/JobTexts.h"
#include "stacking/PathBytes.h"
#include "stacking/ResultFiles.h"

#include <QFile>
#include <memory>
#include <string>
#include <vector>

namespace nightcomb {

// The order is relied on elsewhere: the command line uses entries 0, 1 and 2 for average, maximum
// and median.
const QStringList StackingWorker::METHODS = job_texts::methods();

namespace {

// Whole, case-sensitive texts: the displayed entry of the method list or its English name.
StackMethod recognise_method(const QString& method) {
    if (job_texts::is_average(method)) {
        return StackMethod::Average;
    }
    if (job_texts::is_maximum(method)) {
        return StackMethod::Maximum;
    }
    // A text that matches neither test above is stacked as median, without an error.
    return StackMethod::Median;
}

}  // namespace

// The rotation speed is worked out once here, from the constructor's parameters rather than the
// members of the same name, so it does not depend on the order in which members are declared.
StackingWorker::StackingWorker(const QStringList& frame_paths, const QStringList& output_paths,
                               const QString& output_base, const QString& method, bool save_fits,
                               bool az_alt_correct, const QString& target_type,
                               const QString& hemisphere, QObject* parent)
    : QThread(parent),
      frame_paths(frame_paths),
      output_paths(output_paths),
      output_base(output_base),
      method(method),
      save_fits(save_fits),
      az_alt_correct(az_alt_correct),
      target_type(target_type),
      hemisphere(hemisphere),
      rotation_speed(field_rotation_speed(target_type, hemisphere, SPEED_STAR, SPEED_MOON)) {}

// A QThread must not be destroyed while it runs, so the destructor asks for a stop and waits. The
// request is looked at between frames, so the wait can last as long as the frame in hand, or as
// long as the writing once that has begun.
StackingWorker::~StackingWorker() {
    requestInterruption();
    wait();
}

// Returns a copy taken under the lock. The counts stay at zero while frames are being processed,
// because _stack() publishes them only after the last one.
AlignmentCounts StackingWorker::alignment_counts() const {
    QMutexLocker lock(&_counts_lock);
    return _counts;
}

double StackingWorker::_parse_timestamp(const QString& path) {
    return capture_time_from_name(path);
}

void StackingWorker::run() {
    // Whatever happens inside, the window gets exactly one finished_signal: it hides its progress
    // bar and removes the recording's folder on it.
    {
        // Clears the counts of an earlier run, which would otherwise remain visible if this one
        // fails or is interrupted.
        QMutexLocker lock(&_counts_lock);
        _counts = AlignmentCounts();
    }
    Outcome outcome;
    try {
        outcome = _stack();
    } catch (const std::exception& e) {
        console_line(
            QStringLiteral("Stacking hiba: %1").arg(QString::fromLocal8Bit(e.what()).trimmed()));
        outcome = Outcome();
    } catch (...) {
        console_line(QStringLiteral("Stacking hiba: ismeretlen hiba"));
        outcome = Outcome();
    }
    // Stored before the signal goes out, so a receiver that asks for the skipped count already
    // finds this run's value.
    _skipped.store(outcome.skipped, std::memory_order_release);
    emit finished_signal(outcome.success, outcome.saved);
}

// An empty Outcome stands for a job that ended without results, be it through a bad base frame or
// an interruption.
StackingWorker::Outcome StackingWorker::_stack() {
    const int n = frame_paths.size();
    // Needed before frame_paths[0] is touched below.
    if (n == 0) {
        return {};
    }
    emit progress_signal(1, nightcomb::tr(QStringLiteral("progress_align_base")));

    // The base is held to the fixed limit MAX_FRAME_PIXELS, whereas the limit for later frames is
    // derived from the base size.
    const FrameRead base_read =
        read_frame_checked(path_to_bytes(frame_paths[0]).toStdString(), MAX_FRAME_PIXELS);
    if (base_read.status == FrameStatus::TooLarge) {
        // Every later frame is measured against the base frame: without it there is no job.
        console_line(QStringLiteral("Stacking hiba: az első képkocka túl nagy (%1: %2x%3, "
                                    "legfeljebb %4 képpont)")
                         .arg(frame_paths[0], QString::number(base_read.size.width),
                              QString::number(base_read.size.height),
                              QString::number(MAX_FRAME_PIXELS)));
        return {};
    }
    if (base_read.status == FrameStatus::Damaged) {
        console_line(
            QStringLiteral("Stacking hiba: az első képkocka sérült (%1)").arg(frame_paths[0]));
        return {};
    }
    // The remaining failures end the job without a console line of their own.
    if (base_read.status != FrameStatus::Ok) {
        return {};
    }
    const cv::Mat& base = base_read.frame;
    cv::Ptr<cv::ORB> detector = FrameProcessor::make_detector();
    const BaseFeatures features = FrameProcessor::detect_base(base, *detector);
    const AlignSetup setup = make_align_setup(base, features, _align_mode);
    AlignmentCounts counts;

    const StackMethod stack_method = recognise_method(method);
    cv::Mat acc = start_accumulator(stack_method, base);
    // Starts at 1 because the accumulator already holds the base frame.
    int count = 1;
    int skipped = 0;

    std::vector<std::string> paths;
    std::vector<double> rotations;
    paths.reserve(static_cast<size_t>(n));
    rotations.reserve(static_cast<size_t>(n));
    // The base frame gets an entry too, so that index i means the same frame in both lists, in
    // frame_paths and in pipeline.take().
    for (const QString& path : frame_paths) {
        paths.push_back(path_to_bytes(path).toStdString());
        // The angle counts from the start of the recording, not from the base frame.
        rotations.push_back(az_alt_correct ? _parse_timestamp(path) * rotation_speed : 0.0);
    }
    {
        // The inner block ends the pipeline's life before the final image is made, and also on an
        // early return. Both lists are moved into it and must not be used afterwards. With a
        // single frame there is nothing to prepare, hence zero lanes.
        FramePipeline pipeline(std::move(paths), std::move(rotations), az_alt_correct, features,
                               az_alt_correct, n > 1 ? _lane_count : 0, setup);
        for (int i = 1; i < n; ++i) {
            if (isInterruptionRequested()) {
                return {};
            }
            // Reports each fifth frame and the last one. The frames fill the range up to 90: with
            // n = 100, frame 50 gives 45 and frame 99 gives 89, leaving 95 and 100 for the closing
            // steps.
            if (i % 5 == 0 || i == n - 1) {
                // One multi-argument arg(): a translated text holding "%1" must not be substituted.
                emit progress_signal(90 * i / n,
                                     QStringLiteral("%1: %2/%3")
                                         .arg(nightcomb::tr(QStringLiteral("progress_frame_proc")),
                                              QString::number(i), QString::number(n)));
            }
            const PreparedFrame frame = pipeline.take(i);
            if (!frame.readable) {
                // Two tallies: the local one counts only frames refused as too large or damaged,
                // while counts.skipped takes in each unreadable frame.
                if (frame.refused) {
                    ++skipped;
                }
                ++counts.skipped;
                continue;
            }
            switch (frame.aligned_by) {
                case AlignedBy::Features:
                    ++counts.features;
                    break;
                case AlignedBy::Planet:
                    ++counts.planet;
                    break;
                case AlignedBy::Surface:
                    ++counts.surface;
                    break;
                // Such a frame is only counted apart; it is still accumulated below.
                case AlignedBy::None:
                    ++counts.unaligned;
                    break;
            }
            // Raised before the call, so accumulate() gets a number that includes the frame being
            // added: 2 for the first one after the base.
            ++count;
            accumulate(stack_method, acc, frame.aligned, count);
        }
    }
    // Catches a request that came in during the last frame. From here on an interruption no longer
    // stops the files from being written.
    if (isInterruptionRequested()) {
        return {};
    }
    {
        QMutexLocker lock(&_counts_lock);
        _counts = counts;
    }

    emit progress_signal(95, nightcomb::tr(QStringLiteral("progress_final_gen")));
    const cv::Mat result = accumulator_to_frame(acc);
    // Lets go of the accumulator before encoding begins, so the two need not occupy memory
    // together. The result keeps its own reference to its pixels.
    acc.release();

    ResultRequest request;
    request.output_paths = output_paths;
    request.output_base = output_base;
    request.save_fits = save_fits;
    request.fits_available = FITS_AVAILABLE;
    // nframes counts the paths given and ncombine the frames in the stack: ten paths with one
    // unreadable later frame give 10 and 9.
    request.nframes = n;
    request.ncombine = count;
    request.naligned = counts.aligned();
    request.method = method;
    request.az_alt_correct = az_alt_correct;
    request.target_type = target_type;
    request.hemisphere = hemisphere;
    Outcome outcome;
    outcome.skipped = skipped;
    outcome.saved = write_results(result, request);
    // One written file is enough for success, even if other formats failed.
    outcome.success = !outcome.saved.isEmpty();

    emit progress_signal(100, nightcomb::tr(QStringLiteral("progress_done")));
    return outcome;
}

}  // namespace nightcomb
