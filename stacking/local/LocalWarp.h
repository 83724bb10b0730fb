#pragma once
// Turning a frame's shifts at the grid nodes into one smooth resampling of the frame: the shifts
// follow a cubic through the nodes (Catmull-Rom on each axis) and the weights the nodes' tents
// (bilinear between neighbouring nodes), so the frame is bent smoothly and read once, with no
// seam at any box edge. Plain functions on cv::Mat.

#include "stacking/local/AlignmentPoints.h"
#include "stacking/registration/FrameWarp.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// The shifts at every node: found ones as they are; the others the mean of the found ones within
// two nodes, else 0 (the frame's whole-frame alignment alone).
std::vector<cv::Point2f> fill_node_shifts(const ApGrid& grid,
                                          const std::vector<cv::Point2f>& shifts,
                                          const std::vector<std::uint8_t>& has);

// A point refused in this frame (a weak match, or far from its neighbours) takes the shift its
// found neighbours give it, weighted by the inverse square of their distance, reaching further out
// until three are found: never the whole-frame alignment's zero while any point was found. Its
// node is then marked in has. Nodes without a point are left to fill_node_shifts.
void interpolate_refused(const ApGrid& grid, std::vector<cv::Point2f>* shifts,
                         std::vector<std::uint8_t>* has);

// Node values blended to every pixel of the frame: shifts by the cubic (CV_32FC2), weights by
// the nodes' tents (CV_32F).
cv::Mat node_field(const ApGrid& grid, const std::vector<cv::Point2f>& node_values);
cv::Mat node_weight_image(const ApGrid& grid, const std::vector<float>& node_values);

// The sum of the tents of the nodes that hold a point (CV_32F, frame size): 1 among the points,
// falling to 0 one spacing beyond the outermost.
cv::Mat point_coverage(const ApGrid& grid);

// A frame read once through its local alignment, where its weight is not zero.
struct LocalPatch {
    cv::Rect roi;    // in reference coordinates; empty when the frame has no weight anywhere
    cv::Mat image;   // the frame's type (8- or 16-bit BGR), roi's size
    cv::Mat weight;  // CV_32F, roi's size
};

// frame: 8- or 16-bit BGR as read and fitted; to_reference: its whole-frame warp (frame ->
// reference, 2x3 or 3x3); node_shifts: fill_node_shifts of its points; node_weights: its weights
// per node. Reference pixel p is read from the frame at to_reference^-1(p - d(p)) by the kernel
// (OpenCV's remap; the two-pass cubic is OpenCV's cubic here), replicating the frame's border.
// Bilinear unless asked: a cubic here has not yet been weighed against its cost on planets and
// surfaces (bench_local).
LocalPatch warp_locally(const cv::Mat& frame, const cv::Matx33d& to_reference, const ApGrid& grid,
                        const std::vector<cv::Point2f>& node_shifts,
                        const std::vector<float>& node_weights,
                        Resampling kernel = Resampling::Bilinear);

}  // namespace nightcomb
