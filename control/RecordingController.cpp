#include "control/RecordingController.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "capture/RecordingFolder.h"
#include "capture/RecordingSource.h"
#include "capture/SerLayout.h"
#include "capture/SerRepair.h"
#include "control/FolderRemover.h"
#include "control/KeptRecording.h"
#include "control/RecordingKeeper.h"
#include "control/ResultSpace.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNames.h"
#include "stacking/results/ResultNaming.h"
#include "stacking/settings/StackWords.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace nightcomb {

namespace {

// Frames, not files: a SER recording is one file of many frames (only its header is read).
int frame_count(const QStringList& paths) {
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) {
        inputs.push_back(path_to_bytes(path).toStdString());
    }
    std::vector<std::string> errors;
    return FrameList::open(inputs, &errors)->count();
}

// One argument of a shell command line, quoted when it holds anything a shell would act on.
QString shell_word(const QString& word) {
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=+,:@%");
    const bool safe = !word.isEmpty() && std::all_of(word.begin(), word.end(),
                                                     [](QChar c) { return plain.contains(c); });
    if (safe) {
        return word;
    }
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The system's words for a disk (or a quota) that is full, as the writer reports them.
bool disk_full(const QString& error) {
    for (const int code : {ENOSPC, EDQUOT}) {
        if (error.contains(QString::fromLocal8Bit(std::strerror(code)))) {
            return true;
        }
    }
    return false;
}

}  // namespace

ProgressTexts translated_progress_texts() {
    ProgressTexts texts;
    texts.reference = text_of("progress_align_base");
    texts.ranking = text_of("progress_rank");
    texts.frame = text_of("progress_frame_proc");
    texts.local_reference = text_of("progress_local_reference");
    texts.local_analysis = text_of("progress_local_analysis");
    texts.local_stack = text_of("progress_local_stack");
    texts.result = text_of("progress_final_gen");
    texts.done = text_of("progress_done");
    return texts;
}

QString restack_command(const StackOrder& order) {
    const StackSettings& stack = order.stack;
    QStringList words{QStringLiteral("nightcomb-stack")};
    for (const QString& image : order.image_paths) {
        words << (image.endsWith(QLatin1String(".png")) ? QStringLiteral("--png")
                                                        : QStringLiteral("--tiff"));
    }
    if (stack.fits) {
        words << QStringLiteral("--fits");
    }
    // The same choices as the job that could not save, where they differ from the defaults.
    if (stack.method != StackMethod::Average) {
        words << QStringLiteral("--method") << words_of(stack.method).command;
    }
    if (stack.method == StackMethod::SigmaClipped && stack.kappa != DEFAULT_KAPPA) {
        words << QStringLiteral("--kappa") << QString::number(stack.kappa);
    }
    if (stack.result_depth != RESULT_DEPTH_8) {
        words << QStringLiteral("--depth") << QString::number(stack.result_depth);
    }
    if (stack.keep_best < 100) {
        // Without it the command would stack every frame, the blurred ones too.
        words << QStringLiteral("--keep-best") << QString::number(stack.keep_best);
    }
    if (stack.align != AlignMode::Automatic) {
        words << QStringLiteral("--align") << words_of(stack.align).command;
    }
    if (stack.local_align != LocalAlign::Automatic) {
        words << QStringLiteral("--local") << words_of(stack.local_align).command;
    }
    if (stack.ap_size != 0) {
        words << QStringLiteral("--ap-size") << QString::number(stack.ap_size);
    }
    if (stack.rgb_align != RgbAlign::Automatic) {
        words << QStringLiteral("--rgb-align") << words_of(stack.rgb_align).command;
    }
    // Stacked again without them, the frames would keep their hot pixels and vignette.
    if (!stack.dark_file.isEmpty()) {
        words << QStringLiteral("--dark") << shell_word(QDir::toNativeSeparators(stack.dark_file));
    }
    if (!stack.flat_file.isEmpty()) {
        words << QStringLiteral("--flat") << shell_word(QDir::toNativeSeparators(stack.flat_file));
    }
    // A target the command line would refuse is left out: the -o base already carries its name.
    if (!stack.object_name.isEmpty() && target_name_problem(stack.object_name).isEmpty()) {
        words << QStringLiteral("--target") << shell_word(stack.object_name);
    }
    if (stack.field_rotation) {
        words << QStringLiteral("--field-rotation") << QStringLiteral("--rotation-target")
              << words_of(stack.target).command << QStringLiteral("--hemisphere")
              << words_of(stack.hemisphere).command;
    }
    words << QStringLiteral("-o") << shell_word(QDir::toNativeSeparators(order.output_base))
          << shell_word(QDir::toNativeSeparators(order.folder));
    return words.join(QLatin1Char(' '));
}

QString local_status(const LocalCounts& counts) {
    if (!counts.used) {
        return {};
    }
    return QStringLiteral("%1 %2 (%3 %4 %)")
        .arg(text_of("status_aps"), QString::number(counts.points), text_of("status_failed"),
             QString::number(counts.failed_percent()));
}

namespace {

// The job's choices for these frames; the result names are the caller's.
StackOrder order_of(const StackChoices& choices, const QStringList& frames, const QString& folder) {
    StackOrder order;
    order.folder = folder;
    order.frame_paths = frames;
    order.keep_recording = choices.keep_recording;
    order.stack = choices.stack;
    order.masters = choices.masters;
    return order;
}

std::size_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return std::size_t{4} << 30;  // a modest machine when the system will not say
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

}  // namespace

RecordingController::RecordingController(RecordingSource* source, Services services,
                                         QObject* parent)
    : QObject(parent),
      _source(source),
      _services(std::move(services)),
      _remover(std::make_unique<FolderRemover>()) {
    qRegisterMetaType<RecordingState>();
    qRegisterMetaType<QList<LeftoverRecording>>();
    if (!_services.free_bytes) {
        _services.free_bytes = [](const QString& folder) -> qint64 {
            const QStorageInfo storage(folder);
            if (!storage.isValid() || !storage.isReady()) {
                return -1;
            }
            return storage.bytesAvailable();
        };
    }
    if (!_services.monotonic_seconds) {
        _services.monotonic_seconds = [clock = std::make_shared<QElapsedTimer>()] {
            if (!clock->isValid()) {
                clock->start();
            }
            return static_cast<double>(clock->nsecsElapsed()) / 1e9;
        };
    }
    if (!_services.unix_seconds) {
        _services.unix_seconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    }
    if (!_services.make_job) {
        _services.make_job = [](const StackOrder& order, QObject* owner) {
            auto* job =
                new StackingWorker(order.frame_paths, order.stack, order.output_base, owner);
            job->set_console(console_line);
            job->set_progress_texts(translated_progress_texts());
            job->set_fits_available(FITS_AVAILABLE);
            return job;
        };
    }
    backlog_budget_bytes = physical_memory_bytes() / 4;
}

RecordingController::~RecordingController() {
    // The window is going: nothing is left to stack again (the remover ends its work below).
    _drop_held();
    _scan_cancelled.store(true, std::memory_order_release);
    if (_scan.joinable()) {
        _scan.join();
    }
    // A keep still running is cancelled and leaves the recording whole where it was.
    delete _keeper;
    _keeper = nullptr;
    // The job's frames live in the recorder's folder, which goes after us.
    delete _job;
    _job = nullptr;
}

bool RecordingController::job_busy() const {
    // A job whose thread has ended may still have its finished signal waiting in the queue;
    // until that is handled, its folder is not cleaned up and no new job may replace it.
    // A recording being kept beside the results belongs to the job until it is in place.
    return (_job != nullptr && (_job->isRunning() || _job_active)) || _keeper != nullptr;
}

double RecordingController::free_space_gb(const QString& folder) const {
    const qint64 bytes = _services.free_bytes(folder);
    if (bytes < 0) {
        return UNKNOWN_FREE_GB;
    }
    return static_cast<double>(bytes) / 1073741824.0;
}

QString RecordingController::temp_parent_of(const StackChoices& choices) {
    return choices.temp_parent.isEmpty() ? QDir::tempPath() : QDir::cleanPath(choices.temp_parent);
}

double RecordingController::_lowest_free_gb(double result_free, const QString& temp_folder) const {
    // A query that fails counts as plenty (UNKNOWN_FREE_GB), on either side.
    return std::min(result_free, free_space_gb(temp_folder));
}

QStringList RecordingController::leftover_recordings(const StackChoices& choices) const {
    return find_leftover_recordings(temp_parent_of(choices));
}

void RecordingController::scan_leftovers(const StackChoices& choices) {
    if (_scan.joinable()) {
        return;  // once per window: what it finds is offered once
    }
    const QString parent = temp_parent_of(choices);
    const QString results = choices.output_dir;
    _scan = std::thread([this, parent, results] {
        // Result names a job killed while stacking had reserved would otherwise stay for good,
        // and so would recordings whose removal was cut short.
        remove_stale_placeholders(results);
        FolderRemover::remove_stale(parent);
        // Copies of a recording a kill cut short on their way beside the results (the
        // recording itself is still whole where it was).
        remove_stale_keep_parts(results);
        remove_stale_keep_parts(parent);
        const auto cancelled = [this] { return _scan_cancelled.load(std::memory_order_acquire); };
        QList<LeftoverRecording> found;
        for (const QString& folder : find_leftover_recordings(parent, cancelled)) {
            if (cancelled()) {
                return;
            }
            // Here, not in the window: a folder of thousands of frames takes a while to add up.
            found << describe_leftover(folder);
        }
        if (found.isEmpty() || cancelled()) {
            return;
        }
        // Dropped by Qt when this object is gone before the call is taken.
        QMetaObject::invokeMethod(
            this, [this, found] { emit leftovers_found(found); }, Qt::QueuedConnection);
    });
}

void RecordingController::_set_state(RecordingState state) {
    if (state == _state) {
        return;
    }
    _state = state;
    emit state_changed(state);
}

void RecordingController::_halt() {
    _source->halt_capture();
    _set_state(RecordingState::Halted);
}

void RecordingController::start(const StackChoices& choices) {
    if (_closing) {
        return;  // the window is closing: nothing new is recorded
    }
    if (!choices.stack.png && !choices.stack.tiff && !choices.stack.fits) {
        // A recording that could not be stacked at Stop would only fill the disk.
        emit alert(Alert::Warning, text_of("no_fmt_title"), text_of("no_fmt_start_msg"));
        return;
    }
    if (_no_camera) {
        emit alert(Alert::Warning, text_of("no_camera_title"),
                   QStringLiteral("%1\n%2").arg(text_of("no_camera_msg"), _camera_device));
        return;
    }
    if (_lowest_free_gb(free_space_gb(choices.output_dir), temp_parent_of(choices)) <
        START_MIN_GB) {
        emit alert(Alert::Warning, text_of("low_space_title"), text_of("low_space_msg"));
        return;
    }
    _source->set_capture_limit(choices.frame_limit);
    QString error;
    if (!_source->start_capture(&error)) {
        emit alert(Alert::Warning, text_of("start_error_title"), error);
        return;
    }
    // A new recording leaves the result shown, and the recording held for it.
    leave_result();
    _start_time = _services.monotonic_seconds();
    _write_failure_shown = false;
    _recording_lost.clear();
    _stop_requested = false;
    _stack_at_close = false;
    _drain_total = 0;
    // From Halted straight to Recording too: the halted recording was replaced by this one.
    _set_state(RecordingState::Recording);
    _shown_counters.reset();
    _show_counters(0, 0);
    emit status(text_of("status_streaming"));
}

void RecordingController::tick(const StackChoices& choices) {
    _check_camera();
    if (_closing) {
        _tick_closing(choices);
        return;
    }
    if (_start_time && _check_recording(choices)) {
        return;
    }
    if (_check_space(choices) || _check_backlog()) {
        return;
    }
    if (_state == RecordingState::Idle) {
        _start_next_leftover();
    }
}

void RecordingController::_check_camera() {
    if (_camera_since && !_no_camera &&
        _services.monotonic_seconds() - *_camera_since >= NO_FRAMES_SECONDS) {
        _no_camera = true;
        emit status(
            QStringLiteral("\u26A0 %1 %2").arg(text_of("no_camera_status"), _camera_device));
    }
}

void RecordingController::_tick_closing(const StackChoices& choices) {
    // Only the drain and the job matter now: nothing is stacked on the way out, except the
    // recording the user asked to stop and stack, once no job runs and it is on disk.
    if (_stack_waits_at_close() && !job_busy() && _source->pending_writes() == 0) {
        _stack_at_close = false;
        _stop(choices);
    }
    _check_close();
}

bool RecordingController::_check_recording(const StackChoices& choices) {
    const int count = _source->recorded_frames();
    _shown_counters.reset();  // every check shows them
    _show_counters(count, static_cast<qint64>(_services.monotonic_seconds() - *_start_time));
    if (_check_write_failure(choices)) {
        return true;
    }
    if (_state == RecordingState::Halted) {
        // Halted for space, memory or Stop: stack it once no job runs and the writer is done.
        if (!job_busy() && _source->pending_writes() == 0) {
            stop(choices);
            return true;
        }
        if (_stop_requested && !job_busy()) {
            _show_drain();
        }
    } else if (choices.frame_limit > 0 && count >= choices.frame_limit) {
        emit status(QStringLiteral("%1 %2, %3")
                        .arg(text_of("limit_reached"), QString::number(choices.frame_limit),
                             text_of("stopping")));
        stop(choices);
        return true;
    }
    return false;
}

bool RecordingController::_check_write_failure(const StackChoices& choices) {
    const QString write_error = _write_failure_shown ? QString() : _source->write_failure();
    if (write_error.isEmpty()) {
        return false;
    }
    // The recorder ended at the failed write; what was written whole is stacked (now, or
    // after the running job), and the user hears of it once.
    _write_failure_shown = true;
    const QString folder = QDir::toNativeSeparators(_source->current_temp_dir());
    emit status(QStringLiteral("\u26A0 ") + text_of("write_error_status"));
    // The recorder ended at the failure, so the frames it could not write are counted.
    const int lost = _source->lost_frames();
    _recording_lost =
        lost > 0 ? text_of("frames_not_written")
                       .arg(lost)
                       .arg(disk_full(write_error) ? text_of("disk_full") : write_error)
                 : QString();
    const QString lost_text = _recording_lost;
    stop(choices);
    QString box = QStringLiteral("%1\n%2: %3").arg(text_of("write_error_msg"), folder, write_error);
    if (!lost_text.isEmpty()) {
        box += QStringLiteral("\n\n") + lost_text;
    }
    emit alert(Alert::Warning, text_of("write_error_title"), box);
    return true;
}

bool RecordingController::_check_space(const StackChoices& choices) {
    // The label shows the result folder; running short on either disk stops the recording.
    const double result_free = free_space_gb(choices.output_dir);
    emit free_space(result_free, result_free < WARN_BELOW_GB);
    const QString recording_folder = _source->current_temp_dir();
    double temp_free = free_space_gb(_state != RecordingState::Idle && !recording_folder.isEmpty()
                                         ? recording_folder
                                         : temp_parent_of(choices));
    if (temp_free != UNKNOWN_FREE_GB) {
        // The frames still in memory will take their room on the recording folder's disk: a
        // backlog of gigabytes would otherwise fill it after the stop (and leave no room for the
        // results when both share the disk).
        temp_free -= _backlog_gb();
    }
    const double free = std::min(result_free, temp_free);
    if (!(_source->recording() && free < STOP_BELOW_GB)) {
        return false;
    }
    emit status(QStringLiteral("\u26A0 ") + text_of("low_space_warn"));
    if (job_busy()) {
        // Stop does nothing while a job runs, so no further frame may be recorded here.
        _halt();
    } else {
        stop(choices);
    }
    if (!_critical_open) {
        // The box runs its own event loop while the checks keep coming.
        _critical_open = true;
        emit alert(Alert::Critical, text_of("space_error_title"), text_of("space_error_msg"));
        _critical_open = false;
    }
    return true;
}

bool RecordingController::_check_backlog() {
    if (!_source->recording() || _source->queued_bytes() <= backlog_budget_bytes) {
        return false;
    }
    // The disk cannot keep up: end the recording before memory runs out; every frame already
    // queued is still written and stacked.
    emit status(QStringLiteral("\u26A0 ") + text_of("backlog_warn"));
    _halt();
    return true;
}

void RecordingController::stop(const StackChoices& choices) {
    if (_state == RecordingState::Idle || _closing) {
        return;
    }
    _stop(choices);
}

void RecordingController::stop_for_close(const StackChoices& choices) {
    if (_state == RecordingState::Idle || _closing) {
        return;
    }
    _stop(choices);
    // Halted (frames still in memory, or a job first): the close's checks stack it later.
    _stack_at_close = _state == RecordingState::Halted;
}

bool RecordingController::_stack_waits_at_close() const {
    return _stack_at_close && !_close_gave_up && _state == RecordingState::Halted;
}

void RecordingController::refresh_counters() {
    if (_start_time) {
        _show_counters(_source->recorded_frames(),
                       static_cast<qint64>(_services.monotonic_seconds() - *_start_time));
    }
}

void RecordingController::_stop(const StackChoices& choices) {
    if (job_busy()) {
        // One job at a time: this recording ends now and waits for the running one.
        if (_state == RecordingState::Recording) {
            _halt();
        }
        emit status(text_of("status_stack_queued"));
        return;
    }
    if (_source->pending_writes() > 0) {
        // Waiting here for the writer would freeze the window while the camera goes on
        // sending frames to it: the recording ends now, the check stacks it once it is written.
        if (_state == RecordingState::Recording) {
            _halt();
        }
        _stop_requested = true;
        _show_drain();
        return;
    }
    const std::optional<double> started = _start_time;
    _last_captured_paths = _source->stop_capture();
    const QString recording_folder = _source->current_temp_dir();
    if (started) {
        // The last check may be up to half a second old, and frames past a failed write never
        // reached the disk: the label ends on what was recorded (unless the check that led
        // here has just shown exactly that).
        _show_counters(_source->recorded_frames(),
                       static_cast<qint64>(_services.monotonic_seconds() - *started));
    }
    _start_time.reset();
    _stop_requested = false;
    _drain_total = 0;
    _set_state(RecordingState::Idle);

    if (_last_captured_paths.isEmpty()) {
        emit status(text_of("status_no_frames"));
        return;
    }
    if (!choices.stack.png && !choices.stack.tiff && !choices.stack.fits) {
        // Unticked while recording: nothing to stack into, so the frames stay for another try.
        _keep_unstacked(_last_captured_paths, recording_folder, choices, KeptReason::NoFormat,
                        "no_fmt_title", text_of("no_fmt_kept_msg"));
        return;
    }
    _start_job(_last_captured_paths, recording_folder, choices);
}

double RecordingController::_backlog_gb() const {
    return static_cast<double>(_source->queued_bytes()) / 1073741824.0;
}

void RecordingController::_show_counters(int frames, qint64 elapsed_seconds) {
    const std::pair<int, qint64> shown{frames, elapsed_seconds};
    if (_shown_counters == shown) {
        return;
    }
    _shown_counters = shown;
    emit counters(frames, elapsed_seconds);
}

void RecordingController::_show_drain() {
    const int left = _source->frames_in_memory();
    _drain_total = std::max(_drain_total, left);
    const int percent = _drain_total > 0 ? 100 * (_drain_total - left) / _drain_total : 100;
    emit status(
        QStringLiteral("%1 %2 %3\u2026")
            .arg(text_of("drain_writing"), QString::number(left), text_of("drain_in_memory")));
    emit drain_progress(left, percent);
}

QString RecordingController::_kept_in(const QString& folder, const QString& separator) {
    const QString where = QDir::toNativeSeparators(folder);
    if (QFileInfo(folder).isDir()) {
        return text_of("frames_kept_status") + separator + where;
    }
    return text_of("recording_folder_gone").arg(where);
}

void RecordingController::_keep_unstacked(const QStringList& frames, const QString& folder,
                                          const StackChoices& choices, KeptReason reason,
                                          const char* title, const QString& message) {
    if (_source->current_temp_dir() == folder) {
        // Unlocked and untracked: the next start offers it like any recording left behind.
        _source->keep_temp();
    }
    mark_kept(folder, reason);
    StackOrder order = order_of(choices, frames, folder);
    const ResultPlace place = result_place_for(choices.output_dir, choices.naming, frames,
                                               _services.unix_seconds());
    order.output_base = QDir(place.folder).filePath(place.stem);
    // The command stacks into the formats ticked (none when that is why nothing was stacked).
    order.image_paths =
        result_names::image_paths(order.output_base, choices.stack.png, choices.stack.tiff);
    const QString where = QDir::toNativeSeparators(folder);
    QString lost = std::exchange(_recording_lost, QString());
    if (!lost.isEmpty()) {
        lost = QStringLiteral("\n\n\u26A0 ") + lost;
    }
    emit status(
        QStringLiteral("\u2716 %1: %2").arg(text_of(title), _kept_in(folder, QStringLiteral(" "))));
    if (!QFileInfo(folder).isDir()) {
        // Removed from outside: there is nothing left to stack again.
        emit alert(Alert::Warning, text_of(title),
                   text_of("recording_folder_gone").arg(where) + lost);
        return;
    }
    emit alert(Alert::Warning, text_of(title),
               QStringLiteral("%1\n%2\n\n%3\n%4%5")
                   .arg(message, where, text_of("frames_kept_hint"), restack_command(order), lost));
}

bool RecordingController::_start_job(const QStringList& frames, const QString& folder,
                                     const StackChoices& choices, bool opened) {
    if (!choices.stack.png && !choices.stack.tiff && !choices.stack.fits) {
        // No job: the frames stay in their folder.
        emit alert(Alert::Warning, text_of("no_fmt_title"), text_of("no_fmt_msg"));
        return false;
    }
    const qint64 needed = estimated_result_bytes(frames, choices.stack);
    const qint64 free = _services.free_bytes(choices.output_dir);
    if (needed > 0 && free >= 0 && free < needed) {
        // Stacking for minutes into a disk that cannot hold the results would end in "No result
        // file could be written"; the frames stay for a stack once there is room.
        if (opened) {
            _refuse_no_room(needed, free);
            return false;
        }
        constexpr double kMB = 1048576.0;
        _keep_unstacked(frames, folder, choices, KeptReason::StackFailed, "no_room_title",
                        text_of("no_room_msg")
                            .arg(QString::number(static_cast<double>(needed) / kMB, 'f', 1),
                                 QString::number(static_cast<double>(free) / kMB, 'f', 1)));
        return false;
    }
    StackOrder order = order_of(choices, frames, folder);
    // The user's files stay where they are.
    order.keep_recording = order.keep_recording && !opened;
    QStringList extensions;
    if (choices.stack.png) {
        extensions << QStringLiteral(".png");
    }
    if (choices.stack.tiff) {
        extensions << QStringLiteral(".tiff");
    }
    if (choices.stack.fits) {
        extensions << QStringLiteral(".fits");
    }
    // A name already taken in the result folder gets _2, _3, ... for every format of the job,
    // and the chosen names are reserved at once against another window stopping meanwhile.
    // Named from the recording's start (not the time of this Stop) when the naming asks so.
    const ResultPlace place = result_place_for(choices.output_dir, choices.naming, frames,
                                               _services.unix_seconds());
    order.output_base = reserve_result_base(place.folder, place.stem, extensions, &_result_lock);
    order.image_paths =
        result_names::image_paths(order.output_base, choices.stack.png, choices.stack.tiff);

    emit stacking_started();
    emit status(QStringLiteral("%1 (%2 %3)\u2026")
                    .arg(text_of("status_prep_stack"), QString::number(frame_count(frames)),
                         text_of("frames_suffix")));

    // The previous job has ended and its finished signal has been handled (job_busy).
    delete _job;
    _job = _services.make_job(order, this);
    _job->set_masters(order.masters);
    if (!opened) {
        // Why it was left over no longer holds; a kill from here on cuts it off.
        clear_kept_reason(folder);
    }
    // No folder of its own for an opened recording: nothing after the job removes, keeps or
    // marks it.
    _job_folder = opened ? QString() : folder;
    _job_order = order;
    // The job holds the decoded masters until it has made its own from them.
    _job_order.masters.reset();
    _job_active = true;
    _job_lost = std::exchange(_recording_lost, QString());
    connect(
        _job, &StackingWorker::progress_signal, this, [this](int percent, const QString& message) {
            // A close waiting for the job keeps saying so.
            emit stacking_progress(percent, _closing ? text_of("status_finishing_stack") : message);
        });
    connect(_job, &StackingWorker::finished_signal, this, &RecordingController::_on_job_finished);
    _job->start();
    return true;
}

void RecordingController::resolve_leftovers(const QStringList& folders, LeftoverChoice choice,
                                            const StackChoices& choices) {
    switch (choice) {
        case LeftoverChoice::Keep:
            return;
        case LeftoverChoice::Delete:
            for (const QString& folder : folders) {
                // Not one another Nightcomb has taken up since the question was asked.
                if (lock_recording_folder(folder) != nullptr) {
                    _remover->remove(folder);
                }
            }
            return;
        case LeftoverChoice::Stack:
            _leftover_choices = choices;
            for (const QString& folder : folders) {
                if (_pending_leftovers.contains(folder)) {
                    continue;
                }
                auto lock = lock_recording_folder(folder);
                if (lock == nullptr) {
                    continue;  // taken up by another Nightcomb meanwhile
                }
                _leftover_locks[folder] = std::move(lock);
                _pending_leftovers << folder;
            }
            _start_next_leftover();
            return;
    }
}

void RecordingController::_start_next_leftover() {
    while (_state == RecordingState::Idle && !job_busy() && !_pending_leftovers.isEmpty()) {
        const QString folder = _pending_leftovers.takeFirst();
        std::unique_ptr<QLockFile> lock = std::move(_leftover_locks[folder]);
        _leftover_locks.erase(folder);
        const QStringList frames = recorded_frames_in(folder);
        if (frames.isEmpty()) {
            continue;  // emptied or removed meanwhile
        }
        if (frames.size() == 1 && frames.first().endsWith(QLatin1String(SER_RECORDING_NAME))) {
            // A crash leaves the header's count and the trailer behind the frames on disk.
            SerRepair report;
            QString error;
            if (!repair_ser(frames.first(), &report, &error)) {
                console_line(QStringLiteral("Hiba a SER-fájl javításakor: %1").arg(error));
            }
        }
        if (!_start_job(frames, folder, _leftover_choices)) {
            // No format, or no room for the results (said and marked already): the same answer
            // for every one of them; they stay on disk.
            if (!_leftover_choices.stack.png && !_leftover_choices.stack.tiff &&
                !_leftover_choices.stack.fits) {
                mark_kept(folder, KeptReason::NoFormat);
                for (const QString& waiting : _pending_leftovers) {
                    mark_kept(waiting, KeptReason::NoFormat);
                }
            }
            _pending_leftovers.clear();
            _leftover_locks.clear();
            return;
        }
        _job_lock = std::move(lock);
        return;
    }
}

QString RecordingController::_keep_job_folder() {
    const QString folder = _job_folder;
    _job_folder.clear();
    _job_lock.reset();
    if (folder.isEmpty()) {
        return {};
    }
    if (_source->current_temp_dir() == folder) {
        // The recorder must not remove it at its next clean-up or when the window closes.
        _source->keep_temp();
    }
    return QDir::toNativeSeparators(folder);
}

void RecordingController::_remove_job_folder() {
    if (_job_folder.isEmpty()) {
        return;
    }
    if (_source->current_temp_dir() == _job_folder) {
        // Still the recorder's own folder (no newer recording has begun): it lets go of it, and
        // we remove it.
        _source->keep_temp();
    }
    _remover->remove(_job_folder);
    _job_folder.clear();
}

QString RecordingController::_saved_text(const QStringList& saved_paths) const {
    QStringList names;
    for (const QString& path : saved_paths) {
        names << QFileInfo(path).fileName();
    }
    // The aligned count tells the user whether the stack is sharp or just an average of frames
    // that nothing could register.
    const AlignmentCounts counts = _job->alignment_counts();
    QString text = QStringLiteral("%1 %2 \u2014 ")
                       .arg(text_of("status_done"), names.join(QStringLiteral(", ")));
    if (_job->settings.keep_best < 100) {
        // Only the sharpest frames went in: say how few, so a soft result is not a surprise.
        // Kept counts the reference, aligned the frames after it: said in those words, as
        // nightcomb-stack's summary line says it.
        const FrameSelection selection = _job->selection();
        text += QStringLiteral("%1 %2 %3 %4, ")
                    .arg(text_of("status_kept"), QString::number(selection.kept),
                         text_of("status_of"), QString::number(selection.total()));
    }
    text +=
        QStringLiteral("%1 %2 %3 %4 %5")
            .arg(text_of("status_aligned"), QString::number(counts.aligned()), text_of("status_of"),
                 QString::number(counts.later_frames()), text_of("status_after_reference"));
    // Patch by patch: how many points held the frames together and how often one lost its lock.
    const QString local = local_status(_job->local_counts());
    if (!local.isEmpty()) {
        text += QStringLiteral(", ") + local;
    }
    return text;
}

QStringList RecordingController::_job_failures() const {
    QStringList failures;
    for (const ResultFailure& failure : _job->failed_outputs()) {
        failures << QStringLiteral("%1: %2").arg(QFileInfo(failure.path).fileName(),
                                                 failure.reason);
    }
    return failures;
}

void RecordingController::_on_job_finished(bool ok, const QStringList& saved_paths) {
    _job_active = false;
    release_result_names(
        _job_order.image_paths + QStringList{result_names::fits_path(_job_order.output_base)},
        saved_paths);
    // Only now: the placeholders are results or gone, nothing of this job is left to guard.
    _result_lock.reset();
    // Every requested format the job could not write, with the system's reason.
    const QStringList failures = _job_failures();
    const bool nothing_saved = !ok || saved_paths.isEmpty();
    if (nothing_saved && _close_gave_up) {
        // Interrupted by the close: not stacked, so it stays for the next start, without a box
        // the window would have to wait for.
        _keep_job_folder();
        emit stacking_finished(false, saved_paths);
        _check_close();
        return;
    }
    // A stack nothing aligned, or of frames without light, is written for the user to see but
    // is no result to trust: told, and the frames are kept as for a result not written.
    const StackFault fault = _job->stack_fault();
    const QString why = fault == StackFault::None          ? QString()
                        : fault == StackFault::NoneAligned ? text_of("status_none_aligned")
                                                           : text_of("status_blank_frames");
    if (nothing_saved || !failures.isEmpty() || !why.isEmpty()) {
        _keep_failed_job(JobTrouble{nothing_saved, failures, why}, saved_paths);
        _check_close();
        return;
    }
    if (_job_order.keep_recording && !_close_gave_up) {
        _keep_beside_results(saved_paths);
        return;
    }
    if (_job_order.keep_recording) {
        // The close has no time left for the keep: the recording stays whole where it was.
        _keep_job_folder();
        _finish_success(saved_paths, QString(), QString());
        return;
    }
    _finish_success(saved_paths, QString(), QString());
}

void RecordingController::_keep_failed_job(const JobTrouble& trouble,
                                           const QStringList& saved_paths) {
    // Not every result was written: the frames are the only way to the missing ones and
    // stay where they are, and the user is told where and how to stack them again.
    const bool had_folder = !_job_folder.isEmpty();
    const QString folder = _job_folder;
    const bool gone = had_folder && !QFileInfo(folder).isDir();
    if (had_folder && !gone) {
        mark_kept(_job_folder, KeptReason::StackFailed);
    }
    const QString where = _keep_job_folder();
    QString line;
    if (!trouble.failures.isEmpty()) {
        line = QStringLiteral("\u2716 %1 %2")
                   .arg(text_of("status_not_saved"), trouble.failures.join(QStringLiteral("; ")));
    }
    if (!trouble.why.isEmpty()) {
        line += (line.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) +
                QStringLiteral("\u2716 ") + trouble.why;
    }
    QString text = trouble.nothing_saved
                       ? QStringLiteral("\u2716 ") + text_of("status_err")
                       : QStringLiteral("\u26A0 %1 \u2014 %2").arg(_saved_text(saved_paths), line);
    if (had_folder) {
        text += QStringLiteral("%1%2").arg(
            trouble.nothing_saved ? QStringLiteral(" ") : QStringLiteral(" \u2014 "),
            _kept_in(folder, QStringLiteral(": ")));
    }
    // Frames the recording could not write: said after whatever the job did with the others.
    if (!_job_lost.isEmpty()) {
        text += QStringLiteral(" \u2014 \u26A0 ") + _job_lost;
    }
    emit status(text);
    emit stacking_finished(!trouble.nothing_saved, saved_paths);
    if (had_folder && !_quiet) {
        emit alert(Alert::Warning, text_of("frames_kept_title"),
                   _kept_box(trouble, where, gone));
    }
}

QString RecordingController::_kept_box(const JobTrouble& trouble, const QString& where,
                                       bool gone) const {
    QString box;
    if (gone) {
        // Removed from outside: nothing is left to stack again.
        box = text_of(trouble.nothing_saved ? "status_err" : "status_not_saved");
    } else {
        box = QStringLiteral("%1\n%2").arg(
            text_of(trouble.nothing_saved ? "frames_kept_msg" : "frames_kept_partial_msg"),
            where);
    }
    if (!trouble.failures.isEmpty()) {
        box += QStringLiteral("\n\n%1\n%2")
                   .arg(text_of("status_not_saved"), trouble.failures.join(QLatin1Char('\n')));
    }
    if (!trouble.why.isEmpty()) {
        box += QStringLiteral("\n\n") + trouble.why;
    }
    if (gone) {
        box += QStringLiteral("\n\n") + text_of("recording_folder_gone").arg(where);
    } else {
        box += QStringLiteral("\n\n%1\n%2")
                   .arg(text_of("frames_kept_hint"), restack_command(_job_order));
    }
    if (!_job_lost.isEmpty()) {
        box += QStringLiteral("\n\n\u26A0 ") + _job_lost;
    }
    return box;
}

void RecordingController::_keep_beside_results(const QStringList& saved_paths) {
    // Across file systems this copies gigabytes: on a thread of its own, and the job counts
    // as running until the recording is in place (or whole where it was).
    _keep_saved_paths = saved_paths;
    _keeper = new RecordingKeeper(_job_order.frame_paths, _job_order.output_base, {}, this);
    _keeper->set_target(_job_order.stack.object_name);
    connect(_keeper, &RecordingKeeper::progress_signal, this, [this](int percent) {
        emit stacking_progress(percent,
                               text_of(_closing ? "status_finishing_stack" : "status_keeping"));
    });
    connect(_keeper, &RecordingKeeper::finished_signal, this,
            &RecordingController::_on_keep_finished);
    emit status(QStringLiteral("%1\u2026").arg(text_of("status_keeping")));
    _keeper->start();
    if (_closing) {
        _check_close();  // says the close is still waiting
    }
}

void RecordingController::_on_keep_finished(bool ok, const QString& kept, const QString& error) {
    _keeper->wait();
    _keeper->deleteLater();
    _keeper = nullptr;
    if (!ok) {
        // Not removed: the recording is whole where it was and still its only copy.
        console_line(QStringLiteral("Hiba a felvétel megőrzésekor: %1").arg(error));
        if (_source->current_temp_dir() == _job_folder) {
            _source->keep_temp();
        }
        _job_folder.clear();
    }
    _finish_success(std::exchange(_keep_saved_paths, {}), ok ? kept : QString(),
                    ok ? QString() : error);
}

void RecordingController::_finish_success(const QStringList& saved_paths, const QString& kept,
                                          const QString& keep_error) {
    _job_lock.reset();
    // This result replaces the one shown before, and that one's recording goes.
    leave_result();
    const bool ranked = _hold_ranked(kept);
    _remove_job_folder();
    QString text = QStringLiteral("\u2714 ") + _saved_text(saved_paths);
    if (!kept.isEmpty()) {
        text += QStringLiteral(" \u2014 %1 %2")
                    .arg(text_of("status_recording_kept"), QFileInfo(kept).fileName());
    } else if (!keep_error.isEmpty()) {
        text +=
            QStringLiteral(" \u2014 \u26A0 %1 %2").arg(text_of("status_keep_failed"), keep_error);
    }
    if (!_job_lost.isEmpty()) {
        text += QStringLiteral(" \u2014 \u26A0 ") + _job_lost;
    }
    emit status(text);
    emit stacking_finished(true, saved_paths);
    if (ranked) {
        const std::vector<double> scores = _job->frame_scores();
        emit frames_ranked(QVector<double>(scores.begin(), scores.end()), _job->settings.keep_best);
    }
    _check_close();
}

bool RecordingController::_hold_ranked(const QString& kept) {
    if (_job->frame_scores().empty() || _closing || _quiet) {
        return false;
    }
    if (!kept.isEmpty()) {
        // Beside the results, it is the user's now: stacked again there, never removed.
        _held.frames = QFileInfo(kept).isDir() ? recorded_frames_in(kept) : QStringList{kept};
        _held.source = kept;
        return !_held.frames.isEmpty();
    }
    _held.frames = _job_order.frame_paths;
    _held.source = _job_order.folder;
    if (!_job_folder.isEmpty()) {
        if (_source->current_temp_dir() == _job_folder) {
            // Ours until the result is left; the recorder must not clear it at its next start.
            _source->keep_temp();
        }
        _held.folder = std::exchange(_job_folder, QString());
        _held.lock = lock_recording_folder(_held.folder);
    }
    return true;
}

void RecordingController::_drop_held() {
    Held held = std::exchange(_held, Held());
    if (!held.folder.isEmpty()) {
        held.lock.reset();
        _remover->remove(held.folder);
    }
}

void RecordingController::leave_result() {
    if (_held.frames.isEmpty()) {
        return;
    }
    _drop_held();
    emit ranking_cleared();
}

bool RecordingController::may_open() {
    if (_closing) {
        return false;
    }
    if (_state != RecordingState::Idle) {
        emit status(QStringLiteral("\u2716 ") + text_of("open_refused_recording"));
        return false;
    }
    if (job_busy()) {
        emit status(QStringLiteral("\u2716 ") + text_of("open_refused_job"));
        return false;
    }
    return true;
}

void RecordingController::open_recording(const QStringList& frames, const QString& source,
                                         const StackChoices& choices) {
    if (!may_open()) {
        return;
    }
    leave_result();
    _start_job(frames, source, choices, true);
}

void RecordingController::restack(int keep_best, const StackChoices& choices) {
    if (!may_open()) {
        return;
    }
    if (_held.frames.isEmpty() || !QFileInfo::exists(_held.frames.first())) {
        // Removed from outside meanwhile, or never held.
        emit status(QStringLiteral("\u2716 ") + text_of("restack_gone"));
        leave_result();
        return;
    }
    if (!choices.stack.png && !choices.stack.tiff && !choices.stack.fits) {
        // Nothing to stack into: the recording stays held for a try with a format ticked.
        emit alert(Alert::Warning, text_of("no_fmt_title"), text_of("no_fmt_msg"));
        return;
    }
    StackChoices again = choices;
    again.stack.keep_best = keep_best;
    Held held = std::exchange(_held, Held());
    emit ranking_cleared();
    if (held.folder.isEmpty()) {
        _start_job(held.frames, held.source, again, true);
        return;
    }
    // Our recording, stacked again as at Stop: kept as chosen, or offered again if it fails.
    std::unique_ptr<QLockFile> lock = std::move(held.lock);
    if (_start_job(held.frames, held.folder, again)) {
        _job_lock = std::move(lock);
    }
}

void RecordingController::_refuse_no_room(qint64 needed, qint64 free) {
    constexpr double kMB = 1048576.0;
    const QString message = text_of("no_room_open_msg")
                                .arg(QString::number(static_cast<double>(needed) / kMB, 'f', 1),
                                     QString::number(static_cast<double>(free) / kMB, 'f', 1));
    emit status(QStringLiteral("\u2716 %1: %2").arg(text_of("no_room_title"), message));
    emit alert(Alert::Warning, text_of("no_room_title"), message);
}

bool RecordingController::prepare_close() {
    const bool draining = _state != RecordingState::Idle && _source->pending_writes() > 0;
    if (!draining && !job_busy() && !_stack_waits_at_close()) {
        _closing = false;
        return true;
    }
    if (_state == RecordingState::Recording) {
        // Nothing more is recorded on the way out; what is recorded stays for the next start.
        _halt();
    }
    if (!_closing) {
        _closing = true;
        _close_ready = false;
        _close_since = _services.monotonic_seconds();
    }
    if (_close_ready || !_close_waits()) {
        _closing = false;
        return true;
    }
    return false;
}

void RecordingController::_check_close() {
    if (!_closing || _close_ready || _close_waits()) {
        return;
    }
    // Still closing until the window goes: a check that runs before the queued close arrives
    // must not stack a halted recording the user chose to keep.
    _close_ready = true;
    emit ready_to_close();
}

bool RecordingController::_close_waits() {
    if (_close_gave_up || _services.monotonic_seconds() - *_close_since >= CLOSE_WAIT_SECONDS) {
        _give_up_on_job();
    }
    if (_job != nullptr && !_job_active && _job->isRunning()) {
        // Its finished signal is handled; the thread is only leaving run(), so this is over in
        // microseconds (a slower end is seen at the next check).
        _job->wait(20);
    }
    if (job_busy()) {
        emit status(text_of("status_finishing_stack"));
        return true;
    }
    if (_state != RecordingState::Idle && _source->pending_writes() > 0) {
        _show_drain();
        return true;
    }
    if (_stack_waits_at_close()) {
        // Written: the next check begins its stack.
        emit status(text_of("status_finishing_stack"));
        return true;
    }
    return false;
}

void RecordingController::_give_up_on_job() {
    _close_gave_up = true;
    _cancel_keep();
    if (_job != nullptr && _job->isRunning()) {
        // Ends between two frames; its finished signal then keeps the recording.
        _job->requestInterruption();
    }
}

void RecordingController::_cancel_keep() {
    if (_keeper == nullptr) {
        return;
    }
    // Cancelled and waited for: the recording is whole where it was and stays for the next
    // start (its results are written already).
    disconnect(_keeper, nullptr, this, nullptr);
    delete _keeper;
    _keeper = nullptr;
    _keep_saved_paths.clear();
    mark_kept(_job_folder, KeptReason::AtClose);
    _keep_job_folder();
}

void RecordingController::shutdown(int wait_ms) {
    _closing = false;
    _quiet = true;
    // The result is left with the window.
    _drop_held();
    _cancel_keep();
    if (_job != nullptr) {
        if (_job->isRunning() && !_job->wait(wait_ms)) {
            // The window is going: end it between two frames.
            _close_gave_up = true;
            _job->requestInterruption();
            _job->wait();
        }
        if (_job_active) {
            // Ended, its finished signal still queued: handled here as any finished job (its
            // results written, its recording removed), so it is never offered again.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            // A keep it began has no time left.
            _cancel_keep();
        }
        // The window is going; nothing of the job has anything left to update.
        disconnect(_job, nullptr, this, nullptr);
        if (_job_active) {
            // Interrupted without a word: its recording was not stacked and stays for the next
            // start.
            _job_active = false;
            release_result_names(_job_order.image_paths +
                                     QStringList{result_names::fits_path(_job_order.output_base)},
                                 {});
            _result_lock.reset();
            mark_kept(_job_folder, KeptReason::AtClose);
            _keep_job_folder();
        }
    }
    // A recording still running or waiting for its stack stays too; one without a frame goes
    // with the recorder.
    const QString current = _source->current_temp_dir();
    if (_state != RecordingState::Idle) {
        _source->halt_capture();
        _start_time.reset();
        _set_state(RecordingState::Idle);
    }
    if (!current.isEmpty() && !recorded_frames_in(current).isEmpty()) {
        _source->keep_temp();
        if (!QFileInfo::exists(QDir(current).filePath(QLatin1String(KEPT_REASON_NAME)))) {
            mark_kept(current, KeptReason::AtClose);
        }
    }
}

void RecordingController::watch_camera(const QString& device) {
    _camera_device = device;
    _camera_since = _services.monotonic_seconds();
    if (_no_camera) {
        _no_camera = false;
        emit status(QString());
    }
}

void RecordingController::frame_arrived() {
    _camera_since.reset();
    if (_no_camera) {
        _no_camera = false;
        emit status(QString());
    }
}

}  // namespace nightcomb
