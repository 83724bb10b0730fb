// Alignment patch by patch: where the alignment points go on a reference, and the local shifts
// and sharpness measured at them in a frame, against synthetic truth with a known local bending.

#include "fixtures/LocalDistortion.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/Seeing.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/local/AlignmentPoints.h"
#include "stacking/local/ApShifts.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(320, 240);

cv::Mat grey_of(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

cv::Matx33d turn_and_shift(double degrees, double dx, double dy) {
    const cv::Mat r =
        cv::getRotationMatrix2D(cv::Point2f(kSize.width / 2.0f, kSize.height / 2.0f), degrees, 1.0);
    return cv::Matx33d(r.at<double>(0, 0), r.at<double>(0, 1), r.at<double>(0, 2) + dx,
                       r.at<double>(1, 0), r.at<double>(1, 1), r.at<double>(1, 2) + dy, 0, 0, 1);
}

// The reference as the job makes it: a mean of good frames, sharp and little noise.
cv::Mat surface_reference(const SurfaceScene& scene) {
    return grey_of(seeing_and_sensor(scene.view(cv::Matx33d::eye()), 0.6, 1.0, 1));
}

cv::Point2d field_at(const cv::Mat& field, cv::Point2d p) {
    const int x = std::clamp(static_cast<int>(std::lround(p.x)), 0, field.cols - 1);
    const int y = std::clamp(static_cast<int>(std::lround(p.y)), 0, field.rows - 1);
    const cv::Vec2f v = field.at<cv::Vec2f>(y, x);
    return {v[0], v[1]};
}

}  // namespace

// The seeing's bending is found at the points: near point p the frame lies on the reference by
// T(d) * m, so with the content at q shown at q + field(q) the shift is -field(p), whatever the
// frame's whole-frame motion m.
TEST(MeasureAlignmentPoints, RecoversAKnownBendingUnderAKnownMotion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SurfaceScene scene(kSize, 9);
    const cv::Mat reference = surface_reference(scene);
    struct Case {
        std::string name;
        double sigma;    // of the field, px
        double spacing;  // of the field's nodes, px
        double blur;     // the frame's seeing
        cv::Matx33d m;   // frame -> reference
        double max_rms;  // of d + field at the points
    };
    // A box's shift is the field over its structure: a gentle field is followed to a small
    // fraction of a pixel, one bending over the box's own size (1.5 px over 48 px nodes) to about
    // half a pixel (about a third of its spread).
    const std::vector<Case> cases = {
        {"gentle field, sharp", 0.8, 96.0, 0.5, cv::Matx33d::eye(), 0.15},
        {"gentle field, seeing 2.5 px", 0.8, 96.0, 2.5, cv::Matx33d::eye(), 0.3},
        {"gentle field, turned and shifted", 0.8, 96.0, 1.5, turn_and_shift(0.4, 3.3, -2.6), 0.25},
        {"seeing field 1.5 px over 48 px", 1.5, 48.0, 1.5, cv::Matx33d::eye(), 0.55},
        {"seeing field, seeing 2.5 px, turned", 1.5, 48.0, 2.5, turn_and_shift(-0.3, -1.7, 2.2),
         0.62},
    };
    const ApGrid grid = place_alignment_points(reference, 40, 2.0);
    ASSERT_GT(grid.points.size(), 60u);
    const ApReference ref = make_ap_reference(reference, grid);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat field = smooth_displacement(kSize, c.sigma, c.spacing, 5);
        // The frame: the bent scene seen through m^-1, so that m carries it back.
        const cv::Mat bent = distort(scene.view(cv::Matx33d::eye()), field);
        cv::Mat moved;
        cv::warpPerspective(bent, moved, cv::Mat(c.m), kSize,
                            cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        const cv::Mat frame = grey_of(seeing_and_sensor(moved, c.blur, 3.0, 21));
        const ApMeasure measure = measure_alignment_points(ref, frame, c.m);
        ASSERT_EQ(measure.ok.size(), grid.points.size());
        double sum = 0.0;
        int found = 0;
        // Points whose box the motion moved beyond the frame's edge may fail; the rest must not.
        for (size_t k = 0; k < grid.points.size(); ++k) {
            if (!measure.ok[k]) {
                continue;
            }
            const cv::Point2d truth = -field_at(field, grid.points[k].centre);
            const cv::Point2d e = cv::Point2d(measure.shift[k]) - truth;
            sum += e.dot(e);
            ++found;
        }
        ASSERT_GT(found, 0);
        EXPECT_LE(measure.failed(), static_cast<int>(0.1 * grid.points.size()));
        EXPECT_LT(std::sqrt(sum / found), c.max_rms);
    }
}

// Placement: points hold structure (two ways, or bands beside such points), so black sky, a
// plain disc and a blank frame get none, and a planet's points all lie on the disc.
TEST(PlaceAlignmentPoints, OnlyWhereThereIsStructure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Planet planet{{160.0, 120.0}, 80.0, 8.0, 210.0};
    const cv::Mat banded =
        grey_of(seeing_and_sensor(render_planet(kSize, planet, cv::Matx33d::eye()), 0.6, 1.0, 3));
    // The same disc without bands or spot: only the limb darkening and the round limb.
    cv::Mat plain(kSize, CV_32FC3, cv::Scalar::all(0));
    for (int y = 0; y < kSize.height; ++y) {
        for (int x = 0; x < kSize.width; ++x) {
            const double r = std::hypot(x - planet.centre.x, y - planet.centre.y) / planet.radius;
            if (r < 1.0) {
                const double v = 210.0 * (1.0 - 0.6 * (1.0 - std::sqrt(1.0 - r * r)));
                plain.at<cv::Vec3f>(y, x) = cv::Vec3f::all(static_cast<float>(v));
            }
        }
    }
    const cv::Mat plain_disc = grey_of(seeing_and_sensor(plain, 0.6, 1.0, 3));
    const cv::Mat noise_frame = grey_of(seeing_and_sensor(plain, 0.6, 3.0, 4));

    // A disc with bands: points, each box on the disc, none on pure sky.
    const ApGrid on_planet = place_alignment_points(banded, 0, noise_level(noise_frame));
    EXPECT_GT(on_planet.points.size(), 3u);
    for (const AlignmentPoint& p : on_planet.points) {
        SCOPED_TRACE(::testing::Message() << "point at " << p.centre);
        double peak = 0.0;
        cv::minMaxLoc(banded(p.box), nullptr, &peak);
        EXPECT_GT(peak, 60.0);  // the box holds some of the disc
        EXPECT_LT(std::hypot(p.centre.x - planet.centre.x, p.centre.y - planet.centre.y),
                  planet.radius + on_planet.box);
    }

    struct Case {
        std::string name;
        cv::Mat reference;
    };
    const std::vector<Case> empty_cases = {
        {"black frame", cv::Mat(kSize, CV_8UC1, cv::Scalar(0))},
        {"grey frame", cv::Mat(kSize, CV_8UC1, cv::Scalar(120))},
        {"plain disc on black", plain_disc},
    };
    for (const Case& c : empty_cases) {
        SCOPED_TRACE(c.name);
        const ApGrid grid = place_alignment_points(c.reference, 0, 2.0);
        EXPECT_TRUE(grid.empty());
        EXPECT_EQ(grid.point_at.size(), static_cast<size_t>(grid.nodes.area()));
        // Nothing to measure, nothing to fail on.
        const ApReference ref = make_ap_reference(c.reference, grid);
        EXPECT_TRUE(measure_alignment_points(ref, c.reference, cv::Matx33d::eye()).ok.empty());
    }
}

// Bands lock across only: where the structure runs one way a point measures the shift across
// it and leaves the rest to its neighbours; such points come only with a few that lock both ways,
// so bands alone give none.
TEST(PlaceAlignmentPoints, BandsLockAcrossOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Level bands 20 px apart, with or without a few round spots.
    const auto scene = [](bool spots, cv::Point2d moved) {
        cv::Mat img(kSize, CV_32F);
        for (int y = 0; y < img.rows; ++y) {
            for (int x = 0; x < img.cols; ++x) {
                const double u = x - moved.x;
                const double v = y - moved.y;
                double level = 120.0 + 50.0 * std::sin(2.0 * CV_PI * v / 20.0);
                if (spots) {
                    for (const cv::Point2d c : {cv::Point2d(60, 60), cv::Point2d(160, 180),
                                                cv::Point2d(260, 80), cv::Point2d(100, 150)}) {
                        level -= 70.0 * std::exp(-((u - c.x) * (u - c.x) + (v - c.y) * (v - c.y)) /
                                                 (2.0 * 5.0 * 5.0));
                    }
                }
                img.at<float>(y, x) = static_cast<float>(level);
            }
        }
        cv::Mat noisy(kSize, CV_32F);
        cv::randn(noisy, 0.0, 1.0);
        noisy += img;
        cv::Mat out;
        noisy.convertTo(out, CV_8U);
        return out;
    };

    const cv::Mat bands_only = scene(false, {0, 0});
    EXPECT_TRUE(place_alignment_points(bands_only, 32, 1.0).empty());

    const cv::Mat reference = scene(true, {0, 0});
    const ApGrid grid = place_alignment_points(reference, 32, 1.0);
    int lines = 0;
    for (const AlignmentPoint& p : grid.points) {
        if (p.normal != cv::Point2d(0, 0)) {
            ++lines;
            EXPECT_NEAR(std::abs(p.normal.y), 1.0, 0.05) << "point at " << p.centre;
        }
    }
    ASSERT_GT(lines, 10);
    ASSERT_GE(static_cast<int>(grid.points.size()) - lines, 3);

    // The frame shows the scene moved by (0.4, 1.3): it belongs 1.3 px up on the reference.
    const cv::Mat frame = scene(true, {0.4, 1.3});
    const ApReference ref = make_ap_reference(reference, grid);
    const ApMeasure measure = measure_alignment_points(ref, frame, cv::Matx33d::eye());
    int measured = 0;
    for (size_t k = 0; k < grid.points.size(); ++k) {
        if (grid.points[k].normal == cv::Point2d(0, 0) || !measure.ok[k]) {
            continue;
        }
        ++measured;
        EXPECT_NEAR(measure.shift[k].y, -1.3, 0.15) << "point at " << grid.points[k].centre;
    }
    EXPECT_GT(measured, lines * 8 / 10);
}

// The grid covers the frame: nodes (i, j) * spacing up to the last pixel, points only where the
// whole box lies inside the frame (a clipped box at the border would lock on the border), point_at
// consistent with the points; the map shows them. Run under the sanitizers too: a frame moved
// far must never be read outside.
TEST(PlaceAlignmentPoints, GridCoversTheFrameWithClippedBoxes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Size odd(301, 217);
    const SurfaceScene scene(odd, 4);
    const cv::Mat bgr = seeing_and_sensor(scene.view(cv::Matx33d::eye()), 0.6, 1.0, 1);
    const cv::Mat reference = grey_of(bgr);
    for (int asked : {0, 24, 38, 64}) {
        SCOPED_TRACE(::testing::Message() << "box asked " << asked);
        const ApGrid grid = place_alignment_points(reference, asked, noise_level(reference));
        EXPECT_EQ(grid.box % 2, 0);
        EXPECT_GE(grid.box, MIN_AP_BOX);
        EXPECT_LE(grid.box, MAX_AP_BOX);
        if (asked > 0) {
            EXPECT_EQ(grid.box, asked);
        }
        EXPECT_EQ(grid.spacing, grid.box / 2);
        EXPECT_GE((grid.nodes.width - 1) * grid.spacing, odd.width - 1);
        EXPECT_GE((grid.nodes.height - 1) * grid.spacing, odd.height - 1);
        EXPECT_LT((grid.nodes.width - 2) * grid.spacing, odd.width - 1);
        ASSERT_FALSE(grid.empty());
        bool any_clipped = false;
        for (size_t k = 0; k < grid.points.size(); ++k) {
            const AlignmentPoint& p = grid.points[k];
            EXPECT_EQ(grid.point_at[static_cast<size_t>(p.node)], static_cast<int>(k));
            EXPECT_EQ(p.centre, grid.node_position(p.node));
            EXPECT_EQ(p.box & cv::Rect(0, 0, odd.width, odd.height), p.box);
            EXPECT_GE(2 * p.box.area(), grid.box * grid.box);
            any_clipped = any_clipped || p.box.width < grid.box || p.box.height < grid.box;
        }
        EXPECT_FALSE(any_clipped);
        // A frame moved so far that the border boxes read beyond it: measured all the same.
        const ApReference ref = make_ap_reference(reference, grid);
        const ApMeasure far = measure_alignment_points(ref, reference, turn_and_shift(1.0, 9, -7));
        EXPECT_EQ(far.ok.size(), grid.points.size());
        const cv::Mat map = draw_alignment_points(bgr, grid);
        EXPECT_EQ(map.size(), odd);
        EXPECT_EQ(map.type(), CV_8UC3);
        EXPECT_GT(cv::norm(map, bgr, cv::NORM_L1), 0.0);
    }
}

// A point whose patch of the frame is lost to noise (a passing cloud edge, a hot column) fails;
// its neighbours keep their shifts.
TEST(MeasureAlignmentPoints, PatchReplacedByNoiseFails) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SurfaceScene scene(kSize, 9);
    const cv::Mat reference = surface_reference(scene);
    const ApGrid grid = place_alignment_points(reference, 40, 2.0);
    const ApReference ref = make_ap_reference(reference, grid);
    const cv::Mat field(kSize, CV_32FC2, cv::Scalar(1.2, -0.8));
    cv::Mat frame =
        grey_of(seeing_and_sensor(distort(scene.view(cv::Matx33d::eye()), field), 1.5, 3.0, 8));
    const int victim = grid.point_at[static_cast<size_t>(3 * grid.nodes.width + 4)];
    ASSERT_GE(victim, 0);
    const cv::Rect box = grid.points[static_cast<size_t>(victim)].box;
    cv::Mat noise(box.size(), CV_8UC1);
    cv::RNG(17).fill(noise, cv::RNG::NORMAL, 120, 40);
    noise.copyTo(frame(box));
    const ApMeasure measure = measure_alignment_points(ref, frame, cv::Matx33d::eye());
    EXPECT_FALSE(measure.ok[static_cast<size_t>(victim)]);
    EXPECT_EQ(measure.shift[static_cast<size_t>(victim)], cv::Point2f(0, 0));
    // Points two nodes clear of the patch (their shifts and their neighbours' are the frame's) and
    // of the frame's edge (where the shifted view shows reflected content).
    const int clear = 2 * grid.spacing;
    const cv::Rect around(box.x - clear, box.y - clear, box.width + 2 * clear,
                          box.height + 2 * clear);
    int near_ok = 0;
    for (size_t k = 0; k < grid.points.size(); ++k) {
        const cv::Rect& b = grid.points[k].box;
        const bool inner = b.x >= clear && b.y >= clear && b.br().x <= kSize.width - clear &&
                           b.br().y <= kSize.height - clear;
        if (measure.ok[k] && inner && (b & around).area() == 0) {
            ++near_ok;
            EXPECT_NEAR(measure.shift[k].x, -1.2, 0.25);
            EXPECT_NEAR(measure.shift[k].y, 0.8, 0.25);
        }
    }
    EXPECT_GT(near_ok, 40);
}

// Local sharpness: a point where the frame is blurred ranks below the same point in a sharp
// frame, and the noise level reads the sensor's noise.
TEST(MeasureAlignmentPoints, SharpnessFollowsLocalBlurAndNoiseLevelTheSensor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SurfaceScene scene(kSize, 9);
    const cv::Mat view = scene.view(cv::Matx33d::eye());
    const cv::Mat reference = surface_reference(scene);
    const ApGrid grid = place_alignment_points(reference, 40, 2.0);
    const ApReference ref = make_ap_reference(reference, grid);
    const cv::Mat sharp = grey_of(seeing_and_sensor(view, 0.8, 3.0, 5));
    // Left half sharp, right half soft.
    cv::Mat mixed = sharp.clone();
    const cv::Rect right(kSize.width / 2, 0, kSize.width / 2, kSize.height);
    grey_of(seeing_and_sensor(view, 2.5, 3.0, 5))(right).copyTo(mixed(right));
    const ApMeasure a = measure_alignment_points(ref, sharp, cv::Matx33d::eye());
    const ApMeasure b = measure_alignment_points(ref, mixed, cv::Matx33d::eye());
    int left = 0;
    int soft = 0;
    for (size_t k = 0; k < grid.points.size(); ++k) {
        const cv::Rect& box = grid.points[k].box;
        EXPECT_GT(a.sharpness[k], 0.0f);
        if (box.br().x <= kSize.width / 2 - 4) {
            ++left;
            EXPECT_NEAR(b.sharpness[k], a.sharpness[k], 0.05 * a.sharpness[k]);
        } else if (box.x >= kSize.width / 2 + 4) {
            ++soft;
            EXPECT_LT(b.sharpness[k], 0.7 * a.sharpness[k]);
        }
    }
    EXPECT_GT(left, 5);
    EXPECT_GT(soft, 5);

    // Grey conversion weights the three channels' independent noise: sigma 4 per channel is
    // about 2.7 grey levels.
    const cv::Mat noisy = grey_of(seeing_and_sensor(view, 1.0, 4.0, 6));
    EXPECT_NEAR(noise_level(noisy), 4.0 * 0.668, 0.6);
    EXPECT_LT(noise_level(grey_of(seeing_and_sensor(view, 1.0, 0.0, 6))), 1.0);
}

namespace {

// A lunar field as the job's reference shows it, at a given contrast (1: the scene's own) and
// seeing: the mean of a few frames, so a little noise is left.
cv::Mat lunar_reference(double contrast, double blur, std::uint32_t seed, cv::Size size = kSize) {
    const SurfaceScene scene(size, seed);
    cv::Mat view = scene.view(cv::Matx33d::eye());
    view = view * contrast + cv::Scalar::all(120.0 * (1.0 - contrast));
    return grey_of(seeing_and_sensor(view, blur, 1.0, seed + 1));
}

}  // namespace

// Points go only where every frame covers the reference: the black strip the shifted frames
// leave along two edges, the rest of the frame's border and a flat patch get none, and no box
// touches the valid area's edge.
TEST(PlaceAlignmentPoints, AvoidTheMarginAndFlatAreas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Size size(320, 240);
    struct Case {
        std::string name;
        cv::Rect covered;  // what every frame covers
        cv::Rect flat;     // a featureless patch inside it (empty: none)
    };
    const std::vector<Case> cases = {
        {"whole frame", cv::Rect(0, 0, 320, 240), cv::Rect()},
        {"strip left and top", cv::Rect(9, 7, 311, 233), cv::Rect()},
        {"strip right and bottom", cv::Rect(0, 0, 303, 229), cv::Rect()},
        {"strips and a flat mare", cv::Rect(6, 6, 308, 228), cv::Rect(150, 80, 120, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat reference = lunar_reference(1.0, 0.6, 11, size);
        // Outside the overlap the mean of the frames darkens towards black.
        cv::Mat outside(size, CV_8U, cv::Scalar(255));
        outside(c.covered).setTo(0);
        reference.setTo(cv::Scalar(0), outside);
        if (!c.flat.empty()) {
            // A mare: the ground fades into a plain level over a few pixels.
            cv::Mat mare(size, CV_32F, cv::Scalar(0));
            mare(c.flat).setTo(1.0);
            cv::GaussianBlur(mare, mare, cv::Size(), 3.0);
            cv::Mat ground;
            reference.convertTo(ground, CV_32F);
            ground = ground.mul(1.0 - mare) + 110.0 * mare;
            ground.convertTo(reference, CV_8U);
        }
        cv::Mat footprint(size, CV_8U, cv::Scalar(0));
        footprint(c.covered).setTo(255);
        const cv::Mat valid = common_area(size, {footprint}, 0);
        // Frames with the sensor noise of the recordings the job sees (sigma 3).
        const ApGrid grid = place_alignment_points(reference, 32, 3.0, valid);
        ASSERT_GT(grid.points.size(), 20u);
        const cv::Rect inside(c.covered.x + 1, c.covered.y + 1, c.covered.width - 2,
                              c.covered.height - 2);
        for (const AlignmentPoint& p : grid.points) {
            SCOPED_TRACE(::testing::Message() << "point at " << p.centre);
            EXPECT_EQ(p.box.size(), cv::Size(32, 32));  // never clipped
            EXPECT_EQ(p.box & inside, p.box);
            EXPECT_LE((p.box & c.flat).area(), p.box.area() * 3 / 4);
        }
        // The field is covered: a point at least every other node inside the overlap.
        EXPECT_GT(static_cast<int>(grid.points.size()),
                  (c.covered.area() - c.flat.area()) / (32 * 32));
    }
}

// The box follows the structure's scale: a few cycles of the finest detail that stands above the
// noise. A sharp crater field gets boxes near 40 px, the same at a third of its contrast or
// through poor seeing larger ones (less of its fine detail clears the noise), a field of coarse
// detail only as large as the frame allows, and a planet's disc holds several. Regression: the box
// was a twelfth of the frame whatever it showed.
TEST(AutomaticBoxSize, FollowsTheScaleOfTheStructure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Size size(640, 480);
    struct Case {
        std::string name;
        cv::Mat reference;
        int least;
        int most;
    };
    const Planet planet{{320.0, 240.0}, 120.0, 8.0, 210.0};
    const std::vector<Case> cases = {
        {"high contrast", lunar_reference(1.0, 0.8, 21, size), 34, 46},
        {"low contrast", lunar_reference(0.3, 0.8, 21, size), 44, 60},
        {"low contrast, poor seeing", lunar_reference(0.3, 1.8, 23, size), 50, 72},
        // Held to an eighth of the frame's height.
        {"coarse detail only", lunar_reference(1.0, 6.0, 25, size), 60, 60},
        {"planet",
         grey_of(seeing_and_sensor(render_planet(size, planet, cv::Matx33d::eye()), 0.8, 1.0, 3)),
         MIN_AP_BOX, 32},
    };
    for (const Case& c : cases) {
        const int box = automatic_box_size(c.reference);
        SCOPED_TRACE(::testing::Message()
                     << c.name << ": box " << box << ", scale " << structure_scale(c.reference));
        EXPECT_GE(box, c.least);
        EXPECT_LE(box, c.most);
    }
}
