// Finishing a stack against known truth: the à trous layers add back up to the image and each
// amount scales its own layer only; Richardson-Lucy and the automatic deconvolution bring a
// Gaussian-blurred fixture closer to its sharp original and leave noise alone; every input
// depth keeps its scale, and the smallest images go through.

#include "fixtures/FinishedStacks.h"
#include "stacking/finishing/Deconvolution.h"
#include "stacking/finishing/NoiseLevel.h"
#include "stacking/finishing/PsfWidth.h"
#include "stacking/finishing/Sharpening.h"
#include "stacking/finishing/Wavelets.h"

#include <gtest/gtest.h>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;

namespace {

// A sharp scene with steps of every orientation: a bright anti-aliased disc, a darker square
// and a thin bar on a faint sky (grey levels, CV_32FC1).
cv::Mat sharp_scene(cv::Size size = {128, 128}) {
    // Every size is drawn in proportion to the image except the 20 px square and the 3 px bar, so
    // callers need an image large enough to hold them; the tests use 128, 160 and 256 pixels a
    // side.
    cv::Mat img(size, CV_32F, cv::Scalar(12.0));
    const cv::Point2d c(size.width * 0.4, size.height * 0.45);
    const double r = size.width * 0.22;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double d = std::hypot(x - c.x, y - c.y);
            // The clamp gives the rim a ramp one pixel wide instead of a stair. At 128 pixels r is
            // 28.16: a pixel up to 27.66 from the centre gains the full 180 and reaches 192, one
            // at exactly 28.16 gains 90, and beyond 28.66 it stays at the sky's 12.
            img.at<float>(y, x) += static_cast<float>(180.0 * std::clamp(r + 0.5 - d, 0.0, 1.0));
        }
    }
    // Filled rectangles replace what is below them rather than adding to it. At 128 pixels the
    // square starts at (86, 86) with the value 90, and the bar covers 64 by 3 pixels from (16,
    // 108).
    cv::rectangle(img, cv::Rect(size.width * 3 / 4 - 10, size.height * 3 / 4 - 10, 20, 20),
                  cv::Scalar(90.0), cv::FILLED);
    cv::rectangle(img, cv::Rect(size.width / 8, size.height * 7 / 8 - 4, size.width / 2, 3),
                  cv::Scalar(140.0), cv::FILLED);
    return img;
}

// Noise goes on after the blur, so it stays white from pixel to pixel, as the noise estimators
// need. With noise at 0 the seed has no effect. Nothing is clipped, so a dark sky can fall below
// zero.
cv::Mat blurred(const cv::Mat& sharp, double sigma, double noise, int seed) {
    cv::Mat out;
    cv::GaussianBlur(sharp, out, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
    if (noise > 0) {
        cv::Mat n(out.size(), out.type());
        cv::RNG rng(static_cast<uint64_t>(seed));
        rng.fill(n, cv::RNG::NORMAL, 0.0, noise);
        out += n;
    }
    return out;
}

// Root mean square difference inside a margin, where the borders' reflection does not count.
double rms(const cv::Mat& a, const cv::Mat& b, int margin = 8) {
    // The image must be more than twice the margin in both directions, or the rectangle has no
    // area. A 128 pixel square leaves 112 by 112 pixels to compare.
    const cv::Rect inner(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
    // The L2 norm sums the squares over all channels, so the divisor counts channels as well as
    // pixels; otherwise colour images would look worse than grey ones with the same error.
    return cv::norm(a(inner), b(inner), cv::NORM_L2) /
           std::sqrt(double(inner.area() * a.channels()));
}

// Largest difference of any single value in any channel. Comparing it with 0.0 therefore demands
// that no value changed at all, while a small bound allows for float rounding only.
double max_abs(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
}

// One mean and one sigma serve all channels, but each value is drawn on its own. A fixed seed
// repeats the same noise in each run, which the tight tolerances of the tests rely on.
cv::Mat noise_image(cv::Size size, int type, double mean, double sigma, int seed) {
    cv::Mat n(size, type);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(n, cv::RNG::NORMAL, mean, sigma);
    return n;
}

// A few blurred stars on a sky: points, no object whose detail falls off as a power law.
cv::Mat few_stars_for_spectrum() {
    cv::Mat sky(240, 320, CV_32F, cv::Scalar(12.0));
    cv::RNG rng(31);
    for (int i = 0; i < 8; ++i) {
        // Centres keep 20 pixels from the border so that no star is cut by the later blur. Braces
        // evaluate the two draws from left to right, so the seed fixes x and y in that order.
        cv::circle(sky, {rng.uniform(20, 300), rng.uniform(20, 220)}, 1, cv::Scalar(200.0),
                   cv::FILLED);
    }
    return blurred(sky, 1.5, 0.3, 37);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wavelet layers

struct LayerCase {
    std::string name;
    cv::Size size;
    int channels;
};

TEST(AtrousLayers, AddBackUpToTheImage) {
    const LayerCase cases[] = {{"one pixel", {1, 1}, 1}, {"three by two", {3, 2}, 3},
                               {"one row", {40, 1}, 1},  {"grey", {97, 64}, 1},
                               {"colour", {64, 50}, 3},  {"smaller than a hole", {20, 30}, 3}};
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat img = noise_image(c.size, CV_32FC(c.channels), 100.0, 30.0, 7);
        const std::vector<cv::Mat> layers = atrous_layers(img, WAVELET_LAYERS);
        // One entry more than the number of detail layers: the last is the smooth residual,
        // without which the sum could not return to the image's level of about 100.
        ASSERT_EQ(layers.size(), size_t(WAVELET_LAYERS + 1));
        cv::Mat sum = cv::Mat::zeros(img.size(), img.type());
        for (const cv::Mat& l : layers) {
            ASSERT_EQ(l.size(), img.size());
            ASSERT_EQ(l.type(), img.type());
            sum += l;
        }
        EXPECT_LT(max_abs(sum, img), 1e-3);
    }
}

TEST(ApplyWavelets, HundredPercentWithoutDenoiseIsTheImage) {
    const cv::Mat img = blurred(sharp_scene(), 1.5, 2.0, 3);
    const cv::Mat out = apply_wavelets(img, SharpenSettings{});
    // Exact equality, where the sum of the layers above is allowed 1e-3: default settings must
    // hand back the same values, without even the rounding of a rebuild.
    EXPECT_EQ(max_abs(out, img), 0.0);
}

TEST(ApplyWavelets, AnAmountScalesOnlyItsLayer) {
    const cv::Mat img = blurred(sharp_scene(), 1.2, 1.0, 5);
    const std::vector<cv::Mat> layers = atrous_layers(img, WAVELET_LAYERS);
    struct Case {
        int layer;
        int amount;
    };
    const Case cases[] = {{1, 0}, {1, 400}, {2, 250}, {3, 50}, {4, 0}, {6, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.layer) + " at " + std::to_string(c.amount));
        SharpenSettings s;
        // Layers count from 1 in the cases and from 0 in the settings, so layer 1, the finest, is
        // index 0.
        s.layers[size_t(c.layer - 1)] = c.amount;
        // The layers add up to the image, so changing one amount only adds or removes a share of
        // that layer: 400 adds it three more times, 250 adds 1.5 times, 50 takes half away and 0
        // removes it whole.
        const cv::Mat expected = img + layers[size_t(c.layer - 1)] * ((c.amount - 100) / 100.0);
        EXPECT_LT(max_abs(apply_wavelets(img, s), expected), 2e-3);
    }
}

TEST(ApplyWavelets, NoLayersLeaveTheSmoothResidual) {
    const cv::Mat img = blurred(sharp_scene(), 0.8, 3.0, 9);
    SharpenSettings s;
    // With all amounts at 0 the detail layers drop out. The residual has no amount of its own, so
    // it has to come through unscaled.
    s.layers.fill(0);
    const cv::Mat out = apply_wavelets(img, s);
    EXPECT_LT(max_abs(out, atrous_layers(img, WAVELET_LAYERS).back()), 1e-3);
    // Smooth: its pixel-to-pixel steps are a small fraction of the image's own.
    cv::Mat d_in, d_out;
    cv::Laplacian(img, d_in, CV_32F);
    cv::Laplacian(out, d_out, CV_32F);
    EXPECT_LT(cv::norm(d_out), 0.02 * cv::norm(d_in));
}

TEST(ApplyWavelets, DenoiseTakesNoiseOutOfTheFinestLayer) {
    const cv::Mat sharp = blurred(sharp_scene(), 2.0, 0.0, 0);
    const cv::Mat noisy = sharp + noise_image(sharp.size(), CV_32F, 0.0, 4.0, 11);
    // Starts with the error of the untreated image, so the first setting must already improve on
    // doing nothing, and each stronger one must beat the one before. The scene is blurred by 2 px
    // first, which leaves mostly noise in the finest layer.
    double previous = rms(noisy, sharp);
    for (int denoise : {30, 60, 100}) {
        SCOPED_TRACE("denoise " + std::to_string(denoise));
        SharpenSettings s;
        s.denoise = denoise;
        const double now = rms(apply_wavelets(noisy, s), sharp);
        EXPECT_LT(now, previous);
        previous = now;
    }
}

TEST(NoiseLevel, MeasuresWhiteNoiseThroughTheScene) {
    const cv::Mat sharp = blurred(sharp_scene({256, 256}), 1.5, 0.0, 0);
    for (double sigma : {0.5, 2.0, 8.0}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        const cv::Mat noisy = sharp + noise_image(sharp.size(), CV_32F, 0.0, sigma, 13);
        EXPECT_NEAR(noise_sigma(noisy)[0], sigma, 0.1 * sigma);
    }
}

// A rough lunar surface fills the finest layer with detail: only the spectrum's floor is noise.
TEST(NoiseLevel, TheSpectrumsFloorIsTheNoiseUnderATexture) {
    const cv::Mat surface = synthetic::blurred_by(synthetic::crater_field({384, 288}, 7, 1.0),
                                                  {synthetic::Psf::Kind::Gaussian, 1.5, 3.0});
    cv::Mat grey;
    cv::extractChannel(surface, grey, 1);
    for (double sigma : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        const cv::Mat noisy = grey + noise_image(grey.size(), CV_32F, 0.0, sigma, 17);
        EXPECT_NEAR(spectral_noise_sigma(noisy)[0], sigma, 0.15 * sigma);
        // At sigma 0.5 the spectral estimate has to land between 0.425 and 0.575 while the plain
        // one reads above 0.75, because it counts the craters' fine detail as noise.
        EXPECT_GT(noise_sigma(noisy)[0], 1.5 * sigma);  // why the floor is needed
    }
    // Counted only where the weight is: a disc's noise, not its black sky's.
    cv::Mat disc(256, 256, CV_32F, cv::Scalar(0.0));
    cv::circle(disc, {128, 128}, 90, cv::Scalar(150.0), cv::FILLED, cv::LINE_AA);
    cv::Mat noise = noise_image(disc.size(), CV_32F, 0.0, 1.0, 19);
    // The disc covers about 39 percent of the frame and only it keeps noise. A plain root mean
    // square over the whole frame would come to about 0.62 instead of 1.0, well outside the
    // tolerance of 0.15.
    noise.setTo(0.0, disc == 0);
    cv::Mat weight(disc.size(), CV_32F, cv::Scalar(0.0));
    cv::circle(weight, {128, 128}, 70, cv::Scalar(1.0), cv::FILLED);
    // The soft edge keeps the weight from adding a sharp step of its own. Three sigmas take it
    // from radius 70 to about 82, still inside the disc's rim at 90, so neither the rim nor the
    // sky counts.
    cv::GaussianBlur(weight, weight, cv::Size(), 4.0, 4.0);
    EXPECT_NEAR(spectral_noise_sigma(blurred(disc, 1.5, 0.0, 0) + noise, weight)[0], 1.0, 0.15);
}

TEST(PsfFromSpectrum, FindsTheBlurOfARoughSurfaceAndNothingInNoiseOrStars) {
    const cv::Mat sharp = synthetic::crater_field({384, 288}, 11, 0.8);
    for (double sigma : {1.0, 1.5, 2.2}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        cv::Mat grey;
        cv::extractChannel(
            synthetic::blurred_by(sharp, {synthetic::Psf::Kind::Gaussian, sigma, 3.0}), grey, 1);
        grey += noise_image(grey.size(), CV_32F, 0.0, 0.8, 23);
        // The empty matrix means no weight is given, and the last argument is the sigma of the
        // noise added just above: the caller has to supply the noise level.
        const PsfEstimate e = estimate_psf_from_spectrum(grey, cv::Mat(), 0.8);
        ASSERT_TRUE(e.ok);
        EXPECT_NEAR(e.sigma_px, sigma, 0.2 * sigma);
    }
    const cv::Mat noise = noise_image({256, 256}, CV_32F, 60.0, 3.0, 29);
    EXPECT_FALSE(estimate_psf_from_spectrum(noise, cv::Mat(), 3.0).ok);
    // Both refusals matter: the noise image has no detail to read a blur from, and the stars do
    // not follow the fall-off that a rough surface has. In either case ok must be false rather
    // than a width being made up.
    EXPECT_FALSE(estimate_psf_from_spectrum(few_stars_for_spectrum(), cv::Mat(), 0.3).ok);
}

// ---------------------------------------------------------------------------------------------
// Deconvolution

TEST(RichardsonLucy, BringsAKnownBlurCloserToTheTruth) {
    const cv::Mat truth = sharp_scene();
    for (double sigma : {1.0, 1.6, 2.5}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        const cv::Mat seen = blurred(truth, sigma, 0.3, 17);
        const cv::Mat restored = richardson_lucy(seen, sigma, 20);
        // The error has to drop by at least a fifth at each width, with the true sigma given, so
        // this tests the iteration apart from the measuring of the blur.
        EXPECT_LT(rms(restored, truth), 0.8 * rms(seen, truth));
    }
}

TEST(RichardsonLucy, KeepsChannelsApartAndANegativeSky) {
    const cv::Mat grey = blurred(sharp_scene(), 1.5, 0.0, 0) - 12.0f;  // sky at zero, below
    cv::Mat colour;
    // The channels differ in gain and in offset: the second is half as bright, the third has its
    // sky at about -20. An offset shared between channels would show up in the first one.
    cv::merge(std::vector<cv::Mat>{grey, grey * 0.5, grey - 20.0f}, colour);
    const cv::Mat restored = richardson_lucy(colour, 1.5, 10);
    ASSERT_EQ(restored.type(), CV_32FC3);
    std::vector<cv::Mat> ch;
    cv::split(restored, ch);
    const cv::Mat alone = richardson_lucy(grey, 1.5, 10);
    // The third channel's negative sky must not shift the first: it comes out as it would
    // alone.
    EXPECT_LT(max_abs(ch[0], alone), 1e-3);
    // Adding 20 back undoes the third channel's offset, so it should restore nearly like the
    // unshifted grey. The bound is 0.5 grey levels, not the 1e-3 asked of the first channel.
    EXPECT_LT(max_abs(ch[2] + 20.0f, alone), 0.5);
}

// The sigma is the width in pixels of the blur put on the truth, and noise is the sigma in grey
// levels of what is added after it.
struct AutoCase {
    std::string name;
    double sigma;
    double noise;
};

TEST(DeconvolveAutomatically, MeasuresTheBlurAndUndoesIt) {
    const cv::Mat truth = sharp_scene({160, 160});
    const AutoCase cases[] = {{"mild", 1.2, 0.3}, {"medium", 1.8, 0.3}, {"poor seeing", 2.8, 0.5}};
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat seen = blurred(truth, c.sigma, c.noise, 19);
        DeconvolutionChoice choice;
        // The choice reports the width and the number of steps used. Running richardson_lucy by
        // hand with those two numbers must give the same image, so the count may include only
        // steps whose result was kept.
        const cv::Mat restored = deconvolve_automatically(seen, &choice);
        ASSERT_TRUE(choice.applied);
        EXPECT_GT(choice.iterations, 0);
        // Shrunk on purpose, and the edges' own width taken off: an underestimate cannot ring.
        EXPECT_GT(choice.sigma_px, 0.4 * c.sigma);
        EXPECT_LT(choice.sigma_px, 1.0 * c.sigma);
        // Only a small gain is asked for, since the width is deliberately underestimated and may
        // be less than half of the true one.
        EXPECT_LT(rms(restored, truth), 0.98 * rms(seen, truth));
        EXPECT_EQ(choice.stop, DeconvolutionStop::Noise)
            << choice.sigma_px << " " << choice.iterations;
        // Pins the fault where the step that was refused still changed the result.
        EXPECT_LT(max_abs(restored, richardson_lucy(seen, choice.sigma_px, choice.iterations)),
                  1e-3);
    }
}

// Isolated Gaussian stars of their own width (0.9 to 1.8 px) on a sky, as a deep field shows
// them before the seeing blurs them.
cv::Mat star_scene(cv::Size size, int seed) {
    cv::Mat img(size, CV_32F, cv::Scalar(12.0));
    cv::RNG rng(static_cast<uint64_t>(seed));
    // Stars sit on a 16 pixel grid from 12 to less than 12 from the far side. The window of 8
    // pixels either way then stays inside the image, so the unchecked writes below are in range. A
    // 256 pixel square gets 15 by 15 stars.
    for (int y = 12; y < size.height - 12; y += 16) {
        for (int x = 12; x < size.width - 12; x += 16) {
            const double cx = x + rng.uniform(-2.0, 2.0);
            const double cy = y + rng.uniform(-2.0, 2.0);
            const double s = rng.uniform(0.9, 1.8);
            const double peak = rng.uniform(60.0, 200.0);
            for (int yy = y - 8; yy <= y + 8; ++yy) {
                for (int xx = x - 8; xx <= x + 8; ++xx) {
                    const double d2 = (xx - cx) * (xx - cx) + (yy - cy) * (yy - cy);
                    // Values add up because neighbouring windows share a row or column. Cutting
                    // the star off at the window loses little: the widest, shifted by 2 px, is 6
                    // px from the nearest edge and there below one grey level.
                    img.at<float>(yy, xx) += static_cast<float>(peak * std::exp(-d2 / (2 * s * s)));
                }
            }
        }
    }
    return img;
}

TEST(DeconvolveAutomatically, MeasuresTheBlurOnStarCoresLessTheirOwnWidth) {
    const cv::Mat truth = star_scene({256, 256}, 47);
    const AutoCase cases[] = {{"good seeing", 0.8, 0.4}, {"medium", 1.4, 0.4}, {"poor", 2.2, 0.6}};
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Gaussian widths add as squares: a star of 0.9 px blurred by 1.4 px appears about 1.66 px
        // wide. The measured width must lose the star's own share to come back to 1.4.
        const cv::Mat seen = blurred(truth, c.sigma, c.noise, 53);
        DeconvolutionChoice choice;
        const cv::Mat restored = deconvolve_automatically(seen, &choice);
        ASSERT_TRUE(choice.applied);
        // The narrowest stars' own width is taken off: never more than the blur.
        EXPECT_GT(choice.sigma_px, 0.75 * c.sigma);
        EXPECT_LT(choice.sigma_px, 1.05 * c.sigma);
        EXPECT_LT(rms(restored, truth), 0.8 * rms(seen, truth));
        EXPECT_NE(choice.stop, DeconvolutionStop::Cap);
    }
}

cv::Mat few_stars() {
    cv::Mat sky(120, 160, CV_32F, cv::Scalar(12.0));
    // The target is a view into the sky of the same size and type, so the copy writes into the sky
    // itself. A patch of 60 by 40 has room for x at 12, 28 and 44 and y at 12 alone, which makes
    // three stars.
    star_scene({60, 40}, 61).copyTo(sky(cv::Rect(50, 40, 60, 40)));
    return blurred(sky, 1.5, 0.3, 67);
}

// Pins the fault where the stopping residual was averaged over a black sky that has no noise,
// so a small planet stopped after one step.
TEST(DeconvolveAutomatically, ASmallObjectOnABlackSkyIsDeconvolvedAsFar) {
    cv::Mat truth(240, 240, CV_32F, cv::Scalar(0.0));
    cv::circle(truth, {120, 120}, 40, cv::Scalar(180.0), cv::FILLED, cv::LINE_AA);
    cv::circle(truth, {110, 125}, 8, cv::Scalar(90.0), cv::FILLED, cv::LINE_AA);
    cv::Mat seen = blurred(truth, 1.6, 0.5, 59);
    // Clipping removes the negative half of the sky's noise and brings its spread from 0.5 down to
    // about 0.29. The disc fills under 9 percent of the frame, so an average over everything would
    // be ruled by this quieter sky.
    seen = cv::max(seen, 0.0);
    DeconvolutionChoice choice;
    const cv::Mat restored = deconvolve_automatically(seen, &choice);
    ASSERT_TRUE(choice.applied);
    EXPECT_GE(choice.iterations, 5);
    EXPECT_NE(choice.stop, DeconvolutionStop::Cap);
    EXPECT_LT(rms(restored, truth), 0.85 * rms(seen, truth));
}

// Pins the automatic deconvolution finding no blur it could safely undo on a rough lunar
// surface: its detail filled the finest layer, which was taken for noise.
TEST(DeconvolveAutomatically, UndoesTheBlurOfARoughLunarSurface) {
    struct Case {
        std::string name;
        synthetic::Psf psf;
        double noise;
        bool correlated;
        std::uint32_t seed;
    };
    using K = synthetic::Psf::Kind;
    const Case cases[] = {
        {"Gaussian seeing", {K::Gaussian, 1.3, 3.0}, 1.0, false, 4},
        {"Moffat halo, resampled noise", {K::Moffat, 3.0, 3.5}, 0.8, true, 3},
        {"low contrast", {K::Gaussian, 1.6, 3.0}, 0.6, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The contrast is picked by the case's name, so renaming "low contrast" would silently
        // give it the 0.9 of the others.
        const cv::Mat truth =
            synthetic::crater_field({448, 336}, c.seed, c.name == "low contrast" ? 0.5 : 0.9);
        // The noise seed is moved by 100 from the surface's seed so that the two do not draw the
        // same random sequence.
        const cv::Mat seen = synthetic::with_stack_noise(synthetic::blurred_by(truth, c.psf),
                                                         c.noise, c.correlated, c.seed + 100);
        DeconvolutionChoice choice;
        const cv::Mat restored = deconvolve_automatically(seen, &choice);
        ASSERT_TRUE(choice.applied);
        EXPECT_GE(choice.iterations, 3);
        // At least a dB closer to the truth.
        EXPECT_LT(rms(restored, truth, 24), 0.89 * rms(seen, truth, 24));
    }
}

TEST(DeconvolveAutomatically, LeavesWhatItCannotMeasure) {
    struct Case {
        std::string name;
        cv::Mat image;
    };
    const Case cases[] = {
        {"pure noise", noise_image({200, 150}, CV_32FC3, 60.0, 5.0, 23)},
        {"faint noise", noise_image({200, 150}, CV_32FC1, 5.0, 0.5, 29)},
        {"flat", cv::Mat(120, 90, CV_32FC3, cv::Scalar::all(40.0))},
        {"flat 8-bit", cv::Mat(120, 90, CV_8UC1, cv::Scalar(200))},
        {"sharp scene", sharp_scene()},
        // Too few stars to measure, and no object with edges of its own.
        {"six stars", few_stars()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat original;
        c.image.convertTo(original, CV_32F);
        DeconvolutionChoice choice;
        // Set to true beforehand, so the check below passes only if the function itself writes
        // false when it declines.
        choice.applied = true;
        const cv::Mat out = deconvolve_automatically(c.image, &choice);
        ASSERT_EQ(out.type(), CV_32FC(c.image.channels()));
        EXPECT_FALSE(choice.applied);
        EXPECT_EQ(choice.stop, DeconvolutionStop::NotRun);
        // Declining still converts to float, without scaling: the 8-bit 200 comes out as 200.0,
        // and no value may differ from that.
        EXPECT_EQ(max_abs(out, original), 0.0);
    }
}

TEST(DeconvolveAutomatically, DoesNotSharpenNoiseOnAFaintScene) {
    // A scene barely above the noise: whatever it does must not raise the noise.
    const cv::Mat truth = sharp_scene({160, 160}) * 0.05f;
    const cv::Mat seen = blurred(truth, 1.5, 2.0, 31);
    DeconvolutionChoice choice;
    const cv::Mat out = deconvolve_automatically(seen, &choice);
    EXPECT_LE(rms(out, truth), 1.02 * rms(seen, truth));
}

// ---------------------------------------------------------------------------------------------
// Sharpening as a whole

TEST(SharpenImage, KeepsTheInputsScale) {
    const cv::Mat scene = blurred(sharp_scene(), 1.6, 0.3, 37) / 255.0;  // 0..1
    struct Case {
        std::string name;
        int depth;
        double scale;
        int channels;
    };
    const Case cases[] = {
        {"8-bit grey", CV_8U, 255.0, 1},     {"8-bit colour", CV_8U, 255.0, 3},
        {"16-bit grey", CV_16U, 65535.0, 1}, {"16-bit colour", CV_16U, 65535.0, 3},
        {"float grey", CV_32F, 1.0, 1},      {"float colour", CV_32F, 1.0, 3}};
    SharpenSettings s;
    s.layers = {250, 150, 100, 100, 100, 100};
    s.denoise = 30;
    s.deconvolution = Deconvolution::Automatic;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat input = scene;
        if (c.channels == 3) {
            cv::merge(std::vector<cv::Mat>{scene, scene, scene}, input);
        }
        // For the grey cases input still shares the scene's pixels here. Converting to another
        // depth allocates a new buffer, and float with scale 1 changes nothing, so the scene is
        // intact for the next case.
        input.convertTo(input, c.depth, c.scale);
        DeconvolutionChoice choice;
        const cv::Mat out = sharpen_image(input, s, &choice);
        ASSERT_EQ(out.type(), CV_32FC(c.channels));
        ASSERT_EQ(out.size(), input.size());
        cv::Mat in_f;
        input.convertTo(in_f, CV_32F);
        // Sharpening moves detail, not the level: the mean stays within a percent of full scale.
        EXPECT_NEAR(cv::mean(out)[0], cv::mean(in_f)[0], 0.01 * c.scale);
        double hi = 0;
        cv::minMaxLoc(out.reshape(1), nullptr, &hi);
        // The scene peaks near three quarters of full scale. A result divided by or multiplied
        // with 255 would miss this range by far, while the upper bound leaves room for overshoot,
        // as the float output is not clipped.
        EXPECT_GT(hi, 0.5 * c.scale);
        EXPECT_LT(hi, 1.5 * c.scale);
    }
}

TEST(SharpenImage, UnchangedSettingsGiveTheImageBack) {
    const cv::Mat input = noise_image({50, 40}, CV_32FC3, 0.5, 0.1, 41);
    cv::Mat as_8bit;
    input.convertTo(as_8bit, CV_8U, 255.0);
    cv::Mat expected;
    // The reference is the rounded 8-bit image turned back to float, not the float noise it came
    // from, because sharpening never sees what rounding removed.
    as_8bit.convertTo(expected, CV_32F);
    EXPECT_EQ(max_abs(sharpen_image(as_8bit, SharpenSettings{}), expected), 0.0);
}

TEST(SharpenImage, PreviewPathMatchesTheWholeSharpening) {
    const cv::Mat input = blurred(sharp_scene(), 1.8, 0.4, 43);
    SharpenSettings s;
    s.layers = {300, 200, 100, 100, 100, 100};
    s.denoise = 50;
    s.deconvolution = Deconvolution::Automatic;
    DeconvolutionChoice whole, preview;
    const cv::Mat a = sharpen_image(input, s, &whole);
    // The base depends on the image and the deconvolution setting only. It can be kept while layer
    // amounts or denoise change, and only the wavelet step run again; the exact match below is
    // what permits that.
    const cv::Mat base = deconvolved_base(input, s.deconvolution, &preview);
    const cv::Mat b = finish_with_wavelets(base, s);
    EXPECT_EQ(max_abs(a, b), 0.0);
    EXPECT_EQ(whole.applied, preview.applied);
    EXPECT_EQ(whole.iterations, preview.iterations);
}

TEST(SharpenImage, TinyImagesGoThrough) {
    SharpenSettings s;
    s.layers = {400, 0, 300, 100, 50, 400};
    s.denoise = 100;
    s.deconvolution = Deconvolution::Automatic;
    // Width comes first. Single rows, single columns and both orientations of 3 by 2 are here
    // because filters reach far past the border at these sizes.
    const cv::Size sizes[] = {{1, 1}, {3, 2}, {2, 3}, {1, 7}, {9, 1}, {17, 17}};
    for (const cv::Size& size : sizes) {
        for (int type : {CV_8UC1, CV_8UC3, CV_16UC3, CV_32FC1}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " type " +
                         std::to_string(type));
            cv::Mat input(size, type);
            // Draws from OpenCV's shared generator, not from a fixed seed, so the checks below ask
            // only for size, type and finite values, never for particular numbers.
            cv::randu(input, 0, 200);
            DeconvolutionChoice choice;
            const cv::Mat out = sharpen_image(input, s, &choice);
            EXPECT_EQ(out.size(), size);
            EXPECT_EQ(out.type(), CV_32FC(input.channels()));
            EXPECT_TRUE(cv::checkRange(out));
            // Mainly shows that a flat image smaller than the blur passes through the iteration
            // without an exception; the width is compared just to use the result.
            EXPECT_LT(richardson_lucy(cv::Mat(size, CV_32FC1, cv::Scalar(3.0)), 2.0, 5).cols,
                      size.width + 1);
        }
    }
}

TEST(SharpenImage, EmptyImageStaysEmpty) {
    SharpenSettings s;
    s.deconvolution = Deconvolution::Automatic;
    // A raised layer and automatic deconvolution are both set, so the empty result cannot come
    // merely from settings that ask for no work.
    s.layers[0] = 200;
    EXPECT_TRUE(sharpen_image(cv::Mat(), s).empty());
}
