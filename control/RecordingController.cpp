#include "control/RecordingController.h"

#include "app/Console.h"
#include "app/Language.h"
#include "capture/RecordingFolder.h"
#include "capture/RecordingSource.h"
#include "control/KeptRecording.h"
#include "stacking/JobTexts.h"
#include "stacking/ResultFiles.h"
#include "stacking/StackingWorker.h"

#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <memory>

namespace nightcomb {

namespace {

// Inside a QObject the bare name tr is Qt's; every user text goes through ours.
QString text_of(const char* key) {
    return nightcomb::tr(QString::fromLatin1(key));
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
    : QObject(parent), _source(source), _services(std::move(services)) {
    qRegisterMetaType<RecordingState>();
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
            auto* job = new StackingWorker(order.frame_paths, order.image_paths, order.output_base,
                                           order.method, order.save_fits, order.az_alt_correct,
                                           order.target_type, order.hemisphere, owner);
            job->set_align_mode(order.align_mode);
            job->set_keep_best(order.keep_best);
            job->set_camera_name(order.camera_name);
            return job;
        };
    }
    backlog_budget_bytes = physical_memory_bytes() / 4;
}

RecordingController::~RecordingController() {
    // The job's frames live in the recorder's folder, which goes after us.
    delete _job;
    _job = nullptr;
}

bool RecordingController::job_busy() const {
    // A job whose thread has ended may still have its finished signal waiting in the queue;
    // until that is handled, its folder is not cleaned up and no new job may replace it.
    return _job != nullptr && (_job->isRunning() || _job_active);
}

double RecordingController::free_space_gb(const QString& folder) const {
    const qint64 bytes = _services.free_bytes(folder);
    if (bytes < 0) {
        return UNKNOWN_FREE_GB;
    }
    return static_cast<double>(bytes) / 1073741824.0;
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
    if (free_space_gb(choices.output_dir) < START_MIN_GB) {
        emit alert(Alert::Warning, text_of("low_space_title"), text_of("low_space_msg"));
        return;
    }
    _source->set_capture_limit(choices.frame_limit);
    QString error;
    if (!_source->start_capture(&error)) {
        emit alert(Alert::Warning, text_of("start_error_title"), error);
        return;
    }
    _start_time = _services.monotonic_seconds();
    // From Halted straight to Recording too: the halted recording was replaced by this one.
    _set_state(RecordingState::Recording);
    emit counters(0, 0);
    emit status(text_of("status_streaming"));
}

void RecordingController::tick(const StackChoices& choices) {
    if (_start_time) {
        const int count = _source->recorded_frames();
        emit counters(count, static_cast<qint64>(_services.monotonic_seconds() - *_start_time));
        if (_state == RecordingState::Halted) {
            // Halted for space or memory: stack it once no job runs and the writer is done.
            if (!job_busy() && _source->queued_bytes() == 0) {
                stop(choices);
                return;
            }
        } else if (choices.frame_limit > 0 && count >= choices.frame_limit) {
            emit status(QStringLiteral("%1 %2, %3")
                            .arg(text_of("limit_reached"), QString::number(choices.frame_limit),
                                 text_of("stopping")));
            stop(choices);
            return;
        }
    }

    const double free = free_space_gb(choices.output_dir);
    emit free_space(free, free < WARN_BELOW_GB);

    if (_source->recording() && free < STOP_BELOW_GB) {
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
        return;
    }

    if (_source->recording() && _source->queued_bytes() > backlog_budget_bytes) {
        // The disk cannot keep up: end the recording before memory runs out; every frame already
        // queued is still written and stacked.
        emit status(QStringLiteral("\u26A0 ") + text_of("backlog_warn"));
        _halt();
    }
}

void RecordingController::stop(const StackChoices& choices) {
    if (job_busy()) {
        return;
    }
    _last_captured_paths = _source->stop_capture();
    const QString recording_folder = _source->current_temp_dir();
    _start_time.reset();
    _set_state(RecordingState::Idle);

    const int n = _last_captured_paths.size();
    if (n == 0) {
        emit status(text_of("status_no_frames"));
        return;
    }

    StackOrder order;
    order.frame_paths = _last_captured_paths;
    // A name already taken in the result folder gets _2, _3, ... for every format of the job.
    order.output_base = unique_result_base(
        choices.output_dir, QStringLiteral("stacked_%1").arg(_services.unix_seconds()));
    order.image_paths =
        job_texts::image_paths(order.output_base, choices.save_png, choices.save_tiff);
    order.save_fits = choices.save_fits;
    if (order.image_paths.isEmpty() && !order.save_fits) {
        // No job: the frames stay in their folder.
        emit alert(Alert::Warning, text_of("no_fmt_title"), text_of("no_fmt_msg"));
        return;
    }
    order.method = choices.method;
    order.az_alt_correct = choices.az_alt_correct;
    order.target_type = choices.target_type;
    order.hemisphere = choices.hemisphere;
    order.align_mode = choices.align_mode;
    order.keep_best = choices.keep_best;
    order.keep_recording = choices.keep_recording;
    order.camera_name = choices.camera_name;

    emit stacking_started();
    emit status(
        QStringLiteral("%1 (%2 %3)\u2026")
            .arg(text_of("status_prep_stack"), QString::number(n), text_of("frames_suffix")));

    // The previous job has ended and its finished signal has been handled (job_busy).
    delete _job;
    _job = _services.make_job(order, this);
    _job_folder = recording_folder;
    _job_order = order;
    _job_active = true;
    connect(_job, &StackingWorker::progress_signal, this, &RecordingController::stacking_progress);
    connect(_job, &StackingWorker::finished_signal, this, &RecordingController::_on_job_finished);
    _job->start();
}

void RecordingController::_remove_job_folder() {
    if (_job_folder.isEmpty()) {
        return;
    }
    if (_source->current_temp_dir() == _job_folder) {
        // Still the recorder's own folder: no newer recording has begun.
        _source->clear_temp();
    } else {
        remove_recording_folder(_job_folder);
    }
    _job_folder.clear();
}

void RecordingController::_on_job_finished(bool ok, const QStringList& saved_paths) {
    _job_active = false;
    QString kept;
    QString keep_error;
    if (ok && !saved_paths.isEmpty() && _job_order.keep_recording &&
        !keep_recording(_job_order.frame_paths, _job_order.output_base, &kept, &keep_error)) {
        // Not removed: what could not be moved is still the only copy of the recording.
        console_line(QStringLiteral("Hiba a felvétel megőrzésekor: %1").arg(keep_error));
        _job_folder.clear();
    }
    _remove_job_folder();
    if (!ok || saved_paths.isEmpty()) {
        emit status(QStringLiteral("\u2716 ") + text_of("status_err"));
        emit stacking_finished(false, saved_paths);
        return;
    }
    QStringList names;
    for (const QString& path : saved_paths) {
        names << QFileInfo(path).fileName();
    }
    // The aligned count tells the user whether the stack is sharp or just an average of frames
    // that nothing could register.
    const AlignmentCounts counts = _job->alignment_counts();
    QString text = QStringLiteral("\u2714 %1 %2 \u2014 %3 %4/%5")
                       .arg(text_of("status_done"), names.join(QStringLiteral(", ")),
                            text_of("status_aligned"), QString::number(counts.aligned()),
                            QString::number(counts.later_frames()));
    if (_job->keep_best() < 100) {
        // Only the sharpest frames went in: say how few, so a soft result is not a surprise.
        const FrameSelection selection = _job->selection();
        text += QStringLiteral(" (%1 %2 %3 %4)")
                    .arg(text_of("status_kept"), QString::number(selection.kept),
                         text_of("status_of"), QString::number(selection.total()));
    }
    if (!kept.isEmpty()) {
        text += QStringLiteral(" \u2014 %1 %2")
                    .arg(text_of("status_recording_kept"), QFileInfo(kept).fileName());
    } else if (!keep_error.isEmpty()) {
        text +=
            QStringLiteral(" \u2014 \u26A0 %1 %2").arg(text_of("status_keep_failed"), keep_error);
    }
    emit status(text);
    emit stacking_finished(true, saved_paths);
}

void RecordingController::shutdown(int wait_ms) {
    if (_job == nullptr) {
        return;
    }
    if (_job->isRunning() && !_job->wait(wait_ms)) {
        // Its frames are about to go with the recorder: end it between two frames.
        _job->requestInterruption();
        _job->wait();
    }
    // The window is going; a finished signal still queued has nothing left to update.
    disconnect(_job, nullptr, this, nullptr);
    if (_job_active) {
        _job_active = false;
        _remove_job_folder();
    }
}

}  // namespace nightcomb
