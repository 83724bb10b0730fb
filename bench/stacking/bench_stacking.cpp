// Stacking throughput, memory and registration accuracy on a generated recording: 200
// uncompressed TIFF frames of 1280x720, a seeded star field with jitter and noise, and the same
// 200 frames as one SER file, to weigh the two inputs. The frames are written once into a cache
// folder and reused by later runs.
//
//   bench_stacking                      all benchmarks
//   bench_stacking --benchmark_filter=CoreScaling   frames/s, CPU per frame and scaling
//                                       efficiency on 1, 2, 4, ... and all CPUs, per stage
//   bench_stacking --scaling-child METHOD  (internal) one job with the lanes it chooses
//   bench_stacking --rss-child N LANES [METHOD]  (internal) stacks N frames (by the method's
//                                       command word, average by default) and prints its peak
//                                       RSS in kB (LANES -1: as the job chooses)

#include "CoreScaling.h"
#include "capture/SerLayout.h"
#include "capture/SerWriter.h"
#include "fixtures/StarField.h"
#include "stacking/frames/FrameList.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/settings/StackWords.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <random>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

const cv::Size kSize(1280, 720);
constexpr int kFrames = 200;

struct Recording {
    QStringList paths;
    QString ser;                     // the same frames in one SER file
    std::vector<cv::Matx33d> truth;  // frame -> base, per frame
};

// Jitter of a hand-guided or wind-shaken telescope: up to 20 px of shift and 0.4 degrees of turn.
std::vector<cv::Matx33d> motions() {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> shift(-20.0, 20.0);
    std::uniform_real_distribution<double> turn(-0.4, 0.4);
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    std::vector<cv::Matx33d> m{cv::Matx33d::eye()};
    for (int k = 1; k < kFrames; ++k) {
        m.push_back(rotation_about(centre, turn(rng), shift(rng), shift(rng)));
    }
    return m;
}

const Recording& recording() {
    static Recording rec = [] {
        Recording r;
        r.truth = motions();
        const QString dir = QDir::temp().filePath(QStringLiteral("nightcomb-bench-frames-v1"));
        QDir().mkpath(dir);
        const std::vector<Star> stars = make_stars(kSize, 900, 42);
        for (int k = 0; k < kFrames; ++k) {
            const QString p = dir + QStringLiteral("/f_%1_%2.tiff")
                                        .arg(k, 6, 10, QLatin1Char('0'))
                                        .arg(k * 0.04, 0, 'f', 3);
            if (!QFileInfo::exists(p)) {
                const cv::Mat f = render_frame(kSize, stars, r.truth[static_cast<size_t>(k)], 3.0,
                                               static_cast<std::uint32_t>(k + 1));
                // Uncompressed, as the recorder's frames are read fastest.
                cv::imwrite(QFile::encodeName(p).toStdString(), f,
                            {cv::IMWRITE_TIFF_COMPRESSION, 1});
            }
            r.paths.append(p);
        }
        r.ser = dir + QStringLiteral("/recording.ser");
        if (!QFileInfo::exists(r.ser)) {
            SerWriter writer;
            SerHeader header;
            header.width = kSize.width;
            header.height = kSize.height;
            QString error;
            // Written under a temporary name, so a run cut short never leaves half a cache.
            const QString part = r.ser + QStringLiteral(".part");
            bool ok = writer.open(part, header, &error);
            for (int k = 0; ok && k < kFrames; ++k) {
                const cv::Mat f = cv::imread(QFile::encodeName(r.paths[k]).toStdString());
                ok = writer.append(f, ser_ticks_from_unix_ms(1700000000000LL + 40LL * k), &error);
            }
            ok = ok && writer.finish(&error);
            if (!ok || !QFile::rename(part, r.ser)) {
                std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(r.ser), qPrintable(error));
                std::exit(1);
            }
        }
        return r;
    }();
    return rec;
}

double cpu_seconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// range(0): helper lanes; range(1): 0 reads the TIFF files, 1 the SER file.
void BM_AverageThroughput(benchmark::State& state) {
    const Recording& rec = recording();
    const int lanes = static_cast<int>(state.range(0));
    const QStringList input = state.range(1) == 1 ? QStringList{rec.ser} : rec.paths;
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-out"));
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        StackingWorker worker(input, StackSettings(), out);
        worker.set_lane_count(lanes);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer timer;
        timer.start();
        worker.run();  // on this thread; the lanes are the job's own helper threads
        seconds = timer.nsecsElapsed() / 1e9;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        cpu = cpu_seconds(after) - cpu_seconds(before);
        state.SetIterationTime(seconds);
    }
    state.counters["frames_per_s"] = kFrames / seconds;
    // CPU time over all threads: on a shared machine the wall-clock rate also measures the
    // neighbours.
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / kFrames;
}
BENCHMARK(BM_AverageThroughput)
    ->ArgNames({"lanes", "ser"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Only the reading of the 200 frames, as the job's frame source does it: what the input format
// itself costs. range(0): 0 TIFF files, 1 the SER file.
void BM_ReadFrames(benchmark::State& state) {
    const Recording& rec = recording();
    std::vector<std::string> inputs;
    if (state.range(0) == 1) {
        inputs.push_back(QFile::encodeName(rec.ser).toStdString());
    } else {
        for (const QString& p : rec.paths) {
            inputs.push_back(QFile::encodeName(p).toStdString());
        }
    }
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::string> errors;
        const std::unique_ptr<FrameList> source = FrameList::open(inputs, &errors);
        for (int k = 0; k < source->count(); ++k) {
            benchmark::DoNotOptimize(source->read(k, MAX_FRAME_PIXELS).frame.data);
        }
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters["frames_per_s"] = kFrames / seconds;
}
BENCHMARK(BM_ReadFrames)
    ->ArgName("ser")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

long child_peak_rss_kb(int frames, int lanes, const QString& method = QStringLiteral("average")) {
    QProcess child;
    child.start(
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
        {QStringLiteral("--rss-child"), QString::number(frames), QString::number(lanes), method});
    if (!child.waitForFinished(600000)) {
        return -1;
    }
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().toLong();
}

void BM_PeakRss(benchmark::State& state) {
    recording();  // generate before timing anything
    const int lanes = static_cast<int>(state.range(0));
    long rss50 = 0;
    long rss400 = 0;
    for (auto _ : state) {
        rss50 = child_peak_rss_kb(50, lanes);
        rss400 = child_peak_rss_kb(400, lanes);
    }
    state.counters["rss_50_MB"] = rss50 / 1024.0;
    state.counters["rss_400_MB"] = rss400 / 1024.0;
    state.counters["ratio_400_over_50"] = rss50 > 0 ? double(rss400) / double(rss50) : 0.0;
}
// -1: the lanes the job chooses (StackingWorker::AUTOMATIC_LANES), one per CPU here.
BENCHMARK(BM_PeakRss)->Arg(2)->Arg(-1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sigma-clipped average reads the frames once per pass and keeps its statistics in a few
// full-size images: its peak must not grow with the number of frames either.
void BM_PeakRssSigmaClipped(benchmark::State& state) {
    recording();
    long rss100 = 0;
    long rss400 = 0;
    for (auto _ : state) {
        rss100 = child_peak_rss_kb(100, 2, QStringLiteral("sigma"));
        rss400 = child_peak_rss_kb(400, 2, QStringLiteral("sigma"));
    }
    state.counters["rss_100_MB"] = rss100 / 1024.0;
    state.counters["rss_400_MB"] = rss400 / 1024.0;
    state.counters["ratio_400_over_100"] = rss100 > 0 ? double(rss400) / double(rss100) : 0.0;
}
BENCHMARK(BM_PeakRssSigmaClipped)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CornerError(benchmark::State& state) {
    const Recording& rec = recording();
    double mean = 0;
    double worst = 0;
    int aligned = 0;
    for (auto _ : state) {
        const cv::Mat base = cv::imread(QFile::encodeName(rec.paths[0]).toStdString());
        cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
        const BaseFeatures features = FeatureRegistrar::detect_base(base, *orb);
        // As a job with the Automatic choice prepares its frames: features, then refinement.
        FrameProcessor processor(features, make_align_setup(base, features, AlignMode::Automatic));
        double sum = 0;
        aligned = 0;
        worst = 0;
        for (int k = 1; k < kFrames; ++k) {
            const PreparedFrame f =
                processor.process(QFile::encodeName(rec.paths[k]).toStdString(), false, 0.0);
            if (f.aligned_by == AlignedBy::None) {
                continue;
            }
            const double e =
                mean_corner_error(as_homography(f.warp), rec.truth[static_cast<size_t>(k)], kSize);
            sum += e;
            worst = std::max(worst, e);
            ++aligned;
        }
        mean = aligned > 0 ? sum / aligned : -1;
    }
    state.counters["mean_corner_error_px"] = mean;
    state.counters["max_corner_error_px"] = worst;
    state.counters["aligned_frames"] = aligned;
}
BENCHMARK(BM_CornerError)->Iterations(1)->Unit(benchmark::kMillisecond);

int rss_child(int frames, int lanes, const char* method) {
    const Recording& rec = recording();
    QStringList list;
    for (int k = 0; k < frames; ++k) {
        // Longer than the recording: the frames come round again, which costs the same.
        list.append(rec.paths[k % kFrames]);
    }
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-rss"));
    StackSettings settings;
    settings.method =
        from_command(method_words(), QString::fromLatin1(method)).value_or(StackMethod::Average);
    StackingWorker worker(list, settings, out);
    worker.set_lane_count(lanes);
    worker.run();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// The 200 frames with automatic alignment, as the window and nightcomb-stack run them by
// default (lanes chosen by the job), pinned to ever more cores.
void BM_CoreScaling(benchmark::State& state) {
    recording();  // generate before timing anything
    const QString method =
        state.range(0) == 1 ? QStringLiteral("sigma") : QStringLiteral("average");
    for (auto _ : state) {
        bench::report_scaling(
            state.range(0) == 1 ? "star field, sigma-clipped" : "star field, average", kFrames,
            {QStringLiteral("--scaling-child"), method});
    }
}
BENCHMARK(BM_CoreScaling)
    ->ArgName("sigma")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int scaling_child(const char* method) {
    const Recording& rec = recording();
    StackSettings settings;
    settings.method =
        from_command(method_words(), QString::fromLatin1(method)).value_or(StackMethod::Average);
    StackingWorker worker(
        rec.paths, settings,
        QDir::temp().filePath(
            QStringLiteral("nightcomb-bench-scaling-%1").arg(QCoreApplication::applicationPid())));
    return bench::run_scaling_child(worker);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scaling-child") == 0) {
        return scaling_child(argv[2]);
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--rss-child") == 0) {
        return rss_child(std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? argv[4] : "average");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
