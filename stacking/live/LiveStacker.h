#pragma once
// The running stack of a recording while it is made: each frame handed in is registered on the
// first usable one, by the estimator the stacking job would choose for it, and folded into one
// running mean. It holds the reference and one accumulator, nothing per frame, so it can follow
// a recording of any length. Not thread-safe: one thread (the live stack's) owns it.

#include "stacking/job/FrameProcessor.h"
#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/settings/StackSettings.h"

#include <memory>
#include <opencv2/core.hpp>

namespace nightcomb {

class LiveStacker {
  public:
    enum class Outcome {
        Waiting,     // no usable reference yet and this frame is none either (black, featureless)
        Reference,   // the frame became the reference and the stack's first frame
        Stacked,     // registered and folded in
        NotAligned,  // no estimator placed it: left out
    };

    // requested: the stacking page's alignment choice; Automatic decides on the reference.
    explicit LiveStacker(AlignMode requested);

    // Registers and folds one 8-bit BGR frame. Frames of another size are fitted to the
    // reference's, as the job does.
    Outcome add(const cv::Mat& frame);

    bool has_reference() const { return _processor != nullptr; }
    int stacked() const { return _stacked; }  // the reference included
    int not_aligned() const { return _not_aligned; }
    // The estimator chosen on the reference (Features, Planet or Surface).
    AlignMode mode() const { return _setup.mode; }

    // The running mean as 32-bit float BGR on the 0..255 scale; empty before the reference.
    cv::Mat mean() const;
    // The running mean as the job writes its results: 8-bit, truncated.
    cv::Mat result() const;

    // Whether a frame can anchor a stack: enough features, a planet's disc, or detail above the
    // noise somewhere. A black or flat frame cannot.
    static bool usable_reference(const cv::Mat& grey, const BaseFeatures& features,
                                 const TranslationReference& reference);

  private:
    AlignMode _requested;
    AlignSetup _setup;
    std::unique_ptr<FrameProcessor> _processor;
    cv::Mat _accumulator;  // 64-bit float running mean, as the job's average keeps it
    int _stacked = 0;
    int _not_aligned = 0;
};

}  // namespace nightcomb
