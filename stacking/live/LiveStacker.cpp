#include "stacking/live/LiveStacker.h"

#include "stacking/combining/Accumulators.h"
#include "stacking/local/AlignmentPoints.h"

#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// Fewer keypoints than this are a noisy black frame's, not a star field's.
constexpr std::size_t MIN_REFERENCE_KEYPOINTS = 20;

}  // namespace

LiveStacker::LiveStacker(AlignMode requested) : _requested(requested) {}

bool LiveStacker::usable_reference(const cv::Mat& grey, const BaseFeatures& features,
                                   const TranslationReference& reference) {
    if (features.keypoints.size() >= MIN_REFERENCE_KEYPOINTS || reference.object_found) {
        return true;
    }
    // A surface without corners ORB likes: usable when some patch holds detail above the noise.
    return !place_alignment_points(grey, 0, noise_level(grey)).empty();
}

LiveStacker::Outcome LiveStacker::add(const cv::Mat& frame) {
    if (frame.empty()) {
        if (!has_reference()) {
            return Outcome::Waiting;
        }
        ++_not_aligned;
        return Outcome::NotAligned;
    }
    if (!has_reference()) {
        // The job's own choice on its reference frame, made here on the first usable one.
        cv::Ptr<cv::ORB> detector = FeatureRegistrar::make_detector();
        BaseFeatures features = FeatureRegistrar::detect_base(frame, *detector);
        AlignSetup setup = make_align_setup(frame, features, _requested);
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        if (!usable_reference(grey, features, *setup.reference)) {
            return Outcome::Waiting;
        }
        _setup = setup;
        _processor = std::make_unique<FrameProcessor>(features, _setup);
        _accumulator = start_accumulator(StackMethod::Average, frame);
        _stacked = 1;
        return Outcome::Reference;
    }
    const PreparedFrame prepared = _processor->prepare(frame, false, 0.0);
    if (prepared.aligned_by == AlignedBy::None) {
        ++_not_aligned;
        return Outcome::NotAligned;
    }
    ++_stacked;
    accumulate_average(_accumulator, prepared.aligned, _stacked);
    return Outcome::Stacked;
}

cv::Mat LiveStacker::mean() const {
    if (_accumulator.empty()) {
        return {};
    }
    cv::Mat mean;
    _accumulator.convertTo(mean, CV_32F);
    return mean;
}

cv::Mat LiveStacker::result() const {
    return _accumulator.empty() ? cv::Mat() : accumulator_to_frame(_accumulator);
}

}  // namespace nightcomb
