// The live stack's thread beside a real recording: capture and recording never wait for it, a
// frame it had no time for is skipped and never missing from the recording, it ends cleanly at
// any moment, and it writes the stack as it stands under the results' free-name rule.

#include "capture/CameraThread.h"
#include "capture/VideoDevices.h"
#include "control/LiveStackFeed.h"
#include "control/LiveStackWorker.h"
#include "fixtures/StarField.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace nightcomb {
namespace {

using test::wait_until;

constexpr int kBoundMs = 60000;  // sanitizer builds run everything at a crawl

// Holds the live stack on its first frame until the test lets it go.
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lock(_mutex);
        _reached = true;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _open; });
    }
    void open() {
        const std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    bool reached() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _reached;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _reached = false;
    bool _open = false;
};

// What the worker sent, received on the test's thread as the window receives it (queued), so
// the lists are only ever touched here.
class Received {
  public:
    struct Update {
        cv::Mat mean;
        int stacked;
        int not_aligned;
        int skipped;
    };
    struct Saved {
        QStringList paths;
        QStringList failures;
    };

    explicit Received(LiveStackWorker& worker) {
        QObject::connect(
            &worker, &LiveStackWorker::updated, &context_,
            [this](const cv::Mat& mean, int stacked, int not_aligned, int skipped) {
                updates.push_back({mean, stacked, not_aligned, skipped});
            },
            Qt::QueuedConnection);
        QObject::connect(
            &worker, &LiveStackWorker::saved, &context_,
            [this](const QStringList& paths, const QStringList& failures) {
                saved.push_back({paths, failures});
            },
            Qt::QueuedConnection);
    }

    std::vector<Update> updates;
    std::vector<Saved> saved;

  private:
    QObject context_;
};

// ThreadSanitizer watches the live stack's own thread, not TBB's (SerialOpenCvTest).
using LiveStackTest = test::SerialOpenCvTest;

class LiveStackWorkerTest : public LiveStackTest {
  protected:
    void SetUp() override {
        LiveStackTest::SetUp();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "0");
    }
};

// Pins the promise that the live stack is a preview: with its registration stuck, the recording
// still takes every frame up to its limit onto disk, and the frames it missed are counted as
// skipped.
TEST_F(LiveStackWorkerTest, AStuckLiveStackNeverHoldsUpTheRecording) {
    Gate gate;
    LiveStackWorker worker(AlignMode::Automatic);
    worker.set_frame_hook([&gate] { gate.pass(); });
    LiveStackFeed feed;
    feed.set_target(worker.frame_input());
    Received received(worker);

    CameraThread camera(TEST_CAMERA_INDEX);
    camera.custom_temp_dir = root();
    camera.change_resolution(160, 120);
    // Before the thread starts, as the window connects it.
    QObject::connect(
        &camera, &CameraThread::frame_signal, &camera,
        [&feed, &camera](const cv::Mat& frame, bool) { feed.put(frame, camera.recorded_frames()); },
        Qt::DirectConnection);
    worker.start();
    camera.start();

    camera.set_capture_limit(40);
    QString error;
    ASSERT_TRUE(camera.start_capture(&error)) << error.toStdString();
    // The recording's first frame holds the live stack.
    ASSERT_TRUE(wait_until([&] { return gate.reached(); }, kBoundMs));
    ASSERT_TRUE(wait_until([&] { return !camera.is_capturing.load(); }, kBoundMs));
    const QStringList paths = camera.stop_capture();
    ASSERT_EQ(paths.size(), 40);
    for (const QString& path : paths) {
        EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString();
    }
    EXPECT_EQ(camera.frame_counter.load(), 40);

    gate.open();
    // Every recorded frame that came while the first was held, but the one left in the inbox,
    // was replaced there, and the next refresh says so.
    EXPECT_TRUE(wait_until(
        [&] { return !received.updates.empty() && received.updates.back().skipped >= 38; },
        kBoundMs));
    feed.set_target({});
    worker.join();
    camera.stop_thread();
}

// Pins the live stack line that counted more frames than the frame counter: every frame the
// camera sent went in, also those past the frame limit, after a halt or before the start.
TEST(LiveStackFeed, PassesOnOnlyTheFramesTheRecorderTook) {
    const struct {
        const char* name;
        std::vector<int> counts;  // the recorder's count after each frame
        std::vector<int> passed;  // the frames (by their place) that reach the live stack
    } cases[] = {
        {"before the recording", {0, 0, 0}, {}},
        {"every frame recorded", {1, 2, 3, 4}, {0, 1, 2, 3}},
        {"the recording starts", {0, 0, 1, 2}, {2, 3}},
        {"past the frame limit or after a halt", {1, 2, 3, 3, 3, 3}, {0, 1, 2}},
        {"a frame the recorder missed", {1, 2, 2, 3}, {0, 1, 3}},
        {"a new recording after one of many frames", {5, 6, 6, 1, 2}, {0, 1, 3, 4}},
        {"the count trimmed to the frames written", {1, 2, 3, 2, 2}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveStackFeed feed;
        std::vector<int> passed;
        feed.set_target([&passed](const cv::Mat& frame) { passed.push_back(frame.at<int>(0)); });
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            feed.put(cv::Mat(1, 1, CV_32S, cv::Scalar(static_cast<int>(i))), c.counts[i]);
        }
        EXPECT_EQ(passed, c.passed);
    }

    // A live stack begun during a recording takes the frames from then on.
    LiveStackFeed feed;
    int passed = 0;
    feed.put(cv::Mat(1, 1, CV_8U), 1);
    feed.put(cv::Mat(1, 1, CV_8U), 2);
    feed.set_target([&passed](const cv::Mat&) { ++passed; });
    feed.put(cv::Mat(1, 1, CV_8U), 2);
    EXPECT_EQ(passed, 0) << "not recorded";
    feed.put(cv::Mat(1, 1, CV_8U), 3);
    EXPECT_EQ(passed, 1);
}

class LiveStackOnFrames : public LiveStackTest {
  protected:
    // Frames of a star field, each moved a little, handed in one by one: each waits until the
    // stack has taken the one before, so none is skipped.
    void stack_frames(LiveStackWorker& worker, Received& received, int count) {
        const std::function<void(const cv::Mat&)> input = worker.frame_input();
        for (int i = 0; i < count; ++i) {
            const double d = 0.7 * i;
            const cv::Matx33d move(1, 0, d, 0, 1, -d, 0, 0, 1);
            input(test::render_frame(size, stars, move, 3.0, 100 + static_cast<unsigned>(i)));
            taken_.fetch_add(1);
            ASSERT_TRUE(wait_until([&] { return handled_.load() >= taken_.load(); }, kBoundMs));
        }
        // The last frame reaches the window within a refresh.
        ASSERT_TRUE(wait_until(
            [&] { return !received.updates.empty() && received.updates.back().stacked == count; },
            kBoundMs));
    }
    void count_handled(LiveStackWorker& worker) {
        worker.set_frame_hook([this] { handled_.fetch_add(1); });
    }
    // A frame handed in outside stack_frames, so the next one waits until it has been taken.
    void count_handed_in() { taken_.fetch_add(1); }

    const cv::Size size{200, 150};
    const std::vector<test::Star> stars = test::make_stars(size, 200, 9);

  private:
    std::atomic<int> taken_{0};
    std::atomic<int> handled_{0};
};

TEST_F(LiveStackOnFrames, SavesTheStackAsItStandsUnderFreeNames) {
    LiveStackWorker worker(AlignMode::Automatic);
    count_handled(worker);
    Received received(worker);
    worker.start();
    stack_frames(worker, received, 4);
    const cv::Mat mean = received.updates.back().mean;
    ASSERT_EQ(mean.type(), CV_32FC3);
    EXPECT_EQ(received.updates.back().not_aligned, 0);

    LiveStackWorker::SaveOrder order;
    order.folder = root();
    order.unix_time = 1700000000;
    worker.save(order);
    worker.save(order);  // the same second again: the next free name
    ASSERT_TRUE(wait_until([&] { return received.saved.size() == 2; }, kBoundMs));
    EXPECT_EQ(received.saved[0].paths,
              QStringList{path(QStringLiteral("stacked_live_1700000000.png"))});
    EXPECT_EQ(received.saved[1].paths,
              QStringList{path(QStringLiteral("stacked_live_1700000000_2.png"))});
    EXPECT_TRUE(received.saved[0].failures.isEmpty());
    // The file holds the running mean as the job writes a result: truncated to 8 bits, never
    // stretched for the screen.
    const cv::Mat written = cv::imread(path("stacked_live_1700000000.png").toStdString());
    cv::Mat truncated;
    mean.convertTo(truncated, CV_8U);
    ASSERT_EQ(written.size(), size);
    EXPECT_LE(cv::norm(written, truncated, cv::NORM_INF), 1.0);

    // Save, then the end at once (Save live stack just before Stop): still written.
    worker.save(order);
    worker.join();
    ASSERT_TRUE(wait_until([&] { return received.saved.size() == 3; }, kBoundMs));
    EXPECT_EQ(received.saved[2].paths,
              QStringList{path(QStringLiteral("stacked_live_1700000000_3.png"))});
}

// A black start sends "waiting" (no picture), then the first frame with detail starts the stack.
TEST_F(LiveStackOnFrames, WaitsForAFrameWithDetail) {
    LiveStackWorker worker(AlignMode::Automatic);
    count_handled(worker);
    Received received(worker);
    worker.start();
    worker.frame_input()(cv::Mat(size, CV_8UC3, cv::Scalar::all(0)));
    // The black frame is counted as handed in too: otherwise its handling would let the next
    // frame in before the stack has taken the one before it, which the inbox then replaces.
    count_handed_in();
    ASSERT_TRUE(wait_until([&] { return !received.updates.empty(); }, kBoundMs));
    EXPECT_TRUE(received.updates.front().mean.empty());
    EXPECT_EQ(received.updates.front().stacked, 0);
    stack_frames(worker, received, 2);
    EXPECT_FALSE(received.updates.back().mean.empty());
}

// Ended while it holds a frame, or before it ever had one: it stops after that frame and the
// owner's wait returns.
TEST_F(LiveStackOnFrames, EndsCleanlyAtAnyMoment) {
    {
        LiveStackWorker idle(AlignMode::Automatic);
        idle.start();
        idle.join();
    }
    Gate gate;
    auto busy = std::make_unique<LiveStackWorker>(AlignMode::Automatic);
    busy->set_frame_hook([&gate] { gate.pass(); });
    const auto input = busy->frame_input();
    busy->start();
    input(test::render_frame(size, stars, cv::Matx33d::eye(), 3.0, 1));
    ASSERT_TRUE(wait_until([&] { return gate.reached(); }, kBoundMs));
    busy->finish();
    // Frames still coming after the end are dropped, even once the worker is gone.
    input(test::render_frame(size, stars, cv::Matx33d::eye(), 3.0, 2));
    gate.open();
    busy.reset();
    input(test::render_frame(size, stars, cv::Matx33d::eye(), 3.0, 3));
}

}  // namespace
}  // namespace nightcomb
