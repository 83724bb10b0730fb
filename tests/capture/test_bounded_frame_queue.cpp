// The hand-over from a camera library's thread to the capture thread.

#include "capture/BoundedFrameQueue.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace nightcomb {
namespace {

using namespace std::chrono_literals;

CameraFrame numbered(int n) {
    CameraFrame frame;
    frame.image = cv::Mat(1, 1, CV_16UC1, cv::Scalar(n));
    frame.format.layout = SensorLayout::Mono;
    return frame;
}

int number_of(const CameraFrame& frame) {
    return frame.image.at<std::uint16_t>(0, 0);
}

// A full queue drops its oldest frame and counts it, so the frame taken next is never older
// than the last `capacity` put.
TEST(BoundedFrameQueue, FullQueueDropsTheOldestAndCountsIt) {
    BoundedFrameQueue queue(3);
    for (int i = 1; i <= 7; ++i) {
        queue.put(numbered(i), i * 10.0);
    }
    EXPECT_EQ(queue.dropped(), 4);
    EXPECT_EQ(queue.waiting(), 3u);
    for (int expected : {5, 6, 7}) {
        CameraFrame frame;
        double exposure = 0;
        ASSERT_EQ(queue.take(frame, 0ms, &exposure), BoundedFrameQueue::Take::Frame);
        EXPECT_EQ(number_of(frame), expected);
        EXPECT_EQ(exposure, expected * 10.0);
    }
    CameraFrame frame;
    EXPECT_EQ(queue.take(frame, 1ms), BoundedFrameQueue::Take::Timeout);
}

// Close hands over what came before it, then says Closed with its reason; reopen starts empty
// and keeps the count.
TEST(BoundedFrameQueue, CloseEndsTakingAfterTheFramesBeforeIt) {
    BoundedFrameQueue queue(2);
    queue.put(numbered(1));
    queue.put(numbered(2));
    queue.put(numbered(3));
    queue.close(QStringLiteral("server gone"));
    queue.put(numbered(4));  // after close: nobody reads it, not counted
    CameraFrame frame;
    ASSERT_EQ(queue.take(frame, 0ms), BoundedFrameQueue::Take::Frame);
    EXPECT_EQ(number_of(frame), 2);
    ASSERT_EQ(queue.take(frame, 0ms), BoundedFrameQueue::Take::Frame);
    EXPECT_EQ(queue.take(frame, 0ms), BoundedFrameQueue::Take::Closed);
    EXPECT_EQ(queue.close_reason(), QStringLiteral("server gone"));
    EXPECT_EQ(queue.dropped(), 1);
    queue.reopen();
    EXPECT_FALSE(queue.closed());
    EXPECT_EQ(queue.take(frame, 1ms), BoundedFrameQueue::Take::Timeout);
    EXPECT_EQ(queue.dropped(), 1);
}

// A taker waiting on another thread is woken by close, not left to its timeout.
TEST(BoundedFrameQueue, CloseWakesAWaitingTaker) {
    BoundedFrameQueue queue(2);
    std::atomic<int> result{-1};
    std::thread taker([&] {
        CameraFrame frame;
        result.store(static_cast<int>(queue.take(frame, std::chrono::hours(1))));
    });
    queue.close(QStringLiteral("lost"));
    taker.join();
    EXPECT_EQ(result.load(), static_cast<int>(BoundedFrameQueue::Take::Closed));
}

// A producer that never waits and a consumer that takes: every frame is either taken or counted
// as dropped, and they come in order.
TEST(BoundedFrameQueue, EveryFrameIsTakenOrCountedInOrder) {
    BoundedFrameQueue queue(4);
    constexpr int total = 20000;
    std::thread producer([&] {
        for (int i = 1; i <= total; ++i) {
            queue.put(numbered(i % 65536));
        }
        queue.close(QStringLiteral("done"));
    });
    long long taken = 0;
    int last = 0;
    CameraFrame frame;
    while (queue.take(frame, 10s) == BoundedFrameQueue::Take::Frame) {
        const int n = number_of(frame);
        EXPECT_GT(n, last);
        last = n;
        ++taken;
    }
    producer.join();
    EXPECT_EQ(taken + queue.dropped(), total);
}

}  // namespace
}  // namespace nightcomb
