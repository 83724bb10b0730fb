// The seeded displacement field of the seeing and the rendering of a scene through it: the
// ground truth that alignment patch by patch will be judged against.

#include "fixtures/LocalDistortion.h"
#include "fixtures/SurfaceScene.h"

#include <gtest/gtest.h>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb::synthetic;

namespace {

struct FieldCase {
    std::string name;
    cv::Size size;
    double sigma;
    double spacing;
};

const std::vector<FieldCase> kFieldCases = {
    {"moon, 1.5 px over 32 px", {320, 240}, 1.5, 32.0},
    {"planet, 3 px over 48 px", {200, 160}, 3.0, 48.0},
    {"fine, 1 px over 16 px", {160, 120}, 1.0, 16.0},
    {"odd size and spacing", {131, 77}, 2.0, 21.5},
};

double rms(const cv::Mat& m) {
    return std::sqrt(m.dot(m) / static_cast<double>(m.total()));
}

// Largest change of either component from one pixel to the next, along rows or columns.
double largest_step(const cv::Mat& field) {
    cv::Mat along_x = field.colRange(1, field.cols) - field.colRange(0, field.cols - 1);
    cv::Mat along_y = field.rowRange(1, field.rows) - field.rowRange(0, field.rows - 1);
    return std::max(cv::norm(along_x, cv::NORM_INF), cv::norm(along_y, cv::NORM_INF));
}

cv::Matx33d shift(double x, double y) {
    return cv::Matx33d(1, 0, x, 0, 1, y, 0, 0, 1);
}

// Where the patch of the sharp view lies in the bent one, to a small fraction of a pixel: a
// least-squares fit of one translation by Gauss-Newton steps, started where it was.
cv::Point2d displacement_of(const cv::Mat& sharp, const cv::Mat& bent, const cv::Rect& patch) {
    const cv::Mat tmpl = sharp(patch);
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(tmpl, gx, CV_32F, 1, 0, 3, 1.0 / 8.0);
    cv::Sobel(tmpl, gy, CV_32F, 0, 1, 3, 1.0 / 8.0);
    const cv::Matx22d h(gx.dot(gx), gx.dot(gy), gx.dot(gy), gy.dot(gy));
    cv::Point2d d(0, 0);
    for (int it = 0; it < 30; ++it) {
        cv::Mat map(patch.size(), CV_32FC2);
        for (int y = 0; y < patch.height; ++y) {
            for (int x = 0; x < patch.width; ++x) {
                map.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(patch.x + x + d.x),
                                                    static_cast<float>(patch.y + y + d.y));
            }
        }
        cv::Mat seen;
        cv::remap(bent, seen, map, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
        const cv::Mat r = seen - tmpl;
        const cv::Vec2d step = h.inv() * cv::Vec2d(gx.dot(r), gy.dot(r));
        d -= cv::Point2d(step[0], step[1]);
    }
    return d;
}

}  // namespace

// Each component moves pixels by the requested amount, neighbours move almost alike, and points
// a few node spacings apart move independently, so the field is local and not one global shift.
TEST(SmoothDisplacement, HasRequestedSpreadAndBendsSmoothly) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        const cv::Mat field = smooth_displacement(c.size, c.sigma, c.spacing, 7);
        ASSERT_EQ(field.type(), CV_32FC2);
        ASSERT_EQ(field.size(), c.size);
        std::vector<cv::Mat> parts;
        cv::split(field, parts);
        for (const cv::Mat& part : parts) {
            EXPECT_NEAR(rms(part), c.sigma, 0.02 * c.sigma);
            const int far = static_cast<int>(std::round(2.0 * c.spacing));
            const cv::Mat apart = part.colRange(far, part.cols) - part.colRange(0, part.cols - far);
            EXPECT_GT(rms(apart), 0.6 * c.sigma);
        }
        // A node-to-node change of a few sigma spread over one spacing, with no jump between
        // pixels.
        EXPECT_LT(largest_step(field), 12.0 * c.sigma / c.spacing);
    }
}

TEST(SmoothDisplacement, SameSeedSameFieldOtherSeedOtherField) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        const cv::Mat a = smooth_displacement(c.size, c.sigma, c.spacing, 11);
        const cv::Mat b = smooth_displacement(c.size, c.sigma, c.spacing, 11);
        const cv::Mat other = smooth_displacement(c.size, c.sigma, c.spacing, 12);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(a, other, cv::NORM_L2) / std::sqrt(2.0 * a.total()), 0.5 * c.sigma);
    }
}

TEST(Distort, ZeroFieldLeavesImageUnchanged) {
    const cv::Size size(160, 120);
    cv::Mat bytes(size, CV_8UC1);
    cv::RNG(3).fill(bytes, cv::RNG::UNIFORM, 0, 256);
    struct Case {
        std::string name;
        cv::Mat image;
    };
    const std::vector<Case> cases = {
        {"surface, float colour", SurfaceScene(size, 5).view(cv::Matx33d::eye())},
        {"noise, 8-bit grey", bytes},
    };
    const cv::Mat zero(size, CV_32FC2, cv::Scalar(0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat out = distort(c.image, zero);
        ASSERT_EQ(out.type(), c.image.type());
        EXPECT_LE(cv::norm(out, c.image, cv::NORM_INF), 1e-3);
    }
}

// The content at p appears at p + d: the distorted view equals the scene rendered at that shift.
TEST(Distort, ConstantFieldIsAPlainShift) {
    const cv::Size size(200, 150);
    const SurfaceScene scene(size, 9);
    const cv::Mat image = scene.view(cv::Matx33d::eye());
    struct Case {
        std::string name;
        cv::Point2d d;
    };
    const std::vector<Case> cases = {
        {"whole pixels", {3.0, -2.0}},
        {"fractional", {1.25, 2.5}},
        {"fractional, both negative", {-2.7, -0.4}},
    };
    const int margin = 8;  // beyond the reflected border
    const cv::Rect inside(margin, margin, size.width - 2 * margin, size.height - 2 * margin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat field(size, CV_32FC2, cv::Scalar(c.d.x, c.d.y));
        const cv::Mat out = distort(image, field);
        // A frame pixel q shows base q - d.
        const cv::Mat expected = scene.view(shift(-c.d.x, -c.d.y));
        EXPECT_LT(cv::norm(out(inside), expected(inside), cv::NORM_INF), 1.0);
    }
    // Whole pixels also by plain copying, independent of any interpolation.
    const cv::Mat out = distort(image, cv::Mat(size, CV_32FC2, cv::Scalar(3.0, -2.0)));
    const cv::Rect src(0, 2, size.width - 3, size.height - 2);
    EXPECT_LE(cv::norm(out(src + cv::Point(3, -2)), image(src), cv::NORM_INF), 1e-3);
}

// Through a bending field each patch moves by the field over it, as a local aligner will
// measure it.
TEST(Distort, EachPatchMovesByTheFieldOverIt) {
    const cv::Size size(320, 240);
    const SurfaceScene scene(size, 21);
    cv::Mat grey;
    cv::cvtColor(scene.view(cv::Matx33d::eye()), grey, cv::COLOR_BGR2GRAY);
    const cv::Mat field = smooth_displacement(size, 2.0, 120.0, 4);
    const cv::Mat bent = distort(grey, field);
    const int half = 24;
    int patches = 0;
    for (int cy = 48; cy + half + 8 <= size.height; cy += 48) {
        for (int cx = 48; cx + half + 8 <= size.width; cx += 48) {
            const cv::Rect patch(cx - half, cy - half, 2 * half, 2 * half);
            const cv::Point2d moved = displacement_of(grey, bent, patch);
            // A patch moves as one by about the field's mean over it; the field still bends inside
            // it and the inverse of distort is approximate, hence half a pixel for shifts of up
            // to four.
            const cv::Scalar truth = cv::mean(field(patch));
            SCOPED_TRACE(::testing::Message() << "patch at " << cx << ", " << cy);
            EXPECT_NEAR(moved.x, truth[0], 0.5);
            EXPECT_NEAR(moved.y, truth[1], 0.5);
            ++patches;
        }
    }
    EXPECT_GE(patches, 12);
}
