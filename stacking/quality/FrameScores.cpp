/*
 * Turns the scores and kept flags set on a job's frames into ranks, a kept count and a score
 * range, then words them as a one-line summary and as CSV. finish() has to run once scores and
 * flags are in place and before either text is made, since the texts only print what it stored.
 */
#include "stacking/quality/FrameScores.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nightcomb {

namespace {

// Six significant digits: 0.0123456789 becomes 0.0123457. Even -1.23457e-308 takes 13 characters,
// well within the buffer.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

const char* fate_name(FrameFate fate) {
    switch (fate) {
        case FrameFate::Reference:
            return "reference";
        case FrameFate::Features:
            return "features";
        case FrameFate::Planet:
            return "planet";
        case FrameFate::Surface:
            return "surface";
        case FrameFate::Unaligned:
            return "unaligned";
        case FrameFate::Unreadable:
            return "unreadable";
        case FrameFate::NotStacked:
            break;
    }
    return "-";
}

void FrameSelection::finish() {
    std::vector<int> order;
    for (int i = 0; i < total(); ++i) {
        FrameScore& f = frames[static_cast<size_t>(i)];
        f.rank = 0;
        // NaN compares false with everything and would break the ordering the sort needs, so
        // unscored frames stay out and keep rank 0.
        if (!std::isnan(f.score)) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return frames[static_cast<size_t>(a)].score > frames[static_cast<size_t>(b)].score;
    });
    kept = 0;
    score_min = score_max = score_cut = std::numeric_limits<double>::quiet_NaN();
    for (size_t r = 0; r < order.size(); ++r) {
        FrameScore& f = frames[static_cast<size_t>(order[r])];
        f.rank = static_cast<int>(r) + 1;
        if (r == 0) {
            score_max = f.score;
        }
        // Scores descend here, so the last write wins: 0.9 kept, 0.7 kept, 0.4 dropped gives
        // minimum 0.4 and cut 0.7.
        score_min = f.score;
        if (f.kept) {
            score_cut = f.score;
        }
    }
    // Counted over all frames, not the ranked ones, so a kept frame without a score still counts.
    for (const FrameScore& f : frames) {
        kept += f.kept ? 1 : 0;
    }
}

std::string selection_summary(const FrameSelection& s) {
    std::string text = "kept " + std::to_string(s.kept) + " of " + std::to_string(s.total());
    if (!std::isnan(s.score_max)) {
        text += " (score " + number(s.score_min) + " to " + number(s.score_max);
        if (!std::isnan(s.score_cut)) {
            text += ", lowest kept " + number(s.score_cut);
        }
        text += ")";
    }
    return text;
}

std::string score_csv(const FrameSelection& s) {
    std::string text = "frame,score,rank,kept,alignment\n";
    for (int i = 0; i < s.total(); ++i) {
        const FrameScore& f = s.frames[static_cast<size_t>(i)];
        text += std::to_string(i) + ",";
        if (!std::isnan(f.score)) {
            text += number(f.score) + "," + std::to_string(f.rank);
        } else {
            // With the comma added below, both fields stay empty: "3,,,1,surface".
            text += ",";
        }
        text += std::string(",") + (f.kept ? "1" : "0") + "," + fate_name(f.fate) + "\n";
    }
    return text;
}

}  // namespace nightcomb
