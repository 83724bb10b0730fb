#pragma once
// The recording and stacking control behind the Start and Stop buttons: what Start, Stop, the
// 500 ms check and closing the window lead to. It lives on the GUI thread, drives the recorder
// through RecordingSource, starts one stacking job at a time and tells the window what to show
// only through its signals; it never touches a widget.

#include "control/LeftoverRecording.h"
#include "stacking/results/ResultNaming.h"
#include "stacking/settings/StackSettings.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace nightcomb {

class FolderRemover;
struct MasterFiles;
class RecordingKeeper;
class RecordingSource;
class StackingWorker;

// Idle: nothing recorded. Recording: Start succeeded and Stop has not yet run (the recorder may
// already have ended by itself at its frame limit). Halted: the recorder was ended at once (for
// space, memory, a failed frame write, Stop while a job runs or while frames still wait in
// memory); the recording is stopped and stacked as soon as no job runs and the writer has caught
// up. Nothing here ever waits for the writer: the 500 ms check sees it catch up.
enum class RecordingState { Idle, Recording, Halted };

// The page choices Stop and the check read, gathered by the window at each call.
struct StackChoices {
    int frame_limit = 0;          // 0: no limit
    QString output_dir;           // results and the free-space query
    QString temp_parent;          // where recording folders are made; empty: the system's
    bool keep_recording = false;  // move the recording beside the results after a success
    // How the results (and a kept recording) are named and whether a night has its folder.
    NamingChoice naming;
    // The job's choices; stack.fits is already false when the FITS writer is not built.
    StackSettings stack;
    // The master files a check at Start read, for the job (StackingWorker::set_masters); null:
    // the job reads them.
    std::shared_ptr<const MasterFiles> masters;
};

// What a stacking job is made from; the job factory receives it.
struct StackOrder {
    QString folder;  // the recording folder the frames are in
    QStringList frame_paths;
    QStringList image_paths;  // result_names::image_paths of output_base and the formats
    QString output_base;
    bool keep_recording = false;
    StackSettings stack;
    std::shared_ptr<const MasterFiles> masters;  // as in StackChoices
};

struct ProgressTexts;
// The job's progress texts in the program's language.
ProgressTexts translated_progress_texts();

// The nightcomb-stack command line that stacks a kept recording folder again into the same
// results, repeating every choice of the job the command line knows: formats, method, keep
// best, alignment (local alignment and its point size included), and field rotation with its
// target and hemisphere.
QString restack_command(const StackOrder& order);

struct LocalCounts;
// What local alignment did, for the status after a job: "APs 120 (failed 3 %)" in the program's
// language; empty when the frames were aligned whole.
QString local_status(const LocalCounts& counts);

class RecordingController : public QObject {
    Q_OBJECT
  public:
    enum class Alert { Warning, Critical };
    // What the user chose for the recordings a crash left behind.
    enum class LeftoverChoice { Stack, Keep, Delete };

    // The outside world; every member left empty takes the real thing.
    struct Services {
        // Bytes available to the user on the file system of a folder, or -1 when the query
        // fails.
        std::function<qint64(const QString& folder)> free_bytes;
        // Seconds on a monotonic clock, for the elapsed recording time.
        std::function<double()> monotonic_seconds;
        // Whole seconds of the Unix time, for the result's base name ("stacked_<unix time>").
        std::function<qint64()> unix_seconds;
        // A new, not yet started job with the given parent.
        std::function<StackingWorker*(const StackOrder& order, QObject* parent)> make_job;
    };

    // Thresholds in GB.
    static constexpr double START_MIN_GB = 5.0;
    static constexpr double WARN_BELOW_GB = 5.0;
    static constexpr double STOP_BELOW_GB = 2.0;
    // Reported when the free-space query fails, so a failing query never blocks recording.
    static constexpr double UNKNOWN_FREE_GB = 999.0;
    // How long a close waits for a running job (and the keep of its recording) before it
    // interrupts it.
    static constexpr double CLOSE_WAIT_SECONDS = 3.0;

    // The source must outlive the controller.
    RecordingController(RecordingSource* source, Services services, QObject* parent = nullptr);
    // Ends a running job (between two frames) before the frames can go.
    ~RecordingController() override;

    RecordingState state() const { return _state; }
    // True from a job's start until its finished signal has been handled here.
    bool job_busy() const;
    // True from a refused close until the window goes (also after ready_to_close, so nothing
    // is stacked meanwhile).
    bool closing() const { return _closing; }
    // The last job started, kept after it ends until the next replaces it; or null.
    StackingWorker* job() const { return _job; }
    // The recorded paths the last Stop received.
    const QStringList& last_captured_paths() const { return _last_captured_paths; }
    // Free space of a folder in GB; UNKNOWN_FREE_GB when the query fails.
    double free_space_gb(const QString& folder) const;
    // The folder recording folders are made in for these choices.
    static QString temp_parent_of(const StackChoices& choices);
    // Recording folders a crash left in the temporary location of these choices.
    QStringList leftover_recordings(const StackChoices& choices) const;
    // The same search on a thread of its own (thousands of folders take a while);
    // leftovers_found follows on this object's thread. What a killed program left half done is
    // removed on the way: empty result names its job had reserved, hidden copies of a recording
    // being kept, hidden folders being removed.
    void scan_leftovers(const StackChoices& choices);
    // Leftover recordings still waiting for their job.
    const QStringList& pending_leftovers() const { return _pending_leftovers; }
    // True once no frame arrived for NO_FRAMES_SECONDS since the camera was (re)opened, until
    // the next frame.
    bool no_camera() const { return _no_camera; }
    // Whether a recording may be opened now: not while recording, nor while a job (or the keep
    // of its recording) runs; otherwise the status says why.
    bool may_open();
    // The recording of the result on screen, kept for Stack again (the frames of a job that
    // ranked them); empty when there is none.
    const QStringList& held_frames() const { return _held.frames; }
    // The recording folder held for Stack again that is removed when the user leaves the
    // result; empty when there is none, or the held frames are the user's (opened, or kept
    // beside the results).
    const QString& held_folder() const { return _held.folder; }

    // Seconds without a frame after the camera was opened before the window says so.
    static constexpr double NO_FRAMES_SECONDS = 3.0;

    // A recording whose frames wait in memory beyond this many bytes is halted before memory
    // runs short; a quarter of physical memory by default.
    std::size_t backlog_budget_bytes = 0;

  public slots:
    // Start: refused with a warning below START_MIN_GB or when the recorder cannot start.
    void start(const StackChoices& choices);
    // Stop: ends the recording and stacks it; while a job runs the recording is halted at once
    // and stacked when that job has ended.
    void stop(const StackChoices& choices);
    // "Stop and stack" from the close question: Stop, and a close that follows (prepare_close)
    // waits for this recording's stack as for any job, also when its frames are still being
    // written or another job runs first. The close's bound applies: a stack not ended within it
    // is interrupted, and the recording stays for the next start.
    void stop_for_close(const StackChoices& choices);
    // The counters as they stand now, for a line drawn beside them (the live stack's count,
    // which may have grown since the last check).
    void refresh_counters();
    // The user's answer for the leftover recordings: stack them one after another into the
    // result folder with these choices, keep them, or remove them.
    void resolve_leftovers(const QStringList& folders, LeftoverChoice choice,
                           const StackChoices& choices);
    // Open a recording: an opened SER file or folder of frames (control/OpenRecording) stacked
    // with these choices by the same job as at Stop, under the same names and checks. Its files
    // are never changed, moved or removed: it is neither kept beside the results nor marked or
    // offered again after a failed job. Refused as may_open says.
    void open_recording(const QStringList& frames, const QString& source,
                        const StackChoices& choices);
    // Stack again with these frames: the held recording stacked again with these choices at
    // keep_best percent. Refused as may_open says, or when nothing is held.
    void restack(int keep_best, const StackChoices& choices);
    // The user left the result (Back to live view, a new recording, another open, the close):
    // the held recording folder goes, unless the keep choice has put it beside the results.
    void leave_result();
    // The periodic check: counters, frame limit, free space, write backlog, pending stop.
    void tick(const StackChoices& choices);
    // Before closing: true when the window may close now. Otherwise the recording is halted,
    // and the frames still in memory are being written or a job is finishing ("Finishing the
    // stack…"); ready_to_close follows once they are done, the job handled as any finished job.
    // A job still running CLOSE_WAIT_SECONDS after the first call is interrupted, and
    // ready_to_close follows once it has ended. Nothing here waits on the caller's thread.
    bool prepare_close();
    // Closing: waits up to wait_ms for a running job, then interrupts it; a job that has ended
    // but whose finished signal is still queued is handled as finished. A recording that was
    // not stacked with success (still recording, halted, or its job interrupted) stays on disk,
    // unlocked, and is offered at the next start; afterwards nothing of a job reaches the window
    // any more.
    void shutdown(int wait_ms);
    // The camera named device was (re)opened: frames are expected from now on.
    void watch_camera(const QString& device);
    // A live frame arrived.
    void frame_arrived();

  signals:
    void state_changed(nightcomb::RecordingState state);
    void counters(int frames, qint64 elapsed_seconds);
    void free_space(double gb, bool low);
    void status(const QString& text);
    void stacking_started();
    void stacking_progress(int percent, const QString& message);
    void stacking_finished(bool ok, const QStringList& saved_paths);
    // A job that ranked its frames saved its results: every frame's score in recorded order
    // (NaN: unreadable) and the share it kept. Its recording is held for restack.
    void frames_ranked(const QVector<double>& scores, int keep_best);
    // The held recording is let go (the result left, or a stack again began).
    void ranking_cleared();
    // Frames recorded but still in memory while a stopped recording is being written out.
    void drain_progress(int frames_left, int percent);
    // The frames a close was waiting for are written: the window may close now.
    void ready_to_close();
    // What scan_leftovers found, each with why it is there, its start, frames and size; not
    // sent when it found nothing.
    void leftovers_found(const QList<nightcomb::LeftoverRecording>& found);
    // A message box to show; the call returns when the window has closed it.
    void alert(nightcomb::RecordingController::Alert kind, const QString& title,
               const QString& text);

  private:
    void _set_state(RecordingState state);
    // The steps of tick, in its order; those returning bool return true when the check ends
    // there (a stop, a halt or a box).
    void _check_camera();
    void _tick_closing(const StackChoices& choices);
    bool _check_recording(const StackChoices& choices);
    bool _check_write_failure(const StackChoices& choices);
    bool _check_space(const StackChoices& choices);
    bool _check_backlog();
    // Stop's work once it is allowed: ends the recording and stacks it.
    void _stop(const StackChoices& choices);
    // A Stop and stack from the close still waits for its recording to be stacked.
    bool _stack_waits_at_close() const;
    void _halt();
    // Sends the counters unless they are what the window shows already.
    void _show_counters(int frames, qint64 elapsed_seconds);
    // Says how many frames are still being written, with the share already done.
    void _show_drain();
    // Leaves the frames of a recording that is not stacked in their folder and says where and
    // how to stack them; title is the box's key, message its first line.
    void _keep_unstacked(const QStringList& frames, const QString& folder,
                         const StackChoices& choices, KeptReason reason, const char* title,
                         const QString& message);
    // "the recorded frames are kept in X" while the folder is there, else "the recording folder
    // X is gone" (removed from outside meanwhile).
    static QString _kept_in(const QString& folder, const QString& separator);
    // A close waits for the drain and the job; says so, or lets the window close.
    void _check_close();
    // Gives up on the job once the close's bound has passed, and says what the close still
    // waits for: true while a job, its keep, the drain or a stack asked for at close is pending.
    bool _close_waits();
    // The close's bound has passed: the keep is cancelled and the job asked to end.
    void _give_up_on_job();
    // Cancels a keep still running; the recording stays whole where it was, for the next start.
    void _cancel_keep();
    // The frames still in memory, in GB, for the recording folder's disk.
    double _backlog_gb() const;
    // The lower free space of the result folder's and the temporary folder's file systems.
    double _lowest_free_gb(double result_free, const QString& temp_folder) const;
    // Starts a job over frames from a recording folder; false (with the warning) when no
    // format is chosen.
    // An opened recording: the folder is only its source, for the messages; its files are the
    // user's, never marked, kept, moved or removed.
    bool _start_job(const QStringList& frames, const QString& folder, const StackChoices& choices,
                    bool opened = false);
    // No room for the results of an opened recording: said, nothing is marked or kept.
    void _refuse_no_room(qint64 needed, qint64 free);
    // A job that ranked its frames: its recording is held for Stack again instead of going.
    bool _hold_ranked(const QString& kept);
    // Lets the held recording go (its folder removed when it is ours), without a word.
    void _drop_held();
    void _start_next_leftover();
    // The folder of a job whose frames are still needed (it saved nothing, or not every format)
    // stays; returns where it is, empty when the job had no folder of its own.
    QString _keep_job_folder();
    // "✔ Saved: a.png, a.tiff — aligned 3/4 (kept ...)" for the files a job wrote.
    QString _saved_text(const QStringList& saved_paths) const;
    void _on_job_finished(bool ok, const QStringList& saved_paths);
    // Every format the finished job could not write: "name: reason".
    QStringList _job_failures() const;
    // What was wrong with a finished job's results.
    struct JobTrouble {
        bool nothing_saved = false;
        QStringList failures;  // _job_failures()
        QString why;           // the stack's fault in words; empty: none
    };
    // Keeps the frames of a job that did not write every trustworthy result and says where
    // and how to stack them again (the status line and, unless quiet, a box).
    void _keep_failed_job(const JobTrouble& trouble, const QStringList& saved_paths);
    // The box of _keep_failed_job: where the frames are (or that they are gone), and why.
    QString _kept_box(const JobTrouble& trouble, const QString& where, bool gone) const;
    // Moves a stacked recording beside its results on the keeper's thread.
    void _keep_beside_results(const QStringList& saved_paths);
    // Removes the folder the finished job stacked, and nothing of a newer recording.
    void _remove_job_folder();
    // The keep of a stacked recording has ended, in place or not.
    void _on_keep_finished(bool ok, const QString& kept, const QString& error);
    // A job that wrote every result: its folder goes (unless kept), and the status says so.
    void _finish_success(const QStringList& saved_paths, const QString& kept,
                         const QString& keep_error);

    RecordingSource* _source;
    Services _services;
    RecordingState _state = RecordingState::Idle;
    std::optional<double> _start_time;  // monotonic seconds while not Idle
    QStringList _last_captured_paths;
    StackingWorker* _job = nullptr;
    bool _job_active = false;
    QString _job_folder;                   // the recording folder of the last job started
    StackOrder _job_order;                 // what the last job started was made from
    std::unique_ptr<QLockFile> _job_lock;  // a leftover recording's lock while it is stacked
    // Held from the reservation of the job's result names until its placeholders are replaced or
    // released, so no other window takes them for a killed job's leftovers.
    std::unique_ptr<QLockFile> _result_lock;
    bool _critical_open = false;
    RecordingKeeper* _keeper = nullptr;  // moving the last job's recording beside its results
    QStringList _keep_saved_paths;       // that job's results, reported once the keep ends
    bool _stop_requested = false;        // Stop came while frames were still in memory
    bool _closing = false;               // the window waits for the drain and the job to close
    bool _stack_at_close = false;        // Stop and stack: the halted recording is stacked first
    std::optional<double> _close_since;  // monotonic seconds of the first close request
    bool _close_gave_up = false;         // the bound passed: the job was asked to end
    bool _close_ready = false;           // ready_to_close sent; closing until the window goes
    bool _quiet = false;                 // in shutdown: no box any more
    // "16 frames could not be written: disk full" for the recording not yet stacked, then for
    // the job that stacks it; empty when every recorded frame reached the disk.
    QString _recording_lost;
    QString _job_lost;
    int _drain_total = 0;  // frames in memory when the drain was first shown
    std::optional<std::pair<int, qint64>> _shown_counters;
    QString _camera_device;
    std::optional<double> _camera_since;  // when the camera was opened, until its first frame
    bool _no_camera = false;
    std::unique_ptr<FolderRemover>
        _remover;       // stacked and deleted recordings go off the GUI thread
    std::thread _scan;  // the leftover search, joined (after a cancel) when we go
    std::atomic<bool> _scan_cancelled{false};
    bool _write_failure_shown = false;  // for the current recording
    QStringList _pending_leftovers;
    // Held from the answer on, so another Nightcomb starting meanwhile does not offer them.
    std::map<QString, std::unique_ptr<QLockFile>> _leftover_locks;
    StackChoices _leftover_choices;
    // The recording of the result shown, for Stack again.
    struct Held {
        QStringList frames;
        QString source;  // the folder or SER file, for the messages
        QString folder;  // ours, removed when the result is left; empty: the user's files
        std::unique_ptr<QLockFile> lock;  // the folder's, so no other window offers it
    };
    Held _held;
};

}  // namespace nightcomb

Q_DECLARE_METATYPE(nightcomb::RecordingState)
