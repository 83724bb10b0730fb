/*
 * Turns per-point counts of measured and refused frames into one box and verdict per grid point,
 * in grid order, and tallies the refused ones.
 */
#include "stacking/local/ApPlacement.h"

#include <algorithm>
#include <cmath>

namespace nightcomb {

int ApPlacement::refused_count() const {
    return static_cast<int>(
        std::count_if(boxes.begin(), boxes.end(), [](const ApBox& b) { return b.refused; }));
}

int ApPlacement::refused_percent() const {
    if (boxes.empty()) {
        return 0;
    }
    return static_cast<int>(
        std::lround(100.0 * refused_count() / static_cast<double>(boxes.size())));
}

ApPlacement ap_placement(const ApGrid& grid, const std::vector<int>& measured,
                         const std::vector<int>& refused) {
    ApPlacement placement;
    if (grid.points.empty()) {
        return placement;
    }
    placement.frame = grid.frame;
    for (std::size_t p = 0; p < grid.points.size(); ++p) {
        // A list shorter than the points reads as 0 past its end instead of out of bounds.
        const int m = p < measured.size() ? measured[p] : 0;
        const int r = p < refused.size() ? refused[p] : 0;
        // Exactly half still holds: 2 refused of 4 gives 4 > 4, false; 3 of 4 gives 6 > 4,
        // refused.
        placement.boxes.push_back({grid.points[p].box, m == 0 || 2 * r > m});
    }
    return placement;
}

}  // namespace nightcomb
