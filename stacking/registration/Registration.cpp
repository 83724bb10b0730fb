#include "stacking/registration/Registration.h"

#include <cstring>

namespace nightcomb {

const char* aligned_by_name(AlignedBy by) {
    static const char* const names[] = {"none", "features", "planet", "surface"};
    static_assert(sizeof(names) / sizeof(names[0]) == ALIGNED_BY_COUNT,
                  "a name for every AlignedBy");
    return names[static_cast<std::size_t>(by)];
}

const char* align_mode_name(AlignMode mode) {
    switch (mode) {
        case AlignMode::Features:
            return "features";
        case AlignMode::Planet:
            return "planet";
        case AlignMode::Surface:
            return "surface";
        case AlignMode::Automatic:
            break;
    }
    return "auto";
}

bool align_mode_from_name(const char* name, AlignMode* mode) {
    for (AlignMode m :
         {AlignMode::Automatic, AlignMode::Features, AlignMode::Planet, AlignMode::Surface}) {
        if (std::strcmp(name, align_mode_name(m)) == 0) {
            *mode = m;
            return true;
        }
    }
    return false;
}

cv::Matx33d as_3x3(const cv::Mat& m) {
    cv::Matx33d h = cv::Matx33d::eye();
    for (int r = 0; r < m.rows && r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            h(r, c) = m.at<double>(r, c);
        }
    }
    return h;
}

}  // namespace nightcomb
