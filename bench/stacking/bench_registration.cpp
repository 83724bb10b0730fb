// Registration without stars, against known truth: a banded planet on black and a cratered
// surface filling the frame, moved by known sub-pixel shifts and small turns, with noise and a
// seeing blur that changes from frame to frame (sigma 0.5 to 5 px). Reports how many frames the
// job aligned, how far off they are, the stack's PSNR against the clean scene next to the stack
// made with the true motions, and the planet stacking speed at 640x480.
//
//   bench_registration

#include "fixtures/PlanetScene.h"
#include "fixtures/Seeing.h"
#include "fixtures/StarField.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/StackingWorker.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

using namespace nightcomb;
using namespace nightcomb::test;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(640, 480);
const Planet kPlanet{{320.0, 240.0}, 120.0, 8.0, 210.0};

struct Scene {
    QStringList paths;
    std::vector<cv::Matx33d> truth;  // frame -> base
    cv::Mat clean;                   // the base view without blur and noise
};

// Shifts up to max_shift px, turns up to max_turn degrees, seeing blur 0.5..5 px.
Scene make_scene(const QString& name, int frames, double max_shift, double max_turn,
                 const std::function<cv::Mat(const cv::Matx33d&)>& render, std::uint32_t seed) {
    Scene s;
    const QString dir = QDir::temp().filePath(QStringLiteral("nightcomb-bench-%1-v1").arg(name));
    QDir().mkpath(dir);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-max_shift, max_shift);
    std::uniform_real_distribution<double> turn(-max_turn, max_turn);
    std::uniform_real_distribution<double> blur(0.5, 5.0);
    const cv::Point2d centre(kSize.width / 2.0, kSize.height / 2.0);
    for (int k = 0; k < frames; ++k) {
        const cv::Matx33d m =
            k == 0 ? cv::Matx33d::eye() : rotation_about(centre, turn(rng), shift(rng), shift(rng));
        const double sigma = k == 0 ? 1.0 : blur(rng);
        s.truth.push_back(m);
        const QString p = dir + QStringLiteral("/f_%1_%2.tiff")
                                    .arg(k, 6, 10, QLatin1Char('0'))
                                    .arg(k * 0.01, 0, 'f', 3);
        if (!QFileInfo::exists(p)) {
            const cv::Mat f =
                seeing_and_sensor(render(m), sigma, 3.0, static_cast<std::uint32_t>(seed + k));
            cv::imwrite(QFile::encodeName(p).toStdString(), f, {cv::IMWRITE_TIFF_COMPRESSION, 1});
        }
        s.paths.append(p);
    }
    s.clean = seeing_and_sensor(render(cv::Matx33d::eye()), 0.0, 0.0, 0);
    return s;
}

const Scene& planet_scene() {
    static const Scene s = make_scene(
        QStringLiteral("planet"), 100, 20.0, 0.1,
        [](const cv::Matx33d& m) { return render_planet(kSize, kPlanet, m); }, 700);
    return s;
}

const Scene& surface_scene() {
    static const SurfaceScene surface(kSize, 9);
    static const Scene s = make_scene(
        QStringLiteral("surface"), 60, 15.0, 0.05,
        [](const cv::Matx33d& m) { return surface.view(m); }, 900);
    return s;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

cv::Mat read(const QString& p) {
    return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_COLOR);
}

// The job's own stack, as the window would make it.
cv::Mat job_stack(const Scene& s, AlignMode mode, AlignmentCounts* counts, double* seconds) {
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-reg-out"));
    StackSettings settings;
    settings.align = mode;
    StackingWorker worker(s.paths, settings, out);
    QElapsedTimer timer;
    timer.start();
    worker.run();
    if (seconds != nullptr) {
        *seconds = timer.nsecsElapsed() / 1e9;
    }
    if (counts != nullptr) {
        *counts = worker.alignment_counts();
    }
    return read(out + QStringLiteral(".png"));
}

// The same average, with every frame warped once by its true motion (bilinear, as the job).
cv::Mat truth_stack(const Scene& s, bool aligned, int interpolation = cv::INTER_LINEAR) {
    cv::Mat acc;
    for (int k = 0; k < s.paths.size(); ++k) {
        cv::Mat f = read(s.paths[k]);
        if (aligned && k > 0) {
            cv::warpPerspective(f, f, cv::Mat(s.truth[static_cast<size_t>(k)]), kSize,
                                interpolation);
        }
        if (k == 0) {
            acc = start_accumulator(StackMethod::Average, f);
        } else {
            accumulate_average(acc, f, k + 1);
        }
    }
    return accumulator_to_frame(acc);
}

double max_corner_error(const cv::Matx33d& a, const cv::Matx33d& b) {
    double worst = 0;
    for (const cv::Point2d c :
         {cv::Point2d(0, 0), cv::Point2d(kSize.width - 1, 0), cv::Point2d(0, kSize.height - 1),
          cv::Point2d(kSize.width - 1, kSize.height - 1)}) {
        const cv::Vec3d pa = a * cv::Vec3d(c.x, c.y, 1);
        const cv::Vec3d pb = b * cv::Vec3d(c.x, c.y, 1);
        worst = std::max(worst,
                         std::hypot(pa[0] / pa[2] - pb[0] / pb[2], pa[1] / pa[2] - pb[1] / pb[2]));
    }
    return worst;
}

// Per-frame registration as a job with the given choice prepares it.
void frame_errors(benchmark::State& state, const Scene& s, AlignMode mode, bool at_planet) {
    const cv::Mat base = read(s.paths[0]);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    const BaseFeatures features = FeatureRegistrar::detect_base(base, *orb);
    FrameProcessor processor(features, make_align_setup(base, features, mode));
    int aligned = 0;
    int over_1px = 0;
    double sum = 0;
    double worst = 0;
    for (int k = 1; k < s.paths.size(); ++k) {
        const PreparedFrame f =
            processor.process(QFile::encodeName(s.paths[k]).toStdString(), false, 0.0);
        if (f.aligned_by == AlignedBy::None) {
            continue;
        }
        ++aligned;
        const cv::Matx33d est = as_3x3(f.warp);
        const cv::Matx33d& truth = s.truth[static_cast<size_t>(k)];
        double e = 0;
        if (at_planet) {
            const cv::Vec3d p = truth.inv() * cv::Vec3d(kPlanet.centre.x, kPlanet.centre.y, 1);
            const cv::Vec3d q = est * p;
            e = std::hypot(q[0] / q[2] - kPlanet.centre.x, q[1] / q[2] - kPlanet.centre.y);
        } else {
            e = max_corner_error(est, truth);
        }
        sum += e;
        worst = std::max(worst, e);
        over_1px += max_corner_error(est, truth) > 1.0 ? 1 : 0;
    }
    state.counters["frames"] = s.paths.size() - 1;
    state.counters["aligned"] = aligned;
    state.counters[at_planet ? "mean_error_px" : "mean_max_corner_error_px"] =
        aligned > 0 ? sum / aligned : -1;
    state.counters[at_planet ? "max_error_px" : "max_corner_error_px"] = worst;
    state.counters["corner_over_1px"] = over_1px;
}

// PSNR against the clean scene inside a margin that every warped frame covers, so the black
// borders of moved frames do not decide the figure.
double psnr(const cv::Mat& a, const cv::Mat& clean) {
    const cv::Rect inner(40, 40, kSize.width - 80, kSize.height - 80);
    return cv::PSNR(a(inner), clean(inner));
}

void stack_quality(benchmark::State& state, const Scene& s, AlignMode mode) {
    AlignmentCounts counts;
    const cv::Mat ours = job_stack(s, mode, &counts, nullptr);
    const cv::Mat truth = truth_stack(s, true);
    const cv::Mat none = truth_stack(s, false);
    state.counters["psnr_job_dB"] = psnr(ours, s.clean);
    state.counters["psnr_true_motion_dB"] = psnr(truth, s.clean);
    state.counters["psnr_unaligned_dB"] = psnr(none, s.clean);
    state.counters["psnr_job_minus_true_dB"] = psnr(ours, s.clean) - psnr(truth, s.clean);
    state.counters["aligned"] = counts.aligned();
    // Whether a sharper kernel than bilinear would pay: the true-motion stack with each.
    state.counters["psnr_true_motion_cubic_dB"] =
        psnr(truth_stack(s, true, cv::INTER_CUBIC), s.clean);
    state.counters["psnr_true_motion_lanczos_dB"] =
        psnr(truth_stack(s, true, cv::INTER_LANCZOS4), s.clean);
}

void BM_PlanetRegistration(benchmark::State& state) {
    const Scene& s = planet_scene();
    for (auto _ : state) {
        frame_errors(state, s, AlignMode::Automatic, true);
    }
}
BENCHMARK(BM_PlanetRegistration)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlanetStackPsnr(benchmark::State& state) {
    const Scene& s = planet_scene();
    for (auto _ : state) {
        stack_quality(state, s, AlignMode::Automatic);
    }
}
BENCHMARK(BM_PlanetStackPsnr)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlanetThroughput(benchmark::State& state) {
    const Scene& s = planet_scene();
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        job_stack(s, AlignMode::Automatic, nullptr, &seconds);
        cpu = process_cpu_seconds() - cpu_before;
        state.SetIterationTime(seconds);
    }
    state.counters["frames_per_s"] = s.paths.size() / seconds;
    // What the job costs in CPU time over all its threads: on a shared machine the wall-clock
    // rate says more about the neighbours than about the job.
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / s.paths.size();
}
BENCHMARK(BM_PlanetThroughput)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SurfaceRegistration(benchmark::State& state) {
    const Scene& s = surface_scene();
    const AlignMode mode = static_cast<AlignMode>(state.range(0));
    for (auto _ : state) {
        frame_errors(state, s, mode, false);
    }
}
BENCHMARK(BM_SurfaceRegistration)
    ->Arg(static_cast<int>(AlignMode::Automatic))
    ->Arg(static_cast<int>(AlignMode::Surface))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_SurfaceStackPsnr(benchmark::State& state) {
    const Scene& s = surface_scene();
    for (auto _ : state) {
        stack_quality(state, s, AlignMode::Automatic);
    }
}
BENCHMARK(BM_SurfaceStackPsnr)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
