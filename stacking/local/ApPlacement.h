#pragma once
// Where a stack aligned patch by patch put its alignment points and which of them held: each
// point's box in the result's pixels (the reference's, which the result keeps) and whether its
// shift was refused in most of the frames measured at it. Plain data and functions, no Qt; the
// job keeps one for whoever shows the points over the result.

#include "stacking/local/AlignmentPoints.h"

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

struct ApBox {
    cv::Rect box;          // in result pixels
    bool refused = false;  // refused in more than half of the frames measured at it
};

struct ApPlacement {
    cv::Size frame;  // the result's size the boxes are in; empty when there are none
    std::vector<ApBox> boxes;

    bool empty() const { return boxes.empty(); }
    int refused_count() const;
    // Whole percent of the points refused, 0 without points.
    int refused_percent() const;
};

// Per point of the grid, the frames measured at it and, of those, the frames whose shift there
// was refused (not found, not plausible, or in a frame whose points mostly failed). A point
// never measured counts as refused: it held nothing.
ApPlacement ap_placement(const ApGrid& grid, const std::vector<int>& measured,
                         const std::vector<int>& refused);

}  // namespace nightcomb
