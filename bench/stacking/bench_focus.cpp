// The focus aid's cost per reading: measure_focus (the choice of measure as the registration
// makes it, then the frame-quality score or the stars' half-flux diameter, and the object's
// centroid) on the simulated camera's star field and on a planet, at 1280x720 and 1920x1080,
// with the blur the star field's half-flux diameter then reads. The aid measures at most once
// every FocusWorker::MEASURE_MS on its own thread; a reading's time over that period is the
// share of one core it takes.
//
//   bench_focus

#include "capture/TestCamera.h"
#include "control/FocusWorker.h"
#include "fixtures/PlanetScene.h"

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

using namespace nightcomb;

namespace {

cv::Mat camera_frame(const QString& scene, cv::Size size, double blur) {
    TestCameraOptions options;
    options.fps = 0.0;
    options.scene_image = scene;
    options.blur_sigma = blur;
    TestCamera camera(options);
    camera.open();
    camera.start(CameraMode{size, SensorFormat{}});
    CameraFrame frame;
    camera.read(frame, std::chrono::milliseconds(1000));
    return frame.image;
}

}  // namespace

int main() {
    QTemporaryDir dir;
    const QString planet_path = dir.filePath(QStringLiteral("planet.png"));
    cv::Mat planet;
    synthetic::render_planet({640, 480}, synthetic::Planet{{320.0, 240.0}, 110.0, 8.0, 210.0},
                             cv::Matx33d::eye())
        .convertTo(planet, CV_8UC3);
    cv::imwrite(planet_path.toStdString(), planet);
    std::printf("%-10s %-7s %5s %9s %9s %8s\n", "size", "scene", "blur", "ms/read", "score",
                "hfd px");
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        for (const bool is_planet : {false, true}) {
            for (const double blur : {0.0, 2.0}) {
                const cv::Mat frame = camera_frame(is_planet ? planet_path : QString(), size, blur);
                constexpr int kRuns = 20;
                FocusReading reading;
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < kRuns; ++i) {
                    reading = measure_focus(frame, AlignMode::Automatic);
                }
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count() /
                                  kRuns;
                std::printf("%4dx%-5d %-7s %5.1f %9.1f %9.4f %8.2f\n", size.width, size.height,
                            is_planet ? "planet" : "stars", blur, ms, reading.score, reading.hfd);
            }
        }
    }
    return 0;
}
