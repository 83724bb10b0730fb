// Registration beyond plain feature matching, against synthetic truth: the plausibility guard,
// the planet and surface estimators, the one warp per frame, and what a job counts.

#include "JobRunner.h"
#include "capture/TestCamera.h"
#include "fixtures/FinishedStacks.h"
#include "fixtures/LocalDistortion.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/Seeing.h"
#include "fixtures/StarField.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/local/AlignmentPoints.h"
#include "stacking/local/ApShifts.h"
#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/FallbackRegistrar.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/FrameWarp.h"
#include "stacking/registration/PlausibilityGuard.h"
#include "stacking/registration/Registration.h"
#include "stacking/registration/TranslationReference.h"
#include "stacking/settings/StackWords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <array>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(640, 480);

// Largest distance between the images of the frame corners under two transforms.
double max_corner_error(const cv::Matx33d& a, const cv::Matx33d& b, cv::Size size) {
    double worst = 0;
    for (const cv::Point2d c :
         {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0), cv::Point2d(0, size.height - 1),
          cv::Point2d(size.width - 1, size.height - 1)}) {
        const cv::Vec3d pa = a * cv::Vec3d(c.x, c.y, 1);
        const cv::Vec3d pb = b * cv::Vec3d(c.x, c.y, 1);
        worst = std::max(worst,
                         std::hypot(pa[0] / pa[2] - pb[0] / pb[2], pa[1] / pa[2] - pb[1] / pb[2]));
    }
    return worst;
}

// Where the transform puts the frame's image of base point q, against q itself.
double error_at(const cv::Matx33d& estimate, const cv::Matx33d& truth, cv::Point2d q) {
    const cv::Vec3d p = truth.inv() * cv::Vec3d(q.x, q.y, 1);
    const cv::Vec3d back = estimate * p;
    return std::hypot(back[0] / back[2] - q.x, back[1] / back[2] - q.y);
}

struct Processor {
    BaseFeatures features;
    AlignSetup setup;
    std::unique_ptr<FrameProcessor> processor;
};

Processor processor_for(const cv::Mat& base, AlignMode mode, bool partial_affine = false) {
    Processor p;
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    p.features = FeatureRegistrar::detect_base(base, *orb);
    p.setup = make_align_setup(base, p.features, mode);
    p.setup.partial_affine = partial_affine;
    p.processor = std::make_unique<FrameProcessor>(p.features, p.setup);
    return p;
}

const Planet kPlanet{{320.0, 240.0}, 120.0, 8.0, 210.0};

struct Motion {
    cv::Matx33d frame_to_base;
    double blur;
};

// Known sub-pixel shifts, small turns and a seeing that changes from frame to frame.
std::vector<Motion> motions(int count, double max_shift, double max_turn_deg, std::uint32_t seed,
                            cv::Point2d centre) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-max_shift, max_shift);
    std::uniform_real_distribution<double> turn(-max_turn_deg, max_turn_deg);
    std::uniform_real_distribution<double> blur(0.5, 5.0);
    std::vector<Motion> m{{cv::Matx33d::eye(), 1.0}};
    for (int k = 1; k < count; ++k) {
        m.push_back({rotation_about(centre, turn(rng), shift(rng), shift(rng)), blur(rng)});
    }
    return m;
}

// Stands in for an estimator: always reports the same result and counts how often it was asked.
class FixedRegistrar : public Registrar {
  public:
    FixedRegistrar(Registration result, int* calls) : _result(std::move(result)), _calls(calls) {}
    Registration estimate(const cv::Mat&) override {
        ++*_calls;
        return _result;
    }

  private:
    Registration _result;
    int* _calls;
};

Registration result(bool ok, bool confirmed, AlignedBy by, const cv::Matx33d& m, int inliers) {
    Registration r;
    r.ok = ok;
    r.confirmed = confirmed;
    r.by = by;
    r.m = cv::Mat(m).clone();
    r.inliers = inliers;
    return r;
}

}  // namespace

// Constructed transforms: each way a false match set goes wrong is refused on its own.
TEST(PlausibilityGuard, RefusesWhatNoCameraMotionDoes) {
    struct Case {
        std::string name;
        cv::Matx33d m;
        int inliers;
        bool plausible;
    };
    const cv::Point2d centre(320, 240);
    const std::vector<Case> cases = {
        {"identity", cv::Matx33d::eye(), 200, true},
        {"turn and shift", rotation_about(centre, 1.5, 20.0, -12.0), 200, true},
        {"slight perspective", cv::Matx33d(1.01, 0.01, 4, -0.005, 0.995, -6, 2e-6, -1e-6, 1), 80,
         true},
        {"mirror", cv::Matx33d(-1, 0, 639, 0, 1, 0, 0, 0, 1), 200, false},
        {"half scale", cv::Matx33d(0.5, 0, 160, 0, 0.5, 120, 0, 0, 1), 200, false},
        {"shear", cv::Matx33d(1, 0.2, -48, 0, 1, 0, 0, 0, 1), 200, false},
        {"strong perspective", cv::Matx33d(1, 0, 0, 0, 1, 0, 1e-4, 1e-4, 1), 200, false},
        {"corners thrown off the frame", rotation_about(centre, 0, 400, 0), 200, false},
        {"too few inliers", cv::Matx33d::eye(), MIN_INLIERS - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plausible_motion(cv::Mat(c.m), kSize, c.inliers), c.plausible);
        const cv::Mat affine = cv::Mat(c.m).rowRange(0, 2).clone();
        if (c.m(2, 0) == 0 && c.m(2, 1) == 0) {
            EXPECT_EQ(plausible_motion(affine, kSize, c.inliers), c.plausible);
        }
    }
}

// The guard as a wrapper: whatever the registrar inside found passes only as a plausible motion.
TEST(PlausibilityGuard, WrapsARegistrarAndPassesOnlyPlausibleResults) {
    struct Case {
        std::string name;
        Registration inner;
        bool ok;
    };
    const cv::Point2d centre(320, 240);
    const std::vector<Case> cases = {
        {"turn and shift",
         result(true, false, AlignedBy::Features, rotation_about(centre, 1.5, 20, -12), 200), true},
        {"mirror", result(true, false, AlignedBy::Features, {-1, 0, 639, 0, 1, 0, 0, 0, 1}, 200),
         false},
        {"too few inliers",
         result(true, false, AlignedBy::Features, cv::Matx33d::eye(), MIN_INLIERS - 1), false},
        {"nothing found", Registration{}, false},
    };
    const cv::Mat grey(kSize, CV_8U, cv::Scalar(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        PlausibilityGuard guard(std::make_unique<FixedRegistrar>(c.inner, &calls), kSize);
        const Registration r = guard.estimate(grey);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(cv::norm(r.m, c.inner.m, cv::NORM_INF), 0.0);
            EXPECT_EQ(r.by, AlignedBy::Features);
        }
    }
}

// Automatic's second chance: asked only when the first is not sure, and taken only when it is ok.
TEST(FallbackRegistrar, AsksTheSecondOnlyWhenTheFirstIsNotSure) {
    struct Case {
        std::string name;
        Registration first;
        Registration second;
        bool second_asked;
        AlignedBy by;  // None: nothing ok
    };
    const cv::Matx33d shift = rotation_about({320, 240}, 0, 2, 3);
    const Registration planet = result(true, true, AlignedBy::Planet, shift, 0);
    const Registration missed = result(false, false, AlignedBy::Planet, shift, 0);
    const std::vector<Case> cases = {
        {"confirmed features stand", result(true, true, AlignedBy::Features, shift, 50), planet,
         false, AlignedBy::Features},
        {"unconfirmed features give way", result(true, false, AlignedBy::Features, shift, 50),
         planet, true, AlignedBy::Planet},
        {"unconfirmed features stand when the second misses",
         result(true, false, AlignedBy::Features, shift, 50), missed, true, AlignedBy::Features},
        {"failed features give way", Registration{}, planet, true, AlignedBy::Planet},
        {"both miss", Registration{}, missed, true, AlignedBy::None},
    };
    const cv::Mat grey(kSize, CV_8U, cv::Scalar(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int first_calls = 0;
        int second_calls = 0;
        FallbackRegistrar fallback(std::make_unique<FixedRegistrar>(c.first, &first_calls),
                                   std::make_unique<FixedRegistrar>(c.second, &second_calls));
        const Registration r = fallback.estimate(grey);
        EXPECT_EQ(first_calls, 1);
        EXPECT_EQ(second_calls, c.second_asked ? 1 : 0);
        EXPECT_EQ(r.ok, c.by != AlignedBy::None);
        if (r.ok) {
            EXPECT_EQ(r.by, c.by);
        }
    }
}

// The summary names every estimator that aligned anything, the features always, in one order.
TEST(AlignmentSummary, NamesWhatAlignedTheFrames) {
    struct Case {
        std::string name;
        std::array<int, ALIGNED_BY_COUNT> by;  // none, features, planet, surface
        int skipped;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing",
         {0, 0, 0, 0},
         0,
         "aligned 0 of 0 after the reference (features 0), unaligned 0, skipped 0"},
        {"features and surface",
         {1, 3, 0, 2},
         0,
         "aligned 5 of 6 after the reference (features 3, surface 2), unaligned 1, skipped 0"},
        {"every estimator",
         {0, 1, 2, 3},
         4,
         "aligned 6 of 10 after the reference (features 1, planet 2, surface 3), unaligned 0, "
         "skipped 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlignmentCounts counts;
        for (std::size_t k = 0; k < c.by.size(); ++k) {
            for (int n = 0; n < c.by[k]; ++n) {
                counts.add(static_cast<AlignedBy>(k));
            }
        }
        counts.skipped = c.skipped;
        EXPECT_EQ(alignment_summary(counts), c.text);
        EXPECT_EQ(counts.later_frames(), c.by[0] + c.by[1] + c.by[2] + c.by[3] + c.skipped);
    }
}

// A repeated texture turned by 2 degrees: ORB matches pair look-alike tiles, and RANSAC fits a
// wild homography to a handful of them (here a mirror throwing the corners hundreds of pixels
// away) that the old |det| > 0.1 test let through. The frame must stay unaligned rather than
// smear the stack; so must a mirror fitted to real keypoints.
TEST(PlausibilityGuard, WildTransformsFromRealMatchesLeaveFrameUnaligned) {
    cv::Mat tile(48, 48, CV_8UC3);
    cv::RNG rng(4);
    rng.fill(tile, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(tile, tile, cv::Size(), 1.2);
    cv::Mat base;
    cv::repeat(tile, kSize.height / 48, kSize.width / 48 + 1, base);
    base = base(cv::Rect(cv::Point(0, 0), kSize)).clone();
    cv::Mat turned;
    cv::warpAffine(base, turned, cv::getRotationMatrix2D(cv::Point2f(320, 240), 2.0, 1.0), kSize);

    Processor p = processor_for(base, AlignMode::Features);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    const BaseFeatures frame_features = FeatureRegistrar::detect_base(turned, *orb);
    std::vector<cv::Point2f> frame_points;
    std::vector<cv::Point2f> base_points;
    matched_points(sorted_matches(p.features.descriptors, frame_features.descriptors),
                   p.features.keypoints, frame_features.keypoints, frame_points, base_points);
    const Registration wild = estimate_homography(frame_points, base_points);
    ASSERT_TRUE(wild.ok) << "the fixture must give a transform the determinant test keeps";
    EXPECT_FALSE(plausible_motion(wild.m, kSize, wild.inliers)) << wild.m;

    const PreparedFrame out = p.processor->prepare(turned, false, 0.0);
    EXPECT_TRUE(out.readable);
    EXPECT_EQ(out.aligned_by, AlignedBy::None);
    EXPECT_FALSE(out.registration.ok);
    EXPECT_EQ(cv::norm(out.aligned, turned, cv::NORM_INF), 0.0);

    // Real keypoints paired as a mirror pairs them: RANSAC fits the mirror exactly.
    std::vector<cv::Point2f> mirror_points;
    for (const cv::KeyPoint& k : p.features.keypoints) {
        mirror_points.emplace_back(static_cast<float>(kSize.width - 1) - k.pt.x, k.pt.y);
    }
    std::vector<cv::Point2f> base_kp;
    cv::KeyPoint::convert(p.features.keypoints, base_kp);
    const Registration mirror = estimate_homography(mirror_points, base_kp);
    ASSERT_TRUE(mirror.ok);
    EXPECT_LT(cv::determinant(mirror.m), 0.0);
    EXPECT_FALSE(plausible_motion(mirror.m, kSize, mirror.inliers));
}

TEST(PlanetRegistration, RecoversKnownShiftsInChangingSeeing) {
    const std::vector<Motion> m = motions(16, 25.0, 0.0, 21, kPlanet.centre);
    const cv::Mat base =
        seeing_and_sensor(render_planet(kSize, kPlanet, m[0].frame_to_base), m[0].blur, 3.0, 100);
    Processor p = processor_for(base, AlignMode::Automatic);
    ASSERT_EQ(p.setup.mode, AlignMode::Planet);
    double sum = 0;
    for (size_t k = 1; k < m.size(); ++k) {
        SCOPED_TRACE(k);
        const cv::Mat frame = seeing_and_sensor(render_planet(kSize, kPlanet, m[k].frame_to_base),
                                                m[k].blur, 3.0, static_cast<std::uint32_t>(k));
        const PreparedFrame out = p.processor->prepare(frame, false, 0.0);
        ASSERT_EQ(out.aligned_by, AlignedBy::Planet);
        const double e = error_at(as_3x3(out.warp), m[k].frame_to_base, kPlanet.centre);
        EXPECT_LT(e, 0.3);
        sum += e;
    }
    EXPECT_LT(sum / (m.size() - 1), 0.1);
}

TEST(SurfaceRegistration, RecoversKnownShiftsAndNeverAcceptsAWrongOne) {
    const SurfaceScene scene(kSize, 8);
    const std::vector<Motion> m = motions(16, 30.0, 0.0, 22, {320, 240});
    const cv::Mat base = seeing_and_sensor(scene.view(m[0].frame_to_base), m[0].blur, 3.0, 100);
    for (AlignMode mode : {AlignMode::Surface, AlignMode::Automatic}) {
        SCOPED_TRACE(words_of(mode).command.toStdString());
        Processor p = processor_for(base, mode);
        int accepted = 0;
        for (size_t k = 1; k < m.size(); ++k) {
            SCOPED_TRACE(k);
            const cv::Mat frame = seeing_and_sensor(scene.view(m[k].frame_to_base), m[k].blur, 3.0,
                                                    static_cast<std::uint32_t>(k));
            const PreparedFrame out = p.processor->prepare(frame, false, 0.0);
            if (out.aligned_by == AlignedBy::None) {
                continue;
            }
            ++accepted;
            EXPECT_LT(max_corner_error(as_3x3(out.warp), m[k].frame_to_base, kSize), 1.0);
        }
        EXPECT_GE(accepted, 12);
    }
}

// Pins the patch-by-patch reference's second pass: a frame measured through the warp an earlier
// pass found must give the bits of one registered again and measured, turned or not, and an
// unreadable frame stays unreadable.
TEST(FrameProcessor, MeasuringThroughAKnownWarpEqualsRegisteringAgain) {
    const SurfaceScene scene(kSize, 8);
    const std::vector<Motion> m = motions(6, 12.0, 0.3, 31, {320, 240});
    const cv::Mat base = seeing_and_sensor(scene.view(m[0].frame_to_base), m[0].blur, 3.0, 100);
    cv::Mat base_grey;
    cv::cvtColor(base, base_grey, cv::COLOR_BGR2GRAY);
    const auto points = std::make_shared<const ApReference>(
        make_ap_reference(base_grey, place_alignment_points(base_grey, 40, 2.0)));
    ASSERT_GT(points->grid.points.size(), 20u);
    Processor p = processor_for(base, AlignMode::Surface);
    FrameProcessor measuring(p.features, p.setup, false, points);
    int compared = 0;
    for (size_t k = 1; k < m.size(); ++k) {
        for (const bool turn : {false, true}) {
            SCOPED_TRACE(std::to_string(k) + (turn ? " turned" : ""));
            const double turn_deg = turn ? 0.7 : 0.0;
            FrameRead read;
            read.status = FrameStatus::Ok;
            read.frame = seeing_and_sensor(scene.view(m[k].frame_to_base), m[k].blur, 3.0,
                                           static_cast<std::uint32_t>(k));
            // The earlier pass: colour warped, no points.
            const PreparedFrame first = p.processor->process(read, turn, turn_deg, true);
            if (first.aligned_by == AlignedBy::None) {
                continue;
            }
            const PreparedFrame again = measuring.process(read, turn, turn_deg, false);
            const PreparedFrame known =
                measuring.measure(read, KnownAlignment{first.warp, first.aligned_by});
            ASSERT_TRUE(again.measured);
            ASSERT_TRUE(known.readable);
            ASSERT_TRUE(known.measured);
            EXPECT_EQ(cv::norm(again.warp, known.warp, cv::NORM_INF), 0.0);
            EXPECT_EQ(again.points.shift, known.points.shift);
            EXPECT_EQ(again.points.sharpness, known.points.sharpness);
            EXPECT_EQ(again.points.ok, known.points.ok);
            EXPECT_EQ(again.points.weak, known.points.weak);
            EXPECT_EQ(again.points.far, known.points.far);
            ++compared;
        }
    }
    EXPECT_GE(compared, 6);
    FrameRead damaged;
    damaged.status = FrameStatus::Damaged;
    const PreparedFrame none =
        measuring.measure(damaged, KnownAlignment{cv::Mat::eye(2, 3, CV_64F)});
    EXPECT_FALSE(none.readable);
    EXPECT_TRUE(none.refused);
    EXPECT_FALSE(none.measured);
}

// A lunar recording turns while it runs: the surface estimator finds the turn with the shift,
// in good and bad seeing, and about any point.
TEST(SurfaceRegistration, RecoversATurnToAFractionOfAPixelAtTheCorners) {
    struct Case {
        std::string name;
        double turn_deg;
        cv::Point2d about;
        cv::Point2d shift;
        double blur;
        double noise;
    };
    const std::vector<Case> cases = {
        {"0.3 degrees, sharp", 0.3, {320, 240}, {7.3, -4.6}, 0.8, 3.0},
        {"0.6 degrees the other way, blurred", -0.6, {320, 240}, {-11.2, 6.9}, 2.5, 3.0},
        {"1.0 degree about a corner", 1.0, {40, 420}, {3.4, 12.8}, 1.5, 3.0},
        {"1.0 degree, bad seeing and noise", -1.0, {320, 240}, {14.6, -9.1}, 3.5, 6.0},
        {"0.8 degrees about a point outside the frame", 0.8, {900, -300}, {-5.5, -7.7}, 1.2, 3.0},
    };
    const SurfaceScene scene(kSize, 12);
    const cv::Mat base = seeing_and_sensor(scene.view(cv::Matx33d::eye()), 1.0, 3.0, 100);
    Processor p = processor_for(base, AlignMode::Surface);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Matx33d truth = rotation_about(c.about, c.turn_deg, c.shift.x, c.shift.y);
        const cv::Mat frame = seeing_and_sensor(scene.view(truth), c.blur, c.noise, 5);
        const PreparedFrame out = p.processor->prepare(frame, false, 0.0);
        ASSERT_EQ(out.aligned_by, AlignedBy::Surface);
        ASSERT_EQ(out.warp.rows, 2);
        ASSERT_EQ(out.warp.type(), CV_64F);
        EXPECT_LT(max_corner_error(as_3x3(out.warp), truth, kSize), 0.15);
    }
}

// The seeing bends each quarter of the frame by its own pixel or so: the turn is still found
// (by the shift alone the corners would be 3.5 px off). The bent frame has no exact global
// truth, so the bound is loose.
TEST(SurfaceRegistration, FindsTheTurnThroughSeeingThatBendsTheFrame) {
    const SurfaceScene scene(kSize, 14);
    const cv::Mat base = seeing_and_sensor(scene.view(cv::Matx33d::eye()), 1.0, 3.0, 100);
    Processor p = processor_for(base, AlignMode::Surface);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const double turn = k % 2 == 0 ? 1.0 : -1.0;
        const cv::Matx33d truth = rotation_about({320, 240}, turn, 4.0 - k, 2.0 + k);
        const cv::Mat bent =
            distort(scene.view(truth), smooth_displacement(kSize, 1.5, 48.0, 60 + k));
        const PreparedFrame out =
            p.processor->prepare(seeing_and_sensor(bent, 1.5, 3.0, 70 + k), false, 0.0);
        ASSERT_EQ(out.aligned_by, AlignedBy::Surface);
        EXPECT_LT(max_corner_error(as_3x3(out.warp), truth, kSize), 1.5);
    }
}

// A surface that does not turn is registered as by its shift alone: the turn found in the
// noise moves the corners by a few hundredths of a pixel, and the shift is the one the central
// region gives.
TEST(SurfaceRegistration, UnturnedSurfaceKeepsTheShiftOfTheCentralRegion) {
    const SurfaceScene scene(kSize, 13);
    const std::vector<Motion> m = motions(10, 25.0, 0.0, 23, {320, 240});
    cv::Mat base_grey;
    cv::cvtColor(seeing_and_sensor(scene.view(m[0].frame_to_base), 1.0, 3.0, 100), base_grey,
                 cv::COLOR_BGR2GRAY);
    const TranslationReference ref = make_translation_reference(base_grey);
    for (size_t k = 1; k < m.size(); ++k) {
        SCOPED_TRACE(k);
        cv::Mat grey;
        cv::cvtColor(seeing_and_sensor(scene.view(m[k].frame_to_base), m[k].blur, 3.0,
                                       static_cast<std::uint32_t>(k)),
                     grey, cv::COLOR_BGR2GRAY);
        const Registration r = register_surface(ref, grey);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.confirmed);
        ASSERT_EQ(r.m.rows, 2);
        // The shift alone, as the central region's refinement settles on it from near the truth.
        cv::Point2d d(m[k].frame_to_base(0, 2), m[k].frame_to_base(1, 2));
        double match = 0.0;
        ASSERT_TRUE(refine_shift(ref.surface, grey, cv::Matx33d::eye(), &d, &match));
        const cv::Matx33d shift_only(1, 0, d.x, 0, 1, d.y, 0, 0, 1);
        EXPECT_LT(max_corner_error(as_3x3(r.m), shift_only, kSize), 0.05);
        EXPECT_LT(max_corner_error(as_3x3(r.m), m[k].frame_to_base, kSize),
                  max_corner_error(shift_only, m[k].frame_to_base, kSize) + 0.05);
    }
}

// With field rotation the frame is turned for detection but resampled once, by the turn and
// the alignment composed.
TEST(SingleWarp, EqualsPreRotationThenAlignmentComposed) {
    const std::vector<Star> stars = make_stars(kSize, 400, 11);
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    const cv::Mat base = render_frame(kSize, stars, cv::Matx33d::eye(), 3.0, 1);
    Processor p = processor_for(base, AlignMode::Automatic, true);
    const double angle = 4.0;
    const cv::Matx33d truth = rotation_about(centre, angle, 6.0, -4.0);
    const cv::Mat frame = render_frame(kSize, stars, truth, 3.0, 3);
    const PreparedFrame out = p.processor->prepare(frame, true, angle);
    ASSERT_EQ(out.aligned_by, AlignedBy::Features);
    ASSERT_EQ(out.warp.rows, 2);

    const cv::Matx33d pre = as_3x3(cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(kSize.width / 2), static_cast<float>(kSize.height / 2)),
        angle, 1.0));
    const cv::Matx33d composed = as_3x3(out.registration.m) * pre;
    EXPECT_LT(cv::norm(composed - as_3x3(out.warp), cv::NORM_INF), 1e-9);
    // Resampled once by the composed map with the job's kernel, value for value.
    cv::Mat once;
    ASSERT_TRUE(warp_or_keep(frame, cv::Mat(composed).rowRange(0, 2).clone(), kSize, &once));
    EXPECT_EQ(cv::norm(once, out.aligned, cv::NORM_INF), 0.0);
    EXPECT_LT(max_corner_error(composed, truth, kSize), 0.5);
}

// Frames that nothing can register are kept as read and said to be so; a planet partly out of
// the frame is aligned while it is found, never thrown off by a wrong shift.
TEST(PlanetRegistration, BadFramesStayUnalignedAndDriftingPlanetIsNeverMisplaced) {
    const cv::Mat base =
        seeing_and_sensor(render_planet(kSize, kPlanet, cv::Matx33d::eye()), 1.0, 3.0, 100);
    Processor p = processor_for(base, AlignMode::Automatic);
    ASSERT_EQ(p.setup.mode, AlignMode::Planet);
    struct Case {
        std::string name;
        cv::Mat frame;
    };
    cv::Mat flat(kSize, CV_8UC3, cv::Scalar::all(128));
    cv::RNG rng(3);
    cv::Mat noisy(kSize, CV_8UC3);
    rng.fill(noisy, cv::RNG::NORMAL, cv::Scalar::all(10), cv::Scalar::all(3));
    const std::vector<Case> bad = {
        {"black", cv::Mat(kSize, CV_8UC3, cv::Scalar::all(0))},
        {"saturated", cv::Mat(kSize, CV_8UC3, cv::Scalar::all(255))},
        {"structureless grey", flat},
        {"noise only", noisy},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        for (AlignMode mode :
             {AlignMode::Automatic, AlignMode::Features, AlignMode::Planet, AlignMode::Surface}) {
            SCOPED_TRACE(words_of(mode).command.toStdString());
            Processor q = processor_for(base, mode);
            const PreparedFrame out = q.processor->prepare(c.frame, false, 0.0);
            EXPECT_TRUE(out.readable);
            EXPECT_EQ(out.aligned_by, AlignedBy::None);
            EXPECT_EQ(cv::norm(out.aligned, c.frame, cv::NORM_INF), 0.0);
        }
    }

    int aligned = 0;
    for (double dx : {150.0, 200.0, 240.0, 280.0, 330.0, 400.0}) {
        SCOPED_TRACE(dx);
        // The planet moves right until most of it, then all of it, is outside.
        const cv::Matx33d truth = rotation_about(kPlanet.centre, 0.0, -dx, 0.0);
        const cv::Mat frame = seeing_and_sensor(render_planet(kSize, kPlanet, truth), 1.5, 3.0, 7);
        const PreparedFrame out = p.processor->prepare(frame, false, 0.0);
        if (out.aligned_by != AlignedBy::None) {
            ++aligned;
            EXPECT_LT(error_at(as_3x3(out.warp), truth, kPlanet.centre), 0.5);
        }
    }
    EXPECT_GE(aligned, 2);  // while most of the disc is in the frame it is followed
}

class RegistrationJobTest : public TempDirTest {
  protected:
    QString save(const QString& name, const cv::Mat& frame) {
        const QString p = path(name);
        cv::imwrite(QFile::encodeName(p).toStdString(), frame);
        return p;
    }

    AlignmentCounts run(const QStringList& frames, AlignMode mode, int lanes, cv::Mat* result) {
        const QString out_base = path(QStringLiteral("out_%1").arg(counter_++));
        const QString out = out_base + QStringLiteral(".png");
        StackSettings settings;
        settings.align = mode;
        StackingWorker worker(frames, settings, out_base);
        worker.set_lane_count(lanes);
        const JobRecord r = run_job(worker);
        EXPECT_TRUE(r.success);
        if (result != nullptr) {
            *result = cv::imread(QFile::encodeName(out).toStdString(), cv::IMREAD_UNCHANGED);
        }
        return worker.alignment_counts();
    }

    QStringList planet_recording(int count) {
        const std::vector<Motion> m = motions(count, 20.0, 0.0, 31, kPlanet.centre);
        QStringList paths;
        for (int k = 0; k < count; ++k) {
            paths.append(save(QStringLiteral("p_%1.png").arg(k, 3, 10, QLatin1Char('0')),
                              seeing_and_sensor(render_planet(kSize, kPlanet, m[k].frame_to_base),
                                                m[k].blur, 3.0, static_cast<std::uint32_t>(k))));
        }
        return paths;
    }

    QStringList star_recording(int count) {
        const std::vector<Star> stars = make_stars(kSize, 300, 3);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> shift(-6.0, 6.0);
        QStringList paths;
        for (int k = 0; k < count; ++k) {
            const cv::Matx33d motion = rotation_about({320, 240}, 0.0, shift(rng), shift(rng));
            paths.append(save(QStringLiteral("s_%1.png").arg(k, 3, 10, QLatin1Char('0')),
                              render_frame(kSize, stars, motion, 4.0, static_cast<unsigned>(k))));
        }
        return paths;
    }

    int counter_ = 0;
};

// A planet recording with a black, a saturated and a featureless frame and a broken file: every
// later frame is counted once, in the group that says what happened to it.
TEST_F(RegistrationJobTest, MixedRecordingIsCountedHonestly) {
    QStringList frames = planet_recording(8);
    frames.insert(3, save(QStringLiteral("black.png"), cv::Mat(kSize, CV_8UC3, cv::Scalar(0))));
    frames.insert(5,
                  save(QStringLiteral("white.png"), cv::Mat(kSize, CV_8UC3, cv::Scalar::all(255))));
    frames.insert(6,
                  save(QStringLiteral("grey.png"), cv::Mat(kSize, CV_8UC3, cv::Scalar::all(90))));
    write_file(QStringLiteral("broken.png"), "not an image");
    frames.insert(2, path(QStringLiteral("broken.png")));

    const AlignmentCounts c = run(frames, AlignMode::Automatic, 2, nullptr);
    EXPECT_EQ(c.of(AlignedBy::Planet), 7);
    EXPECT_EQ(c.of(AlignedBy::Features), 0);
    EXPECT_EQ(c.of(AlignedBy::Surface), 0);
    EXPECT_EQ(c.unaligned(), 3);
    EXPECT_EQ(c.skipped, 1);
    EXPECT_EQ(alignment_summary(c),
              "aligned 7 of 11 after the reference (features 0, planet 7), unaligned 3, skipped 1");
}

// End to end on the simulated camera filming a planet: with noise fresh in every frame the job
// follows the disc in every frame.
TEST_F(RegistrationJobTest, SimulatedCameraFilmingAPlanetIsAlignedByTheDisc) {
    const QString scene =
        save(QStringLiteral("planet.png"),
             seeing_and_sensor(render_planet(kSize, kPlanet, cv::Matx33d::eye()), 1.0, 0.0, 0));
    TestCameraOptions options;
    options.scene_image = scene;
    options.fps = 0.0;
    TestCamera camera(options);
    ASSERT_TRUE(camera.open());
    ASSERT_TRUE(camera.start(CameraMode{kSize, {}}));
    QStringList frames;
    for (int k = 0; k < 12; ++k) {
        CameraFrame frame;
        ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(1000)));
        frames.append(
            save(QStringLiteral("cam_%1.png").arg(k, 3, 10, QLatin1Char('0')), frame.image));
    }
    const AlignmentCounts c = run(frames, AlignMode::Automatic, 2, nullptr);
    EXPECT_EQ(
        alignment_summary(c),
        "aligned 11 of 11 after the reference (features 0, planet 11), unaligned 0, skipped 0");
}

// Pins Automatic taking a detailed planet for features once its disc is large in the frame (the
// window's simulated camera shows the scene at 1280x720, whose belts give ORB a hundred
// keypoints), while the same planet smaller, as the command line stacked it, went to the
// planet estimator: a disc on black is the planet's at every size.
TEST_F(RegistrationJobTest, ADiscOnBlackIsThePlanetsAtEveryFrameSize) {
    struct Case {
        std::string name;
        cv::Size frame;
        double radius;
        bool detailed;
    };
    const Case cases[] = {{"smooth, 640x480", {640, 480}, 120.0, false},
                          {"smooth, 1280x720", {1280, 720}, 240.0, false},
                          {"belts, 640x480", {640, 480}, 110.0, true},
                          {"belts, 1280x720, the window's default", {1280, 720}, 220.0, true},
                          {"belts, 1920x1080", {1920, 1080}, 300.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planet smooth{{c.frame.width / 2.0, c.frame.height / 2.0}, c.radius, 8.0, 210.0};
        const cv::Mat sharp = c.detailed ? banded_planet(c.frame, c.radius, 5)
                                         : render_planet(c.frame, smooth, cv::Matx33d::eye());
        const QString scene =
            save(QStringLiteral("planet.png"), seeing_and_sensor(sharp, 1.0, 0.0, 0));
        TestCameraOptions options;
        options.scene_image = scene;
        options.fps = 0.0;
        TestCamera camera(options);
        ASSERT_TRUE(camera.open());
        ASSERT_TRUE(camera.start(CameraMode{c.frame, {}}));
        CameraFrame shot;
        ASSERT_TRUE(camera.read(shot, std::chrono::milliseconds(1000)));
        const cv::Mat& frame = shot.image;
        cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
        const BaseFeatures features = FeatureRegistrar::detect_base(frame, *orb);
        const AlignSetup setup = make_align_setup(frame, features, AlignMode::Automatic);
        EXPECT_EQ(setup.mode, AlignMode::Planet) << features.keypoints.size() << " keypoints";
    }
}

// The wrong mode forced on a recording still gives a result, and counts say what it did.
TEST_F(RegistrationJobTest, ForcedWrongModeGivesResultAndHonestCounts) {
    struct Case {
        std::string name;
        bool planet;
        AlignMode mode;
    };
    const QStringList planets = planet_recording(6);
    const QStringList stars = star_recording(6);
    for (const Case& c : {Case{"planet on a star field", false, AlignMode::Planet},
                          Case{"surface on a planet", true, AlignMode::Surface},
                          Case{"features on a planet", true, AlignMode::Features}}) {
        SCOPED_TRACE(c.name);
        cv::Mat result;
        const AlignmentCounts counts = run(c.planet ? planets : stars, c.mode, 2, &result);
        EXPECT_FALSE(result.empty());
        EXPECT_EQ(counts.later_frames(), 5);
        EXPECT_EQ(counts.skipped, 0);
        EXPECT_EQ(counts.aligned() + counts.unaligned(), 5);
        if (c.mode == AlignMode::Planet) {
            EXPECT_EQ(counts.of(AlignedBy::Features) + counts.of(AlignedBy::Surface), 0);
        }
        if (c.mode == AlignMode::Surface) {
            EXPECT_EQ(counts.of(AlignedBy::Features) + counts.of(AlignedBy::Planet), 0);
        }
        if (c.mode == AlignMode::Features) {
            EXPECT_EQ(counts.of(AlignedBy::Planet) + counts.of(AlignedBy::Surface), 0);
        }
    }
}

// The parallel lanes change no bit of the result in any mode.
TEST_F(RegistrationJobTest, EveryModeMatchesSequentialBitForBit) {
    const QStringList planets = planet_recording(7);
    const QStringList stars = star_recording(7);
    for (const QStringList* frames : {&planets, &stars}) {
        for (AlignMode mode :
             {AlignMode::Automatic, AlignMode::Features, AlignMode::Planet, AlignMode::Surface}) {
            SCOPED_TRACE(std::string(frames == &planets ? "planet " : "stars ") +
                         words_of(mode).command.toStdString());
            cv::Mat sequential;
            cv::Mat parallel;
            const AlignmentCounts a = run(*frames, mode, 0, &sequential);
            const AlignmentCounts b = run(*frames, mode, 3, &parallel);
            ASSERT_FALSE(sequential.empty());
            ASSERT_EQ(parallel.size(), sequential.size());
            EXPECT_EQ(cv::norm(parallel, sequential, cv::NORM_INF), 0.0);
            EXPECT_EQ(alignment_summary(a), alignment_summary(b));
        }
    }
}
