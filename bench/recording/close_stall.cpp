// Closing the real window (offscreen) on the simulated sky: how long the GUI thread is held up
// at once while the window closes, how long the close() call itself takes, and how long until
// the window is gone; then what the close left behind (results, recording folders, leftovers
// the next start would offer). Not a test: it reports figures.
//
//   close_stall [idle|job|long] [frames=60] [resolution_index=0]
//
// idle: close with the camera running and nothing recorded. job: record `frames`, Stop, and
// close while the job processes its last frames (progress at 80 % or more), so the job ends
// within the close's bound. long: record `frames` at 8 MP and close at once after the job has
// started, so the job cannot end within the bound.

#include "app/Globals.h"
#include "app/Language.h"
#include "capture/CameraThread.h"
#include "capture/RecordingFolder.h"
#include "capture/VideoDevices.h"
#include "control/RecordingController.h"
#include "stacking/job/StackingWorker.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace nightcomb;

namespace {

// Turns the event loop until `done` or `ms` have passed; false on the time-out.
bool turn_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The window with its close handler timed: the close's own share of the GUI thread, apart from
// what the live view and the result's display hold it up anyway.
class TimedWindow : public MainWindow {
  public:
    using MainWindow::MainWindow;
    qint64 longest_close_ns = 0;
    int close_events = 0;

  protected:
    void closeEvent(QCloseEvent* event) override {
        QElapsedTimer spent;
        spent.start();
        MainWindow::closeEvent(event);
        ++close_events;
        longest_close_ns = std::max(longest_close_ns, spent.nsecsElapsed());
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "0");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString kind = args.value(1, QStringLiteral("job"));
    const int frames = args.size() > 2 ? args[2].toInt() : (kind == "long" ? 150 : 60);
    const int resolution = args.size() > 3 ? args[3].toInt() : (kind == "long" ? 2 : 0);

    QTemporaryDir scratch(QStringLiteral("/tmp/close_stall-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no temporary folder in /tmp\n");
        return 2;
    }
    const QString out = scratch.filePath(QStringLiteral("out"));
    const QString tmp = scratch.filePath(QStringLiteral("tmp"));
    QDir().mkpath(out);
    QDir().mkpath(tmp);
    CONFIG_FILE = scratch.filePath(QStringLiteral("config.json"));
    QFile config(CONFIG_FILE);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QStringLiteral("{\"output_dir\": \"%1\", \"custom_temp_dir\": \"%2\", "
                                    "\"resolution_index\": %3}")
                         .arg(out, tmp)
                         .arg(resolution)
                         .toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(CONFIG_FILE));
        return 2;
    }
    config.close();

    MainWindow::Hooks hooks;
    hooks.discover_devices = [] {
        DeviceMap devices;
        devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
        return devices;
    };
    hooks.free_bytes = [](const QString&) { return qint64{100} << 30; };
    auto window = std::make_unique<TimedWindow>(hooks);
    window->show();
    turn_until([] { return false; }, 1000);  // the camera settles

    // The GUI thread's longest time away from the event loop: a 1 ms heartbeat's longest gap.
    QElapsedTimer beat_clock;
    beat_clock.start();
    qint64 last_beat_ns = 0;
    qint64 longest_gap_ns = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat_clock.nsecsElapsed();
        longest_gap_ns = std::max(longest_gap_ns, now - last_beat_ns);
        last_beat_ns = now;
    });
    heartbeat.start(1);
    // The same measure over a second of live view before anything is recorded: what the
    // live view holds up anyway.
    turn_until([] { return false; }, 50);
    longest_gap_ns = 0;
    turn_until([] { return false; }, 1000);
    const qint64 longest_before_ns = longest_gap_ns;

    int last_percent = 0;
    if (kind != QLatin1String("idle")) {
        window->frame_limit_spin->setValue(frames);
        window->start_btn->click();
        if (!turn_until([&] { return window->recording_control->job() != nullptr; }, 600000)) {
            std::fprintf(stderr, "no job started\n");
            return 1;
        }
        QObject::connect(window->recording_control, &RecordingController::stacking_progress,
                         [&](int percent, const QString&) { last_percent = percent; });
        if (kind == QLatin1String("job") &&
            !turn_until([&] { return last_percent >= 80; }, 600000)) {
            std::fprintf(stderr, "the job never reached 80 %%\n");
            return 1;
        }
    }
    const bool job_running_at_close = window->recording_control->job() != nullptr &&
                                      window->recording_control->job()->isRunning();
    longest_gap_ns = 0;

    QElapsedTimer close_clock;
    close_clock.start();
    last_beat_ns = beat_clock.nsecsElapsed();
    window->close();
    const qint64 close_call_ns = close_clock.nsecsElapsed();
    longest_gap_ns = std::max(longest_gap_ns, beat_clock.nsecsElapsed() - last_beat_ns);
    const bool closed =
        turn_until([&] { return !window->isVisible() && !window->cam_thread->isRunning(); }, 60000);
    const qint64 closed_after_ns = close_clock.nsecsElapsed();
    heartbeat.stop();
    const QString status = window->status_bar->currentMessage();
    const qint64 longest_close_ns = window->longest_close_ns;
    const int close_events = window->close_events;
    window.reset();

    const QStringList results = QDir(out).entryList({"stacked_*"}, QDir::Files);
    const QStringList folders = QDir(tmp).entryList({"nightcomb_*"}, QDir::Dirs);
    const QStringList offered = find_leftover_recordings(tmp);
    std::printf("case %s, frames %d, resolution index %d, job running at close %s (at %d %%)\n",
                qPrintable(kind), kind == "idle" ? 0 : frames, resolution,
                job_running_at_close ? "yes" : "no", last_percent);
    std::printf("close() call        %8.1f ms\n", close_call_ns / 1e6);
    std::printf("longest GUI block   %8.1f ms (a second of live view alone: %.1f ms)\n",
                longest_gap_ns / 1e6, longest_before_ns / 1e6);
    std::printf("longest close event %8.1f ms (of %d)\n", longest_close_ns / 1e6, close_events);
    std::printf("window gone after   %8.1f ms%s\n", closed_after_ns / 1e6,
                closed ? "" : " (not closed within 60 s)");
    std::printf("last status         %s\n", qPrintable(status));
    std::printf("results %lld, recording folders left %lld, offered at next start %lld\n",
                static_cast<long long>(results.size()), static_cast<long long>(folders.size()),
                static_cast<long long>(offered.size()));
    return closed ? 0 : 1;
}
