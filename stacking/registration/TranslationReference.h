#pragma once
// The base frame's side of registration by grey levels, made once per job and shared read-only:
// the sub-pixel shift templates, the planet's window and the surface region. Beside it the plain
// functions that use it on a grey frame: the planet and surface estimators and the sub-pixel
// refinement of a feature transform. Every transform maps frame coordinates to base coordinates.

#include "stacking/registration/Registration.h"

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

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
    // Sums over the template that every refinement step needs: of wgx and wgy, and of wgx t and
    // wgy t. Made once here, not once per point and frame.
    double gx_sum = 0.0, gy_sum = 0.0, gxt = 0.0, gyt = 0.0;
};

// stride: use every stride-th pixel of the region in each direction.
ShiftTemplate make_shift_template(const cv::Mat& base_grey, cv::Rect region, int stride);

// Refines the base-side shift d of a frame->base transform (the transform becomes T(d) * m):
// the frame sampled through it must match the template. Returns the weighted correlation
// coefficient of the final match in *match (1 for a perfect one); false when the iterations
// do not settle within a few pixels of the start.
bool refine_shift(const ShiftTemplate& tpl, const cv::Mat& frame_grey, const cv::Matx33d& m,
                  cv::Point2d* d, double* match);

// Grey levels as CV_32F, shared rather than copied when they already are.
cv::Mat to_float(const cv::Mat& grey);

// One compact object clearly brighter than a dark sky, covering a small part of the frame: a
// planet's disc. Stars are bright too, but scattered: the largest blob must hold most of the
// light.
struct CompactObject {
    bool found = false;
    double threshold = 0.0;  // the grey level that tells the object from the sky
    cv::Mat mask;            // CV_8U, 255 above the threshold
    cv::Rect bounds;         // of the largest blob
};

// grey: CV_32F.
CompactObject find_compact_object(const cv::Mat& grey);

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
    // The surface's turn: most of each quarter of the frame (large, so that the seeing's
    // bending averages out within it), with its windowed grey levels for a coarse search when
    // the turn moved it far.
    std::vector<ShiftTemplate> quarters;
    std::vector<cv::Mat> quarter_windowed;
    cv::Mat quarter_hann;
    // Refinement of feature transforms: one region in each quarter of the frame.
    std::vector<ShiftTemplate> refine;
};

// grey: the base frame converted to grey (8-bit or float).
TranslationReference make_translation_reference(const cv::Mat& grey);

// Thresholded centre of brightness, then windowed phase correlation around it.
Registration register_planet(const TranslationReference& ref, const cv::Mat& grey);
// Windowed phase correlation of the large central region against the base, its sub-pixel
// shift, then the turn: the shifts of the four quarters of the frame fitted by a rigid motion
// (rotation and translation). The turn is kept only when at least three regions settle on a
// clear match that the rigid motion explains; else the frame is aligned by the shift alone.
// m is 2x3 (frame -> base).
Registration register_surface(const TranslationReference& ref, const cv::Mat& grey);

// Corrects what is left of a found feature transform: the shifts of the four quarter regions,
// warped by it, against the base give a correction (a homography for a homography, else a
// similarity) folded into *m. False, with *m unchanged, when fewer than two regions settle on
// a clear match.
bool refine_transform(const TranslationReference& ref, const cv::Mat& grey, cv::Mat* m);

}  // namespace nightcomb
