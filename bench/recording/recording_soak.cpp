// A long recording from the simulated camera through the real capture thread and disk writer:
// frames recorded, frames on disk, peak write backlog, peak resident memory, and how long
// stop_capture blocks its caller. Not a test: it reports figures.
//
//   recording_soak [seconds=120] [width=1920] [height=1080] [fps=30] [folder=system temp]

#include "app/MatMetaType.h"
#include "capture/CameraThread.h"
#include "capture/VideoDevices.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace nightcomb;

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    register_metatypes();
    const QStringList args = app.arguments();
    const double seconds = args.size() > 1 ? args[1].toDouble() : 120.0;
    const int width = args.size() > 2 ? args[2].toInt() : 1920;
    const int height = args.size() > 3 ? args[3].toInt() : 1080;
    const QByteArray fps = args.size() > 4 ? args[4].toUtf8() : QByteArray("30");
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", fps);

    CameraThread camera(TEST_CAMERA_INDEX);
    if (args.size() > 5) {
        camera.custom_temp_dir = args[5];
    }
    camera.change_resolution(width, height);
    camera.start();
    QThread::msleep(1000);  // let the camera settle before recording

    QString error;
    if (!camera.start_capture(&error)) {
        std::fprintf(stderr, "start_capture failed: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    std::size_t peak_backlog = 0;
    while (clock.elapsed() < seconds * 1000.0) {
        peak_backlog = std::max(peak_backlog, camera.queued_bytes());
        QThread::msleep(20);
    }
    QElapsedTimer stop_clock;
    stop_clock.start();
    const QStringList paths = camera.stop_capture();
    const qint64 stop_ms = stop_clock.elapsed();
    const double frame_bytes = static_cast<double>(width) * height * 3;

    int on_disk = 0;
    for (const QString& path : paths) {
        on_disk += QFileInfo(path).size() > 0 ? 1 : 0;
    }
    std::printf("recording: %.0f s at %dx%d, camera %s fps\n", seconds, width, height,
                fps.constData());
    std::printf("frames recorded: %d (%.1f fps)\n", camera.frame_counter.load(),
                camera.frame_counter.load() / seconds);
    std::printf("frames on disk: %d\n", on_disk);
    std::printf("peak backlog: %.1f MiB (%.1f frames)\n", peak_backlog / 1048576.0,
                peak_backlog / frame_bytes);
    std::printf("stop_capture blocked: %lld ms\n", static_cast<long long>(stop_ms));
    std::printf("peak resident memory: %.0f MiB\n", peak_rss_mib());
    camera.stop_thread();
    return on_disk == paths.size() ? 0 : 1;
}
