// Searching thousands of leftover recordings at start-up: "nightcomb_*" folders, each with a few
// tiny TIFF frames and a lock file left by a process that has died. The search on the control's
// own thread is timed with the GUI event loop running (how long the call takes, the longest gap
// of a 10 ms timer, when leftovers_found arrives and with how many), and the old search on the
// calling thread beside it. Not a test: it reports figures.
//
//   leftover_scan [folders=3000]
//
// The folders were just made, so their entries are in the system's cache: a first search after a
// boot reads them from the disk and takes longer.

#include "capture/RecordingFolder.h"
#include "capture/RecordingSource.h"
#include "control/RecordingController.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

using namespace nightcomb;

namespace {

// Nothing records here: the control is only asked to search.
class NoRecorder : public RecordingSource {
  public:
    void set_capture_limit(int) override {}
    bool start_capture(QString* error) override {
        *error = QStringLiteral("no recorder");
        return false;
    }
    QStringList stop_capture() override { return {}; }
    void halt_capture() override {}
    void clear_temp() override {}
    void keep_temp() override {}
    QString current_temp_dir() const override { return {}; }
    std::size_t queued_bytes() const override { return 0; }
    int pending_writes() const override { return 0; }
    int frames_in_memory() const override { return 0; }
    bool recording() const override { return false; }
    int recorded_frames() const override { return 0; }
    QString write_failure() const override { return {}; }
    int lost_frames() const override { return 0; }
};

// A child takes the lock of each folder and dies holding them, as a killed Nightcomb does. A
// QLockFile keeps its file open while held, so each child takes no more than the open-file limit
// allows.
bool leave_stale_locks(const QStringList& folders) {
    constexpr int PER_CHILD = 500;
    for (int first = 0; first < folders.size(); first += PER_CHILD) {
        const pid_t child = fork();
        if (child < 0) {
            return false;
        }
        if (child == 0) {
            std::vector<QLockFile*> held;
            for (int i = first; i < std::min<int>(folders.size(), first + PER_CHILD); ++i) {
                auto* lock =
                    new QLockFile(QDir(folders[i]).filePath(QLatin1String(RECORDING_LOCK_NAME)));
                if (!lock->tryLock(0)) {
                    _exit(1);
                }
                held.push_back(lock);
            }
            _exit(0);  // dies holding them all
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return false;
        }
    }
    return true;
}

// The results of one timed search.
struct Run {
    double call_ms = 0.0;    // until the call returned
    double found_ms = -1.0;  // until the folders were reported (asynchronous search)
    qint64 longest_gap = 0;  // of the GUI event loop, from the call to the report
    int gaps_over_50 = 0;
    int found = -1;
};

}  // namespace

int main(int argc, char** argv) {
    const int folders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;

    QTemporaryDir scratch(QStringLiteral("/tmp/leftover_scan-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no temporary folder in /tmp\n");
        return 2;
    }
    const QString parent = scratch.filePath(QStringLiteral("temp"));
    QDir().mkpath(parent);
    QDir().mkpath(scratch.filePath(QStringLiteral("out")));

    // Made before the application object and its threads, so the children fork a plain process.
    std::vector<uchar> tiff;
    cv::imencode(".tiff", cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)), tiff);
    QElapsedTimer making;
    making.start();
    QStringList made;
    for (int i = 0; i < folders; ++i) {
        const QString folder =
            QDir(parent).filePath(QStringLiteral("nightcomb_%1").arg(i, 6, 10, QLatin1Char('0')));
        QDir().mkpath(folder);
        for (const char* name : {"f_000000_0.000.tiff", "f_000001_0.033.tiff"}) {
            QFile frame(QDir(folder).filePath(QLatin1String(name)));
            if (!frame.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "cannot write in %s\n", qPrintable(folder));
                return 2;
            }
            frame.write(reinterpret_cast<const char*>(tiff.data()),
                        static_cast<qint64>(tiff.size()));
        }
        made << folder;
    }
    if (!leave_stale_locks(made)) {
        std::fprintf(stderr, "could not leave the stale locks\n");
        return 2;
    }
    const double making_s = making.elapsed() / 1000.0;

    QCoreApplication app(argc, argv);
    StackChoices choices;
    choices.temp_parent = parent;
    choices.output_dir = scratch.filePath(QStringLiteral("out"));
    NoRecorder recorder;

    // The GUI event loop's pulse; `run` is the search being measured, if any.
    Run* run = nullptr;
    QElapsedTimer since_tick;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 gap = since_tick.restart();
        if (run != nullptr) {
            run->longest_gap = std::max(run->longest_gap, gap);
            run->gaps_over_50 += gap > 50 ? 1 : 0;
        }
    });

    // The search on the control's thread: one control per search, as each window searches once.
    auto scan = [&](Run* into, const std::function<void()>& next) {
        auto* control = new RecordingController(&recorder, {}, &app);
        auto* clock = new QElapsedTimer;
        QObject::connect(control, &RecordingController::leftovers_found,
                         [=, &run](const QList<LeftoverRecording>& found) {
                             into->found_ms = clock->nsecsElapsed() / 1e6;
                             into->found = found.size();
                             // After this turn's gap is counted.
                             QTimer::singleShot(0, [=, &run] {
                                 run = nullptr;
                                 delete clock;
                                 control->deleteLater();
                                 next();
                             });
                         });
        since_tick.restart();
        run = into;
        clock->start();
        control->scan_leftovers(choices);
        into->call_ms = clock->nsecsElapsed() / 1e6;
    };
    // The search on the calling thread, the GUI thread here, as before.
    auto scan_here = [&](Run* into, const std::function<void()>& next) {
        RecordingController control(&recorder, {});
        since_tick.restart();
        run = into;
        QElapsedTimer clock;
        clock.start();
        into->found = control.leftover_recordings(choices).size();
        into->call_ms = clock.nsecsElapsed() / 1e6;
        into->found_ms = into->call_ms;
        // The held-up turn ends here; the next pulse measures it.
        QTimer::singleShot(15, [=, &run] {
            run = nullptr;
            next();
        });
    };

    Run thread_first;
    Run here_first;
    Run thread_second;
    Run here_second;
    QTimer::singleShot(100, [&] {
        scan(&thread_first, [&] {
            scan_here(&here_first, [&] {
                scan(&thread_second, [&] { scan_here(&here_second, [&] { app.quit(); }); });
            });
        });
    });
    QTimer::singleShot(600 * 1000, &app, &QCoreApplication::quit);  // a safety net
    pulse.start(10);
    since_tick.start();
    app.exec();

    std::printf(
        "%d leftover folders of 2 tiny TIFF frames each, every lock stale (made in %.1f s)\n",
        folders, making_s);
    const auto report = [&](const char* name, const Run& r) {
        std::printf(
            "%-34s call returned after %8.3f ms, found %5d after %8.1f ms, longest GUI "
            "gap %4lld ms, %d gaps > 50 ms\n",
            name, r.call_ms, r.found, r.found_ms, static_cast<long long>(r.longest_gap),
            r.gaps_over_50);
    };
    report("scan_leftovers (own thread), 1st:", thread_first);
    report("leftover_recordings (GUI), 1st:", here_first);
    report("scan_leftovers (own thread), 2nd:", thread_second);
    report("leftover_recordings (GUI), 2nd:", here_second);
    const bool agree = thread_first.found == folders && here_first.found == folders &&
                       thread_second.found == folders && here_second.found == folders;
    return agree ? 0 : 1;
}
