// Alignment patch by patch against known truth. Recordings through seeing that moves each frame
// as a whole (jitter 4 px), bends it patch by patch (a smooth random field, nodes 48 px apart),
// blurs it (sigma 0.45..2.55 px) and adds sensor noise (sigma 3): a lunar surface (100 frames
// 640x480, field 1.5 px, turning 0.02 degrees per frame) and a banded planet (200 frames, field
// 0.8 px, no turn, as the planet estimator follows shifts only), each again without the local
// field (the lunar one then only turning), and the lunar surface at half its contrast through
// poor seeing (sigma 1.2..3.2 px), neither bent nor turning. For every frame and the best 30 % it
// reports the PSNR against the truth of
//   (a) the job aligning frames whole (local alignment off),
//   (b) the job aligning patch by patch (local alignment on),
//   (c) perfect global alignment: each frame put back by its true global motion, averaged
//       (best 30 % by the true blur),
//   (d) perfect local alignment: each frame put back by its true motion and field in one
//       resampling, averaged (best 30 % by the true blur);
//   (e) as (d), into the recording's mean geometry: every frame's field less the mean of all
//       the fields. The frames cannot tell the mean bending from the object's own shape;
//   (f), (g) as (c) and (e), made onto the sharpest frame, where a job puts its stack: the
//       truth is then rendered anew through that frame's motion to judge it, which costs any
//       stack there a few tenths of a dB against one in the truth's own geometry. (g) is as far
//       as a job's alignment patch by patch can go, (f) as far as a whole-frame one can;
//   (h) the job with local alignment automatic (it may decline the points);
// then the job's alignment points, their box, the refused share and why, the bending against the
// shifts' noise, its speed with two preparing lanes, and its
// peak memory with 100 and 1000 frames.
//
//   bench_local [name...]        only the recordings whose name contains a word (all by default)
//   bench_local --ap-size N ...  the jobs with boxes of N px instead of the automatic size
//   bench_local --memory N       (internal) one local job over N lunar frames, prints its RSS
//   bench_local scaling          the local jobs' frames/s, CPU per frame and scaling efficiency
//                                on 1, 2, 4, ... and all CPUs (CoreScaling.h), per stage
//   bench_local --scaling-child NAME KEEP  (internal) one local job with the lanes it chooses

#include "CoreScaling.h"
#include "fixtures/LocalRecording.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/settings/StackWords.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(640, 480);
const Planet kPlanet{{320.0, 240.0}, 120.0, 8.0, 210.0};
// Stacks are judged inside this margin: frames moved by jitter and turn leave their borders
// empty, and how a stack fills them is not what is measured here.
constexpr int kMargin = 40;
constexpr int kLanes = 2;
// The box side the jobs ask for (--ap-size); 0: chosen by the job.
int g_ap_size = 0;

struct Recording {
    std::string name;
    std::unique_ptr<LocalRecording> truth;
    QStringList paths;
};

const SurfaceScene& surface() {
    static const SurfaceScene scene(kSize, 31);
    return scene;
}

LocalRecording::Render lunar_render() {
    return [](const cv::Matx33d& m) { return surface().view(m); };
}

// The same surface at half its contrast, as the Moon looks through thin haze near the
// terminator's far side: detail barely above the sensor noise of one frame.
LocalRecording::Render low_contrast_lunar_render() {
    return [](const cv::Matx33d& m) {
        cv::Mat v = surface().view(m);
        v = v * 0.5 + cv::Scalar::all(60.0);
        return v;
    };
}

LocalRecording::Render planet_render() {
    return [](const cv::Matx33d& m) { return render_planet(kSize, kPlanet, m); };
}

LocalRecordingSetup lunar_setup(bool local) {
    LocalRecordingSetup s;
    s.frames = 100;
    s.jitter_px = 4.0;
    s.turn_deg_per_frame = 0.02;
    s.local_sigma_px = local ? 1.5 : 0.0;
    s.seed = 41;
    return s;
}

// Poor seeing and no bending: every frame blurred more than the sharpest of the others, and
// nothing for the points to take out but their own measurement noise.
LocalRecordingSetup poor_lunar_setup() {
    LocalRecordingSetup s;
    s.frames = 100;
    s.jitter_px = 4.0;
    s.blur_min_px = 1.2;
    s.blur_max_px = 3.2;
    s.seed = 47;
    return s;
}

LocalRecordingSetup planet_setup(bool local) {
    LocalRecordingSetup s;
    s.frames = 200;
    s.jitter_px = 4.0;
    s.local_sigma_px = local ? 0.8 : 0.0;
    s.seed = 43;
    return s;
}

// Frames are written once and kept in the temporary folder between runs (the name holds every
// parameter that shapes them).
QStringList write_frames(const std::string& name, const LocalRecording& rec) {
    const LocalRecordingSetup& s = rec.setup();
    const QString dir =
        QDir::temp().filePath(QStringLiteral("nightcomb-bench-local-%1-n%2-j%3-t%4-l%5-s%6-v2")
                                  .arg(QString::fromStdString(name))
                                  .arg(s.frames)
                                  .arg(s.jitter_px)
                                  .arg(s.turn_deg_per_frame)
                                  .arg(s.local_sigma_px)
                                  .arg(s.seed));
    QDir().mkpath(dir);
    QStringList paths;
    for (int k = 0; k < rec.frames(); ++k) {
        const QString p = dir + QStringLiteral("/f_%1.tiff").arg(k, 6, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(p)) {
            cv::imwrite(QFile::encodeName(p).toStdString(), rec.frame(k),
                        {cv::IMWRITE_TIFF_COMPRESSION, 1});
        }
        paths.append(p);
    }
    return paths;
}

Recording make_recording(const std::string& name, LocalRecording::Render render,
                         const LocalRecordingSetup& setup) {
    Recording r;
    r.name = name;
    r.truth = std::make_unique<LocalRecording>(std::move(render), setup);
    r.paths = write_frames(name, *r.truth);
    return r;
}

cv::Mat read(const QString& p) {
    return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_COLOR);
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct JobRun {
    cv::Mat result;
    AlignmentCounts counts;
    LocalCounts local;
    double seconds = 0;
    double cpu_seconds = 0;
};

JobRun run_job(const QStringList& paths, LocalAlign local, int keep) {
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-local-out"));
    StackSettings settings;
    settings.local_align = local;
    settings.keep_best = keep;
    settings.ap_size = g_ap_size;
    StackingWorker worker(paths, settings, out);
    worker.set_lane_count(kLanes);
    JobRun run;
    const double cpu = process_cpu_seconds();
    QElapsedTimer timer;
    timer.start();
    worker.run();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpu_seconds = process_cpu_seconds() - cpu;
    run.counts = worker.alignment_counts();
    run.local = worker.local_counts();
    run.result = read(out + QStringLiteral(".png"));
    return run;
}

// The frames, each put back by `back` (its index, as read), averaged as the job averages and
// turned into 8 bits as the job does.
cv::Mat average_of(const Recording& r, const std::vector<int>& frames,
                   const std::function<cv::Mat(int, const cv::Mat&)>& back) {
    cv::Mat acc;
    int count = 0;
    for (int k : frames) {
        const cv::Mat put = back(k, read(r.paths[k]));
        ++count;
        if (count == 1) {
            acc = start_accumulator(StackMethod::Average, put);
        } else {
            accumulate_average(acc, put, count);
        }
    }
    return accumulator_to_frame(acc);
}

// The frames put back on the truth by their true motion (and field). With `common` (the mean of
// every frame's field), they are put back into the recording's mean geometry instead.
cv::Mat perfect_stack(const Recording& r, bool local, const std::vector<int>& frames,
                      const cv::Mat& common = cv::Mat()) {
    return average_of(r, frames, [&](int k, const cv::Mat& f) {
        return local ? r.truth->undo_local_less(f, k, common) : r.truth->undo_global(f, k);
    });
}

cv::Mat grey_float(const cv::Mat& bgr) {
    cv::Mat f;
    bgr.convertTo(f, CV_32FC3);
    cv::Mat g;
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    return g;
}

// The stack against the truth seen in the stack's own geometry: the truth is rendered anew
// through the Euclidean motion that carries the stack onto it (phase correlation, then ECC), so
// no stack is resampled and every variant is judged the same way. PSNR over the interior.
double psnr_against_truth(const cv::Mat& stack, const LocalRecording& rec, double* moved_px) {
    const cv::Rect inner(kMargin, kMargin, kSize.width - 2 * kMargin, kSize.height - 2 * kMargin);
    const cv::Mat s = grey_float(stack);
    const cv::Mat t = grey_float(rec.truth());
    cv::Mat hann;
    cv::createHanningWindow(hann, kSize, CV_32F);
    const cv::Point2d shift = cv::phaseCorrelate(s, t, hann);
    cv::Mat w = (cv::Mat_<float>(2, 3) << 1, 0, static_cast<float>(shift.x), 0, 1,
                 static_cast<float>(shift.y));
    cv::Mat mask(kSize, CV_8U, cv::Scalar(0));
    mask(inner).setTo(255);
    try {
        cv::findTransformECC(
            s, t, w, cv::MOTION_EUCLIDEAN,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-7), mask, 5);
    } catch (const cv::Exception&) {
        // Keep the phase correlation's shift.
    }
    cv::Matx33d view = cv::Matx33d::eye();
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            view(i, j) = w.at<float>(i, j);
        }
    }
    if (moved_px != nullptr) {
        *moved_px = std::hypot(view(0, 2), view(1, 2));
    }
    const cv::Mat truth = rec.truth(view);
    cv::Mat ours;
    stack.convertTo(ours, CV_32FC3);
    const double mse =
        cv::norm(ours(inner), truth(inner), cv::NORM_L2SQR) / static_cast<double>(inner.area() * 3);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Largest distance between the images of the frame corners under two transforms.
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

// Each frame registered whole on the first one, as a job that keeps every frame does, against
// the true global motions (the local field leaves no exact global truth: this is the motion the
// frame would have without it).
void registration_errors(const Recording& r, AlignMode mode) {
    const cv::Mat base = read(r.paths[0]);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    const BaseFeatures features = FeatureRegistrar::detect_base(base, *orb);
    const AlignSetup setup = make_align_setup(base, features, mode);
    FrameProcessor processor(features, setup);
    AlignmentCounts counts;
    double sum = 0;
    double worst = 0;
    int over_1px = 0;
    const cv::Matx33d to_base = r.truth->global(0).inv();
    for (int k = 1; k < r.paths.size(); ++k) {
        const PreparedFrame f =
            processor.process(QFile::encodeName(r.paths[k]).toStdString(), false, 0.0);
        counts.add(f.aligned_by);
        if (f.aligned_by == AlignedBy::None) {
            continue;
        }
        const double e = max_corner_error(as_3x3(f.warp), to_base * r.truth->global(k));
        sum += e;
        worst = std::max(worst, e);
        over_1px += e > 1.0 ? 1 : 0;
    }
    std::printf(
        "  whole-frame registration on frame 0, %s (resolved %s): %s; corner error mean "
        "%.3f px, max %.3f px, over 1 px %d\n",
        words_of(mode).command.toUtf8().constData(),
        words_of(setup.mode).command.toUtf8().constData(), alignment_summary(counts).c_str(),
        counts.aligned() > 0 ? sum / counts.aligned() : -1.0, worst, over_1px);
}

void report(const Recording& r) {
    const LocalRecordingSetup& s = r.truth->setup();
    std::printf(
        "\n== %s: %d frames %dx%d, jitter %.1f px, turn %.3f deg/frame, local field %.2f "
        "px (nodes %.0f px), blur %.2f..%.2f px, noise %.1f ==\n",
        r.name.c_str(), s.frames, s.size.width, s.size.height, s.jitter_px, s.turn_deg_per_frame,
        s.local_sigma_px, s.node_spacing_px, s.blur_min_px, s.blur_max_px, s.noise_sigma);
    std::vector<int> every(static_cast<size_t>(r.truth->frames()));
    for (int k = 0; k < r.truth->frames(); ++k) {
        every[static_cast<size_t>(k)] = k;
    }
    const std::vector<int> best = r.truth->sharpest(0.3);
    registration_errors(r, AlignMode::Automatic);
    registration_errors(r, AlignMode::Surface);

    struct Row {
        const char* name;
        double all;
        double best;
    };
    std::vector<Row> rows;
    const LocalAlign modes[3] = {LocalAlign::Off, LocalAlign::On, LocalAlign::Automatic};
    const char* mode_names[3] = {"off", "on", "auto"};
    JobRun runs[3][2];  // [local off, on, auto][best]
    for (int local = 0; local < 3; ++local) {
        for (int b = 0; b < 2; ++b) {
            runs[local][b] = run_job(r.paths, modes[local], b ? 30 : 100);
        }
    }
    double moved = 0;
    const auto psnr = [&](const cv::Mat& stack) {
        return stack.empty() ? NAN : psnr_against_truth(stack, *r.truth, &moved);
    };
    rows.push_back({"(a) job, local off", psnr(runs[0][0].result), psnr(runs[0][1].result)});
    rows.push_back({"(b) job, local on", psnr(runs[1][0].result), psnr(runs[1][1].result)});
    const Row automatic{"(h) job, local auto", psnr(runs[2][0].result), psnr(runs[2][1].result)};
    rows.push_back({"(c) perfect global", psnr(perfect_stack(r, false, every)),
                    psnr(perfect_stack(r, false, best))});
    rows.push_back({"(d) perfect local", psnr(perfect_stack(r, true, every)),
                    psnr(perfect_stack(r, true, best))});
    cv::Mat mean_field(kSize, CV_32FC2, cv::Scalar::all(0));
    for (int k = 0; k < r.truth->setup().frames; ++k) {
        mean_field += r.truth->field(k);
    }
    mean_field /= r.truth->setup().frames;
    rows.push_back({"(e) perfect local, mean", psnr(perfect_stack(r, true, every, mean_field)),
                    psnr(perfect_stack(r, true, best, mean_field))});
    // A job's stack lies in its sharpest frame's geometry, in which the truth can only be
    // rendered anew, resampled: the same perfect alignments made onto that frame show what this
    // costs a stack that is not in the truth's own geometry.
    const int sharpest = r.truth->sharpest(0.0)[0];
    const cv::Matx33d onto = r.truth->global(sharpest);
    const auto global_onto = [&](const std::vector<int>& frames) {
        return average_of(r, frames, [&](int k, const cv::Mat& f) {
            cv::Mat back;
            cv::warpPerspective(f, back, cv::Mat(r.truth->global(k).inv() * onto), kSize,
                                cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
            return back;
        });
    };
    rows.push_back({"(f) perfect global, onto", psnr(global_onto(every)), psnr(global_onto(best))});
    // The mean bending at each point of that geometry (each frame's field carried there), and
    // per frame the same carried back into the frame's own pixels.
    cv::Mat mean_onto(kSize, CV_32FC2, cv::Scalar::all(0));
    for (int k = 0; k < r.truth->setup().frames; ++k) {
        cv::Mat carried;
        cv::warpPerspective(r.truth->field(k), carried,
                            cv::Mat(r.truth->global(k).inv() * onto), kSize,
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        mean_onto += carried;
    }
    mean_onto /= r.truth->setup().frames;
    const auto local_onto = [&](const std::vector<int>& frames) {
        return average_of(r, frames, [&](int k, const cv::Mat& f) {
            cv::Mat common;
            cv::warpPerspective(mean_onto, common, cv::Mat(onto.inv() * r.truth->global(k)),
                                kSize, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                                cv::BORDER_REPLICATE);
            return r.truth->undo_local_less(f, k, common, onto);
        });
    };
    rows.push_back({"(g) perfect local, onto", psnr(local_onto(every)), psnr(local_onto(best))});
    std::printf(
        "PSNR vs truth, dB (each stack aligned sub-pixel to the truth by a Euclidean "
        "motion, the truth rendered in the stack's geometry; interior %d px in)\n",
        kMargin);
    std::printf("  %-22s %12s %12s\n", "stack", "every frame", "best 30 %");
    for (const Row& row : rows) {
        std::printf("  %-22s %12.2f %12.2f\n", row.name, row.all, row.best);
    }
    std::printf("  %-22s %12.2f %12.2f\n", automatic.name, automatic.all, automatic.best);
    std::printf("  %-22s %12.2f %12.2f\n", "(h) - (a)", automatic.all - rows[0].all,
                automatic.best - rows[0].best);
    std::printf("  %-22s %12.2f %12.2f\n", "(h) - (d)", automatic.all - rows[3].all,
                automatic.best - rows[3].best);
    std::printf("  %-22s %12.2f %12.2f\n", "(b) - (d)", rows[1].all - rows[3].all,
                rows[1].best - rows[3].best);
    std::printf("  %-22s %12.2f %12.2f\n", "(b) - (g)", rows[1].all - rows[6].all,
                rows[1].best - rows[6].best);
    std::printf("  %-22s %12.2f %12.2f\n", "(a) - (f)", rows[0].all - rows[5].all,
                rows[0].best - rows[5].best);
    std::printf("  %-22s %12.2f %12.2f\n", "(b) - (a)", rows[1].all - rows[0].all,
                rows[1].best - rows[0].best);
    for (int local = 0; local < 3; ++local) {
        for (int b = 0; b < 2; ++b) {
            const JobRun& j = runs[local][b];
            std::printf(
                "  job local %-4s keep %3d: %s; %s; %.2f s, %.1f frames/s, %.1f ms CPU "
                "per frame (%d lanes)\n",
                mode_names[local], b ? 30 : 100, alignment_summary(j.counts).c_str(),
                j.local.used ? local_summary(j.local).c_str() : "local alignment not used",
                j.seconds, s.frames / j.seconds, 1000.0 * j.cpu_seconds / s.frames, kLanes);
            if (j.local.points > 0) {
                const double measured = std::max<long long>(1, j.local.measured);
                std::printf(
                    "    APs %d (box %d px), shifts measured %lld, refused %lld (%.2f %%: weak "
                    "match %.2f %%, far from neighbours %.2f %%), frames by their global "
                    "alignment only %d, reference of %d frames, bending %.3f px against noise "
                    "%.3f px%s\n",
                    j.local.points, j.local.box, j.local.measured, j.local.failed,
                    100.0 * j.local.failed / measured, 100.0 * j.local.weak / measured,
                    100.0 * j.local.far / measured, j.local.global_only, j.local.reference_frames,
                    j.local.bending_px, j.local.noise_px, j.local.used ? "" : " (declined)");
            }
        }
    }
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(k, 0) == 0) {
            return std::stol(line.substr(k.size()));
        }
    }
    return -1;
}

// One local job over n frames made by repeating the lunar recording's files.
int memory_child(int n) {
    const Recording r = make_recording("lunar-local", lunar_render(), lunar_setup(true));
    QStringList paths;
    for (int k = 0; k < n; ++k) {
        paths.append(r.paths[k % r.paths.size()]);
    }
    const long before = status_kb("VmRSS");
    const JobRun j = run_job(paths, LocalAlign::On, 30);
    std::printf("rss_before_kb %ld peak_kb %ld seconds %.2f local_used %d\n", before,
                status_kb("VmHWM"), j.seconds, j.local.used ? 1 : 0);
    return j.result.empty() ? 1 : 0;
}

void report_memory() {
    std::printf(
        "\n== peak memory (RSS) of a local job, keep best 30 %%, lunar frames repeated ==\n");
    long peak[2] = {0, 0};
    const int counts[2] = {100, 1000};
    for (int i = 0; i < 2; ++i) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--memory"), QString::number(counts[i])});
        child.waitForFinished(-1);
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        std::printf("  %4d frames: %s\n", counts[i], out.toUtf8().constData());
        const QStringList words = out.split(QLatin1Char(' '));
        const int at = static_cast<int>(words.indexOf(QStringLiteral("peak_kb")));
        if (at >= 0 && at + 1 < words.size()) {
            peak[i] = words[at + 1].toLong();
        }
    }
    if (peak[0] > 0 && peak[1] > 0) {
        std::printf("  1000 frames against 100: %+.1f %%\n", 100.0 * (peak[1] - peak[0]) / peak[0]);
    }
}

// The recordings whose whole local job (ranking, reference, analysis, stacking) is timed over
// the core counts.
struct ScalingCase {
    const char* name;
    LocalRecording::Render (*render)();
    LocalRecordingSetup (*setup)(bool);
};
const std::vector<ScalingCase>& scaling_cases() {
    static const std::vector<ScalingCase> cases = {
        {"lunar-local", lunar_render, lunar_setup},
        {"planet-local", planet_render, planet_setup},
    };
    return cases;
}

int scaling_child(const QString& name, int keep) {
    for (const ScalingCase& c : scaling_cases()) {
        if (name == QLatin1String(c.name)) {
            const Recording r = make_recording(c.name, c.render(), c.setup(true));
            StackSettings settings;
            settings.local_align = LocalAlign::On;
            settings.keep_best = keep;
            StackingWorker worker(
                r.paths, settings,
                QDir::temp().filePath(QStringLiteral("nightcomb-bench-scaling-%1")
                                          .arg(QCoreApplication::applicationPid())));
            return bench::run_scaling_child(worker);
        }
    }
    return 1;
}

void report_local_scaling() {
    for (const ScalingCase& c : scaling_cases()) {
        const Recording r = make_recording(c.name, c.render(), c.setup(true));  // frames first
        for (const int keep : {100, 30}) {
            const std::string title =
                std::string(c.name) + ", local on, keep " + std::to_string(keep) + " %";
            bench::report_scaling(title.c_str(), static_cast<int>(r.paths.size()),
                                  {QStringLiteral("--scaling-child"), QString::fromLatin1(c.name),
                                   QString::number(keep)});
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int ap_at = static_cast<int>(args.indexOf(QStringLiteral("--ap-size")));
    if (ap_at >= 0 && ap_at + 1 < args.size()) {
        g_ap_size = args[ap_at + 1].toInt();
        args.erase(args.begin() + ap_at, args.begin() + ap_at + 2);
    }
    if (args.size() == 2 && args[0] == QStringLiteral("--memory")) {
        return memory_child(args[1].toInt());
    }
    if (args.size() == 3 && args[0] == QStringLiteral("--scaling-child")) {
        return scaling_child(args[1], args[2].toInt());
    }
    const auto wanted = [&](const std::string& name) {
        if (args.isEmpty()) {
            return true;
        }
        for (const QString& a : args) {
            if (QString::fromStdString(name).contains(a)) {
                return true;
            }
        }
        return false;
    };
    struct Made {
        std::string name;
        LocalRecording::Render render;
        LocalRecordingSetup setup;
    };
    const std::vector<Made> made = {
        {"lunar-local", lunar_render(), lunar_setup(true)},
        {"lunar-plain", lunar_render(), lunar_setup(false)},
        {"lunar-poor", low_contrast_lunar_render(), poor_lunar_setup()},
        {"planet-local", planet_render(), planet_setup(true)},
        {"planet-plain", planet_render(), planet_setup(false)},
    };
    for (const Made& m : made) {
        if (wanted(m.name)) {
            report(make_recording(m.name, m.render, m.setup));
            std::fflush(stdout);
        }
    }
    if (wanted("memory")) {
        report_memory();
    }
    if (wanted("scaling")) {
        report_local_scaling();
    }
    return 0;
}
