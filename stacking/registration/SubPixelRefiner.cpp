/*
 * Runs the wrapped registrar first, then has refine_transform correct a successful result in
 * place.
 */
#include "stacking/registration/SubPixelRefiner.h"

#include <utility>

namespace nightcomb {

SubPixelRefiner::SubPixelRefiner(std::unique_ptr<Registrar> inner,
                                 std::shared_ptr<const TranslationReference> reference)
    : _inner(std::move(inner)), _reference(std::move(reference)) {}

Registration SubPixelRefiner::estimate(const cv::Mat& grey) {
    Registration r = _inner->estimate(grey);
    if (r.ok) {
        // On false r.m is left untouched, so the result stays ok but unconfirmed.
        r.confirmed = refine_transform(*_reference, grey, &r.m);
    }
    return r;
}

}  // namespace nightcomb
