/*
 * Passes each frame to register_surface along with the shared base-frame reference.
 */
#include "stacking/registration/SurfaceRegistrar.h"

#include <utility>

namespace nightcomb {

SurfaceRegistrar::SurfaceRegistrar(std::shared_ptr<const TranslationReference> reference)
    : _reference(std::move(reference)) {}

Registration SurfaceRegistrar::estimate(const cv::Mat& grey) {
    // Without a reference, by stays None rather than Surface.
    return _reference ? register_surface(*_reference, grey) : Registration{};
}

}  // namespace nightcomb
