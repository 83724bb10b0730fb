#pragma once
// The local shifts of one frame at the alignment points, against the reference, and how sharp
// the frame is at each point. Made once per job (ApReference, shared read-only by every thread
// that measures frames); measure_alignment_points is then a plain function of one frame.
//
// A shift d at a point means: near that point, the frame lies on the reference by T(d) * m,
// where m is the frame's whole-frame transform (frame -> reference) and T(d) a translation by d
// in reference pixels; the same convention as refine_shift. A frame pixel that m sends to q
// belongs at q + d.

#include "stacking/local/AlignmentPoints.h"
#include "stacking/registration/TranslationReference.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

struct ApReference {
    ApGrid grid;
    std::vector<ShiftTemplate> templates;  // one per point, for the sub-pixel refinement
    // What the coarse (windowed correlation) search needs per point.
    std::vector<cv::Mat> windowed;
    std::vector<cv::Mat> hann;
    double search_radius = 0.0;  // largest shift looked for, in pixels
    // Per point, where its box's structure lies (the centre of its weighted gradient energy, in
    // reference coordinates): a box's shift is the seeing's field there, not at the node.
    std::vector<cv::Point2d> anchor;
};

// grey: the reference (8-bit or float) the grid was placed on.
ApReference make_ap_reference(const cv::Mat& reference_grey, ApGrid grid);

// One frame at every point.
struct ApMeasure {
    std::vector<cv::Point2f> shift;  // per point, the shift d (see above); 0 where not ok
    std::vector<float> sharpness;    // per point, the frame's local sharpness (larger: sharper)
    std::vector<std::uint8_t> ok;    // per point, 1 when the shift was found and is plausible
    // Of the points not ok, why: no clear match within the search radius, or a match far from
    // what the neighbouring points found.
    int weak = 0;
    int far = 0;

    int failed() const;
};

// frame_grey: the frame (8-bit) as it was registered; to_reference: its whole-frame transform
// (frame -> reference). Never reads outside the frame. Each shift is found by a windowed
// correlation within the search radius, then refined to a small fraction of a pixel; it fails
// on a weak match, and it is rejected when it lies far from its neighbours' shifts. At a point
// whose structure runs one way only the part across it is refined, from the neighbours' shift.
ApMeasure measure_alignment_points(const ApReference& ref, const cv::Mat& frame_grey,
                                   const cv::Matx33d& to_reference);

}  // namespace nightcomb
