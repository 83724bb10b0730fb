#pragma once
// The focus aid's memory: the readings of the last half minute for the trend line and the best
// reading since the last reset (a new camera, region or point to focus on). Plain values, no
// thread of its own; the focus controller keeps one on the GUI thread.

#include <deque>
#include <vector>

namespace nightcomb {

class FocusHistory {
  public:
    // How far back the trend line reaches, in seconds.
    static constexpr double TREND_SECONDS = 30.0;

    // A reading at `time` (seconds of a monotonic clock): its score, larger when sharper, and
    // for a star field its half-flux diameter in pixels (0 otherwise).
    void add(double time, double score, double hfd);
    // Forgets the best reading and the trend.
    void reset();

    bool empty() const { return _samples.empty(); }
    double last_score() const;
    double last_hfd() const;
    // The largest score since the reset, and the diameter measured with it.
    double best_score() const { return _best_score; }
    double best_hfd() const { return _best_hfd; }
    // The scores of the last TREND_SECONDS before the newest reading, oldest first.
    std::vector<double> trend() const;

  private:
    struct Sample {
        double time;
        double score;
        double hfd;
    };
    std::deque<Sample> _samples;
    double _best_score = 0.0;
    double _best_hfd = 0.0;
};

}  // namespace nightcomb
