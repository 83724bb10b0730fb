// The window's side of an INDI recording, without its widgets: a CameraThread reading the CCD
// simulator (the tests' own server, in a private network namespace) and a CameraController on
// the GUI thread, connected as ui/CameraWiring connects them, the live picture taken from the
// LatestFrame mailbox and turned into a QImage as the preview does, the rates line ticking each
// second. A 10 ms QTimer on the GUI thread measures how long the thread is ever held up (the
// longest gap between two of its timeouts, and how many gaps pass 50 ms):
//   1. live view, a 640x480 region and 10 ms exposures changing every 250 ms between 640x480
//      and 320x240 and between 10 and 20 ms;
//   2. a SER recording of the 640x480 region at 16 bits, the exposure changing every 250 ms
//      (a region changing under a SER would end it: its frames all have one size);
//   3. optionally a long recording with no changes.
// RSS is sampled every 10 s throughout. Not a test: it reports figures.
//
//   indi_recording [live s=20] [recording with changes s=60] [steady recording s=0]

#include "app/MatMetaType.h"
#include "capture/CameraThread.h"
#include "capture/IndiServerAddress.h"
#include "capture/LatestFrame.h"
#include "control/CameraController.h"
#include "tests/capture/IndiTestServer.h"

#include <malloc.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace nightcomb;

namespace {

// What malloc holds for the program (glibc: the main arena's and the mapped chunks; every
// arena with MALLOC_ARENA_MAX=1), against RSS: a leak grows both, a heap left ragged by
// allocations on one thread and frees on another grows only RSS.
double heap_in_use_mib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

// RSS by kind, from /proc/self/status: anonymous (the heap, stacks), file-backed (code and
// libraries paged in), shared memory (the library's BLOB buffers over the local socket).
std::string rss_parts() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line)) {
        for (const char* key : {"RssAnon:", "RssFile:", "RssShmem:"}) {
            if (line.rfind(key, 0) == 0) {
                const long kib = std::atol(line.c_str() + std::strlen(key));
                char part[64];
                std::snprintf(part, sizeof part, " %s%.1f", key + 3, kib / 1024.0);
                out += part;
            }
        }
    }
    return out;
}

double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096.0 / (1 << 20);
}

// The gaps between the timeouts of a 10 ms timer on the GUI thread, per phase.
class StallProbe : public QObject {
  public:
    StallProbe() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(10);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0) {
                _gaps.push_back((now - _last) / 1e6);
            }
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    void restart() {
        _gaps.clear();
        _last = -1;
    }
    void report(const char* phase) const {
        std::vector<double> g = _gaps;
        std::sort(g.begin(), g.end());
        const long over = std::count_if(g.begin(), g.end(), [](double v) { return v > 50.0; });
        if (g.empty()) {
            return;
        }
        std::printf(
            "%-34s GUI timer gaps: %zu, median %.1f ms, 99.9%% %.1f ms, longest %.1f ms, "
            "over 50 ms: %ld\n",
            phase, g.size(), g[g.size() / 2], g[g.size() * 999 / 1000], g.back(), over);
    }

  private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    std::vector<double> _gaps;
};

// Runs the event loop for ms, calling each every period_ms.
void run_for(int ms, int period_ms, const std::function<void()>& each) {
    QTimer change;
    if (each) {
        QObject::connect(&change, &QTimer::timeout, each);
        change.start(period_ms);
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool wait_for(const std::function<bool()>& condition, int bound_ms) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > bound_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    register_metatypes();
    const int live_s = argc > 1 ? std::atoi(argv[1]) : 20;
    const int changing_s = argc > 2 ? std::atoi(argv[2]) : 60;
    const int steady_s = argc > 3 ? std::atoi(argv[3]) : 0;
    test::IndiTestServer& server = test::indi_server();
    if (!server.running()) {
        std::fprintf(stderr, "no INDI server: %s\n", qPrintable(server.why_not()));
        return 1;
    }
    const CameraEntry entry{INDI_BACKEND, QString::fromLatin1(test::IndiTestServer::DEVICE),
                            server.socket_address(), -1};
    CameraThread thread;
    thread.choose_camera(entry);
    thread.set_camera_name(entry.name);
    thread.set_record_format(RecordFormat::Ser);
    QTemporaryDir folder(QDir::current().filePath(QStringLiteral("indi_recording_XXXXXX")));
    thread.custom_temp_dir = folder.path();

    CameraController::Services s;
    s.choose = [&](const CameraEntry& e) { thread.choose_camera(e); };
    s.set_control = [&](const QString& name, double v) { thread.set_control(name, v); };
    s.set_region = [&](const cv::Rect& r) { thread.set_region(r); };
    s.set_facts = [&](const CameraFacts& f) { thread.set_camera_facts(f); };
    s.recording = [&] { return thread.recording(); };
    s.recorded = [&] { return thread.recorded_frames(); };
    s.in_memory = [&] { return thread.frames_in_memory(); };
    s.dropped = [&] { return thread.dropped_frames(); };
    CameraController control(s);
    QObject::connect(&thread, &CameraThread::controls_signal, &control,
                     &CameraController::camera_reported);
    QObject::connect(&thread, &CameraThread::control_result, &control,
                     &CameraController::control_answered);
    QObject::connect(&thread, &CameraThread::region_result, &control,
                     &CameraController::region_answered);
    QObject::connect(&thread, &CameraThread::format_signal, &control,
                     &CameraController::format_reported);
    QObject::connect(&thread, &CameraThread::camera_lost, &control, &CameraController::camera_lost);
    QObject::connect(&thread, &CameraThread::fps_signal, &control, &CameraController::camera_rate);
    QString rates;
    QObject::connect(&control, &CameraController::rates_shown,
                     [&](const QString& t) { rates = t; });
    QObject::connect(&control, &CameraController::status,
                     [](const QString& t) { std::printf("status: %s\n", qPrintable(t)); });
    int reports = 0;
    QObject::connect(&thread, &CameraThread::controls_signal, [&] { ++reports; });
    control.offer({entry});

    // The live picture as the window takes it: the newest frame from the mailbox, as a QImage.
    LatestFrame latest;
    long long drawn = 0;
    QObject::connect(
        &thread, &CameraThread::frame_signal, &latest,
        [&latest](const cv::Mat& frame, bool update) { latest.put(frame, update); },
        Qt::DirectConnection);
    QObject::connect(&latest, &LatestFrame::frame_ready, [&] {
        cv::Mat frame;
        bool update = false;
        if (latest.take(&frame, &update) && frame.type() == CV_8UC3) {
            const QImage image = QImage(frame.data, frame.cols, frame.rows,
                                        static_cast<int>(frame.step), QImage::Format_RGB888)
                                     .rgbSwapped();
            drawn += image.width() > 0;
        }
    });
    QTimer rates_timer;
    QObject::connect(&rates_timer, &QTimer::timeout, [&] {
        control.tick(
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    });
    rates_timer.start(1000);
    QElapsedTimer since;
    since.start();
    QTimer rss_timer;
    QObject::connect(&rss_timer, &QTimer::timeout, [&] {
        std::printf(
            "  t=%4.0f s  RSS %.1f MiB (%s)  malloc in use %.1f MiB  recorded %d  in memory %d  "
            "%s\n",
            since.elapsed() / 1000.0, rss_mib(), rss_parts().c_str(), heap_in_use_mib(),
            thread.recorded_frames(), thread.frames_in_memory(), qPrintable(rates));
        std::fflush(stdout);
    });
    rss_timer.start(10000);

    thread.start();
    if (!wait_for([&] { return reports > 0; }, 30000)) {
        std::fprintf(stderr, "the INDI camera did not open\n");
        return 1;
    }
    // The driver takes its default poll period again as it connects.
    server.set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=1")});
    control.control_changed(EXPOSURE_CONTROL, 10);
    control.region_chosen(QRect(0, 0, 640, 480));
    run_for(2000, 0, nullptr);
    std::printf("INDI CCD simulator over its local socket; RSS at the start %.1f MiB\n", rss_mib());

    StallProbe probe;
    bool flip = false;
    if (live_s > 0) {
        probe.restart();
        run_for(live_s * 1000, 250, [&] {
            flip = !flip;
            control.control_changed(EXPOSURE_CONTROL, flip ? 20 : 10);
            control.region_chosen(flip ? QRect(0, 0, 320, 240) : QRect(0, 0, 640, 480));
        });
        probe.report("live, exposure + region changes");
        control.control_changed(EXPOSURE_CONTROL, 10);
        control.region_chosen(QRect(0, 0, 640, 480));
        run_for(1000, 0, nullptr);
    }
    const auto record = [&](int seconds, bool changes, const char* phase) {
        QString error;
        probe.restart();
        const double rss_before = rss_mib();
        if (!thread.start_capture(&error)) {
            std::fprintf(stderr, "cannot record: %s\n", qPrintable(error));
            return;
        }
        run_for(seconds * 1000, 250,
                changes ? std::function<void()>([&] {
                    flip = !flip;
                    control.control_changed(EXPOSURE_CONTROL, flip ? 20 : 10);
                })
                        : std::function<void()>());
        thread.halt_capture();
        wait_for([&] { return thread.pending_writes() == 0; }, 120000);
        probe.report(phase);
        thread.stop_capture();
        const RecordingRates r = thread.recording_rates();
        std::printf(
            "%-34s recorded %lld frames in %.1f s: camera %.1f frames/s, writer %.1f "
            "frames/s, dropped %lld; RSS %.1f -> %.1f MiB%s%s\n",
            phase, static_cast<long long>(r.recorded), r.seconds, r.camera_fps, r.writer_fps,
            static_cast<long long>(r.dropped), rss_before, rss_mib(),
            thread.write_failure().isEmpty() ? "" : "; failed: ",
            qPrintable(thread.write_failure()));
        if (changes) {
            control.control_changed(EXPOSURE_CONTROL, 10);
        }
        thread.clear_temp();
    };
    if (changing_s > 0) {
        record(changing_s, true, "SER 640x480 16-bit, exposure changes");
    }
    if (steady_s > 0) {
        record(steady_s, false, "SER 640x480 16-bit, 10 ms steady");
    }
    std::printf("frames drawn %lld; RSS at the end %.1f MiB\n", drawn, rss_mib());
    thread.stop_thread();
    server.stop();
    return 0;
}
