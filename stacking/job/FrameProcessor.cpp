#include "stacking/job/FrameProcessor.h"

#include "stacking/frames/FrameFile.h"
#include "stacking/quality/FrameQuality.h"

#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

cv::Ptr<cv::ORB> FrameProcessor::make_detector() {
    return cv::ORB::create(1000);
}

BaseFeatures FrameProcessor::detect_base(const cv::Mat& base, cv::ORB& detector) {
    BaseFeatures f;
    f.size = base.size();
    cv::Mat grey;
    cv::cvtColor(base, grey, cv::COLOR_BGR2GRAY);
    detector.detectAndCompute(grey, cv::noArray(), f.keypoints, f.descriptors);
    return f;
}

AlignSetup make_align_setup(const cv::Mat& base, const BaseFeatures& features,
                            AlignMode requested) {
    AlignSetup setup;
    cv::Mat grey;
    cv::cvtColor(base, grey, cv::COLOR_BGR2GRAY);
    auto reference = std::make_shared<TranslationReference>(make_translation_reference(grey));
    setup.mode = choose_align_mode(requested, *reference, features.keypoints.size());
    setup.fallback = requested == AlignMode::Automatic;
    setup.refine = setup.mode == AlignMode::Features;
    setup.reference = std::move(reference);
    return setup;
}

FrameProcessor::FrameProcessor(BaseFeatures base, bool partial_affine, AlignSetup setup)
    : _base(std::move(base)),
      _partial_affine(partial_affine),
      _setup(std::move(setup)),
      _detector(make_detector()) {}

PreparedFrame FrameProcessor::process(const std::string& path, bool pre_rotate_frame,
                                      double rotation_deg) {
    return process(read_frame_checked(path, later_frame_pixel_limit(_base.size)), pre_rotate_frame,
                   rotation_deg);
}

PreparedFrame FrameProcessor::process(const FrameRead& read, bool pre_rotate_frame,
                                      double rotation_deg) {
    if (read.status != FrameStatus::Ok) {
        PreparedFrame out;
        out.refused = read.status == FrameStatus::TooLarge || read.status == FrameStatus::Damaged;
        return out;
    }
    return prepare(read.frame, pre_rotate_frame, rotation_deg);
}

PreparedFrame FrameProcessor::score(const FrameRead& read) {
    PreparedFrame out;
    if (read.status != FrameStatus::Ok) {
        out.refused = read.status == FrameStatus::TooLarge || read.status == FrameStatus::Damaged;
        return out;
    }
    out.readable = true;
    if (read.frame.channels() == 1) {
        out.score = frame_sharpness(read.frame);
    } else {
        cv::Mat grey;
        cv::cvtColor(read.frame, grey, cv::COLOR_BGR2GRAY);
        out.score = frame_sharpness(grey);
    }
    return out;
}

Registration FrameProcessor::_by_features(const cv::Mat& grey, Transform* transform) {
    Registration out;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    _detector->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    if (descriptors.empty() || _base.descriptors.empty()) {
        return out;
    }
    const std::vector<cv::DMatch> matches = sorted_matches(_base.descriptors, descriptors);
    if (matches.size() <= 10) {
        return out;
    }
    std::vector<cv::Point2f> frame_points;
    std::vector<cv::Point2f> base_points;
    matched_points(matches, _base.keypoints, keypoints, frame_points, base_points);
    Transform t = _partial_affine ? estimate_partial_affine(frame_points, base_points)
                                  : estimate_homography(frame_points, base_points);
    if (!t.found || !plausible_motion(t.m, _base.size, t.inliers)) {
        return out;
    }
    if (_setup.refine && _setup.reference) {
        out.confirmed = refine_transform(*_setup.reference, grey, &t.m);
    }
    out.ok = true;
    out.m = t.m;
    out.confidence = t.inliers;
    *transform = t;
    return out;
}

Registration FrameProcessor::_by(AlignMode mode, const cv::Mat& grey, Transform* transform) {
    switch (mode) {
        case AlignMode::Planet:
            return _setup.reference ? register_planet(*_setup.reference, grey) : Registration{};
        case AlignMode::Surface:
            return _setup.reference ? register_surface(*_setup.reference, grey) : Registration{};
        case AlignMode::Features:
        case AlignMode::Automatic:
            break;
    }
    return _by_features(grey, transform);
}

namespace {

AlignedBy aligned_by(AlignMode mode) {
    switch (mode) {
        case AlignMode::Planet:
            return AlignedBy::Planet;
        case AlignMode::Surface:
            return AlignedBy::Surface;
        case AlignMode::Features:
        case AlignMode::Automatic:
            break;
    }
    return AlignedBy::Features;
}

}  // namespace

PreparedFrame FrameProcessor::prepare(const cv::Mat& input, bool pre_rotate_frame,
                                      double rotation_deg) {
    PreparedFrame out;
    out.readable = true;
    const cv::Mat frame = fit_to_size(input, _base.size);

    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    if (_setup.measure_sharpness) {
        out.score = frame_sharpness(grey);
    }
    cv::Matx33d rotation = cv::Matx33d::eye();
    if (pre_rotate_frame) {
        // Detection sees the turned frame; the colour frame itself is turned only as part of its
        // one warp below, so it is resampled once.
        const cv::Point2f centre(static_cast<float>(_base.size.width / 2),
                                 static_cast<float>(_base.size.height / 2));
        rotation = as_3x3(cv::getRotationMatrix2D(centre, rotation_deg, 1.0));
        grey = pre_rotate(grey, rotation_deg, _base.size);
    }

    Registration reg = _by(_setup.mode, grey, &out.transform);
    AlignMode used = _setup.mode;
    if ((!reg.ok || !reg.confirmed) && _setup.fallback && _setup.mode == AlignMode::Features &&
        _setup.reference) {
        // Under Automatic the estimator without features gets the frames the features could not
        // align, and those whose transform the refinement could not confirm (a soft Moon frame):
        // it is taken when it is sure, else the unconfirmed transform stands as before.
        const AlignMode other = fallback_mode(*_setup.reference);
        Transform unused;
        const Registration alt = _by(other, grey, &unused);
        if (alt.ok) {
            reg = alt;
            used = other;
            out.transform = {};
        }
    }

    cv::Matx33d total = rotation;
    if (reg.ok) {
        total = as_3x3(reg.m) * rotation;
        out.aligned_by = aligned_by(used);
    }
    if (!reg.ok && !pre_rotate_frame) {
        // Nobody writes the frame afterwards, so an unaligned frame is shared, not copied.
        out.aligned = frame;
        return out;
    }
    const bool projective = reg.ok && reg.m.rows == 3;
    cv::Mat warp(total);
    if (!projective) {
        warp = warp.rowRange(0, 2);
    }
    out.warp = warp.clone();
    Transform single;
    single.found = true;
    single.m = out.warp;
    out.aligned = warp_or_keep(frame, single, _base.size);
    if (out.aligned.data == frame.data && pre_rotate_frame) {
        // The warp failed: the frame goes in turned, as an unaligned turned frame would.
        out.aligned = pre_rotate(frame, rotation_deg, _base.size);
        out.aligned_by = AlignedBy::None;
        out.transform = {};
        out.warp = cv::Mat();
    } else if (out.aligned.data == frame.data) {
        out.aligned_by = AlignedBy::None;
        out.transform = {};
        out.warp = cv::Mat();
    }
    return out;
}

}  // namespace nightcomb
