/*
 * Keeps the readings in a queue in order of time, trimmed at its old end by add(), and the best
 * pair outside it, so the best outlives its own sample until reset().
 */
#include "control/FocusHistory.h"

namespace nightcomb {

void FocusHistory::add(double time, double score, double hfd) {
    // The empty test lets a first score of 0 count as the best.
    if (_samples.empty() || score > _best_score) {
        _best_score = score;
        _best_hfd = hfd;
    }
    _samples.push_back({time, score, hfd});
    // With a newest time of 100, a sample from 69.9 goes and one from 70 stays.
    while (!_samples.empty() && _samples.front().time < time - TREND_SECONDS) {
        _samples.pop_front();
    }
}

void FocusHistory::reset() {
    _samples.clear();
    _best_score = 0.0;
    _best_hfd = 0.0;
}

double FocusHistory::last_score() const {
    return _samples.empty() ? 0.0 : _samples.back().score;
}

double FocusHistory::last_hfd() const {
    return _samples.empty() ? 0.0 : _samples.back().hfd;
}

std::vector<double> FocusHistory::trend() const {
    std::vector<double> scores;
    scores.reserve(_samples.size());
    for (const Sample& sample : _samples) {
        scores.push_back(sample.score);
    }
    return scores;
}

}  // namespace nightcomb
