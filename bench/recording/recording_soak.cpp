// A long recording from the simulated camera through the real capture thread and disk writer:
// frames recorded, frames on disk, peak write backlog, peak resident memory, and how long
// stop_capture blocks its caller. Not a test: it reports figures.
//
//   recording_soak [--live] [seconds=120] [width=1920] [height=1080] [fps=30] [folder=system temp]
//   recording_soak --noise [width=1280] [height=720]
//
// --live runs the live stack beside the recording as the window does, and the GUI thread's part
// of it in the event loop here (the stretch, the histogram and the picture of every refresh):
// besides the figures above, the share of the recorded frames in the live stack, the refresh
// interval and the longest gap of the event loop.
// --noise feeds 100 frames of the simulated sky straight into the live stacker and reports the
// noise of its mean in a patch of dark sky after 1, 10 and 100 frames.

#include "app/MatMetaType.h"
#include "capture/CameraThread.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "control/LiveStackFeed.h"
#include "control/LiveStackWorker.h"
#include "stacking/live/LiveStacker.h"
#include "ui/DisplayStretch.h"
#include "ui/HistogramImage.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

using namespace nightcomb;

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the window does with a refresh on the GUI thread, for a preview of 840 x 560 (the worker
// has fitted the mean into it): stretch, histogram, the picture.
constexpr int VIEW_WIDTH = 840;
constexpr int VIEW_HEIGHT = 560;
void draw_like_the_window(const cv::Mat& mean) {
    cv::Mat small = stretch_for_display(mean, DisplayStretch::Auto);
    const cv::Mat histogram = histogram_image(small, HistogramScale::Logarithmic);
    cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
    const QImage view(small.data, small.cols, small.rows, static_cast<int>(small.step),
                      QImage::Format_RGB888);
    const QImage scaled =
        view.scaled(VIEW_WIDTH, VIEW_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    (void)histogram;
    (void)scaled;
}

// Standard deviation of the grey level in a 48 x 48 patch, averaged over the channels.
double patch_noise(const cv::Mat& image, cv::Rect patch) {
    cv::Scalar mean;
    cv::Scalar stddev;
    cv::meanStdDev(image(patch), mean, stddev);
    return (stddev[0] + stddev[1] + stddev[2]) / 3.0;
}

int noise_report(int width, int height) {
    TestCameraOptions options;
    options.fps = 0.0;
    TestCamera camera(options);
    camera.open();
    camera.start(CameraMode{cv::Size(width, height), {}});
    LiveStacker stacker(AlignMode::Automatic);
    cv::Rect dark;
    std::printf("live stack noise on the simulated sky, %dx%d, dark patch 48x48\n", width, height);
    std::printf("%8s %10s %12s %10s\n", "frames", "noise", "first/sqrtN", "ratio");
    double first = 0.0;
    for (int n = 1; n <= 100; ++n) {
        CameraFrame shot;
        if (!camera.read(shot, std::chrono::milliseconds(1000))) {
            std::fprintf(stderr, "the simulated camera gave no frame\n");
            return 1;
        }
        const cv::Mat& frame = shot.image;
        if (n == 1) {
            // The darkest patch away from the edges: the sky between the stars.
            double best = 1e9;
            cv::Mat grey;
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            for (int y = 64; y + 48 < grey.rows - 64; y += 24) {
                for (int x = 64; x + 48 < grey.cols - 64; x += 24) {
                    double lo = 0.0;
                    double hi = 0.0;
                    cv::minMaxLoc(grey(cv::Rect(x, y, 48, 48)), &lo, &hi);
                    if (hi < best) {
                        best = hi;
                        dark = cv::Rect(x, y, 48, 48);
                    }
                }
            }
        }
        stacker.add(frame);
        if (n == 1 || n == 10 || n == 100) {
            const double noise = patch_noise(stacker.mean(), dark);
            if (n == 1) {
                first = noise;
            }
            const double expected = first / std::sqrt(static_cast<double>(n));
            std::printf("%8d %10.3f %12.3f %10.2f\n", n, noise, expected, noise / expected);
        }
    }
    std::printf("stacked %d, not aligned %d, estimator %d\n", stacker.stacked(),
                stacker.not_aligned(), static_cast<int>(stacker.mode()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    register_metatypes();
    QStringList args = app.arguments();
    args.removeFirst();
    const bool live = args.removeAll(QStringLiteral("--live")) > 0;
    const bool noise = args.removeAll(QStringLiteral("--noise")) > 0;
    if (noise) {
        return noise_report(args.size() > 0 ? args[0].toInt() : 1280,
                            args.size() > 1 ? args[1].toInt() : 720);
    }
    const double seconds = args.size() > 0 ? args[0].toDouble() : 120.0;
    const int width = args.size() > 1 ? args[1].toInt() : 1920;
    const int height = args.size() > 2 ? args[2].toInt() : 1080;
    const QByteArray fps = args.size() > 3 ? args[3].toUtf8() : QByteArray("30");
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", fps);

    CameraThread camera(TEST_CAMERA_INDEX);
    if (args.size() > 4) {
        camera.custom_temp_dir = args[4];
    }
    camera.change_resolution(width, height);
    LiveStackFeed feed;
    QObject::connect(
        &camera, &CameraThread::frame_signal, &camera,
        [&feed, &camera](const cv::Mat& frame, bool) { feed.put(frame, camera.recorded_frames()); },
        Qt::DirectConnection);
    camera.start();
    QThread::msleep(1000);  // let the camera settle before recording

    std::unique_ptr<LiveStackWorker> worker;
    QElapsedTimer since_refresh;
    std::vector<double> refreshes;
    double longest_draw = 0.0;
    double total_draw = 0.0;
    int stacked = 0;
    int not_aligned = 0;
    int skipped = 0;
    if (live) {
        worker = std::make_unique<LiveStackWorker>(AlignMode::Automatic);
        QObject::connect(worker.get(), &LiveStackWorker::updated, &app,
                         [&](const cv::Mat& mean, int s, int n, int k) {
                             if (since_refresh.isValid()) {
                                 refreshes.push_back(since_refresh.restart());
                             } else {
                                 since_refresh.start();
                             }
                             stacked = s;
                             not_aligned = n;
                             skipped = k;
                             if (!mean.empty()) {
                                 QElapsedTimer draw;
                                 draw.start();
                                 draw_like_the_window(mean);
                                 const double ms = draw.nsecsElapsed() / 1e6;
                                 longest_draw = std::max(longest_draw, ms);
                                 total_draw += ms;
                             }
                         });
        feed.set_target(worker->frame_input());
        worker->set_view_size(VIEW_WIDTH, VIEW_HEIGHT);
        worker->start();
    }

    QString error;
    if (!camera.start_capture(&error)) {
        std::fprintf(stderr, "start_capture failed: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    std::size_t peak_backlog = 0;
    // The event loop runs as the window's would; a 10 ms timer measures how long it is held up.
    qint64 longest_gap = 0;
    QElapsedTimer since_tick;
    since_tick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, since_tick.restart());
        peak_backlog = std::max(peak_backlog, camera.queued_bytes());
        if (clock.elapsed() >= seconds * 1000.0) {
            app.quit();
        }
    });
    ticker.start(10);
    app.exec();
    const double recorded_seconds = clock.elapsed() / 1000.0;

    QElapsedTimer stop_clock;
    stop_clock.start();
    const QStringList paths = camera.stop_capture();
    const qint64 stop_ms = stop_clock.elapsed();
    if (worker) {
        feed.set_target({});
        worker->join();
    }
    const double frame_bytes = static_cast<double>(width) * height * 3;

    int on_disk = 0;
    for (const QString& path : paths) {
        on_disk += QFileInfo(path).size() > 0 ? 1 : 0;
    }
    const int recorded = camera.frame_counter.load();
    std::printf("recording: %.0f s at %dx%d, camera %s fps, live stack %s\n", seconds, width,
                height, fps.constData(), live ? "on" : "off");
    std::printf("frames recorded: %d (%.2f fps)\n", recorded, recorded / recorded_seconds);
    std::printf("frames on disk: %d\n", on_disk);
    std::printf("peak backlog: %.1f MiB (%.1f frames)\n", peak_backlog / 1048576.0,
                peak_backlog / frame_bytes);
    std::printf("stop_capture blocked: %lld ms\n", static_cast<long long>(stop_ms));
    std::printf("peak resident memory: %.0f MiB\n", peak_rss_mib());
    std::printf("longest gap of the event loop (10 ms timer): %lld ms\n",
                static_cast<long long>(longest_gap));
    if (live) {
        double mean_refresh = 0.0;
        double max_refresh = 0.0;
        for (double r : refreshes) {
            mean_refresh += r;
            max_refresh = std::max(max_refresh, r);
        }
        mean_refresh /= std::max<std::size_t>(1, refreshes.size());
        std::printf(
            "live stack: %d stacked (%.1f %% of the recorded frames), %d not aligned, "
            "%d skipped\n",
            stacked, recorded > 0 ? 100.0 * stacked / recorded : 0.0, not_aligned, skipped);
        std::printf(
            "live stack refresh: every %.0f ms on average, longest %.0f ms (%zu refreshes)\n",
            mean_refresh, max_refresh, refreshes.size());
        std::printf("drawing a refresh on the GUI thread: %.1f ms on average, longest %.1f ms\n",
                    total_draw / std::max<std::size_t>(1, refreshes.size()), longest_draw);
    }
    camera.stop_thread();
    return on_disk == paths.size() ? 0 : 1;
}
