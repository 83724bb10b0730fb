// Alignment patch by patch through the whole job: a recording bent by the seeing stacks clearly
// sharper than aligned frame by frame, an unbent one stacks as before, the threads change no bit,
// the passes report in order, and a recording without detail falls back to the whole-frame stack.

#include "JobRunner.h"
#include "fixtures/LocalDistortion.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/Seeing.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/job/StackingWorker.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(320, 240);

// The threads under test are the job's own lanes.
class LocalAlignmentTest : public SerialOpenCvTest {
  protected:
    // A cratered surface, each frame bent by its own smooth field of local_px (sigma), blurred by
    // a seeing between 0.5 and 2 px and with sensor noise; no whole-frame motion, so every stack
    // lies where the truth does.
    QStringList surface_recording(int frames, double local_px, cv::Mat* truth) {
        const SurfaceScene scene(kSize, 11);
        const cv::Mat sharp = scene.view(cv::Matx33d::eye());
        *truth = seeing_and_sensor(sharp, 0.0, 0.0, 0);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> blur(0.5, 2.0);
        QStringList paths;
        for (int k = 0; k < frames; ++k) {
            const cv::Mat bent =
                local_px > 0.0
                    ? distort(sharp, smooth_displacement(kSize, local_px, 48.0,
                                                         static_cast<std::uint32_t>(100 + k)))
                    : sharp;
            const cv::Mat f =
                seeing_and_sensor(bent, blur(rng), 2.0, static_cast<std::uint32_t>(k + 1));
            paths.append(write_frame(f, k));
        }
        return paths;
    }

    QString write_frame(const cv::Mat& f, int k) {
        const QString p = path(QStringLiteral("f_%1.tiff").arg(k, 6, 10, QLatin1Char('0')));
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), f));
        return p;
    }

    struct Stacked {
        cv::Mat image;
        JobRecord record;
        LocalCounts local;
        AlignmentCounts counts;
        ApPlacement placement;
    };

    Stacked stack(const QStringList& frames, LocalAlign local, int keep = 100, int lanes = 2,
                  AlignMode align = AlignMode::Automatic) {
        const QString out_base = path(QStringLiteral("out_%1").arg(counter_++));
        StackSettings settings;
        settings.local_align = local;
        settings.keep_best = keep;
        settings.align = align;
        StackingWorker worker(frames, settings, out_base);
        worker.set_lane_count(lanes);
        Stacked s;
        s.record = run_job_here(worker);
        EXPECT_TRUE(s.record.success);
        s.local = worker.local_counts();
        s.counts = worker.alignment_counts();
        s.placement = worker.ap_placement();
        s.image = cv::imread(QFile::encodeName(out_base + QStringLiteral(".png")).toStdString(),
                             cv::IMREAD_UNCHANGED);
        return s;
    }

    int counter_ = 0;
};

// Against the truth, away from the frame's edges where no frame covers everything.
double psnr_inside(const cv::Mat& a, const cv::Mat& b) {
    const cv::Rect inside(24, 24, a.cols - 48, a.rows - 48);
    return cv::PSNR(a(inside), b(inside));
}

}  // namespace

TEST_F(LocalAlignmentTest, BentRecordingStacksClearlySharperThanWholeFrames) {
    cv::Mat truth;
    const QStringList frames = surface_recording(16, 1.5, &truth);
    for (int keep : {100, 50}) {
        SCOPED_TRACE(keep);
        const Stacked whole = stack(frames, LocalAlign::Off, keep);
        const Stacked local = stack(frames, LocalAlign::On, keep);
        ASSERT_FALSE(whole.image.empty());
        ASSERT_FALSE(local.image.empty());
        EXPECT_FALSE(whole.local.used);
        ASSERT_TRUE(local.local.used);
        EXPECT_GT(local.local.points, 10);
        EXPECT_LT(local.local.failed_percent(), 20);
        const double gain = psnr_inside(local.image, truth) - psnr_inside(whole.image, truth);
        EXPECT_GT(gain, 1.0) << "whole " << psnr_inside(whole.image, truth) << " dB, local "
                             << psnr_inside(local.image, truth) << " dB";
    }
}

TEST_F(LocalAlignmentTest, UnbentRecordingStacksAsTheWholeFrameStack) {
    cv::Mat truth;
    const QStringList frames = surface_recording(10, 0.0, &truth);
    const Stacked whole = stack(frames, LocalAlign::Off);
    const Stacked local = stack(frames, LocalAlign::On);
    ASSERT_TRUE(local.local.used);
    // The points find next to nothing to correct: the two stacks differ by noise only, and the
    // local one must not be worse.
    const cv::Rect inside(24, 24, kSize.width - 48, kSize.height - 48);
    cv::Mat diff;
    cv::absdiff(whole.image(inside), local.image(inside), diff);
    EXPECT_LT(cv::mean(diff)[0], 1.0);
    EXPECT_GT(psnr_inside(local.image, truth), psnr_inside(whole.image, truth) - 0.1);
}

// Automatic weighs the points' shifts before it stacks by them: frames that do not bend are
// aligned whole, exactly as with local alignment off, and frames that bend keep the points.
// Regression: Automatic used the points on every surface, and lost to whole frames where nothing
// bends.
TEST_F(LocalAlignmentTest, AutomaticDeclinesOnAnUnbentRecording) {
    cv::Mat truth;
    // Judged after every frame was measured, and, with more frames, after the first ones.
    for (int frames : {12, 36}) {
        SCOPED_TRACE(frames);
        const QStringList unbent = surface_recording(frames, 0.0, &truth);
        // Keeping the best half (both rank the frames) and keeping all (the plain stack ranks
        // none and stacks on the first frame): the same stack as with local alignment off.
        for (int keep : {50, 100}) {
            SCOPED_TRACE(keep);
            const Stacked whole = stack(unbent, LocalAlign::Off, keep);
            const Stacked automatic = stack(unbent, LocalAlign::Automatic, keep);
            ASSERT_FALSE(automatic.image.empty());
            EXPECT_FALSE(automatic.local.used);
            EXPECT_GT(automatic.local.points, 10);  // the points were placed and measured
            EXPECT_EQ(cv::norm(whole.image, automatic.image, cv::NORM_INF), 0.0);
            EXPECT_EQ(alignment_summary(automatic.counts), alignment_summary(whole.counts));
            EXPECT_TRUE(
                automatic.record.console_text().contains(QStringLiteral("bend too little")));
        }
    }

    const QStringList bent = surface_recording(12, 1.5, &truth);
    const Stacked kept = stack(bent, LocalAlign::Automatic);
    EXPECT_TRUE(kept.local.used);
    EXPECT_GT(kept.local.bending_px, kept.local.noise_px);
    // The console says what the reference was made of and what share of the shifts was refused,
    // and why.
    const QString console = kept.record.console_text();
    EXPECT_TRUE(console.contains(QStringLiteral("the reference is the mean of the 10 sharpest")))
        << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("alignment point shifts refused (weak match")))
        << console.toStdString();
    // Every refused shift has its cause (no frame here is refused whole).
    EXPECT_EQ(kept.local.global_only, 0);
    EXPECT_EQ(kept.local.weak + kept.local.far, kept.local.failed);
}

TEST_F(LocalAlignmentTest, LanesChangeNoBit) {
    cv::Mat truth;
    const QStringList frames = surface_recording(8, 1.5, &truth);
    const Stacked one = stack(frames, LocalAlign::On, 50, 0);
    const Stacked two = stack(frames, LocalAlign::On, 50, 2);
    ASSERT_FALSE(one.image.empty());
    ASSERT_EQ(one.image.size(), two.image.size());
    EXPECT_EQ(cv::norm(one.image, two.image, cv::NORM_INF), 0.0);
    EXPECT_EQ(one.local.failed, two.local.failed);
}

TEST_F(LocalAlignmentTest, ProgressClimbsThroughEveryPass) {
    cv::Mat truth;
    const QStringList frames = surface_recording(12, 1.0, &truth);
    const Stacked s = stack(frames, LocalAlign::Automatic);
    ASSERT_TRUE(s.local.used) << "a surface stacks patch by patch by itself";
    const std::vector<int> p = s.record.percents();
    ASSERT_FALSE(p.empty());
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_LE(p[i - 1], p[i]) << "at " << i;
    }
    EXPECT_EQ(p.back(), 100);
    const ProgressTexts texts;
    for (const QString& pass : {texts.ranking, texts.local_reference, texts.local_analysis,
                                texts.local_stack, texts.result, texts.done}) {
        bool seen = false;
        for (const auto& step : s.record.progress) {
            seen = seen || step.second.startsWith(pass);
        }
        EXPECT_TRUE(seen) << pass.toStdString();
    }
}

TEST_F(LocalAlignmentTest, StarFieldsAndOtherMethodsStayWholeFrame) {
    cv::Mat truth;
    const QStringList frames = surface_recording(6, 1.0, &truth);
    // Features forced: Automatic keeps the frames whole.
    EXPECT_FALSE(stack(frames, LocalAlign::Automatic, 100, 2, AlignMode::Features).local.used);
    StackSettings settings;
    settings.local_align = LocalAlign::On;
    settings.method = StackMethod::Median;
    StackingWorker worker(frames, settings, path(QStringLiteral("median")));
    EXPECT_TRUE(run_job_here(worker).success);
    EXPECT_FALSE(worker.local_counts().used);
}

TEST_F(LocalAlignmentTest, RecordingWithoutDetailFallsBackToTheWholeFrameStack) {
    // Black frames and a blank disc: no point finds anything to lock on to.
    struct Case {
        const char* name;
        cv::Mat frame;
    };
    cv::Mat disc(kSize, CV_8UC3, cv::Scalar::all(0));
    cv::circle(disc, {160, 120}, 70, cv::Scalar::all(200), cv::FILLED, cv::LINE_AA);
    const std::vector<Case> cases = {{"black", cv::Mat(kSize, CV_8UC3, cv::Scalar::all(0))},
                                     {"blank disc", disc}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList frames;
        for (int k = 0; k < 4; ++k) {
            frames.append(write_frame(c.frame, 100 * counter_ + k));
        }
        const Stacked s = stack(frames, LocalAlign::On);
        ASSERT_FALSE(s.image.empty());
        EXPECT_FALSE(s.local.used);
        EXPECT_TRUE(s.record.console_text().contains(QStringLiteral("igazítási pont")))
            << s.record.console_text().toStdString();
        // Aligned whole (to a fraction of a pixel on the disc, not at all on black).
        EXPECT_LE(cv::norm(s.image, c.frame, cv::NORM_INF), 2.0);
    }
}

// The points the job hands over for showing over the result: one box per point, in the result's
// pixels; those whose shift was refused in most frames marked. A block of the scene that only the
// sharpest third of the frames shows (flat grey in the rest, so nothing matches there) refuses
// its points, the rest of the surface holds.
TEST_F(LocalAlignmentTest, ThePointsBoxesAndTheRefusedOnesAreHandedOverInResultPixels) {
    const SurfaceScene scene(kSize, 11);
    const cv::Mat sharp = scene.view(cv::Matx33d::eye());
    const cv::Rect block(180, 40, 120, 160);
    QStringList frames;
    for (int k = 0; k < 24; ++k) {
        cv::Mat bent = distort(sharp, smooth_displacement(kSize, 1.0, 48.0,
                                                          static_cast<std::uint32_t>(100 + k)));
        const bool shows_block = k < 8;
        if (!shows_block) {
            bent(block).setTo(cv::mean(sharp(block)));
        }
        frames.append(write_frame(seeing_and_sensor(bent, shows_block ? 0.5 : 1.5, 2.0,
                                                    static_cast<std::uint32_t>(k + 1)),
                                  k));
    }
    const Stacked s = stack(frames, LocalAlign::On);
    ASSERT_TRUE(s.local.used);
    ASSERT_FALSE(s.image.empty());
    EXPECT_EQ(static_cast<int>(s.placement.boxes.size()), s.local.points);
    EXPECT_EQ(s.placement.frame, s.image.size());
    int refused_in_block = 0;
    int held_far_from_block = 0;
    for (const ApBox& b : s.placement.boxes) {
        EXPECT_EQ(b.box & cv::Rect(cv::Point(), s.image.size()), b.box) << "inside the result";
        if (b.refused) {
            // Refused only where most frames have nothing to match.
            EXPECT_FALSE((b.box & block).empty()) << b.box;
            refused_in_block += 1;
        } else if ((b.box & block).empty()) {
            held_far_from_block += 1;
        }
    }
    EXPECT_GT(refused_in_block, 0);
    EXPECT_GT(held_far_from_block, 0);
    EXPECT_EQ(s.placement.refused_count(), refused_in_block);

    // Aligned whole: no points.
    EXPECT_TRUE(stack(frames, LocalAlign::Off).placement.empty());
}
