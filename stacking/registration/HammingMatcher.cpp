#include "stacking/registration/HammingMatcher.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace nightcomb {

namespace {

// Compiled twice and picked at load time, so machines without the popcount instruction still
// run it. Not under ThreadSanitizer: the picking runs while the program is being loaded, before
// the sanitizer's runtime is ready, and crashes every program that links the job.
#if defined(__SANITIZE_THREAD__)
#define NIGHTCOMB_POPCNT_CLONES
#else
#define NIGHTCOMB_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif
NIGHTCOMB_POPCNT_CLONES void distance_table(const cv::Mat& query, const cv::Mat& train,
                                            std::vector<int>& table) {
    const int words = query.cols / 8;
    const int tail = query.cols % 8;
    const int nq = query.rows;
    const int nt = train.rows;
    table.assign(static_cast<size_t>(nq) * static_cast<size_t>(nt), 0);
    for (int q = 0; q < nq; ++q) {
        const uint8_t* a = query.ptr<uint8_t>(q);
        int* row = table.data() + static_cast<size_t>(q) * static_cast<size_t>(nt);
        for (int t = 0; t < nt; ++t) {
            const uint8_t* b = train.ptr<uint8_t>(t);
            int d = 0;
            for (int w = 0; w < words; ++w) {
                uint64_t x = 0;
                uint64_t y = 0;
                std::memcpy(&x, a + 8 * w, 8);
                std::memcpy(&y, b + 8 * w, 8);
                d += __builtin_popcountll(x ^ y);
            }
            for (int k = 0; k < tail; ++k) {
                d += __builtin_popcount(static_cast<unsigned>(a[8 * words + k] ^ b[8 * words + k]));
            }
            row[t] = d;
        }
    }
}

}  // namespace

std::vector<cv::DMatch> hamming_cross_check_match(const cv::Mat& query, const cv::Mat& train) {
    CV_Assert(query.type() == CV_8U && train.type() == CV_8U && query.cols == train.cols);
    const int nq = query.rows;
    const int nt = train.rows;
    std::vector<cv::DMatch> matches;
    if (nq == 0 || nt == 0) {
        return matches;
    }
    std::vector<int> table;
    distance_table(query, train, table);
    const auto at = [&](int q, int t) {
        return table[static_cast<size_t>(q) * static_cast<size_t>(nt) + static_cast<size_t>(t)];
    };

    // Nearest train row of each query row, the first one on ties.
    std::vector<int> best_train(static_cast<size_t>(nq), -1);
    for (int q = 0; q < nq; ++q) {
        int best = INT_MAX;
        for (int t = 0; t < nt; ++t) {
            if (at(q, t) < best) {
                best = at(q, t);
                best_train[static_cast<size_t>(q)] = t;
            }
        }
    }
    // Each train row offers itself to its own nearest query row (the first one on ties); a query
    // row keeps the closest offer, the first one on ties.
    std::vector<int> offer(static_cast<size_t>(nq), -1);
    std::vector<int> offer_distance(static_cast<size_t>(nq), INT_MAX);
    for (int t = 0; t < nt; ++t) {
        int best = INT_MAX;
        int nearest = -1;
        for (int q = 0; q < nq; ++q) {
            if (at(q, t) < best) {
                best = at(q, t);
                nearest = q;
            }
        }
        if (best < offer_distance[static_cast<size_t>(nearest)]) {
            offer_distance[static_cast<size_t>(nearest)] = best;
            offer[static_cast<size_t>(nearest)] = t;
        }
    }
    for (int q = 0; q < nq; ++q) {
        const int t = offer[static_cast<size_t>(q)];
        if (t >= 0 && t == best_train[static_cast<size_t>(q)]) {
            matches.emplace_back(q, t, 0, static_cast<float>(at(q, t)));
        }
    }
    return matches;
}

}  // namespace nightcomb
