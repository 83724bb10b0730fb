#pragma once
// Every frame's measurements at every alignment point, kept for the whole job in a few bytes per
// frame and point (a thousand frames of a few hundred points take a few megabytes), and each
// point's own choice of the frames it stacks: its sharpest, by its own local sharpness.

#include "stacking/local/AlignmentPoints.h"
#include "stacking/local/ApShifts.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// How much the frames bend beyond what a whole-frame fit takes out: per frame, the points'
// shifts less their best affine fit (what a whole-frame registration could follow: a residual
// shift, a turn, a stretch), compared between neighbouring points. The seeing's bending is smooth,
// so neighbours share it; measurement noise is each point's own. In px^2 per axis.
struct BendingEstimate {
    double bending = 0.0;  // what neighbouring points' residuals share
    double noise = 0.0;    // what each point's residual holds beyond that
    long long pairs = 0;   // neighbouring pairs found in the same frame
    // The share of a point's residual that is bending (a Wiener gain), 0..1.
    double gain() const;
    // Whether alignment patch by patch measurably helps: bending clearly above the noise.
    bool helps() const;
};

class ApTable {
  public:
    ApTable(int frames, int points);

    int frames() const { return _frames; }
    int points() const { return _points; }

    // Stores frame f's measurements. A frame whose points mostly failed keeps none of them (it is
    // stacked by its whole-frame alignment only): false then. A frame never stored counts as
    // failed at every point.
    bool store(int frame, const ApMeasure& measure);

    bool ok(int frame, int point) const;
    // The shift as stored, less the point's mean shift once center_shifts has run.
    cv::Point2f shift(int frame, int point) const;
    float sharpness(int frame, int point) const;

    // Takes from every point's shifts their mean over the frames where it was found. The
    // reference, a mean of a few frames, keeps some of their distortion; the mean over every frame
    // is the undistorted geometry, which the whole-frame stack around the points has too.
    void center_shifts();

    // After center_shifts: fits each frame's affine field to its shifts and weighs the residual
    // bending against the measurement noise.
    BendingEstimate estimate_bending(const ApGrid& grid);
    // shift() then returns each frame's affine fit plus `gain` times the residual: the noise of
    // single points is not bent into frames that bend little.
    void keep_bending(double gain) { _gain = static_cast<float>(gain); }

    // Each point keeps the `percent` sharpest of readable_frames frames (kept_count), among those
    // where its shift was found and at most all of those; ties go to the earlier frame.
    void select(int percent, int readable_frames);
    bool selected(int frame, int point) const;
    int selected_count(int point) const;
    // Whether any point selected the frame: a frame none selected need not be read again.
    bool any_selected(int frame) const;

    // Per grid node, for the stacking of frame f: the node's point's shift (has = 1 where it was
    // found), and the weight 1 / selected_count where the point selected the frame, else 0.
    std::vector<cv::Point2f> node_shifts(const ApGrid& grid, int frame,
                                         std::vector<std::uint8_t>* has) const;
    std::vector<float> node_weights(const ApGrid& grid, int frame) const;

  private:
    int _frames;
    int _points;
    // Per (frame, point), frame-major.
    std::vector<std::int16_t> _dx, _dy;  // shift in 1/256 px
    std::vector<float> _sharpness;
    std::vector<std::uint8_t> _flags;  // bit 0: ok, bit 1: selected
    std::vector<cv::Point2f> _mean;    // per point, taken off by shift()
    std::vector<cv::Matx23f> _fit;     // per frame, by estimate_bending: centre -> shift
    std::vector<cv::Point2f> _centre;  // per point
    float _gain = 1.0f;

    cv::Point2f centred(int frame, int point) const;
    bool fit_frame(int frame, std::vector<cv::Point2f>* residual, std::vector<std::uint8_t>* has);
    std::vector<int> _selected;        // per point
};

}  // namespace nightcomb
