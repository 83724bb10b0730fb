#include "stacking/job/FrameProcessor.h"

#include "stacking/frames/FrameFile.h"
#include "stacking/quality/FrameQuality.h"
#include "stacking/registration/FrameDepth.h"
#include "stacking/registration/FrameWarp.h"

#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

namespace {

// A frame found but refused (too large, damaged, of another size), which the job counts apart
// from one that is missing or not an image.
bool refused(FrameStatus status) {
    return status == FrameStatus::TooLarge || status == FrameStatus::Damaged ||
           status == FrameStatus::OtherSize;
}

}  // namespace

FrameProcessor::FrameProcessor(const BaseFeatures& base, const AlignSetup& setup,
                               bool measure_sharpness, std::shared_ptr<const ApReference> points)
    : _size(base.size),
      _measure_sharpness(measure_sharpness),
      _registrar(make_registrar(setup, base)),
      _points(std::move(points)) {}

PreparedFrame FrameProcessor::process(const std::string& path, bool pre_rotate_frame,
                                      double rotation_deg) {
    return process(read_frame_checked(path, later_frame_pixel_limit(_size)), pre_rotate_frame,
                   rotation_deg);
}

PreparedFrame FrameProcessor::process(const FrameRead& read, bool pre_rotate_frame,
                                      double rotation_deg, bool warp_colour) {
    if (read.status != FrameStatus::Ok) {
        PreparedFrame out;
        out.refused = refused(read.status);
        return out;
    }
    return prepare(read.frame, pre_rotate_frame, rotation_deg, warp_colour);
}

PreparedFrame FrameProcessor::measure(const FrameRead& read, const KnownAlignment& known) const {
    PreparedFrame out;
    if (read.status != FrameStatus::Ok) {
        out.refused = refused(read.status);
        return out;
    }
    out.readable = true;
    out.aligned_by = known.aligned_by;
    out.warp = known.warp.clone();
    // The grey prepare() measures: the frame as read and fitted, before any turn.
    _measure(grey_of(fit_to_size(read.frame, _size)), &out);
    return out;
}

PreparedFrame FrameProcessor::score(const FrameRead& read) {
    PreparedFrame out;
    if (read.status != FrameStatus::Ok) {
        out.refused = refused(read.status);
        return out;
    }
    out.readable = true;
    out.score = frame_sharpness(grey_of(read.frame));
    return out;
}

PreparedFrame FrameProcessor::prepare(const cv::Mat& input, bool pre_rotate_frame,
                                      double rotation_deg, bool warp_colour) {
    PreparedFrame out;
    out.readable = true;
    const cv::Mat frame = fit_to_size(input, _size);

    cv::Mat grey = grey_of(frame);
    if (_measure_sharpness) {
        out.score = frame_sharpness(grey);
    }
    // The points are measured on the frame as read, through the whole warp: the pre-rotation of
    // the grey copy below would be a second resampling.
    const cv::Mat unturned = _points ? grey : cv::Mat();
    cv::Matx33d rotation = cv::Matx33d::eye();
    if (pre_rotate_frame) {
        // Registration sees the turned frame; the colour frame itself is turned only as part of
        // its one warp below, so it is resampled once.
        const cv::Point2f centre(static_cast<float>(_size.width / 2),
                                 static_cast<float>(_size.height / 2));
        rotation = as_3x3(cv::getRotationMatrix2D(centre, rotation_deg, 1.0));
        // Only registration sees this copy: bilinear is enough for it, whatever kernel the
        // colour frame is resampled with.
        grey = pre_rotate(grey, rotation_deg, _size, Resampling::Bilinear);
    }

    // No registrar: the frames are too small to align on, and go in as they are.
    const Registration reg = _registrar ? _registrar->estimate(grey) : Registration{};
    cv::Matx33d total = rotation;
    if (reg.ok) {
        total = as_3x3(reg.m) * rotation;
        out.registration = reg;
        out.aligned_by = reg.by;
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
    if (!warp_colour && reg.ok) {
        _measure(unturned, &out);
        return out;
    }
    if (!warp_or_keep(frame, out.warp, _size, &out.aligned)) {
        // The frame goes in as an unaligned one would: as read, or turned when the field
        // rotation is corrected.
        if (pre_rotate_frame) {
            out.aligned = pre_rotate(frame, rotation_deg, _size);
        }
        out.aligned_by = AlignedBy::None;
        out.registration = {};
        out.warp = cv::Mat();
        return out;
    }
    if (reg.ok) {
        _measure(unturned, &out);
    }
    return out;
}

void FrameProcessor::_measure(const cv::Mat& grey, PreparedFrame* out) const {
    if (_points) {
        out->points = measure_alignment_points(*_points, grey, as_3x3(out->warp));
        out->measured = true;
    }
}

}  // namespace nightcomb
