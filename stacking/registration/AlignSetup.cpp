#include "stacking/registration/AlignSetup.h"

#include "stacking/registration/FallbackRegistrar.h"
#include "stacking/registration/FrameDepth.h"
#include "stacking/registration/PlanetRegistrar.h"
#include "stacking/registration/PlausibilityGuard.h"
#include "stacking/registration/SubPixelRefiner.h"
#include "stacking/registration/SurfaceRegistrar.h"

#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

AlignMode fallback_mode(const TranslationReference& ref) {
    return ref.object_found ? AlignMode::Planet : AlignMode::Surface;
}

AlignMode choose_align_mode(AlignMode requested, const TranslationReference& ref,
                            std::size_t base_keypoints) {
    if (requested != AlignMode::Automatic) {
        return requested;
    }
    // A disc on black is the planet's whatever ORB finds on it: a detailed disc large in the
    // frame (Jupiter's belts and storms at 1280x720) has hundreds of keypoints, as many as a
    // star field, and the count alone sent it to features while the same planet smaller went
    // to the planet estimator. Stars are scattered, and the Moon fills the frame: neither is a
    // compact object.
    if (ref.object_found) {
        return AlignMode::Planet;
    }
    if (base_keypoints >= 100) {
        return AlignMode::Features;
    }
    return fallback_mode(ref);
}

bool too_small_to_align(cv::Size size) {
    return size.width < MIN_ALIGN_SIDE || size.height < MIN_ALIGN_SIDE;
}

AlignSetup make_align_setup(const cv::Mat& base, const BaseFeatures& features,
                            AlignMode requested) {
    AlignSetup setup;
    if (too_small_to_align(base.size())) {
        setup.unaligned = true;
        return setup;
    }
    const cv::Mat grey = grey_of(base);
    auto reference = std::make_shared<TranslationReference>(make_translation_reference(grey));
    setup.mode = choose_align_mode(requested, *reference, features.keypoints.size());
    setup.fallback = requested == AlignMode::Automatic;
    setup.refine = setup.mode == AlignMode::Features;
    setup.reference = std::move(reference);
    return setup;
}

namespace {

std::unique_ptr<Registrar> make_estimator(AlignMode mode, const AlignSetup& setup,
                                          const BaseFeatures& base) {
    switch (mode) {
        case AlignMode::Planet:
            return std::make_unique<PlanetRegistrar>(setup.reference);
        case AlignMode::Surface:
            return std::make_unique<SurfaceRegistrar>(setup.reference);
        case AlignMode::Features:
        // make_align_setup never stores Automatic; should it arrive here, it is treated as
        // Features.
        case AlignMode::Automatic:
            break;
    }
    // The guard judges the transform RANSAC found; the refinement only polishes one it let pass.
    std::unique_ptr<Registrar> features = std::make_unique<PlausibilityGuard>(
        std::make_unique<FeatureRegistrar>(base, setup.partial_affine), base.size);
    if (setup.refine && setup.reference) {
        features = std::make_unique<SubPixelRefiner>(std::move(features), setup.reference);
    }
    return features;
}

}  // namespace

std::unique_ptr<Registrar> make_registrar(const AlignSetup& setup, const BaseFeatures& base) {
    if (setup.unaligned) {
        return nullptr;
    }
    std::unique_ptr<Registrar> registrar = make_estimator(setup.mode, setup, base);
    if (setup.fallback && setup.mode == AlignMode::Features && setup.reference) {
        registrar = std::make_unique<FallbackRegistrar>(
            std::move(registrar), make_estimator(fallback_mode(*setup.reference), setup, base));
    }
    return registrar;
}

}  // namespace nightcomb
