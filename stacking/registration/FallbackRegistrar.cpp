/*
 * Asks the second registrar only when the first result is not both ok and confirmed, so a frame
 * the first one settles costs one estimate; both pointers must be non-null.
 */
#include "stacking/registration/FallbackRegistrar.h"

#include <utility>

namespace nightcomb {

FallbackRegistrar::FallbackRegistrar(std::unique_ptr<Registrar> first,
                                     std::unique_ptr<Registrar> second)
    : _first(std::move(first)), _second(std::move(second)) {}

Registration FallbackRegistrar::estimate(const cv::Mat& grey) {
    Registration r = _first->estimate(grey);
    if (r.ok && r.confirmed) {
        return r;
    }
    Registration other = _second->estimate(grey);
    return other.ok ? other : r;
}

}  // namespace nightcomb
