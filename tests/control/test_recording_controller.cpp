// The recording control's decisions, driven slot by slot over a scripted recorder, clock,
// free-space answer and job; no timer and no camera. Every signal is recorded as one line, so a
// case states the whole, ordered reaction.

#include "app/Globals.h"
#include "app/Language.h"
#include "capture/RecordingFolder.h"
#include "capture/RecordingSource.h"
#include "capture/SerLayout.h"
#include "cli/StackCommand.h"
#include "control/FolderRemover.h"
#include "control/KeptRecording.h"
#include "control/LeftoverRecording.h"
#include "control/RecordingController.h"
#include "control/ResultSpace.h"
#include "stacking/frames/MasterFiles.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/ResultNames.h"
#include "stacking/results/ResultNaming.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace nightcomb::test {
namespace {

// Plays the window's part against RecordingController: a test sets what the recorder, the clock
// and the disks will say, calls start, stop or tick, and compares the signals and recorder calls
// that result. ScriptedRecorder replaces the camera side, ScriptedJob replaces the stacking but
// still runs as a thread, and the fixture supplies time, free space and jobs through the
// controller's Services. Signals land in one list, so their order is part of what is compared, and
// take_log and take_calls empty the lists between steps. Further tests check the helpers around
// it: leftover folders, kept recordings, result size and the offered command line.
constexpr qint64 kGB = 1073741824;

// A recorder that does what it is told and notes every call.
class ScriptedRecorder : public RecordingSource {
  public:
    // Recording folders are made directly below the given parent, which the fixture sets to the
    // test's temporary root.
    explicit ScriptedRecorder(QString parent) : parent_(std::move(parent)) {}

    void set_capture_limit(int value) override {
        calls << QStringLiteral("set_capture_limit(%1)").arg(value);
    }
    // A refused start leaves the folder and the counts as they were and fills the error. A
    // successful one makes a real directory, because the controller and the tests look at it on
    // disk.
    bool start_capture(QString* error) override {
        calls << QStringLiteral("start_capture");
        if (!start_error.isEmpty()) {
            *error = start_error;
            return false;
        }
        // The numbering starts again with each recorder, so after fresh() the first folder is
        // rec_1 once more, in the same root and possibly with files from the case before. That is
        // why some loops delete rec_1 first.
        folder = QDir(parent_).filePath(QStringLiteral("rec_%1").arg(++folders_made));
        QDir().mkpath(folder);
        frames = 0;
        // Only the failure, the frame count and the running flag are reset. The values of queued,
        // pending, in_memory, frames_on_disk and lost carry over into the next recording unless
        // the test changes them.
        failure.clear();
        is_recording = true;
        return true;
    }
    // Returns the paths the recording would have without creating any file; a test that needs them
    // on disk writes them itself. Frame 0 is f_0_0.0000.tiff.
    QStringList stop_capture() override {
        calls << QStringLiteral("stop_capture");
        is_recording = false;
        // After a failed write the count drops to what reached the disk, so recorded_frames()
        // changes too: 160 recorded with 57 on disk gives 57 paths and a counter of 57.
        if (!failure.isEmpty()) {
            frames = frames_on_disk;  // what a failed write left whole
        }
        QStringList paths;
        // A SER recording is a single path however many frames it holds. Without a frame this is
        // passed over, the loop below adds nothing, and the list is empty for both formats.
        if (ser && frames > 0) {
            return {QDir(folder).filePath(QStringLiteral("recording.ser"))};
        }
        for (int i = 0; i < frames; ++i) {
            paths << QDir(folder).filePath(QStringLiteral("f_%1_0.0000.tiff").arg(i));
        }
        return paths;
    }
    // Ends the recording but keeps folder and count, so a later stop_capture can still collect the
    // same frames.
    void halt_capture() override {
        calls << QStringLiteral("halt_capture");
        is_recording = false;
    }
    // Deletes the folder, unlike keep_temp. The expected call lists name keep_temp and not this,
    // so a controller that cleared a recording where calls are compared would fail there.
    void clear_temp() override {
        calls << QStringLiteral("clear_temp");
        QDir(folder).removeRecursively();
        folder.clear();
    }
    // Forgets the folder while the directory stays on disk. Afterwards the folder field is empty,
    // which is why tests copy it before they call stop.
    void keep_temp() override {
        calls << QStringLiteral("keep_temp");
        folder.clear();
    }
    QString current_temp_dir() const override { return folder; }
    QString write_failure() const override { return failure; }
    std::size_t queued_bytes() const override { return queued; }
    int pending_writes() const override { return pending; }
    int frames_in_memory() const override { return in_memory; }
    bool recording() const override { return is_recording; }
    int recorded_frames() const override { return frames; }
    int lost_frames() const override { return lost; }

    // In call order and with arguments where they matter; take_calls empties it, so an expected
    // list covers just the step since the last take.
    QStringList calls;
    QString start_error;  // a failing start says this
    bool ser = false;     // records one SER file instead of TIFF frames
    QString folder;
    int frames = 0;
    bool is_recording = false;
    // Bytes waiting to be written, compared by the controller with backlog_budget_bytes, and also
    // taken off the free space of the recording folder's disk.
    std::size_t queued = 0;
    int pending = 0;         // writes the writer has not finished
    int in_memory = 0;       // of which frames
    QString failure;         // the writer's first failure of this recording
    int frames_on_disk = 0;  // with a failure: the frames written whole
    int lost = 0;            // with a failure: the frames recorded but not written

  private:
    QString parent_;
    int folders_made = 0;
};

// What a scripted job sends from its own thread as its last word, as a real job does.
struct JobEnd {
    // Passed on unchanged as the first argument of finished_signal; an interrupted job reports
    // false whatever stands here.
    bool ok = false;
    QStringList saved;  // written as files when the job ends, unless interrupted
};

// A job that stacks nothing: it ends at once, or runs until it is interrupted. The test emits
// its finished signal by hand, unless the job is given its end to send itself.
class ScriptedJob : public StackingWorker {
  public:
    // The flag and the end are copied into the job, so a test has to set them before the stop that
    // creates it; changing the fixture's fields later does not reach a running job.
    ScriptedJob(const StackOrder& order, bool runs_until_interrupted, QObject* parent,
                std::optional<JobEnd> end = std::nullopt)
        : StackingWorker(order.frame_paths, order.stack, order.output_base, parent),
          runs_until_interrupted_(runs_until_interrupted),
          end_(std::move(end)) {}
    // Runs on the job's own thread. There are three ways out: without a given end nothing is sent
    // and the test speaks for the job; after an interruption a failure without files is sent;
    // otherwise the files are written first and the signal follows, so whoever receives it finds
    // them on disk.
    void run() override {
        while (runs_until_interrupted_ && !isInterruptionRequested()) {
            // A short sleep between looks at the request, so a job told to run on ends within
            // about a millisecond of being interrupted.
            msleep(1);
        }
        // Noted before the branches below, so a test can read it after the thread has ended, also
        // for a job that sends nothing.
        interrupted = isInterruptionRequested();
        if (!end_) {
            return;
        }
        if (interrupted) {
            // The planned files are not written on this path, which lets a test tell an
            // interrupted stack by its missing result.
            emit finished_signal(false, {});
            return;
        }
        for (const QString& path : end_->saved) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("result");
            }
        }
        emit finished_signal(end_->ok, end_->saved);
    }
    // What the job reports as not written, as a job that failed to write them would.
    void fail_outputs(std::vector<ResultFailure> failures) {
        set_failed_outputs(std::move(failures));
    }
    // What was wrong with the stack, as a job whose frames made none would report it.
    void end_as(StackFault fault) { set_stack_fault(fault); }
    // The ranking pass's scores, as a job that ranked its frames reports them.
    void rank(std::vector<double> scores) { set_frame_scores(std::move(scores)); }
    // Atomic because the job's thread writes it and the test's thread reads it.
    std::atomic<bool> interrupted{false};

  private:
    const bool runs_until_interrupted_;
    // Without a value the job ends in silence and finish_job has to send its end.
    const std::optional<JobEnd> end_;
};

// The fixture holds the scripted world in plain fields that the controller's services read at the
// moment they are asked. A test changes a field and the next tick sees it; no new controller is
// needed for that.
class RecordingControllerTest : public TempDirTest {
  protected:
    void SetUp() override {
        // Has to come first: fresh() gives the recorder the temporary root that the base class
        // sets up.
        TempDirTest::SetUp();
        // No language table: every text is its key in brackets.
        translations.clear();
        fresh();
    }
    // The controller holds a plain pointer to the recorder, so it goes first. Its signal handlers
    // also write into log, a member that would be destroyed before control if the members were
    // left to go on their own. The temporary directory is removed last, when nobody uses it any
    // more.
    void TearDown() override {
        control.reset();
        recorder.reset();
        TempDirTest::TearDown();
    }

    // A new controller over a new recorder, with the default choices and nothing logged.
    void fresh() {
        // The same order as in TearDown: the controller still points at the old recorder.
        // Everything below returns to its starting value except jobs_run_until_interrupted and the
        // translation table, so a case that changes those carries the change into the next one.
        control.reset();
        recorder.reset();
        orders.clear();
        job_end.reset();
        job_scores.clear();
        queried_folders.clear();
        log.clear();
        on_alert = nullptr;
        // Far above both limits of the controller, 5 GB for a start and 2 GB for going on, so
        // space plays no part unless a test lowers it.
        free_bytes = 100 * kGB;
        clock = 1000.0;
        choices = StackChoices();
        recorder = std::make_unique<ScriptedRecorder>(root());
        RecordingController::Services services;
        // The functions that tests put here capture locals of one loop pass by reference, so a
        // case must not inherit the one before it.
        free_space_by_folder = nullptr;
        services.free_bytes = [this](const QString& folder) {
            // Noted before the answer, so a test can check which folders were asked about and in
            // which order, also when the answer is a failure.
            queried_folders << folder;
            return free_space_by_folder ? free_space_by_folder(folder) : free_bytes;
        };
        // Starts at 1000 seconds and moves only when a test adds to it, which makes a recording's
        // length exact: 75.9 added is shown as 75.
        services.monotonic_seconds = [this] { return clock; };
        // A constant, so result names are known in advance: stacked_1700000000 and, for a kept
        // recording, recording_1700000000.
        services.unix_seconds = [] { return qint64{1700000000}; };
        // The order is copied into orders before the job exists, so a test can inspect what was
        // asked for even after the job has gone. The count of orders is also how tests tell
        // whether a stack was started at all.
        services.make_job = [this](const StackOrder& order, QObject* parent) {
            orders.push_back(order);
            auto* job = new ScriptedJob(order, jobs_run_until_interrupted, parent, job_end);
            // Given before the controller starts the thread, so the scores are in place whenever
            // the job's end is handled. An empty list means a job that did not rank.
            job->rank(job_scores);
            return job;
        };
        control = std::make_unique<RecordingController>(recorder.get(), services);
        // A tiny budget in bytes, so the table can test its edge with queued values of 100 and
        // 101.
        control->backlog_budget_bytes = 100;
        connect_log();
        // Set after the choices were replaced by defaults, otherwise it would be lost. The folder
        // itself is not created here; tests that need it on disk do so themselves.
        choices.output_dir = path("out");
    }

    // Turns every signal connected here into one line of text. The connections belong to the
    // current controller and vanish with it, so each fresh() has to call this again.
    void connect_log() {
        RecordingController* c = control.get();
        QObject::connect(c, &RecordingController::state_changed, [this](RecordingState s) {
            // Indexed by the state's numeric value, so the three names have to follow the order of
            // the enum; a state added to it needs a name here as well.
            const char* names[] = {"Idle", "Recording", "Halted"};
            log << QStringLiteral("state %1").arg(QLatin1String(names[static_cast<int>(s)]));
        });
        QObject::connect(c, &RecordingController::counters, [this](int frames, qint64 seconds) {
            log << QStringLiteral("counters %1 %2").arg(frames).arg(seconds);
        });
        QObject::connect(c, &RecordingController::free_space, [this](double gb, bool low) {
            // Rounded to two decimals, so one byte less than 5 GB still reads 5.00; the word low
            // is what shows that the limit was crossed.
            log << QStringLiteral("free %1%2").arg(gb, 0, 'f', 2).arg(low ? " low" : "");
        });
        QObject::connect(c, &RecordingController::drain_progress, [this](int left, int pct) {
            log << QStringLiteral("drain %1 %2").arg(left).arg(pct);
        });
        QObject::connect(c, &RecordingController::status,
                         [this](const QString& text) { log << "status " + text; });
        QObject::connect(c, &RecordingController::stacking_started,
                         [this] { log << QStringLiteral("stacking started"); });
        QObject::connect(c, &RecordingController::stacking_progress,
                         [this](int pct, const QString& msg) {
                             log << QStringLiteral("progress %1 %2").arg(pct).arg(msg);
                         });
        QObject::connect(c, &RecordingController::stacking_finished,
                         [this](bool ok, const QStringList& paths) {
                             log << QStringLiteral("finished %1 %2")
                                        .arg(ok ? "ok" : "failed")
                                        .arg(paths.join(','));
                         });
        // The ranking signals are left out here and connected by log_ranking, so tests that
        // compare a whole log do not have to list them.
        QObject::connect(
            c, &RecordingController::alert,
            [this](RecordingController::Alert kind, const QString& title, const QString& text) {
                log << QStringLiteral("%1 %2|%3")
                           .arg(kind == RecordingController::Alert::Critical ? "critical"
                                                                             : "warning")
                           .arg(title, text);
                // Runs after the line was logged, so whatever the hook sets off appears behind its
                // alert, as with a box whose event loop is already running.
                if (on_alert) {
                    on_alert();
                }
            });
    }

    // Takes what was logged and called so far and forgets it.
    QStringList take_log() { return std::exchange(log, {}); }
    QStringList take_calls() { return std::exchange(recorder->calls, {}); }

    // Starts a recording with the given number of frames already recorded.
    void record(int frames) {
        // Goes through the real start, then sets the recorder's count behind the controller's
        // back. The controller has sent "counters 0 0" by then and learns the new number at its
        // next tick or stop. Log and calls are emptied, so the test sees only what follows.
        control->start(choices);
        ASSERT_EQ(control->state(), RecordingState::Recording);
        recorder->frames = frames;
        take_log();
        take_calls();
    }
    // The running job's finished signal, as the job would send it.
    void finish_job(bool ok, const QStringList& saved) {
        // Waiting first means that the job's thread is over before its end is announced. The
        // signal is then sent from the test's thread and handled during the emit, so the reaction
        // can be checked on return. A job that runs until interrupted would let the wait time out
        // and fail here.
        ASSERT_NE(control->job(), nullptr);
        ASSERT_TRUE(control->job()->wait(30000));
        emit control->job()->finished_signal(ok, saved);
    }

    std::unique_ptr<ScriptedRecorder> recorder;
    std::unique_ptr<RecordingController> control;
    StackChoices choices;
    qint64 free_bytes = 100 * kGB;
    double clock = 1000.0;
    // Read when a job is created and not reset by fresh(); tests that set it in one case set it
    // again or clear it for the next.
    bool jobs_run_until_interrupted = false;
    std::optional<JobEnd> job_end;   // jobs send their own finished signal
    std::vector<double> job_scores;  // what every job reports as its ranking; empty: none
    std::vector<StackOrder> orders;
    QStringList queried_folders;
    QStringList log;
    std::function<void()> on_alert;
    std::function<qint64(const QString&)> free_space_by_folder;  // overrides free_bytes
};

// Together the rows fix the order of the checks at a start: the formats first, then the free
// space, the recorder last. Each refusal gives exactly one warning and no recorder call beyond the
// point where it was decided. The limit is inclusive, so 5 GB starts and 5 GB minus one byte does
// not, while -1, a query that failed, counts as enough.
TEST_F(RecordingControllerTest, StartTable) {
    const struct {
        const char* name;
        qint64 free;
        const char* start_error;
        QStringList calls;
        QStringList log;
        RecordingState state;
    } cases[] = {
        {"exactly 5.0 GB starts",
         5 * kGB,
         "",
         {"set_capture_limit(7)", "start_capture"},
         {"state Recording", "counters 0 0", "status [status_streaming]"},
         RecordingState::Recording},
        {"just below 5.0 GB is refused before the recorder is asked",
         5 * kGB - 1,
         "",
         {},
         {"warning [low_space_title]|[low_space_msg]"},
         RecordingState::Idle},
        {"a failing free-space query does not block",
         -1,
         "",
         {"set_capture_limit(7)", "start_capture"},
         {"state Recording", "counters 0 0", "status [status_streaming]"},
         RecordingState::Recording},
        {"no output format ticked is refused: nothing would be stacked",
         100 * kGB,
         "",
         {},
         {"warning [no_fmt_title]|[no_fmt_start_msg]"},
         RecordingState::Idle},
        {"a recorder that cannot start leaves everything idle",
         100 * kGB,
         "/gone: No such file or directory",
         {"set_capture_limit(7)", "start_capture"},
         {"warning [start_error_title]|/gone: No such file or directory"},
         RecordingState::Idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        free_bytes = c.free;
        recorder->start_error = QString::fromUtf8(c.start_error);
        choices.frame_limit = 7;
        // The case is picked out by its name, so renaming that row would silently tick PNG again
        // and change what it tests.
        const bool no_format = QString::fromLatin1(c.name).startsWith("no output format");
        choices.stack.png = !no_format;
        control->start(choices);
        EXPECT_EQ(take_calls(), c.calls);
        EXPECT_EQ(take_log(), c.log);
        EXPECT_EQ(control->state(), c.state);
        // Both disks are asked, the result folder first. With no temp_parent chosen the second is
        // the system's temporary directory. Without a format the refusal comes before any query.
        EXPECT_EQ(queried_folders,
                  no_format ? QStringList() : (QStringList{path("out"), QDir::tempPath()}));
    }
}

// Pins the check of the temporary folder's disk: a result folder with room no longer hides a
// temporary folder that is filling up.
TEST_F(RecordingControllerTest, FreeSpaceIsTheLowerOfTheResultAndTheTemporaryFolder) {
    // The first row is refused at start; the others start with room on both disks and are squeezed
    // afterwards. In the second row the label still says 100.00, the result folder's space, while
    // the stop comes from the temporary disk, one byte below 2 GB. In the third the temporary
    // answer of -1 is ignored, and in the last 3 GB for the results is low but above the stop.
    const struct {
        const char* name;
        qint64 result_free, temp_free;
        QStringList start_log;
        QStringList tick_log;  // a tick while recording (when started)
    } cases[] = {
        {"temporary disk short at start",
         100 * kGB,
         4 * kGB,
         {"warning [low_space_title]|[low_space_msg]"},
         {}},
        {"temporary disk runs short while recording: label shows the result folder",
         100 * kGB,
         2 * kGB - 1,
         {},
         {"counters 0 0", "free 100.00", "status \u26A0 [low_space_warn]", "state Idle",
          "status [status_no_frames]", "critical [space_error_title]|[space_error_msg]"}},
        {"a failing temporary query keeps today's answer",
         100 * kGB,
         -1,
         {},
         {"counters 0 0", "free 100.00"}},
        {"result disk short, temporary fine",
         3 * kGB,
         100 * kGB,
         {},
         {"counters 0 0", "free 3.00 low"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        choices.temp_parent = path("temp");
        const QString result_dir = choices.output_dir;
        // Ticks see the case's temporary space; a start is tried with it only when it is
        // refused for it.
        qint64 temp_free = c.start_log.isEmpty() ? 100 * kGB : c.temp_free;
        // Treated like temp_free: the case's own number at once when a refusal is expected,
        // otherwise 100 GB until the recording runs.
        qint64 result_free = c.start_log.isEmpty() ? 100 * kGB : c.result_free;
        // Anything that is not the result folder counts as the temporary disk, both the parent
        // asked about at start and the recording folder asked about later. The two values are
        // captured by reference, so the assignments after start change the answers.
        free_space_by_folder = [&](const QString& folder) {
            return folder == result_dir ? result_free : temp_free;
        };
        control->start(choices);
        temp_free = c.temp_free;
        result_free = c.result_free;
        // A refused start ends the case here, after checking that both folders had been asked.
        if (control->state() != RecordingState::Recording) {
            EXPECT_EQ(take_log(), c.start_log);
            EXPECT_EQ(queried_folders, (QStringList{result_dir, path("temp")}));
            continue;
        }
        take_log();
        control->tick(choices);
        EXPECT_EQ(take_log(), c.tick_log);
        // Once a recording was started its own folder is asked about instead of the parent. The
        // second half of the condition allows for a recorder that has already let go of its
        // folder.
        EXPECT_TRUE(queried_folders.contains(recorder->folder) || recorder->folder.isEmpty())
            << "while recording, the recording folder's own disk";
    }
}

// The expected lines show the order inside one check: counters, then the frame limit, then free
// space, then the backlog. The row that reaches the limit therefore has no free line. The edges
// are exact: 2 GB goes on and one byte less stops; a backlog of 100 goes on and 101 halts. A limit
// of 0 means none.
TEST_F(RecordingControllerTest, TickWhileRecordingTable) {
    const QString prep = QStringLiteral("status [status_prep_stack] (20 [frames_suffix])\u2026");
    const struct {
        const char* name;
        int frames;
        bool recorder_running;
        double seconds;
        int limit;
        qint64 free;
        std::size_t queued;
        QStringList calls;
        QStringList log;
        RecordingState state;
    } cases[] = {
        {"counters and free space; seconds are truncated",
         3,
         true,
         75.9,
         0,
         100 * kGB,
         0,
         {},
         {"counters 3 75", "free 100.00"},
         RecordingState::Recording},
        {"below 5.0 GB the space is shown as low",
         3,
         true,
         1.0,
         0,
         5 * kGB - 1,
         0,
         {},
         {"counters 3 1", "free 5.00 low"},
         RecordingState::Recording},
        {"one frame short of the limit goes on",
         19,
         true,
         1.0,
         20,
         100 * kGB,
         0,
         {},
         {"counters 19 1", "free 100.00"},
         RecordingState::Recording},
        {"the limit stops and stacks even after the recorder ended by itself",
         20,
         false,
         1.0,
         20,
         100 * kGB,
         0,
         {"stop_capture"},
         {"counters 20 1", "status [limit_reached] 20, [stopping]", "state Idle",
          "stacking started", prep},
         RecordingState::Idle},
        {"exactly 2.0 GB keeps recording",
         20,
         true,
         1.0,
         0,
         2 * kGB,
         0,
         {},
         {"counters 20 1", "free 2.00 low"},
         RecordingState::Recording},
        {"below 2.0 GB stops, stacks and then shows one critical box",
         20,
         true,
         1.0,
         0,
         2 * kGB - 1,
         0,
         {"stop_capture"},
         {"counters 20 1", "free 2.00 low", "status \u26A0 [low_space_warn]", "state Idle",
          "stacking started", prep, "critical [space_error_title]|[space_error_msg]"},
         RecordingState::Idle},
        {"a backlog at the budget goes on",
         20,
         true,
         1.0,
         0,
         100 * kGB,
         100,
         {},
         {"counters 20 1", "free 100.00"},
         RecordingState::Recording},
        {"a backlog past the budget halts at once",
         20,
         true,
         1.0,
         0,
         100 * kGB,
         101,
         {"halt_capture"},
         {"counters 20 1", "free 100.00", "status \u26A0 [backlog_warn]", "state Halted"},
         RecordingState::Halted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        choices.frame_limit = c.limit;
        record(c.frames);
        // Set after record(), because start_capture switches it on. One row switches it off to
        // show that the limit is still acted on when the recorder ended first.
        recorder->is_recording = c.recorder_running;
        recorder->queued = c.queued;
        free_bytes = c.free;
        // Added after the start, so it is the length of the recording the controller measures.
        clock += c.seconds;
        control->tick(choices);
        EXPECT_EQ(take_calls(), c.calls);
        EXPECT_EQ(take_log(), c.log);
        EXPECT_EQ(control->state(), c.state);
    }
}

// The cases share one controller, since an idle check keeps nothing between calls. A failed query
// of -1 is shown as 999.00 and not as low, so an unknown disk raises no warning.
TEST_F(RecordingControllerTest, IdleTickOnlyShowsTheFreeSpace) {
    const struct {
        qint64 free;
        const char* line;
    } cases[] = {{5 * kGB, "free 5.00"}, {3 * kGB, "free 3.00 low"}, {-1, "free 999.00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        free_bytes = c.free;
        control->tick(choices);
        EXPECT_EQ(take_log(), QStringList{QString::fromLatin1(c.line)});
        EXPECT_EQ(take_calls(), QStringList());
    }
}

TEST_F(RecordingControllerTest, StopBuildsTheJobFromTheChoices) {
    // Taken from the scripted Unix time; the extension is added per format.
    const QString base = path("out") + QStringLiteral("/stacked_1700000000");
    const struct {
        const char* name;
        bool png, tiff, fits;
        QStringList images;
    } cases[] = {
        {"png only", true, false, false, {base + ".png"}},
        {"png and tiff in that order", true, true, false, {base + ".png", base + ".tiff"}},
        {"fits only", false, false, true, {}},
    };
    // Image paths cover PNG and TIFF in that order. FITS is passed on through the settings alone,
    // so the list is empty when it is the one format ticked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        choices.stack.png = c.png;
        choices.stack.tiff = c.tiff;
        choices.stack.fits = c.fits;
        choices.stack.field_rotation = true;
        choices.stack.method = StackMethod::Maximum;
        choices.stack.target = RotationTarget::Moon;
        choices.stack.hemisphere = Hemisphere::South;
        choices.stack.keep_best = 30;
        choices.stack.camera_name = QStringLiteral("USB Camera 2");
        // What the window's check at Start read goes on to the job.
        choices.masters = std::make_shared<MasterFiles>();
        // Four frames without a tick in between: the controller last announced 0, so the stop has
        // to send the count of 4 itself.
        record(4);
        control->stop(choices);
        EXPECT_EQ(take_calls(), QStringList{"stop_capture"});
        // The label ends on the frames recorded, not on the last check's count.
        EXPECT_EQ(take_log(),
                  (QStringList{"counters 4 0", "state Idle", "stacking started",
                               "status [status_prep_stack] (4 [frames_suffix])\u2026"}));
        ASSERT_EQ(orders.size(), 1u);
        const StackOrder& order = orders[0];
        EXPECT_EQ(order.frame_paths.size(), 4);
        EXPECT_EQ(order.frame_paths, control->last_captured_paths());
        EXPECT_EQ(order.image_paths, c.images);
        EXPECT_EQ(order.output_base, base);
        // Compares the settings as a whole; the single checks below it name the field that went
        // missing when this one fails.
        EXPECT_EQ(order.stack, choices.stack);
        EXPECT_EQ(order.stack.fits, c.fits);
        EXPECT_TRUE(order.stack.field_rotation);
        EXPECT_EQ(order.stack.method, StackMethod::Maximum);
        EXPECT_EQ(order.stack.keep_best, 30);
        EXPECT_EQ(order.stack.target, RotationTarget::Moon);
        EXPECT_EQ(order.stack.hemisphere, Hemisphere::South);
        EXPECT_FALSE(order.keep_recording);
        EXPECT_EQ(order.stack.camera_name, QStringLiteral("USB Camera 2"));
        ASSERT_NE(control->job(), nullptr);
        // The very same object has to reach the order and the job, not a second reading of the
        // master files.
        EXPECT_EQ(order.masters, choices.masters);
        EXPECT_EQ(control->job()->masters(), choices.masters);
        EXPECT_TRUE(control->job_busy());
    }
}

TEST_F(RecordingControllerTest, StopWithoutFramesOrFormatsStartsNoJob) {
    // The recorder is stopped and returns no path, so the stop ends idle with a status line and no
    // job.
    record(0);
    control->stop(choices);
    EXPECT_EQ(take_log(), (QStringList{"state Idle", "status [status_no_frames]"}));
    EXPECT_EQ(control->job(), nullptr);

    // Pins the recording lost at close: the format unticked while recording leaves the frames
    // in their folder, let go by the recorder (so the next start offers them), and says where.
    record(5);
    // Copied now because keep_temp empties the recorder's field during the stop.
    const QString folder = recorder->folder;
    choices.stack.png = false;
    control->stop(choices);
    const QString where = QDir::toNativeSeparators(folder);
    // The same folder is named three times: in the status, in the box, and as the input of the
    // command that would stack it later. The command carries no format option, as none was ticked.
    EXPECT_EQ(take_log(),
              (QStringList{"counters 5 0", "state Idle",
                           "status \u2716 [no_fmt_title]: [frames_kept_status] " + where,
                           "warning [no_fmt_title]|[no_fmt_kept_msg]\n" + where +
                               "\n\n[frames_kept_hint]\nnightcomb-stack -o " + path("out") +
                               "/stacked_1700000000 " + where}));
    EXPECT_EQ(control->job(), nullptr);
    // The paths stay known to the controller although no job was made for them.
    EXPECT_EQ(control->last_captured_paths().size(), 5);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The calls cover the second stop alone, since record() had emptied the list after the first.
    // keep_temp is the step that unlocks the folder; without it the recorder would still own it.
    EXPECT_EQ(take_calls(), (QStringList{"stop_capture", "keep_temp"}));
    EXPECT_EQ(control->state(), RecordingState::Idle);
}

// Pins a stack nothing aligned, or of black frames, shown as a success and its frames removed:
// the status says why after the saved names, and the frames stay for another try.
TEST_F(RecordingControllerTest, AStackThatIsNoResultSaysWhyAndKeepsTheFrames) {
    // All three faults come with ok true and a saved file, so the fault alone has to turn the tick
    // into a warning and keep the folder. Black and saturated frames share one text.
    const struct {
        StackFault fault;
        const char* why;
    } cases[] = {
        {StackFault::NoneAligned, "[status_none_aligned]"},
        {StackFault::AllBlack, "[status_blank_frames]"},
        {StackFault::AllSaturated, "[status_blank_frames]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fresh();
        record(3);
        const QString folder = recorder->folder;
        control->stop(choices);
        take_log();
        ASSERT_NE(control->job(), nullptr);
        // The fault is set from the test's thread, so the job's thread has to be over first.
        ASSERT_TRUE(control->job()->wait(30000));
        static_cast<ScriptedJob*>(control->job())->end_as(c.fault);
        finish_job(true, {"/x/stacked_1.png"});
        const QStringList log = take_log();
        ASSERT_FALSE(log.isEmpty());
        // The status strings the parts together: the saved names, the alignment count, the reason,
        // then the folder. The counts are 0 of 0 because the scripted job aligned nothing.
        EXPECT_EQ(
            log.front(),
            QStringLiteral("status \u26A0 [status_done] stacked_1.png \u2014 [status_aligned] "
                           "0 [status_of] 0 [status_after_reference] \u2014 \u2716 %1 "
                           "\u2014 [frames_kept_status]: %2")
                .arg(QString::fromUtf8(c.why), QDir::toNativeSeparators(folder)));
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
}

// Success needs both the ok flag and at least one saved file. The second row reports ok with an
// empty list and must end as "finished failed", with the frames kept and the command offered,
// exactly like the third.
TEST_F(RecordingControllerTest, JobProgressAndEndReachTheWindow) {
    const struct {
        const char* name;
        bool ok;
        QStringList saved;
        bool folder_stays;
    } cases[] = {
        {"success names the files", true, {"/x/stacked_1.png", "/x/stacked_1.tiff"}, false},
        {"success without a file is a failure", true, {}, true},
        {"failure", false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        choices.stack.tiff = true;
        record(3);
        const QString folder = recorder->folder;
        control->stop(choices);
        take_log();
        // Sent by hand on the job object; the controller passes percentage and text through
        // unchanged.
        emit control->job()->progress_signal(40, QStringLiteral("working"));
        EXPECT_EQ(take_log(), QStringList{"progress 40 working"});
        finish_job(c.ok, c.saved);
        const QString where = QDir::toNativeSeparators(folder);
        const QString base = path("out") + QStringLiteral("/stacked_1700000000");
        const QStringList expected =
            c.folder_stays
                ? QStringList{"status \u2716 [status_err] [frames_kept_status]: " + where,
                              "finished failed ",
                              "warning [frames_kept_title]|[frames_kept_msg]\n" + where +
                                  "\n\n[frames_kept_hint]\nnightcomb-stack --png --tiff -o " +
                                  base + " " + where}
                // A job that never ran aligned none of its 0 later frames.
                : QStringList{
                      "status \u2714 [status_done] stacked_1.png, stacked_1.tiff \u2014 "
                      "[status_aligned] 0 [status_of] 0 [status_after_reference]",
                      "finished ok /x/stacked_1.png,/x/stacked_1.tiff"};
        EXPECT_EQ(take_log(), expected);
        // The job counts as over within the same call, because there is no recording to keep
        // beside the results and so no second thread to wait for.
        EXPECT_FALSE(control->job_busy());
        // Pins the loss of a night: a job that saved nothing no longer takes the frames along.
        EXPECT_EQ(QFileInfo(folder).isDir(), c.folder_stays);
        EXPECT_EQ(take_calls(), (QStringList{"stop_capture", "keep_temp"}))
            << "the recorder lets go of it; a stacked folder is removed off the GUI thread";
        // The names reserved for the results do not stay behind as empty files.
        EXPECT_FALSE(QFileInfo::exists(base + ".png"));
        EXPECT_FALSE(QFileInfo::exists(base + ".tiff"));
    }
}

TEST_F(RecordingControllerTest, KeepTheRecordingTable) {
    // The status every successful row starts with; what became of the recording is appended after
    // it.
    const QString done = QStringLiteral(
        "status \u2714 [status_done] stacked_1700000000.png \u2014 [status_aligned] 0 [status_of] "
        "0 [status_after_reference]");
    // Keeping needs three things at once: the choice, a successful stack and a result folder that
    // can take the files. When one is missing nothing appears beside the results, and the
    // recording's own folder goes only if the stack succeeded and no keep failed.
    const struct {
        const char* name;
        bool keep;
        bool ser;
        bool ok;
        const char* taken;    // an entry already in the result folder, or null
        bool output_missing;  // the result folder is gone: the move fails
        const char* kept;     // what is in the result folder afterwards, or null
        int kept_files;       // files inside a kept folder
        bool folder_removed;
    } cases[] = {
        {"SER kept beside the results", true, true, true, nullptr, false,
         "recording_1700000000.ser", 0, true},
        {"TIFF frames kept in a folder", true, false, true, nullptr, false, "recording_1700000000",
         3, true},
        {"taken name gets _2", true, true, true, "recording_1700000000.ser", false,
         "recording_1700000000_2.ser", 0, true},
        {"taken folder name gets _2", true, false, true, "recording_1700000000", false,
         "recording_1700000000_2", 3, true},
        {"off: deleted as before", false, true, true, nullptr, false, nullptr, 0, true},
        // Nothing was saved: the frames stay in their folder for another try.
        {"failed stack: nothing moved", true, true, false, nullptr, false, nullptr, 0, false},
        {"move fails: the recording stays", true, true, true, nullptr, true, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Removed for each case, since a recording kept by the row before would take the name and
        // turn the next one into _2.
        QDir(path("out")).removeRecursively();
        if (!c.output_missing) {
            ASSERT_TRUE(QDir().mkpath(path("out")));
        }
        if (c.taken != nullptr) {
            // A plain file is written in both cases. It blocks the name for a folder just as well,
            // which is what the second _2 row tests.
            write_file(QStringLiteral("out/") + QLatin1String(c.taken), "earlier");
        }
        choices.keep_recording = c.keep;
        recorder->ser = c.ser;
        record(3);
        const QString folder = recorder->folder;
        control->stop(choices);
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].keep_recording, c.keep);
        // The files are created after the stop, from the paths the controller recorded. Until then
        // the frames do not exist on disk, the size estimate is 0 and the check for room has
        // nothing to object to.
        for (const QString& p : control->last_captured_paths()) {
            write_file(QDir(root()).relativeFilePath(p), "frame");
        }
        take_log();
        // Opened just before the job's end, because a keep that fails prints its cause to the
        // console.
        testing::internal::CaptureStdout();
        const QString result = path("out/stacked_1700000000.png");
        finish_job(c.ok, c.ok ? QStringList{result} : QStringList{});
        // The keep runs on a thread of its own; the job is busy until it has ended.
        ASSERT_TRUE(wait_until([&] { return !control->job_busy(); }));
        const std::string console = testing::internal::GetCapturedStdout();
        QStringList log = take_log();
        if (c.ok && c.keep) {
            ASSERT_FALSE(log.isEmpty());
            EXPECT_EQ(log.takeFirst(), QStringLiteral("status [status_keeping]\u2026"));
            // Keeps the lines that do not begin with "progress ": how many progress lines the move
            // sends is not part of this test.
            log = log.filter(QRegularExpression(QStringLiteral("^(?!progress )")));
        }
        ASSERT_FALSE(log.isEmpty());
        if (c.kept != nullptr) {
            // The kept name belongs to the recording and not to the result, so it can carry _2
            // while the stacked file does not.
            const QString kept = path("out/") + QLatin1String(c.kept);
            EXPECT_EQ(log.first(), done + QStringLiteral(" \u2014 [status_recording_kept] ") +
                                       QLatin1String(c.kept));
            if (c.ser) {
                // Reading the bytes back shows that the recording itself arrived and not just a
                // file of its name.
                EXPECT_EQ(read_file("out/" + QString::fromLatin1(c.kept)), QByteArray("frame"));
            } else {
                EXPECT_EQ(QDir(kept).entryList(QDir::Files).size(), c.kept_files);
            }
        } else if (c.output_missing) {
            EXPECT_TRUE(log.first().startsWith(
                done + QStringLiteral(" \u2014 \u26A0 [status_keep_failed] ")))
                << log.first().toStdString();
            EXPECT_NE(console.find("Hiba a felvétel megőrzésekor: "), std::string::npos) << console;
        } else {
            EXPECT_FALSE(log.first().contains(QStringLiteral("status_recording_kept")))
                << log.first().toStdString();
            EXPECT_TRUE(QDir(path("out")).entryList({"recording_*"}, QDir::AllEntries).isEmpty());
        }
        // The original folder disappears in every successful row, kept or not: either its files
        // were moved out or it was deleted.
        EXPECT_EQ(QFileInfo::exists(folder), !c.folder_removed);
    }
}

// Pins the GUI thread held for a second while a stacked recording was deleted: the folder is
// gone as a recording at once (hidden), removed on the remover's thread, and a removal a kill cut
// short is finished at the next start.
TEST_F(RecordingControllerTest, StackedFoldersAreRemovedOffTheCallersThread) {
    write_file("tmp/nightcomb_a/f_000000_0.000.tiff", "frame");
    write_file("tmp/nightcomb_a/f_000001_0.033.tiff", "frame");
    write_file("tmp/.nightcomb_b.removing/f_000000_0.000.tiff", "left by a kill");
    {
        FolderRemover remover;
        // Renames the folder to a hidden name at once and leaves the deletion to the remover's
        // thread. The two checks that follow therefore hold straight after the call, however long
        // the deletion takes.
        remover.remove(path("tmp/nightcomb_a"));
        EXPECT_FALSE(QFileInfo::exists(path("tmp/nightcomb_a")));
        EXPECT_TRUE(find_leftover_recordings(path("tmp")).isEmpty());
    }  // finishes what was queued
    EXPECT_FALSE(QFileInfo::exists(path("tmp/.nightcomb_a.removing")));
    // The folder from the interrupted removal is found by its hidden name with the .removing
    // ending; the remover above was never told about it.
    FolderRemover::remove_stale(path("tmp"));
    // Hidden entries have to be asked for, or a folder still waiting under its dotted name would
    // be overlooked and the test would pass.
    EXPECT_TRUE(QDir(path("tmp"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// The stacked_ prefix becomes recording_ and the rest of the name is kept, so stacked_17_2 belongs
// to recording_17_2. A SER file adds a lower-case .ser whatever its own ending looks like, while
// TIFF frames become a folder without an ending, even when there is just one.
TEST(KeptRecordingPath, FollowsTheResultName) {
    const struct {
        QStringList recorded;
        const char* base;
        const char* kept;
    } cases[] = {
        {{"/t/nightcomb_x/recording.ser"}, "/o/stacked_17", "/o/recording_17.ser"},
        {{"/t/nightcomb_x/recording.SER"}, "/o/stacked_17_2", "/o/recording_17_2.ser"},
        {{"/t/n/f_000000_0.000.tiff", "/t/n/f_000001_0.100.tiff"},
         "/o/stacked_17",
         "/o/recording_17"},
        {{"/t/n/f_000000_0.000.tiff"}, "/o/stacked_17", "/o/recording_17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(kept_recording_path(c.recorded, QString::fromLatin1(c.base)),
                  QString::fromLatin1(c.kept));
    }
}

// The status after a job tells the alignment points and their failed share only when the frames
// were aligned patch by patch.
TEST(LocalStatus, PointsAndFailedShareOnlyWhenUsed) {
    // The failed share is worked out from the counts: 36 of 1200 is 3 %. With nothing measured the
    // share is 0 and no division by zero takes place. When the first field is false the text is
    // empty, whatever the other numbers say.
    const struct {
        const char* name;
        LocalCounts counts;
        const char* text;
    } cases[] = {
        {"aligned whole", LocalCounts{}, ""},
        {"unused counts are not shown", LocalCounts{false, 120, 1200, 36, 0}, ""},
        {"used", LocalCounts{true, 120, 1200, 36, 1}, "[status_aps] 120 ([status_failed] 3 %)"},
        {"nothing measured", LocalCounts{true, 0, 0, 0, 0}, "[status_aps] 0 ([status_failed] 0 %)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local_status(c.counts), QString::fromUtf8(c.text));
    }
}

TEST(TranslatedProgressTexts, EveryPassHasItsKey) {
    // Each field is compared on its own, so a text left unset or given to the wrong pass fails on
    // its own line. A pass added to the structure needs a line here too.
    const ProgressTexts texts = translated_progress_texts();
    EXPECT_EQ(texts.reference, QStringLiteral("[progress_align_base]"));
    EXPECT_EQ(texts.ranking, QStringLiteral("[progress_rank]"));
    EXPECT_EQ(texts.frame, QStringLiteral("[progress_frame_proc]"));
    EXPECT_EQ(texts.local_reference, QStringLiteral("[progress_local_reference]"));
    EXPECT_EQ(texts.local_analysis, QStringLiteral("[progress_local_analysis]"));
    EXPECT_EQ(texts.local_stack, QStringLiteral("[progress_local_stack]"));
    EXPECT_EQ(texts.result, QStringLiteral("[progress_final_gen]"));
    EXPECT_EQ(texts.done, QStringLiteral("[progress_done]"));
}

// Pins kept TIFF frames that could no longer be dated: their recording's start goes with them.
TEST_F(RecordingControllerTest, KeptTiffFramesTakeTheirStartAlong) {
    write_file("rec/f_000000_0.000.tiff", "frame 0");
    write_file("rec/f_000001_0.100.tiff", "frame 1");
    write_file("rec/recording.start", "2026-11-14T21:30:00.250Z\n");
    ASSERT_TRUE(QDir().mkpath(path("out")));  // the results are there already
    QString kept;
    QString error;
    // Only the two frames are passed in; the start file beside them has to be found in their
    // folder.
    ASSERT_TRUE(keep_recording({path("rec/f_000000_0.000.tiff"), path("rec/f_000001_0.100.tiff")},
                               path("out/stacked_17"), &kept, &error))
        << error.toStdString();
    EXPECT_EQ(kept, path("out/recording_17"));
    EXPECT_EQ(QDir(kept).entryList(QDir::Files, QDir::Name),
              QStringList({"f_000000_0.000.tiff", "f_000001_0.100.tiff", "recording.start"}));
    EXPECT_EQ(read_file("out/recording_17/recording.start"),
              QByteArray("2026-11-14T21:30:00.250Z\n"));
    // Moved, not copied: nothing of it may remain in the old folder.
    EXPECT_FALSE(QFileInfo::exists(path("rec/recording.start")));
}

// The command offered for kept frames repeats the job's own choices.
TEST_F(RecordingControllerTest, KeptFramesAreOfferedWithTheJobsOwnCommand) {
    // Most choices differ from their defaults so that each one has to appear as an option. PNG is
    // switched off and must be absent from the command.
    choices.stack.png = false;
    choices.stack.fits = true;
    choices.stack.method = StackMethod::Maximum;
    choices.stack.field_rotation = true;
    choices.stack.target = RotationTarget::Moon;
    choices.stack.hemisphere = Hemisphere::South;
    choices.stack.rgb_align = RgbAlign::Off;
    // The space makes quoting necessary for the output path, while the recording folder has none
    // and stays bare. The expected text shows both forms.
    choices.output_dir = path("my out");
    record(2);
    const QString where = QDir::toNativeSeparators(recorder->folder);
    control->stop(choices);
    take_log();
    finish_job(false, {});
    const QStringList log = take_log();
    // A status, the finished line and the box, in that order; the command is the end of the box's
    // text.
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[2].endsWith(
        QStringLiteral("\nnightcomb-stack --fits --method maximum --rgb-align off --field-rotation "
                       "--rotation-target moon "
                       "--hemisphere south -o '%1/stacked_1700000000' %2")
            .arg(path("my out"), where)))
        << log[2].toStdString();
}

// Pins the silent Stop during a stack: the recording ends at once, the status says it waits,
// and it is stacked when the running job has ended.
TEST_F(RecordingControllerTest, StopDuringAJobHaltsAndStacksWhenTheJobEnds) {
    // The first recording becomes a running job, and a second recording starts while that job is
    // still busy, which is allowed. It gets a folder of its own, rec_2.
    record(3);
    const QString first = recorder->folder;
    control->stop(choices);
    StackingWorker* first_job = control->job();
    record(2);
    const QString second = recorder->folder;
    control->stop(choices);
    // Halted and not stopped: the frames are not collected yet, since a second job has to wait for
    // the first.
    EXPECT_EQ(take_calls(), QStringList{"halt_capture"});
    EXPECT_EQ(take_log(), (QStringList{"state Halted", "status [status_stack_queued]"}));
    EXPECT_EQ(control->state(), RecordingState::Halted);
    EXPECT_EQ(control->job(), first_job);
    EXPECT_EQ(orders.size(), 1u);

    // Pressed again: the same answer, nothing more to halt.
    control->stop(choices);
    EXPECT_EQ(take_calls(), QStringList());
    EXPECT_EQ(take_log(), QStringList{"status [status_stack_queued]"});
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList());
    take_log();

    // The end of the first job removes the first folder alone. The recorder already works on the
    // second one, so it must not be asked to clear or keep anything.
    finish_job(true, {"/x/a.png"});
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_EQ(take_calls(), QStringList()) << "the newer recording is not the recorder's to clear";
    take_log();

    // The waiting recording is picked up by a check and not by the end of the job itself. With the
    // job gone, this tick stops the recorder, collects the two frames and starts the second order.
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList{"stop_capture"});
    EXPECT_EQ(take_log(), (QStringList{"counters 2 0", "state Idle", "stacking started",
                                       "status [status_prep_stack] (2 [frames_suffix])\u2026"}));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].frame_paths.size(), 2);
    EXPECT_TRUE(orders[1].frame_paths[0].startsWith(second));
}

// Pins the silent failed writes: the first failure stops the recording, stacks what was
// written whole, corrects the counter to the frames on disk and says so in one box.
TEST_F(RecordingControllerTest, FailedFrameWriteTable) {
    // The folder is filled in later; the cause is the recorder's own text, passed on unchanged.
    const QString box_text = QStringLiteral(
        "warning [write_error_title]|[write_error_msg]\n%1: "
        "No space left on device");
    const struct {
        const char* name;
        bool job_running;
        int on_disk;
        QStringList calls;
        RecordingState state;
        int jobs;
    } cases[] = {
        {"stops and stacks the frames on disk",
         false,
         57,
         {"stop_capture"},
         RecordingState::Idle,
         1},
        {"nothing written whole: no job", false, 0, {"stop_capture"}, RecordingState::Idle, 0},
        {"while a job runs: halted, stacked after it",
         true,
         57,
         {"halt_capture"},
         RecordingState::Halted,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.job_running) {
            record(3);
            control->stop(choices);
        }
        const std::size_t jobs_before = orders.size();
        // Recorded 160, of which on_disk were written whole. Both numbers show up in the log,
        // first the old count and then the corrected one.
        record(160);
        const QString where = QDir::toNativeSeparators(recorder->folder);
        recorder->failure = QStringLiteral("No space left on device");
        recorder->frames_on_disk = c.on_disk;
        // Tests that the failure is noticed at the next check although the recorder no longer
        // reports a running recording.
        recorder->is_recording = false;  // the recorder ended itself at the failure
        control->tick(choices);
        EXPECT_EQ(take_calls(), c.calls);
        QStringList expected{"counters 160 0", "status \u26A0 [write_error_status]"};
        // While another job runs the count is not corrected yet, because that happens when
        // stop_capture reports what is on disk.
        if (c.job_running) {
            expected << "state Halted"
                     << "status [status_stack_queued]";
        } else {
            // The correction is sent before the state changes, so the display ends on the number
            // of frames that are stacked: 57, or 0 and then no job.
            expected << QStringLiteral("counters %1 0").arg(c.on_disk) << "state Idle";
            expected << (c.on_disk > 0
                             ? QStringList{"stacking started",
                                           QStringLiteral("status [status_prep_stack] (%1 "
                                                          "[frames_suffix])\u2026")
                                               .arg(c.on_disk)}
                             : QStringList{"status [status_no_frames]"});
        }
        // The box comes last in every row, after the recording was dealt with, since an open box
        // could hold up everything behind it.
        expected << box_text.arg(where);
        EXPECT_EQ(take_log(), expected);
        EXPECT_EQ(control->state(), c.state);
        // Counts the jobs begun by this one check. The row with a running job gets its own job
        // after that one has ended, further down.
        EXPECT_EQ(orders.size() - jobs_before, c.jobs == 1 && !c.job_running ? 1u : 0u);
        if (c.on_disk > 0 && !c.job_running) {
            EXPECT_EQ(orders.back().frame_paths.size(), c.on_disk);
        }
        // One box per recording, however many checks follow.
        control->tick(choices);
        EXPECT_TRUE(take_log().filter(QStringLiteral("write_error_title")).isEmpty());
        if (c.job_running) {
            take_calls();
            // With the first job over, the next check stops the recorder and the halted recording
            // is stacked from the frames on disk.
            finish_job(true, {"/x/a.png"});
            control->tick(choices);
            EXPECT_EQ(take_calls(), QStringList{"stop_capture"});
            ASSERT_EQ(orders.size(), jobs_before + 1);
            EXPECT_EQ(orders.back().frame_paths.size(), c.on_disk);
        }
    }
}

TEST_F(RecordingControllerTest, LowSpaceDuringAJobHaltsAtOnceAndStacksAfterwards) {
    record(3);
    control->stop(choices);
    record(6);
    const QString second = recorder->folder;

    // 1 GB is below the stop at 2 GB. The value stays for the whole test, so every later check
    // sees a full disk again and still must not repeat the warning or the box.
    free_bytes = kGB;
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList{"halt_capture"});
    EXPECT_EQ(take_log(),
              (QStringList{"counters 6 0", "free 1.00 low", "status \u26A0 [low_space_warn]",
                           "state Halted", "critical [space_error_title]|[space_error_msg]"}));

    // Halted: nothing more until the job has ended and the writer has caught up.
    control->tick(choices);
    EXPECT_EQ(take_log(), (QStringList{"counters 6 0", "free 1.00 low"}));
    // The end of the job alone is not enough; the writer has to be done as well. The two
    // conditions are taken away one after the other to show that each of them holds the stack
    // back.
    finish_job(true, {"/x/a.png"});
    take_log();
    recorder->pending = 1;  // a SER file's end, say: no frame bytes, but not written yet
    control->tick(choices);
    EXPECT_EQ(take_log(), (QStringList{"counters 6 0", "free 1.00 low"}));
    EXPECT_EQ(take_calls(), QStringList());
    recorder->pending = 0;
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList{"stop_capture"});
    EXPECT_EQ(take_log(), (QStringList{"counters 6 0", "state Idle", "stacking started",
                                       "status [status_prep_stack] (6 [frames_suffix])\u2026"}));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].frame_paths.size(), 6);
    EXPECT_TRUE(orders[1].frame_paths[0].startsWith(second));
}

// One byte past the budget of 100 halts the recording. When the queue is empty and no write is
// open, a single check collects the five frames and starts their job, without the user pressing
// anything.
TEST_F(RecordingControllerTest, HaltedByBacklogStacksOnceTheWriterCaughtUp) {
    record(5);
    recorder->queued = 101;
    control->tick(choices);
    EXPECT_EQ(control->state(), RecordingState::Halted);
    take_log();
    take_calls();
    recorder->queued = 0;
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList{"stop_capture"});
    EXPECT_EQ(control->state(), RecordingState::Idle);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].frame_paths.size(), 5);
}

TEST_F(RecordingControllerTest, NoSecondCriticalBoxWhileOneIsOpen) {
    // No frames, so no stacking is involved and the log is about the box alone.
    record(0);
    free_bytes = kGB;
    int boxes = 0;
    // The box's own event loop lets the next check in; it must not open a second box.
    on_alert = [&] {
        // An end for the failing case: if the controller did open a box from within a box, this
        // would otherwise call itself without limit.
        if (++boxes > 3) {
            return;
        }
        // Makes the recorder look as if it were still recording, so the nested check meets the
        // same low space as the first one.
        recorder->is_recording = true;
        control->tick(choices);
    };
    control->tick(choices);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(take_log().filter(QStringLiteral("critical")).size(), 1);
}

// Pins the recordings lost at close: nothing that was not stacked with success is removed; the
// recorder lets go of it (unlocked), so the next start offers it.
TEST_F(RecordingControllerTest, ShutdownTable) {
    // The difference between the first two rows is whether frames exist on disk: with frames the
    // folder is released for the next start, without them the recorder keeps charge of it. In both
    // job rows no finished signal was sent, so the stack counts as not handled and its recording
    // stays even though the job itself may have ended.
    const struct {
        const char* name;
        bool job;
        bool job_runs_on;
        bool interrupted;
        bool frames_on_disk;
        QStringList calls;
        QStringList log;
        bool folder_stays;
    } cases[] = {
        {"while recording: halted and kept",
         false,
         false,
         false,
         true,
         {"halt_capture", "keep_temp"},
         {"state Idle"},
         true},
        {"while recording, nothing written yet: left to the recorder's clean-up",
         false,
         false,
         false,
         false,
         {"halt_capture"},
         {"state Idle"},
         true},
        {"a job that ends in time is not interrupted; its recording stays until it is handled",
         true,
         false,
         false,
         true,
         {"keep_temp"},
         {},
         true},
        {"a job that does not end in time is interrupted; its recording stays",
         true,
         true,
         true,
         true,
         {"keep_temp"},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Set before the stop below, which is when the job copies it.
        jobs_run_until_interrupted = c.job_runs_on;
        QDir(path("rec_1")).removeRecursively();  // what the case before left
        record(3);
        const QString folder = recorder->folder;
        // Real files, because the controller looks on disk to decide whether there is anything to
        // keep; the recorder's count alone is 3 in every row.
        if (c.frames_on_disk) {
            for (int i = 0; i < 3; ++i) {
                write_file(QDir(root()).relativeFilePath(
                               QDir(folder).filePath(QStringLiteral("f_%1_0.0000.tiff").arg(i))),
                           "frame");
            }
        }
        if (c.job) {
            control->stop(choices);
            take_log();
        }
        take_calls();
        // 50 milliseconds for the job that cannot end by itself, so the bound is reached quickly,
        // and a generous 30 seconds for the one that ends at once, so it is not cut short on a
        // slow machine.
        control->shutdown(c.job_runs_on ? 50 : 30000);
        EXPECT_EQ(take_calls(), c.calls);
        EXPECT_EQ(QFileInfo(folder).isDir(), c.folder_stays);
        EXPECT_EQ(control->state(), RecordingState::Idle);
        if (c.job) {
            auto* job = static_cast<ScriptedJob*>(control->job());
            EXPECT_FALSE(job->isRunning());
            EXPECT_EQ(job->interrupted.load(), c.interrupted);
            // A finished signal still on its way has nothing left to update.
            emit job->finished_signal(true, {"/x/a.png"});
            EXPECT_TRUE(QFileInfo(folder).isDir());
        }
        // Taken after the late signal above, so it also proves that the signal produced no line.
        EXPECT_EQ(take_log(), c.log);
    }
}

// Pins the frozen window at Stop: with frames still in memory, Stop ends the recording at once,
// says how many are being written, and the check stacks it once the writer is done; a close
// meanwhile waits for the same drain and stacks nothing.
TEST_F(RecordingControllerTest, StopWithFramesInMemoryDrainsWithoutWaiting) {
    const QString prep = QStringLiteral("status [status_prep_stack] (8 [frames_suffix])\u2026");
    record(8);
    // Five writes are open but four of them are frames, the fifth being some other write. The
    // status and the drain signal count frames, while the stack waits for all writes.
    recorder->pending = 5;
    recorder->in_memory = 4;
    control->stop(choices);
    EXPECT_EQ(take_calls(), QStringList{"halt_capture"}) << "never stop_capture: it would wait";
    // The drain begins at 4 frames and 0 percent; that first number is what later percentages
    // refer to.
    EXPECT_EQ(take_log(),
              (QStringList{"state Halted", "status [drain_writing] 4 [drain_in_memory]\u2026",
                           "drain 4 0"}));
    recorder->pending = 2;
    recorder->in_memory = 1;
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList());
    // Three of the four frames are written, hence 75 percent with 1 left.
    EXPECT_EQ(take_log(),
              (QStringList{"counters 8 0", "status [drain_writing] 1 [drain_in_memory]\u2026",
                           "drain 1 75", "free 100.00"}));
    // Stop again while it drains: nothing more to do.
    control->stop(choices);
    EXPECT_EQ(take_calls(), QStringList());
    take_log();
    recorder->pending = 0;
    recorder->in_memory = 0;
    // Both counts are at zero, so stop_capture no longer has anything to wait for and the job
    // starts in the same check.
    control->tick(choices);
    EXPECT_EQ(take_calls(), QStringList{"stop_capture"});
    EXPECT_EQ(take_log(), (QStringList{"counters 8 0", "state Idle", "stacking started", prep}));
    EXPECT_EQ(orders.size(), 1u);

    // Closing with frames in memory: refused until they are written, then allowed by signal.
    fresh();
    // Connected after fresh(), since the signal belongs to the new controller.
    int ready = 0;
    QObject::connect(control.get(), &RecordingController::ready_to_close, [&] { ++ready; });
    record(3);
    recorder->pending = 3;
    recorder->in_memory = 3;
    // A refusal that also begins the work: the recording is halted here, and later checks watch
    // the writer until ready_to_close can be sent.
    EXPECT_FALSE(control->prepare_close());
    EXPECT_EQ(take_calls(), QStringList{"halt_capture"});
    control->tick(choices);
    EXPECT_EQ(ready, 0);
    recorder->pending = 0;
    recorder->in_memory = 0;
    control->tick(choices);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(take_calls(), QStringList()) << "nothing is stacked on the way out";
    EXPECT_TRUE(orders.empty());
    // Asked once more after the signal, as the window does on its second try; nothing is in the
    // way now.
    EXPECT_TRUE(control->prepare_close());
}

// Pins "Starting camera..." forever: three seconds without a frame after the camera was opened
// say so, naming the device, and Start is refused; the first frame clears it.
TEST_F(RecordingControllerTest, NoFramesFromTheCameraIsSaidAndRefusesStart) {
    control->watch_camera(QStringLiteral("USB Camera (/dev/video2)"));
    // The waiting time runs from watch_camera. At 2.9 seconds nothing is said; the next step
    // brings it to 3.1, past the limit of 3.
    clock += 2.9;
    control->tick(choices);
    EXPECT_FALSE(control->no_camera());
    take_log();
    clock += 0.2;
    control->tick(choices);
    EXPECT_TRUE(control->no_camera());
    EXPECT_EQ(take_log(), (QStringList{"status \u26A0 [no_camera_status] USB Camera (/dev/video2)",
                                       "free 100.00"}));
    control->start(choices);
    EXPECT_EQ(take_calls(), QStringList()) << "the recorder is not asked";
    EXPECT_EQ(take_log(), QStringList{"warning [no_camera_title]|[no_camera_msg]\n"
                                      "USB Camera (/dev/video2)"});
    // A single frame takes the warning back, by an empty status that wipes the text, and ends the
    // watch. Ten more seconds without a frame therefore do not bring it up again.
    control->frame_arrived();
    EXPECT_FALSE(control->no_camera());
    EXPECT_EQ(take_log(), QStringList{"status "});
    clock += 10;
    control->tick(choices);
    EXPECT_FALSE(control->no_camera()) << "frames came: no more waiting for the first one";
    control->start(choices);
    EXPECT_EQ(control->state(), RecordingState::Recording);
}

// A recording folder with frames, as a Nightcomb that was killed leaves it: its lock names a
// process that has ended.
QString crashed_recording(const QString& parent, const QString& name, const QStringList& files) {
    // The folder is given real files first and a lock afterwards, whose owner has already ended.
    // Such a lock is what tells an abandoned folder from one in use.
    const QString folder = QDir(parent).filePath(name);
    QDir().mkpath(folder);
    for (const QString& file : files) {
        QFile f(QDir(folder).filePath(file));
        f.open(QIODevice::WriteOnly);
        f.write("frame");
    }
    lock_and_die(folder);
    return folder;
}

// Five folders, of which two qualify. One has no frame in it, one lacks the nightcomb_ prefix, and
// one is locked by a process that is alive, this test itself.
TEST_F(RecordingControllerTest, LeftoverRecordingsAreFoundOnlyWhenCutOffAndUnused) {
    choices.temp_parent = path("temp");
    const QString tiffs = crashed_recording(
        path("temp"), "nightcomb_a",
        {"f_000001_0.033.tiff", "f_1000000_9.000.tiff", "f_000000_0.000.tiff", "notes.txt"});
    const QString ser = crashed_recording(path("temp"), "nightcomb_b", {"recording.ser"});
    crashed_recording(path("temp"), "nightcomb_empty", {"notes.txt"});
    crashed_recording(path("temp"), "other_c", {"f_000000_0.000.tiff"});
    const QString busy = crashed_recording(path("temp"), "nightcomb_busy", {"f_000000_0.000.tiff"});
    // Has to stay in scope until the search below is over, as the lock is held by this object.
    auto held = lock_recording_folder(busy);  // a running Nightcomb records into it
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(control->leftover_recordings(choices), (QStringList{tiffs, ser}));
    // The frames were created out of order on purpose, and the notes file beside them must not be
    // taken for a frame.
    EXPECT_EQ(recorded_frames_in(tiffs),
              (QStringList{tiffs + "/f_000000_0.000.tiff", tiffs + "/f_000001_0.033.tiff",
                           tiffs + "/f_1000000_9.000.tiff"}))
        << "recording order, by counter";
    EXPECT_EQ(recorded_frames_in(ser), QStringList{ser + "/recording.ser"});
}

// Pins the leftover box that called every recording "cut off": wherever the control keeps
// frames it writes why into their folder, and stacking them again takes the reason away.
TEST_F(RecordingControllerTest, EveryWayOfKeepingFramesWritesWhy) {
    // The close rows need real files, because at close a recording without anything on disk is not
    // kept and gets no reason.
    const auto frames_on_disk = [this](const QString& folder) {
        for (int i = 0; i < 3; ++i) {
            write_file(QDir(root()).relativeFilePath(
                           QDir(folder).filePath(QStringLiteral("f_%1_0.0000.tiff").arg(i))),
                       "frame");
        }
    };
    // Each row leaves the frames behind by a different route and then the reason is read back from
    // the folder itself. A stack that wrote one of two formats counts as failed too, although it
    // reports success.
    const struct {
        const char* name;
        std::function<void(const QString& folder)> run;
        KeptReason reason;
    } cases[] = {
        {"no format ticked at Stop",
         [this](const QString&) {
             choices.stack.png = false;
             control->stop(choices);
         },
         KeptReason::NoFormat},
        {"its stack wrote nothing",
         [this](const QString&) {
             control->stop(choices);
             finish_job(false, {});
         },
         KeptReason::StackFailed},
        {"its stack wrote one format of two",
         [this](const QString&) {
             choices.stack.tiff = true;
             control->stop(choices);
             static_cast<ScriptedJob*>(control->job())
                 ->fail_outputs({{QStringLiteral("/x/a.tiff"), QStringLiteral("Disk full")}});
             finish_job(true, {"/x/a.png"});
         },
         KeptReason::StackFailed},
        {"closed while recording",
         [this, frames_on_disk](const QString& folder) {
             frames_on_disk(folder);
             control->shutdown(30000);
         },
         KeptReason::AtClose},
        {"closed during its stack",
         [this, frames_on_disk](const QString& folder) {
             frames_on_disk(folder);
             jobs_run_until_interrupted = true;
             control->stop(choices);
             // The job runs until interrupted, so the 50 milliseconds pass, the job is ended from
             // outside and the reason is the close, not a failed stack.
             control->shutdown(50);
         },
         KeptReason::AtClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        QDir(path("rec_1")).removeRecursively();  // what the case before left
        record(3);
        const QString folder = recorder->folder;
        c.run(folder);
        ASSERT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(kept_reason_of(folder), c.reason);
        // fresh() does not reset this flag, and a later job that never ends would make finish_job
        // time out.
        jobs_run_until_interrupted = false;
    }

    // Offered again and stacked: while its job runs a kill would cut it off; failing again
    // says so again.
    fresh();
    choices.temp_parent = path("temp");
    const QString left = crashed_recording(path("temp"), "nightcomb_a", {"f_000000_0.000.tiff"});
    ASSERT_TRUE(mark_kept(left, KeptReason::NoFormat));
    EXPECT_EQ(kept_reason_of(left), KeptReason::NoFormat);
    // Beginning the stack removes the old reason. A folder without one reads as cut off, which is
    // also what it would be if the program were killed during this job.
    control->resolve_leftovers({left}, RecordingController::LeftoverChoice::Stack, choices);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(kept_reason_of(left), KeptReason::CutOff);
    finish_job(false, {});
    EXPECT_EQ(kept_reason_of(left), KeptReason::StackFailed);
}

// Pins the box without dates, frames or sizes: the scan's own thread describes each leftover.
TEST_F(RecordingControllerTest, TheScanSaysWhyWhenHowManyAndHowBig) {
    choices.temp_parent = path("temp");
    const QString tiffs = crashed_recording(path("temp"), "nightcomb_a",
                                            {"f_000000_0.000.tiff", "f_000001_0.033.tiff"});
    ASSERT_TRUE(mark_kept(tiffs, KeptReason::StackFailed));
    write_file("temp/nightcomb_a/recording.start",
               QByteArray::fromStdString(format_recording_start(1767225600000LL)));  // 2026-01-01
    // A SER a crash cut off: its header still counts no frame, the file holds two and a half.
    const QString ser = crashed_recording(path("temp"), "nightcomb_b", {});
    // Four by two pixels in mono at the header's default depth make 8 bytes a frame, the number
    // the file's length is divided by.
    SerHeader header;
    header.color_id = SER_COLOR_MONO;
    header.width = 4;
    header.height = 2;
    header.frame_count = 0;
    header.date_time_utc = ser_ticks_from_unix_ms(1767229200000LL);  // 2026-01-01 01:00 UTC
    const auto head = encode_ser_header(header);
    QByteArray bytes(reinterpret_cast<const char*>(head.data()), static_cast<int>(head.size()));
    // 20 bytes after the header: two frames of 8 bytes and 4 bytes of a third. The half frame has
    // to be ignored, so the scan must report 2.
    bytes.append(QByteArray(8 * 2 + 4, '\x7f'));
    write_file("temp/nightcomb_b/recording.ser", bytes);

    QList<LeftoverRecording> found;
    // The scan answers from another thread, so the result arrives by signal and the test waits for
    // it; copying the list in the handler keeps it beyond the signal.
    bool signalled = false;
    QObject::connect(control.get(), &RecordingController::leftovers_found,
                     [&](const QList<LeftoverRecording>& leftovers) {
                         found = leftovers;
                         signalled = true;
                     });
    control->scan_leftovers(choices);
    ASSERT_TRUE(wait_until([&] { return signalled; }));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].folder, tiffs);
    EXPECT_EQ(found[0].reason, KeptReason::StackFailed);
    EXPECT_EQ(found[0].frames, 2);
    // The time comes from recording.start for TIFF frames and from the header for the SER file, an
    // hour later in this test.
    EXPECT_EQ(found[0].recorded.toMSecsSinceEpoch(), 1767225600000LL);
    EXPECT_GE(found[0].bytes, 10) << "the two frames' bytes at least";
    EXPECT_EQ(found[1].folder, ser);
    EXPECT_EQ(found[1].reason, KeptReason::CutOff);
    EXPECT_EQ(found[1].frames, 2) << "whole frames on disk, not the header's count";
    EXPECT_EQ(found[1].recorded.toMSecsSinceEpoch(), 1767229200000LL);
    EXPECT_GE(found[1].bytes, bytes.size());

    // One file whose size cannot be read: the leftover is still described, its size unknown.
    const LeftoverRecording unreadable = describe_leftover(tiffs, [](const QString& file) {
        // The size function can be replaced, which lets one file fail without touching the disk.
        // One unknown size makes the whole sum unknown, -1, shown as a question mark, while the
        // frames are still counted.
        return file.endsWith(QLatin1String("f_000001_0.033.tiff")) ? qint64{-1}
                                                                   : QFileInfo(file).size();
    });
    EXPECT_EQ(unreadable.frames, 2);
    EXPECT_EQ(unreadable.bytes, -1);
    EXPECT_EQ(size_text(unreadable.bytes), QStringLiteral("?"));
}

TEST_F(RecordingControllerTest, LeftoverDecisionTable) {
    using Choice = RecordingController::LeftoverChoice;
    // For Keep and Delete the folders are compared right after the call and nothing may be logged.
    // For Stack the two recordings go through one after the other, the first ending well and the
    // second badly.
    const struct {
        const char* name;
        Choice choice;
        bool folders_stay;
        int jobs_at_once;
    } cases[] = {
        {"keep: nothing happens", Choice::Keep, true, 0},
        {"delete: both go, nothing is stacked", Choice::Delete, false, 0},
        {"stack: one job at a time, with the choices given", Choice::Stack, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        QDir(path("temp")).removeRecursively();
        choices.temp_parent = path("temp");
        choices.stack.tiff = true;
        const QString a = crashed_recording(path("temp"), "nightcomb_a",
                                            {"f_000000_0.000.tiff", "f_000001_0.033.tiff"});
        const QString b = crashed_recording(path("temp"), "nightcomb_b", {"recording.ser"});
        const QStringList found = control->leftover_recordings(choices);
        ASSERT_EQ(found, (QStringList{a, b}));
        // Takes all the folders at once and begins at most one job; the others wait inside the
        // controller until a check finds no job running.
        control->resolve_leftovers(found, c.choice, choices);
        EXPECT_EQ(orders.size(), static_cast<std::size_t>(c.jobs_at_once));
        EXPECT_EQ(take_calls(), QStringList()) << "the recorder is never asked";
        if (c.choice != Choice::Stack) {
            EXPECT_EQ(QFileInfo(a).isDir(), c.folders_stay);
            EXPECT_EQ(QFileInfo(b).isDir(), c.folders_stay);
            EXPECT_EQ(take_log(), QStringList());
            continue;
        }
        EXPECT_EQ(orders[0].frame_paths,
                  (QStringList{a + "/f_000000_0.000.tiff", a + "/f_000001_0.033.tiff"}));
        // PNG and TIFF, from the choices handed over now and not from those the recording was made
        // with.
        EXPECT_EQ(orders[0].image_paths.size(), 2);
        EXPECT_EQ(take_log(),
                  (QStringList{"stacking started",
                               "status [status_prep_stack] (2 [frames_suffix])\u2026"}));
        EXPECT_TRUE(control->leftover_recordings(choices).isEmpty())
            << "one being stacked or waiting is not offered to another window";
        // The first job is still busy, so this check must not start the second one.
        control->tick(choices);
        EXPECT_EQ(orders.size(), 1u) << "the second waits for the first job";
        finish_job(true, {"/x/a.png"});
        EXPECT_FALSE(QFileInfo::exists(a)) << "removed after its successful job";
        take_log();
        control->tick(choices);
        ASSERT_EQ(orders.size(), 2u);
        EXPECT_EQ(orders[1].frame_paths, QStringList{b + "/recording.ser"});
        // Its job saves nothing: the folder stays, and is offered again at the next start.
        finish_job(false, {});
        EXPECT_TRUE(QFileInfo(b).isDir());
        // After the failure its folder is free again for a search, while the controller's own
        // waiting list is empty: it does not try the same folder a second time by itself.
        EXPECT_EQ(control->leftover_recordings(choices), QStringList{b});
        EXPECT_TRUE(control->pending_leftovers().isEmpty());
    }
}

}  // namespace
}  // namespace nightcomb::test

namespace nightcomb::test {
namespace {

// The words a POSIX shell hands the program for a line of plain words, single-quoted parts and
// backslash-escaped characters, the only quoting the offered command uses.
QStringList shell_words(const QString& line) {
    // Walks through the line once with three flags. Inside quotes everything up to the next quote
    // is literal, a backslash included; outside them a backslash makes the next character literal.
    // The text 'a'\''b' therefore becomes the single word a'b, the usual way to put a quote into a
    // quoted part.
    QStringList words;
    QString word;
    bool in_word = false;
    bool quoted = false;
    bool escaped = false;
    for (const QChar c : line) {
        // Checked before the quote, so an escaped quote is added to the word and does not open a
        // quoted part.
        if (escaped) {
            word += c;
            escaped = false;
        } else if (quoted) {
            if (c == QLatin1Char('\'')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('\'')) {
            quoted = true;
            // Set at the opening quote already, so an empty pair of quotes still gives a word, an
            // empty one.
            in_word = true;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
            in_word = true;
        } else if (c == QLatin1Char(' ')) {
            // Several spaces in a row end one word and add no empty ones.
            if (in_word) {
                words << word;
                word.clear();
                in_word = false;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_FALSE(quoted) << "unterminated quote in " << line.toStdString();
    // The last word has no space behind it and would be lost without this.
    if (in_word) {
        words << word;
    }
    return words;
}

}  // namespace

// Pins the offered command dropping --keep-best (so it stacked every frame): read back by the
// real parser, the command repeats every choice of the job.
TEST_F(RecordingControllerTest, OfferedCommandRepeatsEveryChoiceOfTheJob) {
    // The folder's name holds a space and single quotes, so the command is unusable unless both
    // are quoted properly.
    write_file(QStringLiteral("rec 'night'/f_000000_0.000.tiff"), "x");
    write_file(QStringLiteral("rec 'night'/f_000001_0.500.tiff"), "x");
    ASSERT_TRUE(QDir().mkpath(path("my out")));
    const RotationTarget star = RotationTarget::Stars;
    const RotationTarget moon = RotationTarget::Moon;
    const Hemisphere north = Hemisphere::North;
    const Hemisphere south = Hemisphere::South;
    const struct {
        const char* name;
        bool png, tiff, fits;
        StackMethod method;
        int keep_best;
        AlignMode align;
        bool rotation;
        RotationTarget target;
        Hemisphere hemisphere;
        // Rows that leave out depth and kappa get the defaults here; only the rows that test them
        // spell them out.
        int depth = RESULT_DEPTH_8;
        double kappa = DEFAULT_KAPPA;
    } cases[] = {
        {"defaults", true, false, false, StackMethod::Average, 100, AlignMode::Automatic, false,
         star, north},
        {"sigma-clipped, kappa 3, 16-bit", true, false, true, StackMethod::SigmaClipped, 100,
         AlignMode::Automatic, false, star, north, RESULT_DEPTH_16, 3.0},
        {"16-bit average", false, true, false, StackMethod::Average, 100, AlignMode::Automatic,
         false, star, north, RESULT_DEPTH_16},
        {"keep best 30", true, false, false, StackMethod::Average, 30, AlignMode::Automatic, false,
         star, north},
        {"keep best 1, tiff only", false, true, false, StackMethod::Median, 1, AlignMode::Planet,
         false, star, north},
        {"every format, maximum, surface", true, true, true, StackMethod::Maximum, 99,
         AlignMode::Surface, false, star, north},
        {"fits only, features, moon south", false, false, true, StackMethod::Median, 50,
         AlignMode::Features, true, moon, south},
        {"rotation, star north", true, false, false, StackMethod::Average, 100,
         AlignMode::Automatic, true, star, north},
        {"rotation, star south", false, true, false, StackMethod::Maximum, 75, AlignMode::Planet,
         true, star, south},
        {"rotation, moon north", true, true, false, StackMethod::Average, 100, AlignMode::Automatic,
         true, moon, north},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order is filled in by hand, without a controller, because restack_command needs
        // nothing else.
        StackOrder order;
        order.folder = path("rec 'night'");
        order.output_base = path("my out/stacked_1700000000");
        order.image_paths = result_names::image_paths(order.output_base, c.png, c.tiff);
        order.stack.png = c.png;
        order.stack.tiff = c.tiff;
        order.stack.fits = c.fits;
        order.stack.method = c.method;
        order.stack.keep_best = c.keep_best;
        order.stack.align = c.align;
        order.stack.field_rotation = c.rotation;
        order.stack.target = c.target;
        order.stack.hemisphere = c.hemisphere;
        order.stack.result_depth = c.depth;
        order.stack.kappa = c.kappa;
        const QString line = restack_command(order);
        QStringList words = shell_words(line);
        ASSERT_FALSE(words.isEmpty());
        // The program's name is taken off, since the parser gets just the arguments.
        EXPECT_EQ(words.takeFirst(), QStringLiteral("nightcomb-stack"));
        const StackCommandParse parse = parse_stack_command(words, true);
        ASSERT_TRUE(parse.ok) << parse.error.toStdString() << "\n" << line.toStdString();
        const StackCommand& cmd = parse.command;
        EXPECT_EQ(cmd.settings.png, c.png) << line.toStdString();
        EXPECT_EQ(cmd.settings.tiff, c.tiff) << line.toStdString();
        EXPECT_EQ(cmd.settings.fits, c.fits) << line.toStdString();
        EXPECT_EQ(cmd.settings.method, c.method) << line.toStdString();
        EXPECT_EQ(cmd.settings.keep_best, c.keep_best) << line.toStdString();
        EXPECT_EQ(cmd.settings.result_depth, c.depth) << line.toStdString();
        EXPECT_EQ(cmd.settings.kappa, c.kappa) << line.toStdString();
        EXPECT_EQ(cmd.settings.align, c.align) << line.toStdString();
        EXPECT_EQ(cmd.settings.field_rotation, c.rotation) << line.toStdString();
        // Target and hemisphere describe the rotation, so they are compared only in rows where it
        // is switched on.
        if (c.rotation) {
            EXPECT_EQ(cmd.settings.target, c.target);
            EXPECT_EQ(cmd.settings.hemisphere, c.hemisphere);
        }
        EXPECT_EQ(cmd.output_base, order.output_base);
        // The parser opens the folder and lists its frames itself, so this also proves that the
        // quoted path led to the right place. The count of 2 rules out that both lists are merely
        // empty.
        EXPECT_EQ(cmd.frames, image_files_in(order.folder));
        EXPECT_EQ(cmd.frames.size(), 2);
    }
}

// Pins the frames deleted when FITS failed (disk full) beside a written PNG and TIFF: the status
// said "✔ Saved" and no box came. Any failed requested format now keeps the frames, and the
// status and the box name it and its cause.
TEST_F(RecordingControllerTest, AnyFailedFormatKeepsTheFrames) {
    // Every row reports success with some files saved and others failed. The expected command
    // repeats all requested formats, also those already written, because the whole stack is made
    // again.
    const struct {
        const char* name;
        bool tiff, fits;
        QStringList saved;   // file names written in out/
        QStringList failed;  // file names not written, each with the cause below
        const char* command;
    } cases[] = {
        {"fits failed beside png and tiff",
         true,
         true,
         {"stacked_1700000000.png", "stacked_1700000000.tiff"},
         {"stacked_1700000000.fits"},
         "nightcomb-stack --png --tiff --fits"},
        {"tiff failed beside png",
         true,
         false,
         {"stacked_1700000000.png"},
         {"stacked_1700000000.tiff"},
         "nightcomb-stack --png --tiff"},
        {"png and tiff failed beside fits",
         true,
         true,
         {"stacked_1700000000.fits"},
         {"stacked_1700000000.png", "stacked_1700000000.tiff"},
         "nightcomb-stack --png --tiff --fits"},
    };
    const QString cause = QStringLiteral("No space left on device");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        QDir(path("out")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("out")));
        choices.stack.tiff = c.tiff;
        choices.stack.fits = c.fits;
        choices.keep_recording = true;  // a partial result moves nothing either
        record(3);
        const QString folder = recorder->folder;
        control->stop(choices);
        take_log();
        take_calls();
        QStringList saved;
        for (const QString& name : c.saved) {
            saved << path("out/" + name);
            // Written for real, so that at the end files holding a result can be told from the
            // empty ones that reserve a name. The six bytes are checked further down.
            write_file("out/" + name, "result");
        }
        std::vector<ResultFailure> failures;
        QStringList failure_lines;
        for (const QString& name : c.failed) {
            failures.push_back({path("out/" + name), cause});
            failure_lines << name + ": " + cause;
        }
        // Told to the job before its end is sent, because the controller reads the failures while
        // it handles that signal.
        static_cast<ScriptedJob*>(control->job())->fail_outputs(failures);
        finish_job(true, saved);
        const QString where = QDir::toNativeSeparators(folder);
        const QString base = path("out/stacked_1700000000");
        // The status puts the failures on one line, separated by semicolons, while the box gives
        // each its own line. The finished line still says ok, since something was saved.
        EXPECT_EQ(
            take_log(),
            (QStringList{"status \u26A0 [status_done] " + c.saved.join(", ") +
                             " \u2014 [status_aligned] 0 [status_of] 0 [status_after_reference] "
                             "\u2014 \u2716 [status_not_saved] " +
                             failure_lines.join("; ") + " \u2014 [frames_kept_status]: " + where,
                         "finished ok " + saved.join(','),
                         "warning [frames_kept_title]|[frames_kept_partial_msg]\n" + where +
                             "\n\n[status_not_saved]\n" + failure_lines.join('\n') +
                             "\n\n[frames_kept_hint]\n" + QLatin1String(c.command) + " -o " + base +
                             " " + where}));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // The stop's own call was taken away earlier, so this is what the end of the job asked
        // for: the folder is released and not cleared.
        EXPECT_EQ(take_calls(), QStringList{"keep_temp"});
        EXPECT_FALSE(control->job_busy());
        // What was written stays; the failed formats leave no empty placeholder behind.
        for (const QString& p : saved) {
            EXPECT_EQ(QFileInfo(p).size(), 6) << p.toStdString();
        }
        for (const ResultFailure& f : failures) {
            EXPECT_FALSE(QFileInfo::exists(f.path)) << f.path.toStdString();
        }
        // keep_recording was ticked, yet no recording may appear among the results while a format
        // is still missing.
        EXPECT_TRUE(QDir(path("out")).entryList({"recording_*"}, QDir::AllEntries).isEmpty());
    }
}

}  // namespace nightcomb::test

namespace nightcomb::test {
namespace {

// Stacked again without its masters, a calibrated recording would keep its hot pixels: the
// offered command names them, quoted for the shell.
TEST_F(RecordingControllerTest, OfferedCommandRepeatsTheMasterDarkAndFlat) {
    write_file(QStringLiteral("rec/f_000000_0.000.tiff"), "x");
    write_file(QStringLiteral("rec/f_000001_0.500.tiff"), "x");
    ASSERT_TRUE(QDir().mkpath(path("out")));
    StackOrder order;
    order.folder = path("rec");
    order.output_base = path("out/stacked_1700000000");
    // A space, single quotes and a dollar sign in one name. A POSIX shell would replace $HOME in
    // an unquoted word; inside single quotes it stays as written.
    order.stack.dark_file = path("masters/dark 'cold' $HOME.tiff");
    order.stack.flat_file = path("masters/flat.png");
    const QString line = restack_command(order);
    QStringList words = shell_words(line);
    ASSERT_FALSE(words.isEmpty());
    words.takeFirst();
    const StackCommandParse parse = parse_stack_command(words, true);
    ASSERT_TRUE(parse.ok) << parse.error.toStdString() << "\n" << line.toStdString();
    EXPECT_EQ(parse.command.settings.dark_file, order.stack.dark_file) << line.toStdString();
    EXPECT_EQ(parse.command.settings.flat_file, order.stack.flat_file) << line.toStdString();
    // Without masters the command says nothing of them.
    order.stack.dark_file.clear();
    order.stack.flat_file.clear();
    EXPECT_FALSE(restack_command(order).contains(QStringLiteral("--dark")));
    EXPECT_FALSE(restack_command(order).contains(QStringLiteral("--flat")));
}

// Pins the low-space stop that ignored the frames still in memory: the recording folder's free
// space counts without the backlog that will still be written into it.
TEST_F(RecordingControllerTest, LowSpaceCountsTheFramesStillInMemory) {
    // What counts for the recording disk is the free space minus the bytes in memory, held against
    // 2 GB: 3 minus 1.5 leaves 1.5 and stops, 3 minus 0.5 leaves 2.5 and goes on. The result disk
    // is compared without that deduction. A failed query has to be recognised before anything is
    // subtracted, or -1 would look like a full disk.
    const struct {
        const char* name;
        qint64 result_free, temp_free;
        std::size_t queued;
        bool stops;
    } cases[] = {
        {"3 GB free, nothing in memory: records on", 3 * kGB, 3 * kGB, 0, false},
        {"3 GB free, 1.5 GB in memory: stops", 3 * kGB, 3 * kGB, 3 * kGB / 2, true},
        {"3 GB free, 0.5 GB in memory: records on", 3 * kGB, 3 * kGB, kGB / 2, false},
        {"results elsewhere with room, temporary disk short after the backlog", 100 * kGB, 3 * kGB,
         3 * kGB / 2, true},
        {"temporary disk with room, a full result disk is not filled by the backlog", 3 * kGB,
         100 * kGB, 3 * kGB / 2, false},
        {"a failing temporary query still never stops", 100 * kGB, -1, 3 * kGB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Raised to 64 GB, since with the fixture's 100 bytes any of these backlogs would halt the
        // recording for a different reason.
        control->backlog_budget_bytes = std::size_t{64} * kGB;  // not the memory stop
        choices.temp_parent = path("temp");
        const QString result_dir = choices.output_dir;
        qint64 result_free = 100 * kGB;
        qint64 temp_free = 100 * kGB;
        free_space_by_folder = [&](const QString& folder) {
            return folder == result_dir ? result_free : temp_free;
        };
        // Started with 100 GB on both disks; the case's numbers are put in afterwards through the
        // captured references.
        record(10);
        result_free = c.result_free;
        temp_free = c.temp_free;
        recorder->queued = c.queued;
        // Bytes in memory mean writes still open, which is why the stop ends in Halted and not in
        // Idle here.
        recorder->pending = c.queued > 0 ? 5 : 0;
        recorder->in_memory = recorder->pending;
        control->tick(choices);
        const QStringList log = take_log();
        EXPECT_EQ(log.contains(QStringLiteral("status \u26A0 [low_space_warn]")), c.stops)
            << log.join('\n').toStdString();
        EXPECT_EQ(control->state(), c.stops ? RecordingState::Halted : RecordingState::Recording);
        EXPECT_EQ(take_calls().contains(QStringLiteral("halt_capture")), c.stops);
    }
}

// Pins the frames lost unsaid: a failed write says how many recorded frames never reached the
// disk, in the box and after the stack, and the counter ends on the frames written.
TEST_F(RecordingControllerTest, FramesAFailedWriteLostAreCountedAndSaid) {
    // Real texts are needed because of their placeholders: a key in brackets has no %1, and the
    // number of lost frames could not be seen in the result. They stay for all cases, as fresh()
    // leaves the table alone.
    translations.insert(QStringLiteral("frames_not_written"),
                        QStringLiteral("%1 frames could not be written: %2"));
    translations.insert(QStringLiteral("disk_full"), QStringLiteral("disk full"));
    const struct {
        const char* name;
        const char* error;
        int lost;
        const char* said;  // what the box and the status add; empty: nothing
    } cases[] = {
        {"a full disk", "No space left on device", 16, "16 frames could not be written: disk full"},
        {"another failure names itself", "Input/output error", 3,
         "3 frames could not be written: Input/output error"},
        {"only the failed frame", "No space left on device", 1,
         "1 frames could not be written: disk full"},
        {"nothing lost (a SER file cut back to its whole frames)", "No space left on device", 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        record(908);
        const QString where = QDir::toNativeSeparators(recorder->folder);
        recorder->failure = QString::fromLatin1(c.error);
        // With 16 lost, 892 of the 908 frames are on disk, and that is the number in the counter
        // and in the order.
        recorder->frames_on_disk = 908 - c.lost;
        recorder->lost = c.lost;
        recorder->is_recording = false;
        control->tick(choices);
        QStringList log = take_log();
        const QString said = QString::fromUtf8(c.said);
        // The extra sentence is attached to the box after an empty line, and not at all when
        // nothing was lost.
        const QString box = QStringLiteral("warning [write_error_title]|[write_error_msg]\n%1: %2")
                                .arg(where, QLatin1String(c.error)) +
                            (said.isEmpty() ? QString() : QStringLiteral("\n\n") + said);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last(), box);
        // Searched for in the whole log and not at a fixed place, because the first count of 908
        // was logged before it.
        EXPECT_TRUE(log.contains(QStringLiteral("counters %1 0").arg(908 - c.lost)))
            << "the counter ends on the frames written: " << log.join('\n').toStdString();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].frame_paths.size(), 908 - c.lost);
        finish_job(true, {"/x/a.png"});
        log = take_log();
        ASSERT_FALSE(log.isEmpty());
        const QString done = log.first();
        EXPECT_TRUE(done.startsWith(QStringLiteral("status \u2714 "))) << done.toStdString();
        // With nothing lost, said is empty and the status must not end on the bare separator
        // either. In the other rows the sentence has to be the very end of the line.
        EXPECT_EQ(done.endsWith(QStringLiteral(" \u2014 \u26A0 ") + said), !said.isEmpty())
            << done.toStdString();
        // Said for that recording only.
        record(5);
        // The recorder still holds the old lost count, but its failure was cleared by the new
        // start, so this recording must not repeat the sentence.
        control->stop(choices);
        finish_job(true, {"/x/b.png"});
        EXPECT_FALSE(take_log().join('\n').contains(QStringLiteral("could not be written")));
    }
}

TEST_F(RecordingControllerTest, EstimatedResultBytesFollowTheFormatsTheDepthAndTheFrame) {
    // For an image file the estimate begins with its size on disk; for a SER file it begins with
    // width, height and three colour channels from the header. 16 bits double that for PNG and
    // TIFF and quadruple it for FITS, which gets four blocks of 2880 bytes on top. The 1000-byte
    // frame thus gives 1000, 4000, 12520 and 15520 bytes.
    const QString tiff = path("f_000000_0.000.tiff");
    QFile frame(tiff);
    ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
    frame.write(QByteArray(1000, 'x'));
    // Closed before the estimate reads the size, so that all the bytes have left the file's
    // buffer.
    frame.close();
    SerHeader header;
    header.width = 40;
    header.height = 10;
    header.color_id = SER_COLOR_MONO;
    const auto bytes = encode_ser_header(header);
    const QString ser = path("recording.ser");
    QFile file(ser);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    file.close();
    const qint64 fits8 = 1000 + 4 * 2880;
    const struct {
        const char* name;
        QString frame;
        bool png, tiff, fits;
        int depth;
        qint64 bytes;
    } cases[] = {
        {"PNG at 8 bits: the frame's bytes", tiff, true, false, false, 8, 1000},
        {"PNG and TIFF at 16 bits: twice each", tiff, true, true, false, 16, 4000},
        {"FITS at 8 bits with its header", tiff, false, false, true, 8, fits8},
        {"FITS at 16 bits is float", tiff, false, false, true, 16, 4000 + 4 * 2880},
        {"a mono SER stacks into colour", ser, true, false, false, 8, 40 * 10 * 3},
        {"a frame that is not there says nothing", path("gone.tiff"), true, true, true, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings stack;
        stack.png = c.png;
        stack.tiff = c.tiff;
        stack.fits = c.fits;
        stack.result_depth = c.depth;
        // A missing frame gives 0, and a need of 0 refuses nothing. Many tests here rely on it,
        // since their recorded frames exist only as paths.
        EXPECT_EQ(estimated_result_bytes({c.frame}, stack), c.bytes);
    }
}

// Pins the stack begun on a disk that cannot hold its results: no job, the frames stay with the
// box and the command that stacks them once there is room.
TEST_F(RecordingControllerTest, NoRoomForTheResultsKeepsTheFramesInsteadOfStacking) {
    // The frame is 1 MB, so a PNG at 8 bits needs 1.0 MB, and a PNG with a TIFF at 16 bits needs 2
    // times 2, or 4.0 MB. 3 MB would do for one of the two but not for both, and then neither is
    // begun. A failed query lets the stack go ahead.
    const struct {
        const char* name;
        qint64 result_free;
        bool tiff;
        int depth;
        bool stacks;
        QString said;  // the box's first line
    } cases[] = {
        {"room for a PNG", 2 * 1048576, false, 8, true, ""},
        {"no room for a PNG", 1048576 / 2, false, 8, false, "need 1.0 MB, free 0.5 MB"},
        {"room for the PNG, not for the TIFF beside it at 16 bits", 3 * 1048576, true, 16, false,
         "need 4.0 MB, free 3.0 MB"},
        {"a failing query does not block", -1, true, 16, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Given with two placeholders so that the numbers of the comparison appear in the box and
        // can be checked.
        translations.insert(QStringLiteral("no_room_msg"),
                            QStringLiteral("need %1 MB, free %2 MB"));
        choices.stack.tiff = c.tiff;
        choices.stack.result_depth = c.depth;
        record(3);
        const QString folder = recorder->folder;
        // A 1 MB frame on disk, as the recorder wrote it.
        write_file(
            QDir(root()).relativeFilePath(QDir(folder).filePath(QStringLiteral("f_0_0.0000.tiff"))),
            QByteArray(1048576, 'x'));
        const QString result_dir = choices.output_dir;
        // Only the result folder is short. The recording itself starts with 100 GB on its own
        // disk, but the result folder already answers with its small number when the check runs at
        // the stop.
        free_space_by_folder = [&](const QString& f) {
            return f == result_dir ? c.result_free : 100 * kGB;
        };
        control->stop(choices);
        EXPECT_EQ(orders.size(), c.stacks ? 1u : 0u);
        const QStringList log = take_log();
        if (c.stacks) {
            EXPECT_TRUE(log.contains(QStringLiteral("stacking started")));
            continue;
        }
        const QString where = QDir::toNativeSeparators(folder);
        // The counter, the idle state, the status and the box. There is no "stacking started"
        // among them, so the window never shows a stack that does not begin.
        ASSERT_EQ(log.size(), 4) << log.join('\n').toStdString();
        EXPECT_EQ(log[2], "status \u2716 [no_room_title]: [frames_kept_status] " + where);
        EXPECT_TRUE(log[3].startsWith("warning [no_room_title]|" + c.said + "\n" + where +
                                      "\n\n[frames_kept_hint]\nnightcomb-stack --png"))
            << log[3].toStdString();
        EXPECT_EQ(take_calls(), (QStringList{"stop_capture", "keep_temp"}))
            << "unlocked and untracked, so the next start offers it";
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_FALSE(control->job_busy());
    }
}

// Pins "kept in" a folder that is not there: a recording folder removed from outside is said to
// be gone, and no command is offered for it.
TEST_F(RecordingControllerTest, AGoneRecordingFolderIsNotSaidToBeKept) {
    translations.insert(QStringLiteral("recording_folder_gone"),
                        QStringLiteral("the recording folder %1 is gone"));
    // The folder disappears at two different moments: while its job is running, or before a stop
    // that would not have stacked it anyway. Both have to look at the disk again before they claim
    // that the frames are kept.
    const struct {
        const char* name;
        bool no_format;  // Stop with no format ticked keeps the frames unstacked
    } cases[] = {
        {"the job saved nothing", false},
        {"no format at Stop", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        record(3);
        const QString folder = recorder->folder;
        const QString where = QDir::toNativeSeparators(folder);
        const QString gone = QStringLiteral("the recording folder %1 is gone").arg(where);
        QStringList log;
        if (c.no_format) {
            choices.stack.png = false;
            // Deleted before the stop, because without a format the stop itself decides what to
            // say.
            ASSERT_TRUE(QDir(folder).removeRecursively());
            control->stop(choices);
            log = take_log();
            EXPECT_TRUE(log.contains("status \u2716 [no_fmt_title]: " + gone))
                << log.join('\n').toStdString();
            EXPECT_TRUE(log.contains("warning [no_fmt_title]|" + gone))
                << "no command for a folder that is gone: " << log.join('\n').toStdString();
        } else {
            control->stop(choices);
            take_log();
            // Deleted after the job began, so the loss is found when the failed job's end is
            // handled.
            ASSERT_TRUE(QDir(folder).removeRecursively());
            finish_job(false, {});
            log = take_log();
            ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
            EXPECT_EQ(log[0], "status \u2716 [status_err] " + gone);
            EXPECT_EQ(log[2], "warning [frames_kept_title]|[status_err]\n\n" + gone);
        }
        // Looks through all the lines, so a claim that the frames are kept cannot hide in the
        // status while the box is right.
        EXPECT_FALSE(log.join('\n').contains(QStringLiteral("[frames_kept_status]")));
    }
}

// Pins the recording stacked during the close and then kept and offered again: a close waits
// for the job without holding the caller (saying "Finishing the stack…"), handles its end as
// any job's end, and lets the window go; one that cannot end within the bound is interrupted
// and its recording stays for the next start.
TEST_F(RecordingControllerTest, CloseWaitsForTheJobWithoutHoldingTheWindow) {
    // Only the last row has a job that needs the bound. In the first two the recording is dealt
    // with as after any stack, removed or moved beside the results, before the window may go.
    const struct {
        const char* name;
        bool runs_on;  // the job does not end by itself
        bool keep;     // the recording goes beside the results
        bool stays;    // the recording stays for the next start
    } cases[] = {
        {"a job that ends: its recording goes", false, false, false},
        {"a job that ends, recording kept beside the results", false, true, false},
        {"a job that cannot end within the bound: interrupted, kept for the next start", true,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        jobs_run_until_interrupted = c.runs_on;
        QDir(path("out")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("out")));
        const QString result = path("out/stacked_1700000000.png");
        // The job sends its own end from its thread. It reaches the controller through the event
        // loop, the way it would in the running program.
        job_end = JobEnd{true, {result}};
        choices.keep_recording = c.keep;
        int ready = 0;
        QObject::connect(control.get(), &RecordingController::ready_to_close, [&] { ++ready; });
        record(3);
        const QString folder = recorder->folder;
        for (int i = 0; i < 3; ++i) {
            write_file(QDir(root()).relativeFilePath(
                           QDir(folder).filePath(QStringLiteral("f_%1_0.0000.tiff").arg(i))),
                       "frame");
        }
        control->stop(choices);
        ASSERT_TRUE(control->job_busy());
        take_log();
        take_calls();
        // The job's end is only taken from the event loop, so this call cannot have seen it.
        EXPECT_FALSE(control->prepare_close()) << "not while a job is busy";
        EXPECT_EQ(take_log(), QStringList{"status [status_finishing_stack]"});
        EXPECT_EQ(ready, 0);
        if (c.runs_on) {
            control->tick(choices);
            EXPECT_TRUE(control->job()->isRunning()) << "not interrupted before the bound";
            // Moves the scripted clock to the bound, so the next check interrupts the job without
            // the test having to wait that long.
            clock += RecordingController::CLOSE_WAIT_SECONDS;
            control->tick(choices);
        }
        // Waits for the signal, and with it for the end of the job and, in the second row, of the
        // thread that moves the recording.
        ASSERT_TRUE(wait_until([&] { return ready == 1; }));
        EXPECT_FALSE(control->job_busy());
        EXPECT_TRUE(control->prepare_close());
        const QStringList log = take_log();
        // No box may open during a close, not even in the row whose job was interrupted.
        EXPECT_TRUE(log.filter(QStringLiteral("warning ")).isEmpty())
            << log.join('\n').toStdString();
        // A bound of 0 is enough, since everything has ended by now; shutdown must not undo what
        // the close has settled.
        control->shutdown(0);
        EXPECT_EQ(QFileInfo(folder).isDir(), c.stays);
        // The job writes its file just before its signal, and skips it when interrupted.
        EXPECT_EQ(QFileInfo::exists(result), !c.runs_on);
        EXPECT_EQ(QFileInfo::exists(path("out/recording_1700000000")), c.keep);
        EXPECT_EQ(static_cast<ScriptedJob*>(control->job())->interrupted.load(), c.runs_on);
    }
}

// Pins a recording the close halted and kept, stacked all the same: ready_to_close reaches the
// window queued, and a periodic check that ran first took the halted recording for one to stack.
TEST_F(RecordingControllerTest, AHaltedRecordingIsNotStackedWhileTheWindowIsAboutToClose) {
    ASSERT_TRUE(QDir().mkpath(path("out")));
    job_end = JobEnd{true, {path("out/stacked_1700000000.png")}};
    // Two recordings are needed: the first is being stacked and holds up the close, the second is
    // the one the close halts and keeps.
    record(3);
    const QString first = recorder->folder;
    write_file(QDir(root()).relativeFilePath(QDir(first).filePath("f_0_0.0000.tiff")), "frame");
    control->stop(choices);
    ASSERT_TRUE(control->job_busy());
    StackingWorker* const first_job = control->job();
    record(3);
    const QString newer = recorder->folder;
    ASSERT_NE(newer, first);
    write_file(QDir(root()).relativeFilePath(QDir(newer).filePath("f_0_0.0000.tiff")), "frame");
    int ready = 0;
    QObject::connect(control.get(), &RecordingController::ready_to_close, [&] { ++ready; });
    // Halts the newer recording and waits for the job of the first.
    EXPECT_FALSE(control->prepare_close());
    ASSERT_TRUE(wait_until([&] { return ready == 1; }));
    EXPECT_TRUE(control->closing()) << "closing until the window goes";
    // By now the job is over, the writer is idle and a recording is at hand, which at any other
    // time is exactly when a check begins a stack. The closing state has to prevent it, and must
    // not send the signal a second time either.
    control->tick(choices);  // before the window's close arrives
    EXPECT_EQ(control->job(), first_job) << "no job for the recording kept at close";
    EXPECT_FALSE(control->job_busy());
    EXPECT_EQ(ready, 1) << "said once";
    EXPECT_TRUE(control->prepare_close());
    control->shutdown(0);
    EXPECT_TRUE(QFileInfo(newer).isDir()) << "kept for the next start";
}

// Pins the cause: shutdown treated a job that had ended, its finished signal still queued, as
// never handled, so its stacked recording stayed and was offered again.
TEST_F(RecordingControllerTest, ShutdownHandlesAQueuedFinishedSignalAsFinished) {
    ASSERT_TRUE(QDir().mkpath(path("out")));
    const QString result = path("out/stacked_1700000000.png");
    job_end = JobEnd{true, {result}};
    record(3);
    const QString folder = recorder->folder;
    write_file(QDir(root()).relativeFilePath(QDir(folder).filePath("f_0_0.0000.tiff")), "frame");
    control->stop(choices);
    // Waits for the thread without running the event loop, so the signal has been sent but not yet
    // handled when shutdown begins.
    ASSERT_TRUE(control->job()->wait(30000));  // ended; its finished signal waits in the queue
    take_log();
    control->shutdown(3000);
    // In ShutdownTable no signal was ever sent and the folder stays; here one is waiting in the
    // queue, and shutdown has to take it into account before it decides.
    EXPECT_FALSE(QFileInfo::exists(folder)) << "stacked: removed, never offered again";
    EXPECT_TRUE(find_leftover_recordings(root()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(result));
    const QStringList log = take_log();
    EXPECT_TRUE(log.contains(QStringLiteral("finished ok ") + result))
        << log.join('\n').toStdString();
}

// Pins the close that asked nothing and could only keep the frames: "Stop and stack" stacks the
// recording, also when its frames are still being written or another job runs first, and the
// close waits for that stack; once the close's bound has passed the recording is left for the
// next start.
TEST_F(RecordingControllerTest, StopAndStackAtCloseStacksBeforeTheWindowMayClose) {
    // Whatever the row, exactly one ready_to_close is expected at the end. The last row shows the
    // price of the bound: once it has passed, frames that reach the disk later are kept but no
    // longer stacked.
    const struct {
        const char* name;
        int pending;        // writes not finished when the user answers
        bool job_first;     // another recording's job still runs
        bool bound_passes;  // the close's bound passes while the frames are written
        bool stacked;
    } cases[] = {
        {"on disk: stacked at once", 0, false, false, true},
        {"still in memory: stacked once written", 4, false, false, true},
        {"another job runs: stacked after it", 0, true, false, true},
        {"the bound passes while written: left for the next start", 4, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        int ready = 0;
        QObject::connect(control.get(), &RecordingController::ready_to_close, [&] { ++ready; });
        if (c.job_first) {
            record(2);
            control->stop(choices);
            ASSERT_TRUE(control->job_busy());
        }
        // Counted after the first recording's job, so that the checks below speak about the
        // recording being closed.
        const std::size_t jobs_before = orders.size();
        record(3);
        const QString folder = recorder->folder;
        recorder->pending = c.pending;
        // Stops the recording with the wish to stack it remembered. When the frames are on disk
        // and no job runs, the order is made inside this call; otherwise later checks make it.
        control->stop_for_close(choices);
        EXPECT_FALSE(control->prepare_close()) << "the close waits for the stack";
        EXPECT_EQ(ready, 0);
        if (c.job_first) {
            control->tick(choices);
            EXPECT_EQ(orders.size(), jobs_before) << "one job at a time";
            // The end of the first job must not let the window go, because the stack the user
            // asked for has not begun.
            finish_job(true, {"/x/first.png"});
            EXPECT_EQ(ready, 0) << "its stack is still to come";
        }
        if (c.bound_passes) {
            // The bound runs out while four writes are still open, so the check after they are
            // done finds the time used up and begins no job.
            clock += RecordingController::CLOSE_WAIT_SECONDS;
        }
        // In the row that was stacked at once this check finds a busy job and has to leave it
        // alone; in the row with an earlier job it begins the stack.
        control->tick(choices);
        if (c.pending > 0) {
            EXPECT_EQ(orders.size(), jobs_before) << "not before the frames are on disk";
            EXPECT_EQ(ready, 0);
            recorder->pending = 0;
            control->tick(choices);
        }
        // Either one order more than before or none at all.
        ASSERT_EQ(orders.size(), jobs_before + (c.stacked ? 1 : 0));
        if (c.stacked) {
            EXPECT_EQ(orders.back().frame_paths.size(), 3);
            EXPECT_TRUE(orders.back().frame_paths[0].startsWith(folder));
            EXPECT_EQ(ready, 0) << "not while it stacks";
            control->tick(choices);
            EXPECT_EQ(orders.size(), jobs_before + 1) << "stacked once";
            finish_job(true, {"/x/a.png"});
        }
        EXPECT_EQ(ready, 1);
        EXPECT_TRUE(control->prepare_close());
        control->shutdown(0);
        // Stacked and kept exclude each other: the folder is gone after a successful stack and
        // there in the row without one.
        EXPECT_EQ(QFileInfo(folder).isDir(), !c.stacked) << "stacked, or there for the next start";
    }

    // Nothing records: nothing to stop, and the close goes at once.
    fresh();
    // With nothing recording, this must leave no wish behind that would hold up the close.
    control->stop_for_close(choices);
    EXPECT_TRUE(control->prepare_close());
    EXPECT_TRUE(orders.empty());
}

// Pins the live stack line ahead of the frame counter beside it: the counter can be brought to
// the recorder's count as it stands, between two checks.
TEST_F(RecordingControllerTest, RefreshCountersShowsTheCountAsItStands) {
    // Unlike tick, this sends a line only when the values differ from the last ones sent. Before
    // any recording there is nothing to send; then 9 frames after 2 seconds are sent once, and the
    // second call with the same values is silent.
    control->refresh_counters();
    EXPECT_EQ(take_log(), QStringList()) << "nothing recorded";
    record(3);
    clock += 2.0;
    recorder->frames = 9;
    control->refresh_counters();
    EXPECT_EQ(take_log(), QStringList{"counters 9 2"});
    control->refresh_counters();
    EXPECT_EQ(take_log(), QStringList()) << "unchanged: nothing sent again";
}

// The ranking signals as log lines: "ranked 0.1,nan,0.3 at 100", "ranking cleared".
void log_ranking(RecordingController* control, QStringList* log) {
    // Separate from connect_log, and to be called again after each fresh(), because the connection
    // ends with its controller. The pointers are copied into the handlers, so the log has to
    // outlive the controller's signals.
    QObject::connect(
        control, &RecordingController::frames_ranked,
        [log](const QVector<double>& scores, int keep_best) {
            QStringList words;
            for (double score : scores) {
                words << QString::number(score);
            }
            *log << QStringLiteral("ranked %1 at %2").arg(words.join(',')).arg(keep_best);
        });
    QObject::connect(control, &RecordingController::ranking_cleared,
                     [log] { *log << QStringLiteral("ranking cleared"); });
}

// Every file of a folder with its bytes, hidden ones too: what "never touched" compares.
QStringList listing(const QString& folder) {
    // Each entry is the name and the content in hexadecimal, sorted by name, so two listings are
    // equal only if no file was added, removed, renamed or changed. A marker or a lock file
    // dropped into the folder would show up as well.
    QStringList entries;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(entry.filePath());
        file.open(QIODevice::ReadOnly);
        entries << entry.fileName() + QLatin1Char('=') +
                       QString::fromLatin1(file.readAll().toHex());
    }
    return entries;
}

// Three small frames of another program's naming in a folder of their own; their paths.
QStringList opened_frames(const QString& folder) {
    // Returned in the order 9, 10, 11, the order the controller is expected to leave as it is.
    // Calling it again for the same folder writes the same files once more.
    QDir().mkpath(folder);
    QStringList frames;
    for (const char* name : {"img_9.png", "img_10.png", "img_11.png"}) {
        const QString file = QDir(folder).filePath(QLatin1String(name));
        cv::imwrite(file.toStdString(), cv::Mat(24, 32, CV_8UC3, cv::Scalar(40, 80, 120)));
        frames << file;
    }
    return frames;
}

// Pins an opened recording treated as the recorder's own: kept beside the results (moved),
// marked, or offered again after a failed job. It is stacked as at Stop and left as it was.
TEST_F(RecordingControllerTest, AnOpenedRecordingIsStackedAsAtStopAndNeverTouched) {
    const QString prep = QStringLiteral("status [status_prep_stack] (3 [frames_suffix])\u2026");
    // The failed row has just two lines. A recording of the recorder's own would add where its
    // frames are and a box with a command; these files belong to the user and have not gone
    // anywhere.
    const struct {
        const char* name;
        bool ok;
        QStringList saved;  // relative to out/
        QStringList log;    // after the job's end
    } cases[] = {
        {"saved",
         true,
         {"stacked_1700000000.png"},
         {"status \u2714 [status_done] stacked_1700000000.png \u2014 [status_aligned] 0 "
          "[status_of] 0 [status_after_reference]",
          "finished ok " + QStringLiteral("OUT/stacked_1700000000.png")}},
        {"nothing saved: no leftover, no box",
         false,
         {},
         {"status \u2716 [status_err]", "finished failed "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        choices.stack.png = true;
        choices.keep_recording = true;  // for the recorder's own recordings only
        // The flag becomes 1 or 0 in the name, so each case has a folder of its own and its
        // listing is not disturbed by the other.
        const QString folder = path(QStringLiteral("opened_%1").arg(c.ok));
        const QStringList frames = opened_frames(folder);
        write_file(QStringLiteral("opened_%1/notes.txt").arg(c.ok), "seeing 3/5");
        const QStringList before = listing(folder);

        // Starts the job directly: there are no state or counter lines, since nothing was
        // recorded. The result is still named by the scripted time and put into the chosen result
        // folder.
        control->open_recording(frames, folder, choices);
        EXPECT_EQ(take_log(), (QStringList{"stacking started", prep}));
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].frame_paths, frames);
        EXPECT_EQ(orders[0].output_base, path("out/stacked_1700000000"));
        EXPECT_FALSE(orders[0].keep_recording);
        QStringList saved;
        for (const QString& name : c.saved) {
            saved << path("out/" + name);
        }
        finish_job(c.ok, saved);
        QStringList expected;
        for (const QString& line : c.log) {
            // The table says OUT where the result folder's full path belongs; it is filled in
            // here.
            expected << QString(line).replace(QStringLiteral("OUT"), path("out"));
        }
        EXPECT_EQ(take_log(), expected);
        EXPECT_FALSE(control->job_busy());
        EXPECT_EQ(listing(folder), before) << "the opened files are left exactly as they were";
        EXPECT_EQ(take_calls(), QStringList()) << "the recorder is never asked";
        // A folder opened by the user is never offered as a leftover, not even after its job has
        // failed.
        EXPECT_TRUE(control->leftover_recordings(choices).isEmpty());
    }
}

TEST_F(RecordingControllerTest, OpenAndStackAgainAreRefusedWhileRecordingOrWhileAJobRuns) {
    const QStringList frames = opened_frames(path("opened"));
    const struct {
        const char* name;
        bool recording;
        bool job_running;
        QString status;
    } cases[] = {
        {"while recording", true, false, "status \u2716 [open_refused_recording]"},
        {"while a job runs", false, true, "status \u2716 [open_refused_job]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        choices.stack.png = true;
        // In the row with a job it has to stay busy for as long as the refusals are tested, so it
        // runs until shutdown interrupts it.
        jobs_run_until_interrupted = c.job_running;
        if (c.recording) {
            record(2);
        } else {
            control->open_recording(frames, path("opened"), choices);
            ASSERT_TRUE(control->job_busy());
            take_log();
        }
        const std::size_t jobs = orders.size();
        EXPECT_FALSE(control->may_open());
        control->open_recording(frames, path("opened"), choices);
        control->restack(50, choices);
        // Three calls were made and each gives the same status: may_open, open_recording and
        // restack all explain their refusal themselves.
        EXPECT_EQ(take_log(), (QStringList{c.status, c.status, c.status}));
        EXPECT_EQ(orders.size(), jobs) << "nothing started";
        // Interrupts the running job or ends the recording before fresh() destroys the controller
        // for the next case.
        control->shutdown(0);
    }
}

TEST_F(RecordingControllerTest, AnOpenedRecordingWithoutRoomForItsResultsIsNotStacked) {
    const QStringList frames = opened_frames(path("opened"));
    const QStringList before = listing(path("opened"));
    choices.stack.png = true;
    // 100 bytes, less than the result of these frames is estimated to need. The refusal has a text
    // of its own, and neither line offers a command or says that frames were kept.
    free_bytes = 100;
    control->open_recording(frames, path("opened"), choices);
    const QStringList log = take_log();
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith("status \u2716 [no_room_title]: [no_room_open_msg]"));
    EXPECT_TRUE(log[1].startsWith("warning [no_room_title]|[no_room_open_msg]"));
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(listing(path("opened")), before);
}

// Pins a ranked recording removed at once after its job, so Stack again had nothing to stack:
// it is held until the result is left (and removed then), however the user leaves it.
TEST_F(RecordingControllerTest, ARankedRecordingIsHeldUntilTheResultIsLeft) {
    // The ways to leave a result, plus NotHeld for a job without scores. Scores are what makes the
    // controller hold on to a recording, because they are needed to offer another share of the
    // best frames.
    enum class Leave { BackToLive, NewRecording, AnotherOpen, Close, NotHeld };
    const struct {
        const char* name;
        std::vector<double> scores;
        Leave leave;
    } cases[] = {
        {"Back to live view", {0.5, 0.25, 1.0}, Leave::BackToLive},
        {"a new recording", {0.5, 0.25, 1.0}, Leave::NewRecording},
        {"another open", {0.5, 0.25, 1.0}, Leave::AnotherOpen},
        {"the close", {0.5, 0.25, 1.0}, Leave::Close},
        {"a job that did not rank: removed at once as always", {}, Leave::NotHeld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        log_ranking(control.get(), &log);
        choices.stack.png = true;
        job_scores = c.scores;
        record(3);
        const QString folder = recorder->folder;
        control->stop(choices);
        take_log();
        finish_job(true, {path("out/stacked_1700000000.png")});
        const QStringList log_after = take_log();
        if (c.leave == Leave::NotHeld) {
            // With no scores the line would read with nothing between its two spaces, so this
            // looks for an empty ranking that was announced all the same.
            EXPECT_FALSE(log_after.contains(QStringLiteral("ranked  at 100")));
            EXPECT_TRUE(control->held_frames().isEmpty());
            EXPECT_TRUE(wait_until([&] { return !QFileInfo::exists(folder); }));
            continue;
        }
        EXPECT_EQ(log_after.last(), QStringLiteral("ranked 0.5,0.25,1 at 100"));
        // The folder is still on disk but belongs to the controller now. The recorder has let go
        // of it, or its next start would take it away while the result is on screen.
        EXPECT_EQ(control->held_folder(), folder);
        EXPECT_EQ(control->held_frames().size(), 3);
        EXPECT_TRUE(take_calls().contains(QStringLiteral("keep_temp")))
            << "the recorder lets go of it, so its next start does not clear it";
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "held while its result is shown";
        // Each branch leaves the result in a different way and all have to end the same: nothing
        // held, and the folder removed on the remover's thread, which is why its disappearance is
        // waited for.
        switch (c.leave) {
            case Leave::BackToLive:
                control->leave_result();
                break;
            case Leave::NewRecording:
                control->start(choices);
                break;
            case Leave::AnotherOpen:
                control->open_recording(opened_frames(path("other")), path("other"), choices);
                break;
            case Leave::Close:
                control->shutdown(1000);
                break;
            case Leave::NotHeld:
                break;
        }
        // Says that the ranking was taken off the screen in every way but the close.
        EXPECT_EQ(take_log().contains(QStringLiteral("ranking cleared")), c.leave != Leave::Close)
            << "the window going has nothing left to hide";
        EXPECT_TRUE(control->held_frames().isEmpty());
        EXPECT_TRUE(wait_until([&] { return !QFileInfo::exists(folder); }))
            << "removed once the result is left";
        // Two of the branches leave something running, a recording or another job; it is ended
        // before the next case replaces the controller.
        control->shutdown(1000);
    }
}

TEST_F(RecordingControllerTest, StackAgainStacksTheHeldRecordingWithTheChosenShare) {
    log_ranking(control.get(), &log);
    choices.stack.png = true;
    job_scores = {0.5, 0.25, 1.0};
    record(3);
    const QString folder = recorder->folder;
    // The frames have to exist here, because stacking again looks at the disk before it begins.
    for (int i = 0; i < 3; ++i) {
        QFile frame(QDir(folder).filePath(QStringLiteral("f_%1_0.0000.tiff").arg(i)));
        ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
        frame.write("frame");
    }
    control->stop(choices);
    finish_job(true, {path("out/stacked_1700000000.png")});
    take_log();
    // The scripted job wrote nothing, so the result is put there by hand. Its name is then taken
    // and the second stack has to choose _2.
    write_file("out/stacked_1700000000.png", "result");  // as the job wrote it

    // The share given here replaces the one in the choices; the other settings and the result
    // folder come from the choices, and the frames are those held from before.
    control->restack(34, choices);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].stack.keep_best, 34);
    EXPECT_EQ(orders[1].frame_paths, orders[0].frame_paths);
    EXPECT_EQ(orders[1].folder, folder);
    EXPECT_EQ(orders[1].output_base, path("out/stacked_1700000000_2"));
    const QStringList started = take_log();
    // The old ranking goes before the new job begins, so it is not shown beside a stack it does
    // not belong to. It returns with the new share when the second job has reported its scores.
    EXPECT_EQ(started.first(), QStringLiteral("ranking cleared"));
    EXPECT_TRUE(started.contains(QStringLiteral("stacking started")));
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "the job stacks it";
    finish_job(true, {path("out/stacked_1700000000_2.png")});
    EXPECT_EQ(take_log().last(), QStringLiteral("ranked 0.5,0.25,1 at 34"));
    EXPECT_EQ(control->held_folder(), folder) << "held again for the new result";

    // No format ticked: said, and the recording stays held for the next try.
    StackChoices no_format = choices;
    no_format.stack.png = false;
    // Refused before anything is given up: the ranking is not cleared and the folder is still
    // held, so ticking a format is enough to try again.
    control->restack(50, no_format);
    EXPECT_EQ(take_log(), QStringList{"warning [no_fmt_title]|[no_fmt_msg]"});
    EXPECT_EQ(control->held_folder(), folder);

    // Gone from outside meanwhile: said, and nothing is started.
    QDir(folder).removeRecursively();
    control->restack(50, choices);
    EXPECT_EQ(take_log(), (QStringList{"status \u2716 [restack_gone]", "ranking cleared"}));
    EXPECT_EQ(orders.size(), 2u);
}

TEST_F(RecordingControllerTest, StackAgainOfAnOpenedRecordingStacksTheSameFilesWhereTheyAre) {
    log_ranking(control.get(), &log);
    choices.stack.png = true;
    // Ticked to show that it has no effect here: both orders for these files leave it off.
    choices.keep_recording = true;
    job_scores = {0.5, 0.25, 1.0};
    const QStringList frames = opened_frames(path("opened"));
    const QStringList before = listing(path("opened"));
    control->open_recording(frames, path("opened"), choices);
    finish_job(true, {path("out/stacked_1700000000.png")});
    EXPECT_EQ(take_log().last(), QStringLiteral("ranked 0.5,0.25,1 at 100"));
    // The frames are held, but without a folder to remove. That empty folder is what keeps the
    // clean-up away from the user's files when the result is left.
    EXPECT_EQ(control->held_frames(), frames);
    EXPECT_TRUE(control->held_folder().isEmpty()) << "the user's files are never removed";

    // The second order has the same files in the same place; only the share and the result's name
    // differ.
    control->restack(67, choices);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].frame_paths, frames);
    EXPECT_EQ(orders[1].stack.keep_best, 67);
    EXPECT_FALSE(orders[1].keep_recording);
    finish_job(true, {path("out/stacked_1700000000_2.png")});
    control->leave_result();
    control->shutdown(1000);
    // Compared after the result was left and the controller shut down, the two moments at which a
    // recording of the recorder's own would be deleted.
    EXPECT_EQ(listing(path("opened")), before);
}

// Pins results named by the time of the Stop although the naming asks for the recording's
// start: the name and the night's folder come from the recording, whatever the clock says now.
TEST_F(RecordingControllerTest, StopNamesTheResultsAsTheNamingAsks) {
    // 2027-01-02 08:08:40.250 UTC, stacked at 1700000000 (2023) by the scripted clock.
    const qint64 start = 1798877320250LL;
    // Worked out by the program's own function from the recording's start, so the rows state which
    // folder is used and not how its name is made.
    const QString night = night_folder_name(start);
    const struct {
        // The rows combine the two kinds of name with a folder per night. With DateTarget the name
        // comes from the recording's start, 08:08:40 giving 0808_40, followed by the target if
        // there is one; ../x is reduced to x, so the result cannot leave its folder. With UnixTime
        // the target is ignored and the scripted clock is used, but the folder still follows the
        // recording's start.
        const char* name;
        NamingChoice naming;
        QString base;  // below the result folder
    } cases[] = {
        {"the names results have always had", NamingChoice{}, "stacked_1700000000"},
        {"date, time and target",
         {ResultNaming::DateTarget, "Jupiter", false},
         "2027-01-02-0808_40-Jupiter"},
        {"no target, a folder per night",
         {ResultNaming::DateTarget, "", true},
         night + "/2027-01-02-0808_40"},
        {"a target that would lead out of the folder",
         {ResultNaming::DateTarget, "../x", false},
         "2027-01-02-0808_40-x"},
        {"the old names in a night's folder",
         {ResultNaming::UnixTime, "Jupiter", true},
         night + "/stacked_1700000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        QDir().mkpath(path("out"));
        choices.naming = c.naming;
        record(2);
        // Written between start and stop: the folder exists only after the start, and the stop is
        // what reads the file.
        write_file(QDir(root()).relativeFilePath(recorder->folder) + "/" + RECORDING_START_NAME,
                   QByteArray::fromStdString(format_recording_start(start)));
        control->stop(choices);
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders.back().output_base, path("out/" + c.base));
        // The folder for the night has to exist by now, because the job writes its results
        // straight into it.
        EXPECT_TRUE(QFileInfo(QFileInfo(orders.back().output_base).path()).isDir());
        finish_job(false, {});
        // Clears away the night's folder and whatever else was made, so the next row begins with
        // its names free.
        QDir(path("out")).removeRecursively();
    }
}

}  // namespace
}  // namespace nightcomb::test
