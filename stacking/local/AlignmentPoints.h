#pragma once
// Where a frame is aligned patch by patch: a regular grid of nodes over the reference, and the
// alignment points (APs) on the nodes whose box holds structure that can be locked on to (never
// black sky or a featureless disc interior; bands and limbs lock across only). Neighbouring boxes
// overlap by half, so the tent of one node reaches exactly to its neighbours and the tents of all
// nodes add up to one everywhere: what is measured at the nodes blends smoothly between them.

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

struct AlignmentPoint {
    cv::Point2d centre;  // in reference coordinates: the node's position
    cv::Rect box;        // the box whose content is matched, clipped to the frame
    int node = -1;       // index of its node, row-major in ApGrid::nodes
    // For a box whose structure runs one way (a band, a limb), the unit normal across it: only
    // the shift along the normal is measured there. (0, 0) for a box that locks both ways.
    cv::Point2d normal;
};

struct ApGrid {
    cv::Size frame;        // the reference's size
    int box = 0;           // side of a box in pixels
    int spacing = 0;       // distance between neighbouring nodes: half a box
    cv::Size nodes;        // columns and rows of nodes; node (i, j) lies at (i, j) * spacing
    std::vector<AlignmentPoint> points;  // the nodes that hold structure
    std::vector<int> point_at;           // per node: index into points, or -1

    bool empty() const { return points.empty(); }
    cv::Point2d node_position(int node) const {
        return {static_cast<double>(node % nodes.width) * spacing,
                static_cast<double>(node / nodes.width) * spacing};
    }
};

// Least and largest side of a box.
constexpr int MIN_AP_BOX = 24;
constexpr int MAX_AP_BOX = 128;

// The finest scale of the reference's structure, in pixels per cycle: where its radially
// averaged power spectrum (over the middle of the valid area, or of a planet's disc) falls to
// what its own pixel noise puts there. 0 when nothing stands above the noise.
double structure_scale(const cv::Mat& reference_grey, const cv::Mat& valid = cv::Mat());

// The box side chosen from the image: a few cycles of the structure's finest scale, so a box
// holds detail enough to lock on, no more than an eighth of a planet's disc or of the frame's
// shorter side, within MIN_AP_BOX..MAX_AP_BOX, even.
int automatic_box_size(const cv::Mat& reference_grey, const cv::Mat& valid = cv::Mat());

// The part of the reference every frame covers (CV_8U, 255 inside): the overlap of the frames'
// footprints (CV_8U each, 255 where the frame has data, in reference coordinates), shrunk by
// `margin` pixels for the frames not among them. An empty list: the whole frame.
cv::Mat common_area(cv::Size size, const std::vector<cv::Mat>& footprints, int margin);

// The pixel noise of a grey frame (8-bit or float), in grey levels: a robust spread of its
// finest detail, so that structure can be told from noise.
double noise_level(const cv::Mat& grey);

// The grid and its points on a reference (grey, 8-bit or float). box: the side asked for (0
// chooses it, else taken within MIN_AP_BOX..MAX_AP_BOX); frame_noise: noise_level of a single
// frame, since the shifts are measured on frames, not on the (less noisy) reference; valid: the
// area every frame covers (common_area; empty: the whole frame). The grid covers the whole
// frame; points only where the whole box lies inside the valid area without touching its edge,
// and holds structure well above the noise once the reference is lightly blurred: in two
// directions, or, given a few such points, detail in one (a band, a limb: its normal is set).
// An empty point list: nothing to align on.
ApGrid place_alignment_points(const cv::Mat& reference_grey, int box, double frame_noise,
                              const cv::Mat& valid = cv::Mat());

// The reference (8-bit BGR) with every point's box drawn on it, for users to see where the
// points went.
cv::Mat draw_alignment_points(const cv::Mat& reference_bgr, const ApGrid& grid);

}  // namespace nightcomb
