// The live picture's one-frame mailbox: a producer thread faster than the receiver never makes
// it hold more than the newest frame, frames come out in order, the last one put is the last
// one taken, and a frame due for drawing passes its due on when it is replaced.

#include "capture/LatestFrame.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>

namespace nightcomb {
namespace {

cv::Mat frame_of(int value) {
    return cv::Mat(4, 4, CV_32SC1, cv::Scalar(value));
}

// The receiver takes on this thread; the notice is counted where it is sent (a queued call goes
// through Qt's event queue, whose locking ThreadSanitizer cannot see).
TEST(LatestFrame, AFastProducerLeavesTheReceiverOnlyTheNewestFrame) {
    LatestFrame mailbox;
    std::atomic<int> notices{0};
    QObject::connect(
        &mailbox, &LatestFrame::frame_ready, &mailbox, [&] { ++notices; }, Qt::DirectConnection);
    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= kFrames; ++i) {
            mailbox.put(frame_of(i), false);
        }
        done.store(true);
    });
    std::vector<int> taken;
    cv::Mat frame;
    bool update = false;
    for (;;) {
        const bool finished = done.load();  // read first: nothing is put after it
        while (mailbox.take(&frame, &update)) {
            taken.push_back(frame.at<int>(0, 0));
        }
        if (finished) {
            break;
        }
    }
    producer.join();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), kFrames) << "the last frame put is the last one taken";
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
    EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "none twice";
    // A notice only when the mailbox was empty: never more than the frames taken.
    EXPECT_LE(notices.load(), static_cast<int>(taken.size()));
    EXPECT_GE(notices.load(), 1);
}

TEST(LatestFrame, AReplacedFrameDueForDrawingPassesItsDueOn) {
    LatestFrame mailbox;
    cv::Mat frame;
    bool update = false;
    EXPECT_FALSE(mailbox.take(&frame, &update));
    mailbox.put(frame_of(1), true);
    mailbox.put(frame_of(2), false);
    ASSERT_TRUE(mailbox.take(&frame, &update));
    EXPECT_EQ(frame.at<int>(0, 0), 2);
    EXPECT_TRUE(update);
    mailbox.put(frame_of(3), false);
    ASSERT_TRUE(mailbox.take(&frame, &update));
    EXPECT_FALSE(update);
    EXPECT_FALSE(mailbox.take(&frame, &update));
}

}  // namespace
}  // namespace nightcomb
