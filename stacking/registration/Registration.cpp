/*
 * Gives alignment results a printable word and a matrix form that can be chained by
 * multiplication.
 */
#include "stacking/registration/Registration.h"

namespace nightcomb {

const char* aligned_by_name(AlignedBy by) {
    static const char* const names[] = {"none", "features", "planet", "surface"};
    // Checks the count only; the order must follow the enum.
    static_assert(sizeof(names) / sizeof(names[0]) == ALIGNED_BY_COUNT,
                  "a name for every AlignedBy");
    return names[static_cast<std::size_t>(by)];
}

cv::Matx33d as_3x3(const cv::Mat& m) {
    // A 2x3 input keeps the identity's last row, 0 0 1.
    cv::Matx33d h = cv::Matx33d::eye();
    for (int r = 0; r < m.rows && r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            h(r, c) = m.at<double>(r, c);
        }
    }
    return h;
}

}  // namespace nightcomb
