// Lucky imaging against known truth: a banded planet and a cratered surface, moved by known
// sub-pixel shifts, each frame blurred by its own seeing (sigma 0.5 to 5 px) and given fresh
// sensor noise (sigma 3 grey levels). Reports
//   - the rank correlation of the frames' sharpness scores with their true blur (planet, surface);
//   - the PSNR of the job's best 30 % against the truly sharpest 30 % stacked with the true
//     shifts, and against the job's stack of every frame;
//   - what reading a frame costs, in colour and in grey (the ranking pass reads grey);
//   - the share of the ranking pass in the time of a whole best-30 % job at 640x480.
//
//   bench_lucky [frames]   (default 200)

#include "fixtures/PlanetScene.h"
#include "fixtures/RankCorrelation.h"
#include "fixtures/Seeing.h"
#include "fixtures/StarField.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/quality/FrameQuality.h"

#include <sys/resource.h>
#include <time.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

using namespace nightcomb;
using namespace nightcomb::test;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(640, 480);
const Planet kPlanet{{320.0, 240.0}, 120.0, 8.0, 210.0};
using Render = std::function<cv::Mat(const cv::Matx33d&)>;

struct Scene {
    QStringList paths;
    std::vector<cv::Matx33d> truth;  // frame -> frame 0
    std::vector<double> blur;        // the seeing sigma of each frame
};

Scene make_scene(const QString& name, int frames, double max_shift, const Render& render,
                 std::uint32_t seed) {
    Scene s;
    const QString dir =
        QDir::temp().filePath(QStringLiteral("nightcomb-bench-lucky-%1-%2").arg(name).arg(frames));
    QDir().mkpath(dir);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-max_shift, max_shift);
    std::uniform_real_distribution<double> blur(0.5, 5.0);
    for (int k = 0; k < frames; ++k) {
        const cv::Matx33d m =
            k == 0 ? cv::Matx33d::eye() : cv::Matx33d(1, 0, shift(rng), 0, 1, shift(rng), 0, 0, 1);
        const double sigma = blur(rng);
        s.truth.push_back(m);
        s.blur.push_back(sigma);
        const QString p = dir + QStringLiteral("/f_%1.tiff").arg(k, 6, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(p)) {
            const cv::Mat f =
                seeing_and_sensor(render(m), sigma, 3.0, static_cast<std::uint32_t>(seed + k));
            cv::imwrite(QFile::encodeName(p).toStdString(), f, {cv::IMWRITE_TIFF_COMPRESSION, 1});
        }
        s.paths.append(p);
    }
    return s;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

cv::Mat read(const QString& p) {
    return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_COLOR);
}

double correlation_with_blur(const Scene& s) {
    std::vector<double> scores;
    std::vector<double> sharpness;
    for (int k = 0; k < s.paths.size(); ++k) {
        cv::Mat grey;
        cv::cvtColor(read(s.paths[k]), grey, cv::COLOR_BGR2GRAY);
        scores.push_back(frame_sharpness(grey));
        sharpness.push_back(-s.blur[static_cast<size_t>(k)]);
    }
    return rank_correlation(scores, sharpness);
}

struct JobRun {
    cv::Mat result;
    int reference = 0;
    double seconds = 0;
    double ranking_seconds = 0;
    double cpu_seconds = 0;  // the whole process, all threads
    double ranking_cpu_seconds = 0;
};

JobRun run_job(const Scene& s, int keep) {
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-lucky-out"));
    StackSettings settings;
    settings.keep_best = keep;
    StackingWorker worker(s.paths, settings, out);
    QElapsedTimer timer;
    JobRun run;
    int base_reads = 0;
    double cpu_start = 0;
    // The ranking pass ends where the reference frame is read for the second time.
    QObject::connect(&worker, &StackingWorker::progress_signal, [&](int, const QString& message) {
        if (message == ProgressTexts().reference && ++base_reads == 2) {
            run.ranking_seconds = timer.nsecsElapsed() / 1e9;
            run.ranking_cpu_seconds = process_cpu_seconds() - cpu_start;
        }
    });
    cpu_start = process_cpu_seconds();
    timer.start();
    worker.run();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpu_seconds = process_cpu_seconds() - cpu_start;
    run.reference = worker.selection().reference;
    run.result = read(out + QStringLiteral(".png"));
    return run;
}

// The truly sharpest `keep` % stacked in recorded order, each warped once by its true shift onto
// the reference frame (the sharpest); the result is in that frame's coordinates.
cv::Mat truth_best(const Scene& s, int keep, int* reference) {
    std::vector<double> score;
    for (double b : s.blur) {
        score.push_back(-b);
    }
    std::vector<int> best = best_frames(score, keep);
    *reference = best.front();
    std::sort(best.begin(), best.end());
    const cv::Matx33d to_ref = s.truth[static_cast<size_t>(*reference)].inv();
    cv::Mat acc;
    int count = 0;
    for (int k : {*reference}) {
        acc = start_accumulator(StackMethod::Average, read(s.paths[k]));
        count = 1;
    }
    for (int k : best) {
        if (k == *reference) {
            continue;
        }
        cv::Mat f;
        cv::warpPerspective(read(s.paths[k]), f, cv::Mat(to_ref * s.truth[static_cast<size_t>(k)]),
                            kSize);
        accumulate_average(acc, f, ++count);
    }
    return accumulator_to_frame(acc);
}

double psnr(const cv::Mat& a, const cv::Mat& clean) {
    const cv::Rect inner(40, 40, kSize.width - 80, kSize.height - 80);
    return cv::PSNR(a(inner), clean(inner));
}

cv::Mat clean_view(const Render& render, const Scene& s, int frame) {
    return seeing_and_sensor(render(s.truth[static_cast<size_t>(frame)]), 0.0, 0.0, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const Render planet = [](const cv::Matx33d& m) { return render_planet(kSize, kPlanet, m); };
    static const SurfaceScene surface_scene(kSize, 9);
    const Render surface = [](const cv::Matx33d& m) { return surface_scene.view(m); };
    const Scene p = make_scene(QStringLiteral("planet"), frames, 20.0, planet, 1200);
    const Scene m = make_scene(QStringLiteral("surface"), frames, 15.0, surface, 1300);

    std::printf("rank correlation with the true blur: planet %.3f, surface %.3f (%d frames)\n",
                correlation_with_blur(p), correlation_with_blur(m), frames);
    {
        // The score's own cost on the preparing thread, for one 640x480 frame.
        cv::Mat grey;
        cv::cvtColor(read(p.paths[0]), grey, cv::COLOR_BGR2GRAY);
        const int rounds = 200;
        double sink = 0;
        const double start = thread_cpu_seconds();
        for (int k = 0; k < rounds; ++k) {
            sink += frame_sharpness(grey);
        }
        std::printf("sharpness score: %.3f ms CPU per 640x480 frame (%g)\n",
                    (thread_cpu_seconds() - start) * 1e3 / rounds, sink > 0 ? 1.0 : 0.0);
    }
    {
        // What reading a frame costs the ranking pass (grey) and the stacking pass (colour).
        std::vector<std::string> files;
        for (const QString& path : p.paths) {
            files.push_back(QFile::encodeName(path).toStdString());
        }
        double per_frame[2] = {0, 0};
        int sink = 0;
        for (int grey = 0; grey < 2; ++grey) {
            const double start = thread_cpu_seconds();
            for (const std::string& file : files) {
                sink += (grey ? read_grey_checked(file, MAX_FRAME_PIXELS)
                              : read_frame_checked(file, MAX_FRAME_PIXELS))
                            .frame.cols;
            }
            per_frame[grey] = (thread_cpu_seconds() - start) * 1e3 / files.size();
        }
        std::printf("reading an uncompressed 640x480 TIFF: colour %.3f ms, grey %.3f ms CPU (%d)\n",
                    per_frame[0], per_frame[1], sink > 0 ? 1 : 0);
    }

    for (const auto& item :
         {std::make_pair("planet", std::cref(p)), std::make_pair("surface", std::cref(m))}) {
        const Scene& s = item.second;
        const Render& render = std::string(item.first) == "planet" ? planet : surface;
        const JobRun all = run_job(s, 100);
        const JobRun best = run_job(s, 30);
        int truth_ref = 0;
        const cv::Mat truth = truth_best(s, 30, &truth_ref);
        std::printf(
            "%s: best 30%% %.2f dB (reference %d, blur %.2f px), truly sharpest 30%% with true "
            "shifts %.2f dB (reference %d), all frames %.2f dB\n",
            item.first, psnr(best.result, clean_view(render, s, best.reference)), best.reference,
            s.blur[static_cast<size_t>(best.reference)],
            psnr(truth, clean_view(render, s, truth_ref)), truth_ref,
            psnr(all.result, clean_view(render, s, 0)));
        std::printf(
            "%s: best-30%% job %.2f s (CPU %.2f s), ranking pass %.2f s (%.0f %%; CPU %.2f s, "
            "%.0f %%); all-frames job %.2f s\n",
            item.first, best.seconds, best.cpu_seconds, best.ranking_seconds,
            100.0 * best.ranking_seconds / best.seconds, best.ranking_cpu_seconds,
            100.0 * best.ranking_cpu_seconds / best.cpu_seconds, all.seconds);
    }
    return 0;
}
