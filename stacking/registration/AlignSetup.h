#pragma once
// How the frames of one job are registered: decided once on the base frame (make_align_setup),
// then turned into a registrar by each thread that prepares frames (make_registrar), since a
// registrar holds per-thread state. The one place that knows every estimator: a new one adds its
// own file and a line in make_registrar.

#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/Registrar.h"
#include "stacking/registration/TranslationReference.h"
#include "stacking/settings/StackSettings.h"

#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>

namespace nightcomb {

// Frames narrower or lower than this are stacked unaligned: there is nothing in them for an
// estimator to measure, and ORB's image pyramid fails on a frame one pixel wide.
constexpr int MIN_ALIGN_SIDE = 8;

// True for a frame size below MIN_ALIGN_SIDE in either direction.
bool too_small_to_align(cv::Size size);

struct AlignSetup {
    AlignMode mode = AlignMode::Features;  // resolved: Features, Planet or Surface
    // The base frame is too small to align on (too_small_to_align): no registrar, every frame
    // goes in as it is.
    bool unaligned = false;
    bool fallback = false;  // Automatic: a frame whose features fail tries the estimator without
    bool refine = false;    // sub-pixel correction of feature transforms
    // Feature transforms as turn, uniform scale and shift: with the field rotation corrected
    // beforehand nothing more is left, and fewer degrees of freedom fit fewer false matches.
    bool partial_affine = false;
    std::shared_ptr<const TranslationReference> reference;  // needed by all but plain features
};

// Which estimator a recording uses when the user chose Automatic, decided on the base frame:
// the planet when it shows a compact bright object on a dark sky, else features when it has
// enough keypoints, else the surface. Any other choice is taken as it is. The one decision the
// job, its patch-by-patch passes and the live stack all make, for the window and the command
// line alike.
AlignMode choose_align_mode(AlignMode requested, const TranslationReference& ref,
                            std::size_t base_keypoints);

// For a frame whose features failed under Automatic: the estimator without features that the
// base frame suits.
AlignMode fallback_mode(const TranslationReference& ref);

// The setup for a requested mode: Automatic looks at the base frame (8-bit BGR) and its
// keypoints. partial_affine is left for the caller to set.
AlignSetup make_align_setup(const cv::Mat& base, const BaseFeatures& features, AlignMode requested);

// A registrar as the setup says, for one thread: the estimator of the resolved mode (features
// guarded, and refined when asked), behind the fallback under Automatic; null when the setup is
// unaligned.
std::unique_ptr<Registrar> make_registrar(const AlignSetup& setup, const BaseFeatures& base);

}  // namespace nightcomb
