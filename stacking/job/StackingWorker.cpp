#include "stacking/job/StackingWorker.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/frames/CaptureTime.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/job/FramePipeline.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/quality/FrameQuality.h"
#include "stacking/registration/FieldRotation.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/settings/JobTexts.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nightcomb {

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
    return StackMethod::Median;
}

}  // namespace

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

StackingWorker::~StackingWorker() {
    requestInterruption();
    wait();
}

FrameSelection StackingWorker::selection() const {
    QMutexLocker lock(&_counts_lock);
    return _selection;
}

std::vector<ResultFailure> StackingWorker::failed_outputs() const {
    QMutexLocker lock(&_counts_lock);
    return _failed_outputs;
}

void StackingWorker::_set_failed_outputs(std::vector<ResultFailure> failures) {
    QMutexLocker lock(&_counts_lock);
    _failed_outputs = std::move(failures);
}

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
        QMutexLocker lock(&_counts_lock);
        _counts = AlignmentCounts();
        _selection = FrameSelection();
        _failed_outputs.clear();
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
    _skipped.store(outcome.skipped, std::memory_order_release);
    _set_failed_outputs(std::move(outcome.failed));
    emit finished_signal(outcome.success, outcome.saved);
}

std::vector<double> StackingWorker::_rank_frames(const FrameSource& source, int last_percent) {
    const int n = source.count();
    std::vector<double> scores(static_cast<size_t>(n), std::numeric_limits<double>::quiet_NaN());
    PipelineSettings settings;
    settings.lanes = _lane_count;
    settings.score_only = true;
    FramePipeline pipeline(source, BaseFeatures{}, std::move(settings));
    for (int i = 0; i < n; ++i) {
        if (isInterruptionRequested()) {
            return {};
        }
        if ((i + 1) % 5 == 0 || i == n - 1) {
            emit progress_signal(1 + (last_percent - 1) * (i + 1) / n,
                                 QStringLiteral("%1: %2/%3")
                                     .arg(nightcomb::tr(QStringLiteral("progress_rank")),
                                          QString::number(i + 1), QString::number(n)));
        }
        const PreparedFrame frame = pipeline.take(i);
        if (frame.readable) {
            scores[static_cast<size_t>(i)] = frame.score;
        }
    }
    return scores;
}

StackingWorker::Outcome StackingWorker::_stack() {
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<size_t>(frame_paths.size()));
    for (const QString& path : frame_paths) {
        // Names keep every byte, also when they are not valid UTF-8.
        inputs.push_back(path_to_bytes(path).toStdString());
    }
    // A path may be a SER video standing for many frames; from here on the job counts frames.
    std::vector<std::string> source_errors;
    std::vector<std::string> source_notes;
    const std::unique_ptr<FrameList> source =
        FrameList::open(inputs, &source_errors, &source_notes);
    for (const std::string& error : source_errors) {
        console_line(QStringLiteral("Stacking hiba: %1").arg(QFile::decodeName(error.c_str())));
    }
    for (const std::string& note : source_notes) {
        console_line(
            QStringLiteral("Stacking megjegyzés: %1").arg(QFile::decodeName(note.c_str())));
    }
    // Without any frame time there is nothing to turn by: the job runs as without the
    // correction rather than aligning as if the frames had been turned.
    const bool rotate = az_alt_correct && !source->only_untimed_sers();
    if (az_alt_correct) {
        for (const std::string& untimed : source->untimed_sers()) {
            // Without times every frame of the file counts as taken at one moment.
            console_line(QStringLiteral("Stacking megjegyzés: %1: nincs megbízható időbélyeg, "
                                        "ennél a fájlnál nincs látómező-forgatás")
                             .arg(QFile::decodeName(untimed.c_str())));
        }
    }
    const int n = source->count();
    if (n == 0) {
        return {};
    }
    emit progress_signal(1, nightcomb::tr(QStringLiteral("progress_align_base")));

    // The frames to stack, in the order they are taken: the reference first, then the others in
    // recorded order. Every frame, from the first, unless only the best are kept.
    FrameSelection selection;
    selection.frames.resize(static_cast<size_t>(n));
    selection.percent = _keep_best;
    std::vector<int> order;
    // Where the stacking pass starts on the progress scale (it ends at 90, as always).
    int pass_start = 0;
    const bool ranking = _keep_best < 100;
    if (ranking) {
        constexpr int RANKING_END = 20;
        const std::vector<double> scores = _rank_frames(*source, RANKING_END);
        if (isInterruptionRequested()) {
            return {};
        }
        const std::vector<int> best = best_frames(scores, _keep_best);
        if (best.empty()) {
            // Not one readable frame: the reference cannot be read either.
            return {};
        }
        for (int i = 0; i < n; ++i) {
            FrameScore& f = selection.frames[static_cast<size_t>(i)];
            f.score = scores[static_cast<size_t>(i)];
            f.fate = std::isnan(f.score) ? FrameFate::Unreadable : FrameFate::NotStacked;
        }
        std::vector<int> later(best.begin() + 1, best.end());
        std::sort(later.begin(), later.end());
        order.push_back(best.front());
        order.insert(order.end(), later.begin(), later.end());
        for (int i : order) {
            selection.frames[static_cast<size_t>(i)].kept = true;
        }
        pass_start = RANKING_END;
        emit progress_signal(pass_start, nightcomb::tr(QStringLiteral("progress_align_base")));
    }
    // The reference is the first frame of the order that can be read. One that cannot hands the
    // part on to the next and counts as skipped: a recording whose first frame was cut off by a
    // crash still stacks from its second.
    AlignmentCounts counts;
    int skipped = 0;
    int reference = -1;
    int reference_position = 0;
    FrameRead base_read;
    const int candidates = order.empty() ? n : static_cast<int>(order.size());
    for (int position = 0; position < candidates; ++position) {
        if (isInterruptionRequested()) {
            return {};
        }
        const int k = order.empty() ? position : order[static_cast<size_t>(position)];
        base_read = source->read(k, MAX_FRAME_PIXELS);
        if (base_read.status == FrameStatus::Ok) {
            reference = k;
            reference_position = position;
            break;
        }
        const QString name = path_from_bytes(QByteArray(source->describe(k).c_str()));
        switch (base_read.status) {
            case FrameStatus::TooLarge:
                console_line(QStringLiteral("Stacking hiba: a referencia-képkocka túl nagy (%1: "
                                            "%2x%3, legfeljebb %4 képpont)")
                                 .arg(name, QString::number(base_read.size.width),
                                      QString::number(base_read.size.height),
                                      QString::number(MAX_FRAME_PIXELS)));
                ++skipped;
                break;
            case FrameStatus::Damaged:
                console_line(
                    QStringLiteral("Stacking hiba: a referencia-képkocka sérült (%1)").arg(name));
                ++skipped;
                break;
            default:
                console_line(
                    QStringLiteral("Stacking hiba: a referencia-képkocka nem olvasható (%1)")
                        .arg(name));
                break;
        }
        ++counts.skipped;
        FrameScore& f = selection.frames[static_cast<size_t>(k)];
        f.kept = false;
        f.fate = FrameFate::Unreadable;
    }
    if (reference < 0) {
        // Not one frame could be read: there is nothing to measure the others against.
        Outcome none;
        none.skipped = skipped;
        return none;
    }
    if (!order.empty()) {
        order.erase(order.begin(), order.begin() + reference_position);
    } else if (reference_position > 0) {
        for (int i = reference_position; i < n; ++i) {
            order.push_back(i);
        }
    }
    const int m = order.empty() ? n : static_cast<int>(order.size());
    selection.reference = reference;

    const cv::Mat& base = base_read.frame;
    cv::Ptr<cv::ORB> detector = FeatureRegistrar::make_detector();
    const BaseFeatures features = FeatureRegistrar::detect_base(base, *detector);
    AlignSetup setup = make_align_setup(base, features, _align_mode);
    setup.partial_affine = rotate;
    {
        FrameScore& f = selection.frames[static_cast<size_t>(reference)];
        f.kept = true;
        f.fate = FrameFate::Reference;
        if (!ranking) {
            cv::Mat grey;
            cv::cvtColor(base, grey, cv::COLOR_BGR2GRAY);
            f.score = frame_sharpness(grey);
        }
    }

    const StackMethod stack_method = recognise_method(method);
    cv::Mat acc = start_accumulator(stack_method, base);
    int count = 1;
    // The first and last frame stacked, in recorded order, for the observation's time span.
    int first_stacked = reference;
    int last_stacked = reference;

    std::vector<double> rotations;
    rotations.reserve(static_cast<size_t>(n));
    // The field turns relative to the reference frame: each frame by the time since it was
    // taken, whatever the times count from (a slice of a recording starts at its own clock
    // reading, which no translation-only registration could take out again).
    const double reference_time = rotate ? source->capture_time(reference) : 0.0;
    for (int i = 0; i < n; ++i) {
        rotations.push_back(
            rotate ? field_rotation_angle(source->capture_time(i), reference_time, rotation_speed)
                   : 0.0);
    }
    {
        PipelineSettings settings;
        settings.order = order;
        settings.rotations = std::move(rotations);
        settings.pre_rotate = rotate;
        settings.align = setup;
        // The ranking pass has measured every frame already.
        settings.measure_sharpness = !ranking;
        settings.lanes = m > 1 ? _lane_count : 0;
        FramePipeline pipeline(*source, features, std::move(settings));
        for (int i = 1; i < m; ++i) {
            if (isInterruptionRequested()) {
                return {};
            }
            if (i % 5 == 0 || i == m - 1) {
                // One multi-argument arg(): a translated text holding "%1" must not be substituted.
                emit progress_signal(pass_start + (90 - pass_start) * i / m,
                                     QStringLiteral("%1: %2/%3")
                                         .arg(nightcomb::tr(QStringLiteral("progress_frame_proc")),
                                              QString::number(i), QString::number(m)));
            }
            const PreparedFrame frame = pipeline.take(i);
            const int k = order.empty() ? i : order[static_cast<size_t>(i)];
            FrameScore& record = selection.frames[static_cast<size_t>(k)];
            if (!ranking) {
                record.score = frame.score;
                record.kept = frame.readable;
            }
            if (!frame.readable) {
                if (frame.refused) {
                    ++skipped;
                }
                ++counts.skipped;
                record.fate = FrameFate::Unreadable;
                record.kept = false;
                continue;
            }
            counts.add(frame.aligned_by);
            record.fate = fate_of(frame.aligned_by);
            ++count;
            first_stacked = std::min(first_stacked, k);
            last_stacked = std::max(last_stacked, k);
            accumulate(stack_method, acc, frame.aligned, count);
        }
    }
    if (isInterruptionRequested()) {
        return {};
    }
    selection.finish();
    {
        QMutexLocker lock(&_counts_lock);
        _counts = counts;
        _selection = selection;
    }

    emit progress_signal(95, nightcomb::tr(QStringLiteral("progress_final_gen")));
    const cv::Mat result = accumulator_to_frame(acc);
    acc.release();

    ResultRequest request;
    request.output_paths = output_paths;
    request.output_base = output_base;
    request.save_fits = save_fits;
    request.fits_available = FITS_AVAILABLE;
    request.nframes = n;
    request.ncombine = count;
    request.naligned = counts.aligned();
    request.nkept = selection.kept;
    request.score_min = selection.score_min;
    request.score_max = selection.score_max;
    request.score_cut = selection.score_cut;
    request.method = method;
    request.az_alt_correct = rotate;
    request.target_type = target_type;
    request.hemisphere = hemisphere;
    const std::optional<std::int64_t> first_utc = source->utc_ms(first_stacked);
    const std::optional<std::int64_t> last_utc = source->utc_ms(last_stacked);
    if (first_utc && last_utc && *last_utc < *first_utc) {
        // Files whose clocks disagree: an observation that ends before it begins dates nothing.
        console_line(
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
    // The window knows which camera recorded; a SER file from elsewhere names its own.
    request.camera_name =
        _camera_name.isEmpty() ? QString::fromStdString(source->instrument()) : _camera_name;
    Outcome outcome;
    outcome.skipped = skipped;
    outcome.saved = write_results(result, request, &outcome.failed);
    outcome.success = !outcome.saved.isEmpty();

    emit progress_signal(100, nightcomb::tr(QStringLiteral("progress_done")));
    return outcome;
}

}  // namespace nightcomb
