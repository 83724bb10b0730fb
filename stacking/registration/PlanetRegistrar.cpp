/*
 * Passes each frame to register_planet with the shared base reference, or returns an empty
 * Registration when that pointer is null.
 */
#include "stacking/registration/PlanetRegistrar.h"

#include <utility>

namespace nightcomb {

PlanetRegistrar::PlanetRegistrar(std::shared_ptr<const TranslationReference> reference)
    : _reference(std::move(reference)) {}

Registration PlanetRegistrar::estimate(const cv::Mat& grey) {
    return _reference ? register_planet(*_reference, grey) : Registration{};
}

}  // namespace nightcomb
