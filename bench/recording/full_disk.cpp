// A temporary disk that fills up during a recording, through the real capture thread, disk
// writer, recording control and stacking job: frames counted by the capture thread, frames on
// disk, frames stacked (these must agree once the recording has stopped), and the time from the
// failed write to the recording's end and to the control's stop. Not a test: it reports figures.
//
//   full_disk [tiff|ser] [frames that fit=45] [width=1920] [height=1080] [fps=30]
//
// TIFF: the frame writer is given a disk of that many frames and a half; the frame that does not
// fit is written in part and fails with "No space left on device", as a full disk does.
// SER: a file size limit (RLIMIT_FSIZE, SIGXFSZ ignored) lets that many frames and a half in,
// after which the system itself refuses the write with EFBIG.

#include "app/MatMetaType.h"
#include "capture/CameraThread.h"
#include "capture/DiskWriterThread.h"
#include "capture/SerLayout.h"
#include "capture/VideoDevices.h"
#include "control/RecordingController.h"
#include "stacking/frames/SerReader.h"
#include "stacking/job/StackingWorker.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace nightcomb;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    register_metatypes();
    const QStringList args = app.arguments();
    const bool ser = args.size() > 1 && args[1] == QStringLiteral("ser");
    const int fit = args.size() > 2 ? args[2].toInt() : 45;
    const int width = args.size() > 3 ? args[3].toInt() : 1920;
    const int height = args.size() > 4 ? args[4].toInt() : 1080;
    const QByteArray fps = args.size() > 5 ? args[5].toUtf8() : QByteArray("30");
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", fps);

    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("tmp"));
    QDir(scratch.path()).mkpath(QStringLiteral("out"));
    const qint64 frame_bytes = static_cast<qint64>(width) * height * 3;

    std::atomic<bool> failed{false};
    Clock::time_point failed_at;
    CameraThread camera(TEST_CAMERA_INDEX);
    camera.custom_temp_dir = scratch.filePath(QStringLiteral("tmp"));
    camera.change_resolution(width, height);
    camera.set_record_format(ser ? RecordFormat::Ser : RecordFormat::TiffFrames);
    // The disk of `fit` frames and a half, for TIFF frames.
    auto used = std::make_shared<qint64>(0);
    const qint64 disk = fit * (frame_bytes + 4096) + frame_bytes / 2;
    camera.set_frame_writer([&, used](const QString& path, const cv::Mat& frame, QString* error) {
        const qint64 size = frame_bytes + 4096;  // an uncompressed TIFF: pixels and a header
        if (*used + size > disk) {
            QFile part(path);
            if (part.open(QIODevice::WriteOnly)) {
                part.write(QByteArray(static_cast<int>(disk - *used), '\0'));
            }
            *error = QStringLiteral("No space left on device");
            failed_at = Clock::now();
            failed.store(true);
            return false;
        }
        *used += size;
        return write_recorded_frame(path, frame, error);
    });
    rlimit saved{};
    if (ser) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = SER_HEADER_SIZE + fit * frame_bytes + frame_bytes / 2;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    camera.start();
    QThread::msleep(1000);  // let the camera settle before recording

    RecordingController control(&camera, {});
    StackChoices choices;
    choices.output_dir = scratch.filePath(QStringLiteral("out"));
    choices.temp_parent = camera.custom_temp_dir;
    choices.stack.png = true;

    int counted = 0;  // the most the check saw
    int last_shown = 0;
    int shown_at_end = 0;
    Clock::time_point stopped_at;
    bool stopped = false;
    QString box;
    QObject::connect(&control, &RecordingController::counters, [&](int frames, qint64) {
        counted = std::max(counted, frames);
        last_shown = frames;
    });
    QObject::connect(&control, &RecordingController::state_changed, [&](RecordingState state) {
        if (state != RecordingState::Recording && !stopped) {
            stopped = true;
            stopped_at = Clock::now();
            shown_at_end = last_shown;
        }
    });
    int on_disk = 0;
    // Counted when the job starts: a successful job removes the folder.
    QObject::connect(&control, &RecordingController::stacking_started, [&] {
        const QString folder = camera.current_temp_dir();
        if (ser) {
            std::string error;
            const auto reader = SerReader::open(
                QFile::encodeName(folder + QStringLiteral("/recording.ser")).toStdString(), &error);
            on_disk = reader ? reader->count() : 0;
        } else {
            on_disk = QDir(folder).entryList({QStringLiteral("f_*.tiff")}, QDir::Files).size();
        }
    });
    QObject::connect(&control, &RecordingController::alert,
                     [&](RecordingController::Alert, const QString& title, const QString& text) {
                         if (box.isEmpty()) {
                             box = title + QStringLiteral(" | ") + text;
                         }
                     });
    bool job_ok = false;
    QObject::connect(&control, &RecordingController::stacking_finished,
                     [&](bool ok, const QStringList&) {
                         job_ok = ok;
                         app.quit();
                     });

    // The capture thread's own end of the recording, watched closely.
    Clock::time_point capture_ended_at;
    std::atomic<bool> watching{true};
    control.start(choices);
    std::thread watcher([&] {
        while (watching.load()) {
            // From the failure on (TIFF); for SER, from the start of the recording.
            if ((!ser && !failed.load()) || camera.recording()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            capture_ended_at = Clock::now();
            return;
        }
    });

    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] { control.tick(choices); });
    check.start(500);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    app.exec();
    watching.store(false);
    watcher.join();
    if (ser) {
        setrlimit(RLIMIT_FSIZE, &saved);
    }

    const StackingWorker* job = control.job();
    const QStringList frames = job != nullptr ? job->frame_paths : QStringList();
    const int stacked = job != nullptr ? frames.size() - job->skipped_frames() : 0;
    // The writer's failure time: TIFF from the injected writer; SER has no hook, so the capture
    // thread's end stands for it (it follows the failure by at most one frame).
    if (ser) {
        failed_at = capture_ended_at;
    }

    std::printf("%s recording at %dx%d, camera %s fps, disk full after %d frames and a half\n",
                ser ? "SER" : "TIFF", width, height, fps.constData(), fit);
    std::printf("frames counted while recording: %d\n", counted);
    std::printf("frames shown at the end: %d\n", shown_at_end);
    std::printf("frames on disk: %d\n", on_disk);
    std::printf("frames stacked: %s\n",
                ser ? "(the job does not read SER yet)" : QByteArray::number(stacked).constData());
    if (!ser) {
        std::printf("failed write -> capture ended: %.1f ms\n",
                    ms_between(failed_at, capture_ended_at));
    }
    std::printf("failed write -> control stopped: %.1f ms\n", ms_between(failed_at, stopped_at));
    std::printf("job: %s\n", job_ok ? "saved" : "saved nothing");
    std::printf("box: %s\n", qPrintable(box));
    camera.stop_thread();
    const bool agree = shown_at_end == on_disk && (ser || stacked == on_disk);
    return agree ? 0 : 1;
}
