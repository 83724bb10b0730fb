// The resampling kernel against known truth. Two deep-sky recordings are generated with fixed
// seeds: a deep field (faint elliptical galaxies with Sersic-like profiles and stars of many
// brightnesses over the sky) and one large spiral galaxy with stars. Every object is a sum of
// Gaussians, so a frame is rendered exactly through its true motion (a small turn and a
// sub-pixel shift; frame 0 is the truth's own geometry, and so the job's reference) with no
// resampling of its own; seeing blurs every object alike, and noise and 8-bit quantisation follow.
// For each recording it reports the PSNR against the truth (the sky as seen, before noise, in
// float), over the interior, of
//   - the perfect-transform mean: every frame put back by its true motion with each kernel,
//     accumulated in float; and the same mean in 8 bits truncated, as the job writes its result
//     (worth a few tenths of a dB at these noise levels, whatever the kernel);
//   - the real job (StackingWorker, default settings, average) with each kernel;
// and then the frames per second of bench_stacking's 200-frame 1280x720 star-field TIFF job with
// each kernel, interleaved in one run, and their ratio to bilinear.
//
//   bench_resampling [--runs N] [--skip-speed] [--skip-psnr] [--skip-job] [name]
//
// name: only the recording whose name contains it (deep-field, galaxy).

#include "fixtures/StarField.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/registration/FrameWarp.h"
#include "stacking/registration/TwoPassWarp.h"
#include "stacking/settings/StackWords.h"

#include <sys/resource.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

struct Kernel {
    const char* name;
    Resampling kernel;
};
// The program's own kernel, set back after each comparison.
const Resampling kDefault = frame_resampling();
const Kernel kKernels[] = {
    {"bilinear", Resampling::Bilinear},
    {"cubic", Resampling::Cubic},
    {"lanczos4", Resampling::Lanczos4},
    {"cubic-2pass", Resampling::CubicTwoPass},
};

// ---- the deep-sky scenes -------------------------------------------------------------------

// One elliptical Gaussian of the sky: peak value per channel (BGR) at its centre.
struct Blob {
    cv::Point2d pos;  // truth coordinates
    cv::Matx22d cov;  // px^2, seeing included
    cv::Vec3d peak;
};

constexpr double kSeeing = 0.75;  // sigma of the seeing, px: stars a little undersampled
constexpr double kSky = 25.0;
constexpr double kReadNoise = 8.0;  // grey levels
constexpr double kGain = 0.5;       // shot noise variance per grey level

cv::Matx22d ellipse(double sigma_major, double axis_ratio, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const cv::Matx22d r(c, -s, s, c);
    const cv::Matx22d d(sigma_major * sigma_major, 0, 0,
                        sigma_major * axis_ratio * sigma_major * axis_ratio);
    return r * d * r.t() + cv::Matx22d(kSeeing * kSeeing, 0, 0, kSeeing * kSeeing);
}

// A Sersic-like profile as nested Gaussians: a peaked core and extended wings, of total central
// value `peak`.
void add_galaxy(std::vector<Blob>* sky, cv::Point2d pos, double r_eff, double q, double angle,
                double peak, cv::Vec3d tint) {
    const double scale[] = {0.12, 0.3, 0.65, 1.3};
    const double share[] = {0.35, 0.3, 0.22, 0.13};
    for (int i = 0; i < 4; ++i) {
        sky->push_back({pos, ellipse(r_eff * scale[i], q, angle), peak * share[i] * tint});
    }
}

void add_stars(std::vector<Blob>* sky, cv::Size size, int count, std::mt19937* rng) {
    std::uniform_real_distribution<double> x(-0.1 * size.width, 1.1 * size.width);
    std::uniform_real_distribution<double> y(-0.1 * size.height, 1.1 * size.height);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_real_distribution<double> tint(0.7, 1.0);
    for (int k = 0; k < count; ++k) {
        // Log-uniform brightness: many faint stars, a few near saturation.
        const double peak = 4.0 * std::pow(60.0, u(*rng));
        sky->push_back({{x(*rng), y(*rng)},
                        ellipse(0.0, 1.0, 0.0),
                        peak * cv::Vec3d(tint(*rng), tint(*rng), tint(*rng))});
    }
}

std::vector<Blob> deep_field(cv::Size size) {
    std::mt19937 rng(7101);
    std::vector<Blob> sky;
    std::uniform_real_distribution<double> x(0.0, size.width), y(0.0, size.height);
    std::uniform_real_distribution<double> r(3.0, 22.0), q(0.3, 1.0), a(0.0, CV_PI);
    std::uniform_real_distribution<double> peak(8.0, 70.0), tint(0.75, 1.0);
    for (int k = 0; k < 45; ++k) {
        add_galaxy(&sky, {x(rng), y(rng)}, r(rng), q(rng), a(rng), peak(rng),
                   {tint(rng), tint(rng), 1.0});
    }
    add_stars(&sky, size, 1400, &rng);
    return sky;
}

std::vector<Blob> spiral_galaxy(cv::Size size) {
    std::mt19937 rng(7202);
    std::vector<Blob> sky;
    const cv::Point2d c(size.width * 0.5, size.height * 0.5);
    const double incl = 0.6;  // minor over major axis of the disc as seen
    const double pa = 0.5;    // position angle, radians
    const auto on_sky = [&](double dx, double dy) {
        const double cy = dy * incl;
        return cv::Point2d(c.x + dx * std::cos(pa) - cy * std::sin(pa),
                           c.y + dx * std::sin(pa) + cy * std::cos(pa));
    };
    add_galaxy(&sky, c, 140.0, incl, pa, 45.0, {0.9, 0.95, 1.0});  // disc
    add_galaxy(&sky, c, 30.0, 0.8, pa, 110.0, {0.7, 0.9, 1.0});    // bulge
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Two logarithmic arms of knots, each drawn along the arm.
    for (int arm = 0; arm < 2; ++arm) {
        for (int k = 0; k < 260; ++k) {
            const double phi = 3.2 * CV_PI * k / 260.0 + 0.15 * u(rng);
            const double rad = 22.0 * std::exp(0.28 * phi);
            if (rad > 330.0) {
                break;
            }
            const double t = phi + arm * CV_PI;
            const double dx = rad * std::cos(t) + 3.0 * (u(rng) - 0.5);
            const double dy = rad * std::sin(t) + 3.0 * (u(rng) - 0.5);
            const double along = t + CV_PI / 2 - 0.28;
            const double fade = std::exp(-rad / 260.0);
            sky.push_back({on_sky(dx, dy),
                           ellipse(1.0 + 2.5 * u(rng), 0.35 + 0.3 * u(rng), along + pa),
                           (15.0 + 40.0 * u(rng)) * fade * cv::Vec3d(1.0, 0.9, 0.8)});
            if (u(rng) < 0.6) {
                // A star-forming knot: small, bluish, sharp.
                sky.push_back({on_sky(dx + 6.0 * (u(rng) - 0.5), dy + 6.0 * (u(rng) - 0.5)),
                               ellipse(0.6 * u(rng), 1.0, 0.0),
                               (30.0 + 90.0 * u(rng)) * cv::Vec3d(1.0, 0.75, 0.6)});
            }
        }
    }
    add_stars(&sky, size, 900, &rng);
    return sky;
}

// The sky as seen through frame_to_base (frame coordinates -> truth coordinates), in float, no
// noise. A Gaussian stays a Gaussian under an affine map, so nothing is resampled.
cv::Mat render(cv::Size size, const std::vector<Blob>& sky, const cv::Matx33d& frame_to_base) {
    const cv::Matx33d to_frame = frame_to_base.inv();
    const cv::Matx22d a(to_frame(0, 0), to_frame(0, 1), to_frame(1, 0), to_frame(1, 1));
    cv::Mat img(size, CV_32FC3, cv::Scalar::all(kSky));
    for (const Blob& b : sky) {
        const cv::Vec3d p = to_frame * cv::Vec3d(b.pos.x, b.pos.y, 1.0);
        const cv::Matx22d cov = a * b.cov * a.t();
        const cv::Matx22d inv = cov.inv();
        const double brightest = std::max({b.peak[0], b.peak[1], b.peak[2]});
        // Out to where the blob falls below 1/50 of a grey level.
        const double reach = std::sqrt(2.0 * std::log(std::max(brightest * 50.0, 1.5)));
        const int rx = static_cast<int>(std::ceil(reach * std::sqrt(cov(0, 0))));
        const int ry = static_cast<int>(std::ceil(reach * std::sqrt(cov(1, 1))));
        const int x0 = std::max(0, static_cast<int>(std::floor(p[0])) - rx);
        const int x1 = std::min(size.width - 1, static_cast<int>(std::floor(p[0])) + rx + 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(p[1])) - ry);
        const int y1 = std::min(size.height - 1, static_cast<int>(std::floor(p[1])) + ry + 1);
        const cv::Vec3f peak(b.peak);
        for (int yy = y0; yy <= y1; ++yy) {
            cv::Vec3f* row = img.ptr<cv::Vec3f>(yy);
            const double dy = yy - p[1];
            for (int xx = x0; xx <= x1; ++xx) {
                const double dx = xx - p[0];
                const double e =
                    -0.5 * (inv(0, 0) * dx * dx + 2.0 * inv(0, 1) * dx * dy + inv(1, 1) * dy * dy);
                if (e > -12.0) {
                    row[xx] += peak * std::exp(static_cast<float>(e));
                }
            }
        }
    }
    return img;
}

// Read noise and shot noise, then the camera's 8 bits.
cv::Mat expose(const cv::Mat& clean, std::uint32_t seed) {
    cv::Mat noise(clean.size(), CV_32FC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::Mat var = clean * kGain;
    var += cv::Scalar::all(kReadNoise * kReadNoise);
    cv::Mat sd;
    cv::sqrt(var, sd);
    cv::Mat out;
    cv::Mat(clean + noise.mul(sd)).convertTo(out, CV_8UC3);
    return out;
}

struct Recording {
    std::string name;
    cv::Mat truth;                    // CV_32FC3
    std::vector<cv::Matx33d> motion;  // frame -> truth
    QStringList paths;
};

const cv::Size kDeepSize(960, 540);
constexpr int kDeepFrames = 80;
constexpr int kMargin = 32;

// `version` names the scene's make in the frames' cache folder.
Recording make_recording(const std::string& name, int version, const std::vector<Blob>& sky,
                         std::uint32_t seed) {
    Recording r;
    r.name = name;
    r.truth = render(kDeepSize, sky, cv::Matx33d::eye());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-6.0, 6.0), turn(-0.35, 0.35);
    const cv::Point2d centre(kDeepSize.width / 2, kDeepSize.height / 2);
    r.motion.push_back(cv::Matx33d::eye());
    for (int k = 1; k < kDeepFrames; ++k) {
        r.motion.push_back(rotation_about(centre, turn(rng), shift(rng), shift(rng)));
    }
    const QString dir = QDir::temp().filePath(QStringLiteral("nightcomb-bench-resampling-%1-v%2")
                                                  .arg(QString::fromStdString(name))
                                                  .arg(version));
    QDir().mkpath(dir);
    for (int k = 0; k < kDeepFrames; ++k) {
        const QString p = dir + QStringLiteral("/f_%1.tiff").arg(k, 6, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(p)) {
            const cv::Mat f = expose(render(kDeepSize, sky, r.motion[static_cast<size_t>(k)]),
                                     seed * 1000u + static_cast<std::uint32_t>(k));
            cv::imwrite(QFile::encodeName(p).toStdString(), f, {cv::IMWRITE_TIFF_COMPRESSION, 1});
        }
        r.paths.append(p);
    }
    return r;
}

cv::Mat read(const QString& p) {
    return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_COLOR);
}

double psnr(const cv::Mat& stack, const cv::Mat& truth) {
    if (stack.empty()) {
        return NAN;
    }
    const cv::Rect inner(kMargin, kMargin, truth.cols - 2 * kMargin, truth.rows - 2 * kMargin);
    cv::Mat s;
    stack.convertTo(s, CV_32FC3);
    const double mse =
        cv::norm(s(inner), truth(inner), cv::NORM_L2SQR) / static_cast<double>(inner.area() * 3);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Every frame put back by its true motion with the kernel, in float, averaged.
cv::Mat perfect_mean(const Recording& r, Resampling kernel) {
    cv::Mat sum(kDeepSize, CV_64FC3, cv::Scalar::all(0));
    for (int k = 0; k < r.paths.size(); ++k) {
        cv::Mat f;
        read(r.paths[k]).convertTo(f, CV_32FC3);
        const cv::Mat m = cv::Mat(r.motion[static_cast<size_t>(k)]).rowRange(0, 2);
        cv::Mat back;
        if (kernel != Resampling::CubicTwoPass || !warp_affine_two_pass(f, m, kDeepSize, &back)) {
            cv::warpAffine(f, back, m, kDeepSize, cv_interpolation(kernel));
        }
        cv::Mat b64;
        back.convertTo(b64, CV_64FC3);
        sum += b64;
    }
    return sum / static_cast<double>(r.paths.size());
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct JobRun {
    cv::Mat result;
    std::string aligned;  // how the job aligned its frames
    double seconds = 0;
    double cpu = 0;
};

// The real job with default settings (average, two lanes) at the result depth, the kernel set
// for the process. A 16-bit result is brought back to the 0..255 scale of the truth.
JobRun run_job(const QStringList& paths, Resampling kernel, const QString& out,
               int depth = RESULT_DEPTH_8) {
    set_frame_resampling(kernel);
    StackSettings settings;
    settings.result_depth = depth;
    StackingWorker worker(paths, settings, out);
    JobRun run;
    const double cpu = cpu_seconds();
    QElapsedTimer timer;
    timer.start();
    worker.run();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpu = cpu_seconds() - cpu;
    if (depth == RESULT_DEPTH_16) {
        cv::imread(QFile::encodeName(out + QStringLiteral(".png")).toStdString(),
                   cv::IMREAD_UNCHANGED)
            .convertTo(run.result, CV_32FC3, 1.0 / 257.0);
    } else {
        run.result = read(out + QStringLiteral(".png"));
    }
    run.aligned = alignment_summary(worker.alignment_counts());
    if (worker.local_counts().used) {
        run.aligned += "; " + local_summary(worker.local_counts());
    }
    return run;
}

// Each frame registered on frame 0 as the job does (Automatic), against its true motion: what
// separates the job from the perfect-transform mean besides the kernel.
void report_registration(const Recording& r) {
    const cv::Mat base = read(r.paths[0]);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    const BaseFeatures features = FeatureRegistrar::detect_base(base, *orb);
    const AlignSetup setup = make_align_setup(base, features, AlignMode::Automatic);
    FrameProcessor processor(features, setup);
    AlignmentCounts counts;
    double sum = 0;
    double worst = 0;
    for (int k = 1; k < r.paths.size(); ++k) {
        const PreparedFrame f =
            processor.process(QFile::encodeName(r.paths[k]).toStdString(), false, 0.0);
        counts.add(f.aligned_by);
        if (f.aligned_by == AlignedBy::None) {
            continue;
        }
        const double e =
            mean_corner_error(as_homography(f.warp), r.motion[static_cast<size_t>(k)], kDeepSize);
        sum += e;
        worst = std::max(worst, e);
    }
    std::printf("registration on frame 0 (%s): %s; corner error mean %.3f px, max %.3f px\n",
                words_of(setup.mode).command.toUtf8().constData(),
                alignment_summary(counts).c_str(),
                counts.aligned() > 0 ? sum / counts.aligned() : -1.0, worst);
}

void report_psnr(const Recording& r, bool with_job) {
    std::printf(
        "\n== %s: %d frames %dx%d, turn up to 0.35 deg, shift up to 6 px, seeing %.2f px "
        "==\n",
        r.name.c_str(), kDeepFrames, kDeepSize.width, kDeepSize.height, kSeeing);
    if (with_job) {
        report_registration(r);
    }
    std::printf("PSNR vs truth, dB (interior %d px in)\n", kMargin);
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-resampling-out"));
    for (const Kernel& k : kKernels) {
        const cv::Mat mean = perfect_mean(r, k.kernel);
        // The same mean written as the job writes its result: 8 bits, truncated.
        const double perfect = psnr(mean, r.truth);
        const double as_job = psnr(accumulator_to_frame(mean), r.truth);
        if (!with_job) {
            std::printf("  %-12s perfect %6.2f (8-bit %6.2f)\n", k.name, perfect, as_job);
            continue;
        }
        const JobRun job = run_job(r.paths, k.kernel, out);
        const JobRun deep = run_job(r.paths, k.kernel, out, RESULT_DEPTH_16);
        std::printf(
            "  %-12s perfect %6.2f (8-bit %6.2f)   job %6.2f   job 16-bit %6.2f   (job %.1f "
            "frames/s; %s)\n",
            k.name, perfect, as_job, psnr(job.result, r.truth), psnr(deep.result, r.truth),
            kDeepFrames / job.seconds, job.aligned.c_str());
    }
    set_frame_resampling(kDefault);
}

// ---- the star-field job's speed (bench_stacking's recording, shared cache) -----------------

const cv::Size kStarSize(1280, 720);
constexpr int kStarFrames = 200;

QStringList star_field() {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> shift(-20.0, 20.0);
    std::uniform_real_distribution<double> turn(-0.4, 0.4);
    const cv::Point2d centre(kStarSize.width / 2, kStarSize.height / 2);
    std::vector<cv::Matx33d> m{cv::Matx33d::eye()};
    for (int k = 1; k < kStarFrames; ++k) {
        m.push_back(rotation_about(centre, turn(rng), shift(rng), shift(rng)));
    }
    const QString dir = QDir::temp().filePath(QStringLiteral("nightcomb-bench-frames-v1"));
    QDir().mkpath(dir);
    const std::vector<Star> stars = make_stars(kStarSize, 900, 42);
    QStringList paths;
    for (int k = 0; k < kStarFrames; ++k) {
        const QString p = dir + QStringLiteral("/f_%1_%2.tiff")
                                    .arg(k, 6, 10, QLatin1Char('0'))
                                    .arg(k * 0.04, 0, 'f', 3);
        if (!QFileInfo::exists(p)) {
            const cv::Mat f = render_frame(kStarSize, stars, m[static_cast<size_t>(k)], 3.0,
                                           static_cast<std::uint32_t>(k + 1));
            cv::imwrite(QFile::encodeName(p).toStdString(), f, {cv::IMWRITE_TIFF_COMPRESSION, 1});
        }
        paths.append(p);
    }
    return paths;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

void report_speed(int runs) {
    const QStringList paths = star_field();
    const QString out = QDir::temp().filePath(QStringLiteral("nightcomb-bench-resampling-speed"));
    const size_t n = std::size(kKernels);
    std::vector<std::vector<double>> fps(n), cpu(n);
    // Interleaved, so a neighbour's load on the shared machine falls on every kernel alike.
    for (int run = 0; run < runs; ++run) {
        for (size_t k = 0; k < n; ++k) {
            const JobRun j = run_job(paths, kKernels[k].kernel, out);
            fps[k].push_back(kStarFrames / j.seconds);
            cpu[k].push_back(1000.0 * j.cpu / kStarFrames);
        }
    }
    set_frame_resampling(kDefault);
    std::printf(
        "\n== star-field job: %d frames %dx%d TIFF, two lanes, median of %d interleaved "
        "runs ==\n",
        kStarFrames, kStarSize.width, kStarSize.height, runs);
    const double base = median(fps[0]);
    for (size_t k = 0; k < n; ++k) {
        std::printf("  %-12s %6.1f frames/s  (%.0f %% of bilinear)  %6.1f ms CPU per frame\n",
                    kKernels[k].name, median(fps[k]), 100.0 * median(fps[k]) / base,
                    median(cpu[k]));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so a long run shows its figures as they come.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    bool speed = true;
    bool quality = true;
    bool jobs = true;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--skip-speed") == 0) {
            speed = false;
        } else if (std::strcmp(argv[i], "--skip-psnr") == 0) {
            quality = false;
        } else if (std::strcmp(argv[i], "--skip-job") == 0) {
            jobs = false;
        } else {
            only = argv[i];
        }
    }
    if (quality && std::string("deep-field").find(only) != std::string::npos) {
        report_psnr(make_recording("deep-field", 2, deep_field(kDeepSize), 11), jobs);
    }
    if (quality && std::string("galaxy").find(only) != std::string::npos) {
        report_psnr(make_recording("galaxy", 3, spiral_galaxy(kDeepSize), 12), jobs);
    }
    if (speed) {
        report_speed(runs);
    }
    return 0;
}
