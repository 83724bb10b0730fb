// The fast Hamming matcher against OpenCV's BFMatcher with cross-check: the same matches, in the
// same order, with the same distances, also when many distances tie.

#include "stacking/registration/HammingMatcher.h"

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <random>

using namespace nightcomb;

namespace {

// Random descriptors; with few bits set, many pairs share a distance and ties decide.
cv::Mat descriptors(std::mt19937& rng, int rows, int cols, double bit_probability) {
    std::bernoulli_distribution bit(bit_probability);
    cv::Mat m(rows, cols, CV_8U);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            int v = 0;
            for (int b = 0; b < 8; ++b) {
                v |= bit(rng) ? (1 << b) : 0;
            }
            m.at<uint8_t>(r, c) = static_cast<uint8_t>(v);
        }
    }
    return m;
}

std::vector<cv::DMatch> reference(const cv::Mat& query, const cv::Mat& train) {
    std::vector<cv::DMatch> matches;
    cv::BFMatcher(cv::NORM_HAMMING, true).match(query, train, matches);
    return matches;
}

}  // namespace

TEST(HammingMatcher, AgreesWithOpenCvsCrossCheckedMatcher) {
    const struct {
        const char* name;
        int queries;
        int trains;
        int cols;
        double bits;
    } cases[] = {
        {"orb-sized, dense bits", 300, 280, 32, 0.5},
        {"many ties", 200, 220, 32, 0.02},
        {"nearly all equal", 60, 70, 32, 0.002},
        {"odd width with tail bytes", 50, 40, 13, 0.3},
        {"one query", 1, 25, 32, 0.5},
        {"one train", 25, 1, 32, 0.5},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            const cv::Mat q = descriptors(rng, c.queries, c.cols, c.bits);
            // Some train rows are copies of query rows, as in real frames of the same sky.
            cv::Mat t = descriptors(rng, c.trains, c.cols, c.bits);
            for (int r = 0; r < std::min(c.queries, c.trains) / 3; ++r) {
                q.row(r * 2 % c.queries).copyTo(t.row(r * 3 % c.trains));
            }
            const std::vector<cv::DMatch> expected = reference(q, t);
            const std::vector<cv::DMatch> got = hamming_cross_check_match(q, t);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].queryIdx, expected[k].queryIdx) << k;
                ASSERT_EQ(got[k].trainIdx, expected[k].trainIdx) << k;
                ASSERT_EQ(got[k].distance, expected[k].distance) << k;
                ASSERT_EQ(got[k].imgIdx, expected[k].imgIdx) << k;
            }
        }
    }
}
