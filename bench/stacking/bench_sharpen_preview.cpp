// How soon the sharpening page's preview follows a slider on a 1280x720 result: the sharpening
// thread as the window drives it, the picture fitted to a 960x540 preview. Three runs: single
// moves half a second apart (each move's time to its picture), a drag of 50 moves in a burst
// (how many were computed, and the time from the last move to its picture), and the same with
// the automatic deconvolution on (its first picture, then moves, which redo only the wavelets).
// A plain program; figures on standard output.
//
//   bench_sharpen_preview

#include "control/SharpenWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

using nightcomb::Deconvolution;
using nightcomb::SharpenSettings;
using nightcomb::SharpenWorker;

// A softened planet with bands on a dark sky, with noise: detail at every layer's scale.
cv::Mat planet_result() {
    cv::Mat image(720, 1280, CV_32FC3, cv::Scalar::all(4));
    cv::circle(image, {640, 360}, 250, cv::Scalar(150, 170, 190), -1, cv::LINE_AA);
    for (int k = 0; k < 9; ++k) {
        cv::ellipse(image, {640, 250 + 25 * k}, {230 - 10 * std::abs(k - 4), 6}, 0, 0, 360,
                    cv::Scalar(110 + 8 * k, 120, 140), -1, cv::LINE_AA);
    }
    cv::GaussianBlur(image, image, {0, 0}, 1.8);
    cv::Mat noise(image.size(), CV_32FC3);
    cv::randn(noise, 0.0, 1.5);
    image += noise;
    cv::Mat out;
    image.convertTo(out, CV_8UC3);
    return out;
}

// Waits for the next picture; its arrival in ms on the clock, or -1 after 10 s.
double next_picture(SharpenWorker& worker, const QElapsedTimer& clock) {
    QEventLoop loop;
    double at = -1.0;
    const auto c = QObject::connect(&worker, &SharpenWorker::preview_ready, &loop,
                                    [&](const cv::Mat&, int, bool, double, int) {
                                        at = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                                        loop.quit();
                                    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return at;
}

void pause_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Spread {
    double median = 0.0;
    double worst = 0.0;
};

Spread spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Single moves half a second apart: each move's time to its own picture.
Spread single_moves(SharpenWorker& worker, SharpenSettings s, int moves) {
    QElapsedTimer clock;
    clock.start();
    std::vector<double> latencies;
    for (int k = 0; k < moves; ++k) {
        s.layers[k % 3] = 120 + 10 * k;
        const double asked = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        worker.preview(s);
        latencies.push_back(next_picture(worker, clock) - asked);
        pause_ms(500);
    }
    return spread(latencies);
}

// A drag: moves in a burst, 5 ms apart; the pictures computed and the last move's wait.
void burst(SharpenWorker& worker, SharpenSettings s, const char* name) {
    int pictures = 0;
    double last_picture = 0.0;
    QElapsedTimer clock;
    clock.start();
    const auto c = QObject::connect(&worker, &SharpenWorker::preview_ready, &worker,
                                    [&](const cv::Mat&, int, bool, double, int) {
                                        ++pictures;
                                        last_picture =
                                            static_cast<double>(clock.nsecsElapsed()) / 1e6;
                                    });
    constexpr int kMoves = 50;
    double last_move = 0.0;
    for (int k = 0; k < kMoves; ++k) {
        s.layers[0] = 100 + 4 * k;
        worker.preview(s);
        last_move = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        pause_ms(5);
    }
    pause_ms(3000);
    QObject::disconnect(c);
    std::printf(
        "%-34s %d moves in %.0f ms, %d pictures computed, last picture %.0f ms after "
        "the last move\n",
        name, kMoves, last_move, pictures, last_picture - last_move);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    SharpenWorker worker;
    worker.set_view_size(960, 540);
    worker.set_result(planet_result());
    std::printf("1280x720 8-bit result, preview 960x540\n");

    SharpenSettings wavelets;
    wavelets.layers = {200, 150, 120, 100, 100, 100};
    wavelets.denoise = 30;
    const Spread plain = single_moves(worker, wavelets, 12);
    std::printf("%-34s median %.0f ms, worst %.0f ms (12 moves)\n",
                "wavelets, single moves:", plain.median, plain.worst);
    burst(worker, wavelets, "wavelets, a drag:");

    SharpenSettings deconvolved = wavelets;
    deconvolved.deconvolution = Deconvolution::Automatic;
    QElapsedTimer clock;
    clock.start();
    worker.preview(deconvolved);
    const double first = next_picture(worker, clock);
    std::printf("%-34s %.0f ms\n", "deconvolution on, first picture:", first);
    const Spread after = single_moves(worker, deconvolved, 12);
    std::printf("%-34s median %.0f ms, worst %.0f ms (12 moves)\n",
                "deconvolution on, single moves:", after.median, after.worst);
    burst(worker, deconvolved, "deconvolution on, a drag:");
    return 0;
}
