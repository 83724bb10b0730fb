#pragma once
// How a frame is registered onto the base frame when it is not (or not only) by ORB features:
// the plausibility guard for feature transforms, the translation estimators for a planet on a
// dark sky and for an extended surface, and the sub-pixel refinement of a feature transform.
// Plain functions on grey cv::Mat; every transform maps frame coordinates to base coordinates.

#include "stacking/settings/StackSettings.h"

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// What actually aligned a frame.
enum class AlignedBy { None, Features, Planet, Surface };

// "auto", "features", "planet", "surface": the names of the command line and config.json.
const char* align_mode_name(AlignMode mode);
bool align_mode_from_name(const char* name, AlignMode* mode);

// The outcome of one estimator: a 2x3 (translation or partial affine) or 3x3 CV_64F matrix
// from frame to base, and how sure the estimator is (its own scale; ok already applied it).
struct Registration {
    bool ok = false;
    cv::Mat m;
    double confidence = 0.0;
    // Checked against the grey levels to a fraction of a pixel (the translation estimators and
    // a refined feature transform); an unconfirmed feature transform may be a few pixels off.
    bool confirmed = false;
};

// A feature transform is a plausible camera motion between two frames of one recording only when
// it keeps orientation (det > 0), keeps the scale within 10 %, hardly shears or tilts, rests on
// enough RANSAC inliers, and moves no frame corner farther than a third of the frame's diagonal.
// Anything else is a false match that would smear the stack worse than leaving the frame alone.
bool plausible_motion(const cv::Mat& m, cv::Size size, int inliers);

// The least number of RANSAC inliers the guard accepts.
constexpr int MIN_INLIERS = 12;

// A region of the base frame prepared for sub-pixel shift estimation by Gauss-Newton
// (Lucas-Kanade) iterations: its grey levels, weighted gradients and inverse Hessian.
struct ShiftTemplate {
    bool usable = false;
    cv::Rect region;
    int stride = 1;
    cv::Mat t;  // CV_32F grey levels of the region, minus their weighted mean
    cv::Mat w;  // Hann weight: the region's edges, where content enters and leaves, count less
    cv::Mat wgx, wgy;  // weighted gradients
    double w_sum = 0.0;
    double t_energy = 0.0;  // weighted sum of t squared
    cv::Matx22d h_inv;
};

// stride: use every stride-th pixel of the region in each direction.
ShiftTemplate make_shift_template(const cv::Mat& base_grey, cv::Rect region, int stride);

// Refines the base-side shift d of a frame->base transform (the transform becomes T(d) * m):
// the frame sampled through it must match the template. Returns the weighted correlation
// coefficient of the final match in *match (1 for a perfect one); false when the iterations
// do not settle within a few pixels of the start.
bool refine_shift(const ShiftTemplate& tpl, const cv::Mat& frame_grey, const cv::Matx33d& m,
                  cv::Point2d* d, double* match);

// The base frame's side of the translation estimators, made once per job and shared read-only.
struct TranslationReference {
    cv::Size size;
    // Planet: the object's centre of brightness and the square window around it, in base
    // coordinates; object_found is false when the base frame shows no compact bright object.
    bool object_found = false;
    cv::Point2d centre;
    double object_area = 0.0;
    cv::Rect window;
    double threshold = 0.0;  // grey level that separates the object from the sky
    cv::Mat planet_hann;
    cv::Mat planet_windowed;  // base grey inside the window times the Hann window
    ShiftTemplate planet;
    // Surface: the large central region correlated as a whole.
    cv::Rect region;
    cv::Mat surface_hann;
    cv::Mat surface_windowed;
    ShiftTemplate surface;
    // Refinement of feature transforms: one region in each quarter of the frame.
    std::vector<ShiftTemplate> refine;
};

// grey: the base frame converted to grey (8-bit or float).
TranslationReference make_translation_reference(const cv::Mat& grey);

// Thresholded centre of brightness, then windowed phase correlation around it.
Registration register_planet(const TranslationReference& ref, const cv::Mat& grey);
// Windowed phase correlation of the large central region against the base.
Registration register_surface(const TranslationReference& ref, const cv::Mat& grey);

// Corrects what is left of a found feature transform: the shifts of the four quarter regions,
// warped by it, against the base give a correction (a homography for a homography, else a
// similarity) folded into *m. False, with *m unchanged, when fewer than two regions settle on
// a clear match.
bool refine_transform(const TranslationReference& ref, const cv::Mat& grey, cv::Mat* m);

// Which estimator a recording uses when the user chose Automatic, decided on the base frame:
// features when it has enough keypoints, else the planet when it shows a compact bright object
// on a dark sky, else the surface.
AlignMode choose_align_mode(AlignMode requested, const TranslationReference& ref,
                            size_t base_keypoints);

// For a frame whose features failed under Automatic: the estimator without features that the
// base frame suits.
AlignMode fallback_mode(const TranslationReference& ref);

// m (2x3 or 3x3) as a 3x3 matrix; and back to the smallest form that holds it.
cv::Matx33d as_3x3(const cv::Mat& m);

}  // namespace nightcomb
