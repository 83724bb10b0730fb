#pragma once
// The sigma-clipped average, streamed: the frames are folded pass by pass, each pass keeping per
// pixel and channel the count, mean and spread (Welford) of the values it accepted. The first
// pass accepts every value; each later one only values within kappa standard deviations of the
// previous pass's mean. Memory is a few full-size images, whatever the number of frames; a job
// reads its frames once per pass. Frames are 3 channels of 8 or 16 bits, as the accumulators'.

#include <opencv2/core.hpp>

namespace nightcomb {

class SigmaClipAccumulator {
  public:
    // The most passes a stack takes: the statistics of every value, then two clippings.
    static constexpr int MAX_PASSES = 3;
    // Fewer frames than this are averaged without clipping: two values cannot outvote each other.
    static constexpr int MIN_FRAMES = 3;

    SigmaClipAccumulator(cv::Size size, double kappa);

    // Folds one frame into the current pass.
    void add(const cv::Mat& frame);
    // As add, in two steps, so one frame can be folded band by band on several threads: rows
    // [y0, y1) of it (each row of a pass by one thread at a time, the frames in one order for
    // every row), and frame_added() once the frame is in, from one thread.
    void add_rows(const cv::Mat& frame, int y0, int y1);
    void frame_added() { ++_frames; }
    // Ends the current pass. True when another pass would accept other values than this one did
    // (the clipping is not stable yet), at least MIN_FRAMES frames were folded and a pass is
    // left; the next pass must then fold the same frames again after start_next_pass().
    bool next_pass_needed();
    // Starts the next pass, clipping by the statistics of the pass just ended.
    void start_next_pass();

    int pass() const { return _pass; }
    // Values the last ended pass left out, over all pixels and channels.
    long long clipped() const { return _clipped; }
    // The mean of the values the current pass accepted (CV_64FC3); a pixel and channel where it
    // accepted none keeps the previous pass's mean.
    cv::Mat mean() const;

  private:
    // The range the statistics so far accept: mean -+ kappa * sigma.
    void _range(cv::Mat* low, cv::Mat* high) const;

    double _kappa;
    int _pass = 1;
    int _frames = 0;  // folded in the current pass
    long long _clipped = 0;
    // The current pass's statistics of what it accepted.
    cv::Mat _count;  // CV_32SC3
    cv::Mat _mean;   // CV_64FC3
    cv::Mat _m2;     // CV_64FC3: sum of squared deviations from the mean
    // What it accepted and left out, to tell whether the next range would change anything:
    // the lowest and highest accepted value, the highest left out below and the lowest above.
    cv::Mat _kept_low;  // CV_32FC3 (frame values are whole numbers up to 65535, exact in float)
    cv::Mat _kept_high;
    cv::Mat _cut_below;
    cv::Mat _cut_above;
    // The range of the current pass, from the previous one; empty in the first pass.
    cv::Mat _low;  // CV_64FC3
    cv::Mat _high;
    cv::Mat _previous_mean;
};

}  // namespace nightcomb
