// Automatic deconvolution against known truth. Recordings through seeing (each frame moved by
// jitter, blurred by its own Gaussian seeing, given sensor noise, 8 bits) of a banded planet,
// the Moon's surface in poor seeing and a deep star field, four seeds and parameters each
// (sizes, blur ranges, noise, star densities), are put back on the truth by their true motion
// and averaged (the best 30 % by the true blur, and all frames). Each stack is deconvolved as
// the command line hands it over (the unrounded float mean) and as the window does (the saved
// 8-bit file read back, rounded). For each it reports the PSNR
// against the truth before and after deconvolve_automatically, its choice (sigma, iterations)
// and why it stopped, and the true width of the stack's blur: the Gaussian sigma that, blurring the
// truth, comes closest to the stack. Then finished stacks of detailed scenes (fixtures/
// FinishedStacks: a banded planet with storms, a shaded crater field in good and poor seeing, a
// deep field with galaxies) blurred by known Gaussian and Moffat PSFs with the noise left after
// stacking, in two sets: the one the estimator was tuned on and one of other seeds, sizes, PSFs
// and noise it never saw; PSNR before and after per kind. Then the time to sharpen a 1280x720
// colour result: wavelets, and the automatic deconvolution.
//
//   bench_sharpening [name...]   only the recordings whose name contains a word (all by default;
//                                "finished" for every finished stack of a detailed scene)

#include "fixtures/FinishedStacks.h"
#include "fixtures/LocalRecording.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/StarField.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/finishing/Deconvolution.h"
#include "stacking/finishing/NoiseLevel.h"
#include "stacking/finishing/PsfWidth.h"
#include "stacking/finishing/Sharpening.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(640, 480);
// Stacks are judged inside this margin: frames moved by jitter leave their borders empty.
constexpr int kMargin = 40;

struct Target {
    std::string name;
    LocalRecording::Render render;
    LocalRecordingSetup setup;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

cv::Mat inner(const cv::Mat& m) {
    return m(cv::Rect(kMargin, kMargin, m.cols - 2 * kMargin, m.rows - 2 * kMargin));
}

double psnr(const cv::Mat& a, const cv::Mat& truth) {
    cv::Mat af, tf;
    inner(a).convertTo(af, CV_32F);
    inner(truth).convertTo(tf, CV_32F);
    const double mse = cv::norm(af, tf, cv::NORM_L2SQR) / double(af.total() * af.channels());
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

// The Gaussian that, blurring the truth, comes closest to the stack.
double true_width(const cv::Mat& stack, const cv::Mat& truth) {
    double best = 0;
    double best_psnr = psnr(stack, truth);
    for (double s = 0.1; s <= 5.0; s += 0.05) {
        cv::Mat b;
        cv::GaussianBlur(truth, b, cv::Size(), s, s, cv::BORDER_REFLECT_101);
        const double p = psnr(stack, b);
        if (p > best_psnr) {
            best_psnr = p;
            best = s;
        }
    }
    return best;
}

cv::Mat stack_of(const LocalRecording& rec, const std::vector<int>& frames) {
    cv::Mat acc(kSize, CV_32FC3, cv::Scalar::all(0.0));
    for (int k : frames) {
        cv::Mat f;
        rec.frame(k).convertTo(f, CV_32F);
        acc += rec.undo_global(f, k, cv::INTER_CUBIC);
    }
    acc /= static_cast<double>(frames.size());
    return acc;
}

std::vector<Target> targets() {
    std::vector<Target> out;
    struct PlanetVariant {
        double radius, brightness, noise, blur_min, blur_max;
        int frames;
        std::uint32_t seed;
    };
    for (const PlanetVariant& v : {PlanetVariant{120, 210, 3, 0.45, 2.55, 100, 43},
                                   PlanetVariant{90, 160, 4, 0.45, 2.55, 100, 7},
                                   PlanetVariant{160, 235, 2, 0.45, 2.55, 100, 101},
                                   PlanetVariant{70, 190, 5, 0.6, 3.0, 80, 19}}) {
        const Planet planet{{320.0, 240.0}, v.radius, 8.0, v.brightness};
        Target t;
        t.name = "planet-r" + std::to_string(int(v.radius)) + "-s" + std::to_string(v.seed);
        t.render = [planet](const cv::Matx33d& m) { return render_planet(kSize, planet, m); };
        t.setup.frames = v.frames;
        t.setup.blur_min_px = v.blur_min;
        t.setup.blur_max_px = v.blur_max;
        t.setup.noise_sigma = v.noise;
        t.setup.seed = v.seed;
        out.push_back(t);
    }
    struct MoonVariant {
        double blur_min, blur_max, noise;
        std::uint32_t scene, seed;
    };
    for (const MoonVariant& v :
         {MoonVariant{1.5, 3.5, 3, 31, 41}, MoonVariant{1.2, 3.0, 4, 5, 9},
          MoonVariant{2.0, 4.0, 2, 77, 13}, MoonVariant{0.8, 2.2, 5, 12, 23}}) {
        auto scene = std::make_shared<SurfaceScene>(kSize, v.scene);
        Target t;
        t.name = "moon-b" + std::to_string(int(v.blur_max * 10)) + "-s" + std::to_string(v.seed);
        t.render = [scene](const cv::Matx33d& m) { return scene->view(m); };
        t.setup.frames = 60;
        t.setup.blur_min_px = v.blur_min;
        t.setup.blur_max_px = v.blur_max;
        t.setup.noise_sigma = v.noise;
        t.setup.seed = v.seed;
        out.push_back(t);
    }
    struct FieldVariant {
        int stars;
        double noise, blur_min, blur_max;
        std::uint32_t seed;
    };
    for (const FieldVariant& v :
         {FieldVariant{400, 3, 0.45, 2.55, 42}, FieldVariant{900, 4, 0.45, 2.55, 5},
          FieldVariant{200, 2, 0.45, 2.55, 77}, FieldVariant{600, 5, 1.0, 3.0, 88}}) {
        auto stars = std::make_shared<std::vector<test::Star>>(
            test::make_stars(kSize + cv::Size(200, 200), v.stars, v.seed));
        for (test::Star& s : *stars) {
            s.pos -= cv::Point2d(100, 100);
        }
        Target t;
        t.name = "field-n" + std::to_string(v.stars) + "-s" + std::to_string(v.seed);
        t.render = [stars](const cv::Matx33d& m) {
            cv::Mat f;
            test::render_frame(kSize, *stars, m, 0.0, 0).convertTo(f, CV_32F);
            return f;
        };
        t.setup.frames = 80;
        t.setup.blur_min_px = v.blur_min;
        t.setup.blur_max_px = v.blur_max;
        t.setup.noise_sigma = v.noise;
        t.setup.seed = v.seed;
        out.push_back(t);
    }
    return out;
}

const char* stop_name(DeconvolutionStop stop) {
    switch (stop) {
        case DeconvolutionStop::NotRun:
            return "-";
        case DeconvolutionStop::Noise:
            return "noise";
        case DeconvolutionStop::Stalled:
            return "stalled";
        case DeconvolutionStop::Cap:
            return "cap";
    }
    return "?";
}

bool wanted(const std::string& name, int argc, char** argv) {
    if (argc < 2) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (name.find(argv[i]) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A 1280x720 colour stack: the clean scene blurred, given noise, rounded to 8 bits.
cv::Mat stack_like(const cv::Mat& clean, double sigma, double noise_sigma) {
    cv::Mat seen;
    cv::GaussianBlur(clean, seen, cv::Size(), sigma, sigma);
    cv::Mat noise(seen.size(), seen.type());
    cv::randn(noise, 0.0, noise_sigma);
    seen += noise;
    cv::Mat image;
    seen.convertTo(image, CV_8UC3);
    return image;
}

void time_deconvolution(const char* what, const cv::Mat& image) {
    const auto t = std::chrono::steady_clock::now();
    DeconvolutionChoice choice;
    deconvolved_base(image, Deconvolution::Automatic, &choice);
    const double deconvolution = seconds_since(t);
    std::printf(
        "1280x720 colour %s: automatic deconvolution %.0f ms "
        "(applied %d, sigma %.2f, %d iterations, stop %s, %.1f ms per iteration)\n",
        what, deconvolution * 1e3, choice.applied, choice.sigma_px, choice.iterations,
        stop_name(choice.stop), choice.iterations ? deconvolution * 1e3 / choice.iterations : 0.0);
}

// A finished stack of a detailed scene: its truth and what the stack shows.
struct FinishedCase {
    std::string kind;  // planet, moon, poor-seeing moon, deep field
    std::string set;   // tuned or unseen
    std::string name;
    cv::Mat truth;
    cv::Mat stack;
};

std::vector<FinishedCase> finished_cases() {
    using K = Psf::Kind;
    struct StackKind {
        const char* kind;
        const char* set;
        int scene;  // 0 planet, 1 moon, 2 deep field
        double contrast_or_radius;
        std::uint32_t seed;
        Psf psf;
        double noise;
        bool correlated;
    };
    const StackKind kinds[] = {
        // Tuned on.
        {"planet", "tuned", 0, 150, 1, {K::Moffat, 3.2, 3.5}, 0.8, true},
        {"planet", "tuned", 0, 110, 2, {K::Gaussian, 1.4, 3.0}, 1.0, false},
        {"moon", "tuned", 1, 1.0, 3, {K::Moffat, 3.0, 3.5}, 0.8, true},
        {"moon", "tuned", 1, 0.7, 4, {K::Gaussian, 1.3, 3.0}, 1.0, false},
        {"poor-seeing moon", "tuned", 1, 0.4, 5, {K::Moffat, 5.0, 2.5}, 0.6, true},
        {"poor-seeing moon", "tuned", 1, 0.3, 6, {K::Gaussian, 2.2, 3.0}, 0.8, false},
        {"deep field", "tuned", 2, 400, 7, {K::Moffat, 3.5, 3.0}, 1.5, false},
        {"deep field", "tuned", 2, 900, 8, {K::Gaussian, 1.5, 3.0}, 2.0, true},
        // Never seen while tuning: other seeds, sizes, PSFs and noise.
        {"planet", "unseen", 0, 180, 101, {K::Moffat, 4.0, 2.8}, 0.6, true},
        {"planet", "unseen", 0, 80, 102, {K::Moffat, 2.6, 4.5}, 1.2, false},
        {"planet", "unseen", 0, 130, 103, {K::Gaussian, 1.8, 3.0}, 0.5, true},
        {"moon", "unseen", 1, 0.85, 104, {K::Moffat, 3.6, 2.8}, 0.6, true},
        {"moon", "unseen", 1, 1.2, 105, {K::Gaussian, 1.0, 3.0}, 1.2, false},
        {"moon", "unseen", 1, 0.55, 106, {K::Moffat, 2.4, 4.0}, 0.9, true},
        {"poor-seeing moon", "unseen", 1, 0.35, 107, {K::Moffat, 6.0, 3.0}, 0.5, true},
        {"poor-seeing moon", "unseen", 1, 0.5, 108, {K::Gaussian, 2.8, 3.0}, 0.7, false},
        {"poor-seeing moon", "unseen", 1, 0.25, 109, {K::Moffat, 4.5, 2.2}, 0.4, true},
        {"deep field", "unseen", 2, 600, 110, {K::Moffat, 4.2, 2.5}, 1.2, true},
        {"deep field", "unseen", 2, 250, 111, {K::Gaussian, 1.1, 3.0}, 2.5, false},
        {"deep field", "unseen", 2, 1200, 112, {K::Moffat, 2.8, 4.0}, 1.8, false},
    };
    std::vector<FinishedCase> out;
    for (const StackKind& s : kinds) {
        FinishedCase c;
        c.kind = s.kind;
        c.set = s.set;
        char name[64];
        std::snprintf(name, sizeof name, "%s-%s%.1f-s%u",
                      s.scene == 0   ? "planet"
                      : s.scene == 1 ? "moon"
                                     : "field",
                      s.psf.kind == K::Moffat ? "m" : "g", s.psf.width, s.seed);
        c.name = name;
        c.truth = s.scene == 0 ? banded_planet(kSize, s.contrast_or_radius, s.seed)
                  : s.scene == 1
                      ? crater_field(kSize, s.seed, s.contrast_or_radius)
                      : deep_field(kSize, static_cast<int>(s.contrast_or_radius), s.seed);
        c.stack =
            with_stack_noise(blurred_by(c.truth, s.psf), s.noise, s.correlated, s.seed + 1000);
        if (s.scene == 0) {
            // The sky of a planet's stack is black, clipped at zero.
            c.stack = cv::max(c.stack, 0.0);
        }
        out.push_back(c);
    }
    return out;
}

void finished_stacks(int argc, char** argv) {
    std::printf("\nFinished stacks of detailed scenes (PSNR inside a %d px margin)\n", kMargin);
    std::printf("%-22s %-17s %-6s %-5s %7s %7s %6s %5s %5s %4s %-7s\n", "stack", "kind", "set",
                "input", "before", "after", "gain", "true", "used", "iter", "stop");
    struct Tally {
        double sum = 0;
        double worst = 1e9;
        int n = 0;
    };
    std::map<std::string, Tally> by_kind;
    double worst = 1e9;
    for (const FinishedCase& c : finished_cases()) {
        if (!wanted(c.name, argc, argv) && !wanted(c.kind, argc, argv) &&
            !wanted("finished", argc, argv)) {
            continue;
        }
        cv::Mat rounded;
        c.stack.convertTo(rounded, CV_8UC3);
        const double width = true_width(c.stack, c.truth);
        const std::pair<const char*, cv::Mat> inputs[] = {{"float", c.stack}, {"8-bit", rounded}};
        for (const auto& [input, stack] : inputs) {
            DeconvolutionChoice choice;
            const cv::Mat out = deconvolve_automatically(stack, &choice);
            const double before = psnr(stack, c.truth);
            const double after = psnr(out, c.truth);
            std::printf("%-22s %-17s %-6s %-5s %7.2f %7.2f %+6.2f %5.2f %5.2f %4d %-7s\n",
                        c.name.c_str(), c.kind.c_str(), c.set.c_str(), input, before, after,
                        after - before, width, choice.applied ? choice.sigma_px : 0.0,
                        choice.iterations, stop_name(choice.stop));
            std::fflush(stdout);
            for (const std::string& key : {c.kind + " " + c.set, c.kind + " all"}) {
                Tally& t = by_kind[key];
                t.sum += after - before;
                t.worst = std::min(t.worst, after - before);
                ++t.n;
            }
            worst = std::min(worst, after - before);
        }
    }
    std::printf("\n%-26s %6s %6s %3s\n", "kind and set", "mean", "worst", "n");
    for (const auto& [key, t] : by_kind) {
        std::printf("%-26s %+6.2f %+6.2f %3d\n", key.c_str(), t.sum / t.n, t.worst, t.n);
    }
    std::printf("the worst change %+.2f dB\n", worst);
}

void timings() {
    const Planet planet{{640.0, 360.0}, 250.0, 8.0, 210.0};
    const cv::Size size(1280, 720);
    const cv::Mat image = stack_like(render_planet(size, planet, cv::Matx33d::eye()), 1.6, 0.5);
    SharpenSettings s;
    s.layers = {250, 180, 120, 100, 100, 100};
    s.denoise = 40;
    const cv::Mat base = deconvolved_base(image, Deconvolution::Off, nullptr);
    finish_with_wavelets(base, s);  // warm up the thread pool
    const auto t = std::chrono::steady_clock::now();
    constexpr int kRuns = 10;
    for (int i = 0; i < kRuns; ++i) {
        finish_with_wavelets(base, s);
    }
    std::printf("\n1280x720 colour: wavelets %.1f ms\n", seconds_since(t) / kRuns * 1e3);
    time_deconvolution("planet", image);
    // The Moon in poor seeing runs the most iterations.
    const SurfaceScene moon(size, 31);
    time_deconvolution("Moon", stack_like(moon.view(cv::Matx33d::eye()), 2.2, 0.4));
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("%-18s %-5s %-5s %7s %7s %6s %5s %5s %4s %-7s %6s\n", "recording", "stack", "input",
                "before", "after", "gain", "true", "used", "iter", "stop", "ms");
    double worst = 1e9;
    int gained = 0;
    int total = 0;
    for (const Target& t : targets()) {
        if (!wanted(t.name, argc, argv)) {
            continue;
        }
        LocalRecording rec(t.render, t.setup);
        const cv::Mat truth = rec.truth();
        std::vector<int> all(static_cast<size_t>(rec.frames()));
        std::iota(all.begin(), all.end(), 0);
        const std::pair<const char*, std::vector<int>> stacks[] = {{"best", rec.sharpest(0.3)},
                                                                   {"all", all}};
        for (const auto& [label, frames] : stacks) {
            const cv::Mat mean = stack_of(rec, frames);
            cv::Mat rounded;
            mean.convertTo(rounded, CV_8UC3);
            const double width = true_width(mean, truth);
            const std::pair<const char*, cv::Mat> inputs[] = {{"float", mean}, {"8-bit", rounded}};
            for (const auto& [kind, stack] : inputs) {
                const auto start = std::chrono::steady_clock::now();
                DeconvolutionChoice choice;
                const cv::Mat out = deconvolve_automatically(stack, &choice);
                const double ms = seconds_since(start) * 1e3;
                const double before = psnr(stack, truth);
                const double after = psnr(out, truth);
                std::printf("%-18s %-5s %-5s %7.2f %7.2f %+6.2f %5.2f %5.2f %4d %-7s %6.0f\n",
                            t.name.c_str(), label, kind, before, after, after - before, width,
                            choice.applied ? choice.sigma_px : 0.0, choice.iterations,
                            stop_name(choice.stop), ms);
                std::fflush(stdout);
                worst = std::min(worst, after - before);
                gained += after - before >= 0.5 ? 1 : 0;
                ++total;
            }
        }
    }
    std::printf("\n%d of %d stacks gained at least 0.5 dB; the worst change %+.2f dB\n", gained,
                total, worst);
    finished_stacks(argc, argv);
    timings();
    return 0;
}
