// Stop with a large backlog of frames still in memory, through the real capture thread, disk
// writer, live-frame mailbox, recording control and stacking job: the camera records faster than
// the (paced) disk takes the frames, then Stop. Reports how long the Stop call itself takes, how
// long the GUI event loop is ever held up while the frames drain, the drain time, the peak memory
// while draining against the control's backlog budget, and the frames recorded, on disk and
// stacked (these must agree). Not a test: it reports figures.
//
//   stop_drain [seconds=20] [MB/s=40] [width=1920] [height=1080] [fps=30] [wait|started]
//
// MB here is 2^20 bytes, as in keep_recording. "started" stops measuring once the job has
// started (the job is then interrupted), so the stacked count is not reported; "wait", the
// default, waits for the job.

#include "app/Language.h"
#include "app/MatMetaType.h"
#include "capture/CameraThread.h"
#include "capture/DiskWriterThread.h"
#include "capture/LatestFrame.h"
#include "capture/VideoDevices.h"
#include "control/RecordingController.h"
#include "stacking/job/StackingWorker.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace nightcomb;

namespace {

constexpr qint64 kMiB = 1 << 20;

// One "VmRSS:   123456 kB" line of /proc/self/status, in bytes; -1 when it cannot be read.
qint64 status_bytes(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(wanted)) {
            const QByteArray number = line.mid(wanted.size()).trimmed().split(' ').value(0);
            return number.toLongLong() * 1024;
        }
    }
    return -1;
}

// This thread's time on a CPU and waiting for one, in ns, from /proc/thread-self/schedstat; zeros
// when the system does not keep them. A long gap spent waiting for a CPU is the scheduler's, not
// the code's.
struct SchedTimes {
    qint64 run_ns = 0;
    qint64 wait_ns = 0;
};

SchedTimes sched_times() {
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
}

double mib(qint64 bytes) {
    return static_cast<double>(bytes) / kMiB;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    register_metatypes();
    load_language(QStringLiteral("en"));  // from lang/ in the working folder, when it is there
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 20;
    const double pace = args.size() > 2 ? args[2].toDouble() : 40.0;  // MB/s
    const int width = args.size() > 3 ? args[3].toInt() : 1920;
    const int height = args.size() > 4 ? args[4].toInt() : 1080;
    const QByteArray fps = args.size() > 5 ? args[5].toUtf8() : QByteArray("30");
    const bool wait_for_job = !(args.size() > 6 && args[6] == QStringLiteral("started"));
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", fps);

    QTemporaryDir scratch(QStringLiteral("/tmp/stop_drain-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no temporary folder in /tmp\n");
        return 2;
    }
    QDir(scratch.path()).mkpath(QStringLiteral("tmp"));
    QDir(scratch.path()).mkpath(QStringLiteral("out"));

    CameraThread camera(TEST_CAMERA_INDEX);
    camera.custom_temp_dir = scratch.filePath(QStringLiteral("tmp"));
    camera.change_resolution(width, height);
    camera.set_record_format(RecordFormat::TiffFrames);
    // The disk's pace: real TIFF files, and after each one a wait until the bytes written so far
    // are due at `pace` MB/s since the first write. Only the disk writer's thread calls it.
    std::atomic<qint64> written{0};
    std::atomic<int> files_written{0};
    QElapsedTimer disk_clock;
    camera.set_frame_writer([&](const QString& path, const cv::Mat& frame, QString* error) {
        if (!disk_clock.isValid()) {
            disk_clock.start();
        }
        const bool ok = write_recorded_frame(path, frame, error);
        const qint64 total = written += QFileInfo(path).size();
        ++files_written;
        const qint64 due_ms = static_cast<qint64>(total / (pace * kMiB) * 1000.0);
        const qint64 wait = due_ms - disk_clock.elapsed();
        if (wait > 0) {
            QThread::msleep(static_cast<unsigned long>(wait));
        }
        return ok;
    });

    // The window's live picture: the capture thread puts into the mailbox, the GUI thread takes.
    LatestFrame latest;
    int frames_taken = 0;
    int frames_drawn = 0;
    QObject::connect(&camera, &CameraThread::frame_signal, &latest, &LatestFrame::put,
                     Qt::DirectConnection);
    qint64 longest_take_ns = 0;  // the receiver's whole turn, the frame's release included
    QObject::connect(&latest, &LatestFrame::frame_ready, &app, [&] {
        QElapsedTimer spent;
        spent.start();
        {
            cv::Mat frame;
            bool draw = false;
            if (latest.take(&frame, &draw)) {
                ++frames_taken;
                frames_drawn += draw ? 1 : 0;
            }
        }
        longest_take_ns = std::max(longest_take_ns, spent.nsecsElapsed());
    });
    double camera_fps = 0.0;
    QObject::connect(&camera, &CameraThread::fps_signal, &app,
                     [&](double value) { camera_fps = value; });

    camera.start();
    QThread::msleep(1000);  // let the camera settle before recording

    RecordingController control(&camera, {});
    StackChoices choices;
    choices.output_dir = scratch.filePath(QStringLiteral("out"));
    choices.temp_parent = camera.custom_temp_dir;
    choices.stack.png = true;
    choices.stack.tiff = false;
    choices.stack.fits = false;

    // The phases, on the GUI thread's clock.
    QElapsedTimer clock;
    qint64 stop_at_ns = -1;
    qint64 started_at_ns = -1;
    qint64 finished_at_ns = -1;
    bool draining = false;     // from Stop to the first loop turn after stacking_started
    bool job_started = false;  // stacking_started seen
    qint64 stop_call_ns = 0;
    int frames_before_stop = 0;
    int frames_at_stop = 0;
    int in_memory_at_stop = 0;
    qint64 queued_at_stop = 0;
    qint64 written_at_stop = 0;
    int files_at_stop = 0;
    double fps_at_stop = 0.0;
    RecordingState state_after_stop = RecordingState::Idle;
    int on_disk = 0;
    int captured_paths = 0;
    int last_shown = 0;
    int drain_signals = 0;
    int first_left = -1;
    int last_left = -1;
    int last_percent = -1;
    QString drain_status;
    QString box;
    bool job_ok = false;
    QStringList saved;

    QObject::connect(&control, &RecordingController::counters,
                     [&](int frames, qint64) { last_shown = frames; });
    QObject::connect(&control, &RecordingController::drain_progress, [&](int left, int percent) {
        ++drain_signals;
        if (first_left < 0) {
            first_left = left;
        }
        last_left = left;
        last_percent = percent;
    });
    QObject::connect(&control, &RecordingController::status, [&](const QString& text) {
        if (draining && drain_status.isEmpty()) {
            drain_status = text;
        }
    });
    QObject::connect(&control, &RecordingController::alert,
                     [&](RecordingController::Alert, const QString& title, const QString& text) {
                         if (box.isEmpty()) {
                             box = title + QStringLiteral(" | ") + text;
                         }
                     });
    // Counted when the job starts: a successful job removes the folder.
    QObject::connect(&control, &RecordingController::stacking_started, [&] {
        started_at_ns = clock.nsecsElapsed();
        job_started = true;
        on_disk = QDir(camera.current_temp_dir())
                      .entryList({QStringLiteral("f_*.tiff")}, QDir::Files)
                      .size();
        captured_paths = control.last_captured_paths().size();
        if (!wait_for_job) {
            // After the rest of this loop turn, so the job's start is measured too.
            QTimer::singleShot(20, &app, &QCoreApplication::quit);
        }
    });
    // The job's own end, on its thread: what the control does with a finished job on the GUI
    // thread (the recording folder's removal among it) lies between this and stacking_finished.
    std::atomic<qint64> job_emitted_ns{-1};
    bool watching_job = false;
    QObject::connect(&control, &RecordingController::stacking_progress, [&](int, const QString&) {
        if (!watching_job && control.job() != nullptr) {
            watching_job = true;
            QObject::connect(
                control.job(), &StackingWorker::finished_signal, &app,
                [&](bool, const QStringList&) { job_emitted_ns = clock.nsecsElapsed(); },
                Qt::DirectConnection);
        }
    });
    QObject::connect(&control, &RecordingController::stacking_finished,
                     [&](bool ok, const QStringList& paths) {
                         finished_at_ns = clock.nsecsElapsed();
                         job_ok = ok;
                         saved = paths;
                         // After a few pulses, so the gap this turn made is measured.
                         QTimer::singleShot(100, &app, &QCoreApplication::quit);
                     });

    // The window's 500 ms check; each call is timed, for the longest one while draining.
    // With the times the thread slept in it (voluntary switches) and its major page faults: a
    // long call that neither ran nor waited for a CPU was blocked, on a disk or a lock.
    qint64 longest_tick_ns = 0;
    long longest_tick_sleeps = 0;
    long longest_tick_faults = 0;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        QElapsedTimer spent;
        spent.start();
        control.tick(choices);
        const qint64 ns = spent.nsecsElapsed();
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        if (draining && ns > longest_tick_ns) {
            longest_tick_ns = ns;
            longest_tick_sleeps = after.ru_nvcsw - before.ru_nvcsw;
            longest_tick_faults = after.ru_majflt - before.ru_majflt;
        }
    });

    // The GUI event loop's pulse and the memory, every 10 ms.
    QElapsedTimer since_tick;
    qint64 longest_gap_recording = 0;
    qint64 longest_gap = 0;
    qint64 longest_gap_at = 0;     // ms after Stop
    SchedTimes longest_gap_sched;  // the GUI thread's running and waiting in that gap
    SchedTimes last_sched;
    int gaps_over_50 = 0;
    qint64 longest_gap_job = 0;  // while the job runs, for comparison
    SchedTimes longest_gap_job_sched;
    qint64 end_gap = 0;  // the turns after the job's end
    SchedTimes end_gap_sched;
    qint64 peak_rss = 0;
    qint64 rss_at_stop = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 gap = since_tick.restart();
        const SchedTimes sched = sched_times();
        const SchedTimes in_gap{sched.run_ns - last_sched.run_ns,
                                sched.wait_ns - last_sched.wait_ns};
        last_sched = sched;
        if (draining) {
            if (gap > longest_gap) {
                longest_gap = gap;
                longest_gap_at = (clock.nsecsElapsed() - stop_at_ns) / 1000000;
                longest_gap_sched = in_gap;
            }
            gaps_over_50 += gap > 50 ? 1 : 0;
            peak_rss = std::max(peak_rss, status_bytes("VmRSS"));
            if (job_started) {
                draining = false;  // this gap held the turn that started the job
            }
        } else if (finished_at_ns >= 0) {
            if (gap > end_gap) {
                end_gap = gap;
                end_gap_sched = in_gap;
            }
        } else if (job_started) {
            if (gap > longest_gap_job) {
                longest_gap_job = gap;
                longest_gap_job_sched = in_gap;
            }
        } else {
            longest_gap_recording = std::max(longest_gap_recording, gap);
        }
    });

    QTimer::singleShot(seconds * 1000, &app, [&] {
        frames_before_stop = camera.recorded_frames();
        in_memory_at_stop = camera.frames_in_memory();
        queued_at_stop = static_cast<qint64>(camera.queued_bytes());
        written_at_stop = written.load();
        files_at_stop = files_written.load();
        rss_at_stop = status_bytes("VmRSS");
        fps_at_stop = camera_fps;
        peak_rss = rss_at_stop;
        stop_at_ns = clock.nsecsElapsed();
        draining = true;
        QElapsedTimer call;
        call.start();
        control.stop(choices);
        stop_call_ns = call.nsecsElapsed();
        frames_at_stop = camera.recorded_frames();
        state_after_stop = control.state();
    });
    // A safety net: nothing here should take half an hour.
    QTimer::singleShot(1800 * 1000, &app, &QCoreApplication::quit);

    clock.start();
    control.start(choices);
    if (control.state() != RecordingState::Recording) {
        std::fprintf(stderr, "the recording did not start: %s\n", qPrintable(box));
        camera.stop_thread();
        return 2;
    }
    check.start(500);
    pulse.start(10);
    since_tick.start();
    app.exec();
    pulse.stop();
    check.stop();
    const qint64 hwm = status_bytes("VmHWM");

    const StackingWorker* job = control.job();
    const bool job_done = job != nullptr && finished_at_ns >= 0;
    const AlignmentCounts counts = job_done ? job->alignment_counts() : AlignmentCounts();
    // The reference frame and every later frame that was aligned or stacked unaligned.
    const int stacked = job_done ? 1 + counts.aligned() + counts.unaligned() : -1;
    const int job_frames = job != nullptr ? job->frame_paths.size() : -1;
    const double recorded_s = stop_at_ns / 1e9;

    std::printf(
        "TIFF recording at %dx%d, camera %s fps (camera's own count at Stop %.1f), disk paced to "
        "%.1f MB/s, "
        "Stop after %d s\n",
        width, height, fps.constData(), fps_at_stop, pace, seconds);
    std::printf(
        "recorded %d frames in %.1f s (%.1f fps); %d written by Stop (%.0f MB, %.1f MB/s)\n",
        frames_at_stop, recorded_s, frames_at_stop / std::max(recorded_s, 1e-9), files_at_stop,
        mib(written_at_stop), mib(written_at_stop) / std::max(recorded_s, 1e-9));
    std::printf("at Stop: %d frames in memory, %.0f MB queued; backlog budget %.0f MB\n",
                in_memory_at_stop, mib(queued_at_stop),
                mib(static_cast<qint64>(control.backlog_budget_bytes)));
    std::printf("stop() call: %.3f ms; state after it: %s\n", stop_call_ns / 1e6,
                state_after_stop == RecordingState::Halted      ? "Halted"
                : state_after_stop == RecordingState::Recording ? "Recording"
                                                                : "Idle");
    std::printf("status after Stop: %s\n", qPrintable(drain_status));
    std::printf("drain_progress signals: %d (first %d frames left, last %d left at %d %%)\n",
                drain_signals, first_left, last_left, last_percent);
    if (started_at_ns >= 0) {
        std::printf("drain time (Stop -> stacking_started): %.2f s (%.1f MB/s from Stop)\n",
                    (started_at_ns - stop_at_ns) / 1e9,
                    mib(written.load() - written_at_stop) /
                        std::max((started_at_ns - stop_at_ns) / 1e9, 1e-9));
    } else {
        std::printf("drain time: the job never started\n");
    }
    // On a loaded machine the scheduler alone makes gaps of some tens of ms; the time and the
    // count tell such noise from a block on the GUI thread.
    std::printf(
        "longest gap of the GUI event loop, Stop -> job started (10 ms timer): %lld ms, "
        "%.2f s after Stop; %d gaps > 50 ms (target <= 50 ms)\n",
        static_cast<long long>(longest_gap), longest_gap_at / 1000.0, gaps_over_50);
    std::printf("  in that gap the GUI thread ran %.1f ms and waited %.1f ms for a CPU\n",
                longest_gap_sched.run_ns / 1e6, longest_gap_sched.wait_ns / 1e6);
    std::printf(
        "longest tick() call while draining (the one that starts the job included): "
        "%.2f ms; it slept %ld times, %ld major page faults\n",
        longest_tick_ns / 1e6, longest_tick_sleeps, longest_tick_faults);
    std::printf(
        "longest gap while recording: %lld ms; while the job ran: %lld ms (ran %.1f ms, "
        "waited %.1f ms for a CPU)\n",
        static_cast<long long>(longest_gap_recording), static_cast<long long>(longest_gap_job),
        longest_gap_job_sched.run_ns / 1e6, longest_gap_job_sched.wait_ns / 1e6);
    if (finished_at_ns >= 0 && job_emitted_ns.load() >= 0) {
        std::printf(
            "job's end -> stacking_finished (the control's work on the GUI thread, the "
            "folder's removal included): %.1f ms; longest gap from then: %lld ms (ran "
            "%.1f ms, waited %.1f ms for a CPU)\n",
            (finished_at_ns - job_emitted_ns.load()) / 1e6, static_cast<long long>(end_gap),
            end_gap_sched.run_ns / 1e6, end_gap_sched.wait_ns / 1e6);
    }
    const qint64 budget = static_cast<qint64>(control.backlog_budget_bytes);
    std::printf(
        "memory: RSS at Stop %.0f MB, peak RSS while draining %.0f MB (budget + 200 MB = "
        "%.0f MB: %s); VmHWM at the end %.0f MB\n",
        mib(rss_at_stop), mib(peak_rss), mib(budget + 200 * kMiB),
        peak_rss <= budget + 200 * kMiB ? "within" : "OVER", mib(hwm));
    std::printf("live frames taken by the GUI thread: %d (%d to draw); longest take: %.2f ms\n",
                frames_taken, frames_drawn, longest_take_ns / 1e6);
    std::printf(
        "frames: recorded %d (count before the Stop call %d, last shown %d), paths "
        "returned %d, on disk %d, job's frame list %d, stacked %s\n",
        frames_at_stop, frames_before_stop, last_shown, captured_paths, on_disk, job_frames,
        job_done ? QByteArray::number(stacked).constData() : "(not waited for)");
    if (job_done) {
        std::printf(
            "job: %s in %.1f s (%s); aligned %d (features %d, planet %d, surface %d), "
            "unaligned %d, skipped %d\n",
            job_ok ? "saved" : "saved nothing", (finished_at_ns - started_at_ns) / 1e9,
            qPrintable(saved.join(QLatin1Char(' '))), counts.aligned(),
            counts.of(AlignedBy::Features), counts.of(AlignedBy::Planet),
            counts.of(AlignedBy::Surface), counts.unaligned(), counts.skipped);
    }
    if (!box.isEmpty()) {
        std::printf("box: %s\n", qPrintable(box));
    }
    camera.stop_thread();
    const bool agree = started_at_ns >= 0 && frames_at_stop == on_disk &&
                       captured_paths == on_disk && job_frames == on_disk &&
                       (!wait_for_job || (job_done && stacked == on_disk));
    return agree ? 0 : 1;
}
