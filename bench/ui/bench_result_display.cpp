// How long the window's GUI thread is held when a finished stack's result is shown: the real
// window (offscreen, 1600x1000, a camera thread that films nothing) is told a job saved a PNG
// result, as the recording control tells it, and the GUI event loop is watched until the result
// is on screen (Back to live view visible) and the sharpening page holds it. Reported per size
// and depth over several runs: the finished slot's own time and the longest gap of the event
// loop (a 0 ms timer, so every turn of the loop is a tick). The pictures are a smooth sky with
// noise and stars, so PNG decoding costs what a real stack's does.
// A plain program; figures on standard output.
//
//   QT_QPA_PLATFORM=offscreen bench_result_display [runs]

#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "control/RecordingController.h"
#include "ui/LivePanel.h"
#include "ui/MainWindow.h"
#include "ui/SharpenPage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

using nightcomb::CameraThread;
using nightcomb::MainWindow;

// A camera thread that never opens a camera: the window runs without live frames.
class NoCamera : public CameraThread {
  public:
    explicit NoCamera(int index) : CameraThread(index) {}

  protected:
    void run() override {}
};

cv::Mat sky(cv::Size size, bool sixteen_bits) {
    cv::Mat image(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
        auto* row = image.ptr<cv::Vec3f>(y);
        for (int x = 0; x < size.width; ++x) {
            const float glow =
                20.0F + 30.0F * static_cast<float>(x + y) / (size.width + size.height);
            row[x] = cv::Vec3f(glow, glow * 1.1F, glow * 1.2F);
        }
    }
    cv::RNG rng(7);
    for (int k = 0; k < 400; ++k) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::circle(image, centre, rng.uniform(1, 4), cv::Scalar::all(rng.uniform(120, 255)), -1,
                   cv::LINE_AA);
    }
    cv::Mat noise(size, CV_32FC3);
    cv::randn(noise, 0.0, 3.0);
    image += noise;
    cv::Mat out;
    image.convertTo(out, sixteen_bits ? CV_16UC3 : CV_8UC3, sixteen_bits ? 257.0 : 1.0);
    return out;
}

struct Figures {
    double slot_ms = 0;
    double longest_gap_ms = 0;
    double until_shown_ms = 0;
};

Figures show_once(MainWindow& window, const QString& path) {
    QPushButton* back = window.live_panel->back_to_live_btn;
    // Back to live view first, so the result is shown anew.
    back->click();
    QApplication::processEvents();
    Figures f;
    QElapsedTimer clock;
    QElapsedTimer since_tick;
    bool measuring = false;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = static_cast<double>(since_tick.nsecsElapsed()) / 1e6;
        since_tick.restart();
        if (measuring) {
            f.longest_gap_ms = std::max(f.longest_gap_ms, gap);
        }
    });
    since_tick.start();
    ticker.start();
    QTimer::singleShot(20, [&] {
        measuring = true;
        clock.start();
        emit window.recording_control->stacking_finished(true, {path});
        f.slot_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    QElapsedTimer bound;
    bound.start();
    while (!(measuring && !back->isHidden()) && bound.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    f.until_shown_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // One more turn of the loop after the picture, so its drawing is counted.
    const QElapsedTimer settle = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    while (settle.elapsed() < 30) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ticker.stop();
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());

    MainWindow::Hooks hooks;
    hooks.discover_devices = [] {
        nightcomb::DeviceMap devices;
        devices.set(QStringLiteral("none"), 0);
        return devices;
    };
    hooks.make_camera_thread = [](int index) { return new NoCamera(index); };
    hooks.free_bytes = [](const QString&) { return qint64{100} << 30; };
    auto window = std::make_unique<MainWindow>(hooks);
    window->resize(1600, 1000);
    window->show();
    QApplication::processEvents();

    const struct {
        const char* name;
        cv::Size size;
        bool sixteen;
    } cases[] = {{"1080p 8-bit", {1920, 1080}, false},
                 {"8 MP 8-bit", {3264, 2448}, false},
                 {"8 MP 16-bit", {3264, 2448}, true}};
    std::printf("preview %dx%d, %d runs each; median (max) in ms\n", window->preview->width(),
                window->preview->height(), runs);
    for (const auto& c : cases) {
        const QString path =
            dir.filePath(QStringLiteral("stacked_%1.png").arg(c.name).replace(' ', '_'));
        cv::imwrite(QFile::encodeName(path).toStdString(), sky(c.size, c.sixteen));
        std::vector<double> slot;
        std::vector<double> gap;
        std::vector<double> shown;
        for (int k = 0; k < runs; ++k) {
            const Figures f = show_once(*window, path);
            slot.push_back(f.slot_ms);
            gap.push_back(f.longest_gap_ms);
            shown.push_back(f.until_shown_ms);
        }
        std::printf(
            "%-12s finished slot %7.1f (%7.1f)  longest GUI stall %7.1f (%7.1f)  "
            "on screen after %7.1f\n",
            c.name, median(slot), *std::max_element(slot.begin(), slot.end()), median(gap),
            *std::max_element(gap.begin(), gap.end()), median(shown));
    }
    window.reset();
    return 0;
}
