// The capture loop: signals and their order, redraw pacing, failed reads, idling without a
// camera, settings reaching the device (only what changed, never a stream restart for a
// control), and camera switches carried out between reads.

#include "tests/capture/CaptureTestThread.h"
#include "tests/capture/FakeCamera.h"
#include "tests/capture/FakeV4l2Device.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QObject>
#include <algorithm>

namespace nightcomb {
namespace {

using test::FakeCamera;
using test::FakeCameraState;
using test::wait_until;
using Writes = std::vector<std::pair<int, double>>;
using Sets = std::vector<std::pair<std::uint32_t, std::int32_t>>;

// Collects the signals in emission order. Connected directly, so it runs on the capture thread
// under its own lock: Qt's posted-event queue is synchronised by futexes that ThreadSanitizer
// cannot see, and would drown the reports that matter here.
class Recorder {
  public:
    // Call this before start(), or the first signals are lost and the checks on the first fps
    // value and on the order no longer hold.
    void attach(CameraThread& cam) {
        QObject::connect(
            &cam, &CameraThread::fps_signal, &_context,
            [this](double v) {
                std::lock_guard<std::mutex> lock(_mutex);
                _order.push_back("fps");
                _fps.push_back(v);
            },
            Qt::DirectConnection);
        QObject::connect(
            &cam, &CameraThread::frame_signal, &_context,
            [this](cv::Mat frame, bool update) {
                std::lock_guard<std::mutex> lock(_mutex);
                _order.push_back("frame");
                _updates.push_back(update);
                // This copies only the matrix header, and the pixels stay shared with whatever was
                // emitted. The copy test relies on that: a reused buffer would show up here as
                // changed values.
                _frames.push_back(frame);
            },
            Qt::DirectConnection);
    }
    std::size_t frame_count() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _frames.size();
    }
    // Returns -1 before the first frame, which no byte value can equal. One channel of one pixel
    // is enough because the fakes deliver flat frames.
    int last_value() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _frames.empty() ? -1 : _frames.back().at<cv::Vec3b>(0, 0)[0];
    }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _order;
    }
    std::vector<double> fps() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _fps;
    }
    std::vector<bool> updates() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _updates;
    }
    std::vector<cv::Mat> frames() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _frames;
    }

  private:
    // Receiver object of both connections; Qt drops them when it is destroyed.
    QObject _context;
    std::mutex _mutex;
    std::vector<std::string> _order;
    std::vector<double> _fps;
    std::vector<bool> _updates;
    std::vector<cv::Mat> _frames;
};

class CameraThreadTest : public test::TempDirTest {
  protected:
    // One fake per opening, kept so the test can inspect every camera the loop ever held.
    test::CaptureTestThread::Factory fakes(std::function<void(FakeCameraState&, int)> setup) {
        // Runs on the capture thread, inside _open_camera. The state is set up before it is
        // published under the lock, so the test never sees a half-configured one. Sharing
        // ownership with the camera keeps the state readable after the loop has dropped the
        // camera.
        return [this, setup](int index) {
            auto state = std::make_shared<FakeCameraState>();
            setup(*state, index);
            std::lock_guard<std::mutex> lock(_states_mutex);
            _states.emplace_back(index, state);
            return std::make_unique<FakeCamera>(state);
        };
    }
    std::vector<std::pair<int, std::shared_ptr<FakeCameraState>>> states() {
        std::lock_guard<std::mutex> lock(_states_mutex);
        return _states;
    }
    // The list fills only when the capture thread opens a camera, so call this after start().
    std::shared_ptr<FakeCameraState> first_state() {
        wait_until([this] { return !states().empty(); });
        return states().front().second;
    }

  private:
    std::mutex _states_mutex;
    std::vector<std::pair<int, std::shared_ptr<FakeCameraState>>> _states;
};

TEST_F(CameraThreadTest, FpsBeforeFrameFirstFpsOneEveryFifthReadRedraws) {
    test::CaptureTestThread cam(fakes([](FakeCameraState& s, int) {
        // Twelve scripted reads, of which the 2nd, 5th and 12th fail, so nine frames are emitted.
        // With every later read failing, that number is final.
        s.script = {true, false, true, true, false, true, true, true, true, true, true, false};
        s.fail_after_script = true;
    }));
    Recorder rec;
    rec.attach(cam);
    cam.start();
    auto state = first_state();
    ASSERT_TRUE(wait_until([&] { return rec.updates().size() >= 9; }));
    // Failed reads after the script neither emit nor count.
    ASSERT_TRUE(wait_until([&] {
        // More than 20 reads means at least nine failed ones beyond the script, enough to expose a
        // signal sent for a failed read.
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->reads > 20;
    }));
    cam.stop_thread();
    // Only the fifth emitted frame asks for a redraw. It comes from the seventh read, since the
    // failures at reads 2 and 5 do not advance the count, and the next redraw would need a tenth
    // frame.
    EXPECT_EQ(rec.updates(),
              (std::vector<bool>{false, false, false, false, true, false, false, false, false}));
    const auto fps = rec.fps();
    ASSERT_EQ(fps.size(), 9u);
    EXPECT_EQ(fps.front(), 1.0);
    for (double f : fps) {
        EXPECT_GE(f, 1.0);
    }
    const auto order = rec.order();
    // Even positions must hold fps and odd ones frame, so each frame directly follows its own fps
    // value.
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], i % 2 == 0 ? "fps" : "frame") << i;
    }
}

// Pins that every emitted frame is a copy: the loop reads into the same buffer each pass.
TEST_F(CameraThreadTest, EmittedFramesAreCopiesTheReceiverOwns) {
    test::CaptureTestThread cam(fakes([](FakeCameraState& s, int) {
        // The fake raises the value before delivering it, so starting from 0 the first frame holds
        // 1 and the twelfth holds 12.
        s.increment_value = true;
        s.value = 0;
        s.script.assign(12, true);
        s.fail_after_script = true;
    }));
    Recorder rec;
    rec.attach(cam);
    cam.start();
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= 12; }));
    cam.stop_thread();
    const auto frames = rec.frames();
    for (int i = 0; i < 12; ++i) {
        const cv::Mat& f = frames[static_cast<std::size_t>(i)];
        EXPECT_TRUE(f.isContinuous());
        // With a shared buffer, earlier entries would hold the value of a later read instead of i
        // + 1.
        EXPECT_EQ(f.at<cv::Vec3b>(0, 0)[0], i + 1) << i;
    }
}

TEST_F(CameraThreadTest, WithoutAnOpenCameraTheLoopIdlesSilently) {
    test::CaptureTestThread cam(fakes([](FakeCameraState& s, int) { s.open = false; }));
    // Leaves a setting waiting, so the empty write list below shows that nothing is written to a
    // device that is not open.
    cam.change_resolution(64, 48);
    Recorder rec;
    rec.attach(cam);
    cam.start();
    auto state = first_state();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Repeated checks prove that the loop keeps polling and has neither ended nor blocked
        // after the first look.
        return state->open_checks >= 4;
    }));
    cam.stop_thread();
    EXPECT_TRUE(rec.order().empty());
    EXPECT_TRUE(state->writes_copy().empty());
    EXPECT_EQ(state->reads, 0);
}

TEST_F(CameraThreadTest, SettingsReachTheDeviceThroughTheLoop) {
    test::CaptureTestThread cam(fakes([](FakeCameraState&, int) {}));
    cam.change_resolution(64, 48);
    cam.start();
    auto state = first_state();
    auto has = [&](int prop, double value) {
        const auto w = state->writes_copy();
        return std::find(w.begin(), w.end(), std::make_pair(prop, value)) != w.end();
    };
    // The loop writes one setting after another: each is waited for, not only the first (the
    // height and exposure mode were once checked in the gap after the width).
    EXPECT_TRUE(wait_until([&] { return has(cv::CAP_PROP_FRAME_WIDTH, 64); }));
    EXPECT_TRUE(wait_until([&] { return has(cv::CAP_PROP_FRAME_HEIGHT, 48); }));
    EXPECT_TRUE(wait_until([&] { return has(cv::CAP_PROP_AUTO_EXPOSURE, 3); }));
    cam.set_gain(0);
    ASSERT_TRUE(wait_until([&] { return has(cv::CAP_PROP_GAIN, 0); }));
    cam.set_exposure(0.0);
    ASSERT_TRUE(wait_until([&] { return has(cv::CAP_PROP_EXPOSURE, 0.0); }));
    EXPECT_TRUE(has(cv::CAP_PROP_AUTO_EXPOSURE, 1));
}

// Regression: each exposure or gain change wrote the size again, and OpenCV's Video4Linux back
// end restarts the stream for a size. After the start a control change sends only that
// control to the device node: OpenCV gets no write at all, no VIDIOC_STREAMON goes out.
TEST_F(CameraThreadTest, AControlChangeSendsOnlyThatControlAndNeverRestartsTheStream) {
    auto node = test::uvc_webcam_state();
    test::CaptureTestThread cam(fakes([](FakeCameraState&, int) {}), 0, [node](int) {
        return std::make_unique<test::FakeV4l2Device>(node);
    });
    cam.change_resolution(64, 48);
    Recorder rec;
    rec.attach(cam);
    cam.start();
    auto state = first_state();
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= 2; }));
    const Writes at_start = state->writes_copy();
    EXPECT_EQ(at_start, (Writes{{cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
                                {cv::CAP_PROP_FRAME_WIDTH, 64},
                                {cv::CAP_PROP_FRAME_HEIGHT, 48}}));
    const auto sent_at_start = node->sets_copy();
    ASSERT_EQ(sent_at_start, (Sets{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}}));
    const int streamon_at_start = node->count(VIDIOC_STREAMON);

    // Each change is waited for before the next, so no two are folded into one pass.
    const auto sent = [&](std::size_t n) {
        return wait_until([&] { return node->sets_copy().size() >= n; });
    };
    cam.set_exposure(100.0);
    ASSERT_TRUE(sent(3));
    cam.set_gain(10);
    ASSERT_TRUE(sent(4));
    cam.set_exposure(120.0);
    ASSERT_TRUE(sent(5));
    cam.set_exposure(-1.0);
    ASSERT_TRUE(sent(6));
    const std::size_t frames = rec.frame_count();
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() > frames + 2; }));
    cam.stop_thread();

    EXPECT_EQ(node->sets_copy(), (Sets{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY},
                                       {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                       {V4L2_CID_EXPOSURE_ABSOLUTE, 100},
                                       {V4L2_CID_GAIN, 10},
                                       {V4L2_CID_EXPOSURE_ABSOLUTE, 120},
                                       {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}}));
    EXPECT_EQ(state->writes_copy(), at_start);  // no size, no format, nothing through OpenCV
    EXPECT_EQ(node->count(VIDIOC_STREAMON) - streamon_at_start, 0);
    EXPECT_EQ(node->count(VIDIOC_STREAMON), 0);
}

// A new size is the one change that starts the mode again, and only the size is written.
TEST_F(CameraThreadTest, ANewSizeStartsTheModeAgainAndWritesNothingElse) {
    test::CaptureTestThread cam(fakes([](FakeCameraState&, int) {}));
    cam.change_resolution(64, 48);
    cam.set_gain(5);
    Recorder rec;
    rec.attach(cam);
    cam.start();
    auto state = first_state();
    ASSERT_TRUE(wait_until([&] { return state->writes_copy().size() >= 5; }));
    const std::size_t at_start = state->writes_copy().size();
    cam.change_resolution(32, 24);
    ASSERT_TRUE(wait_until([&] { return state->writes_copy().size() >= at_start + 3; }));
    const std::size_t frames = rec.frame_count();
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() > frames + 2; }));
    cam.stop_thread();
    auto writes = state->writes_copy();
    writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(at_start));
    EXPECT_EQ(writes, (Writes{{cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
                              {cv::CAP_PROP_FRAME_WIDTH, 32},
                              {cv::CAP_PROP_FRAME_HEIGHT, 24}}));
}

TEST_F(CameraThreadTest, ASettingErrorIsPrintedAndCaptureGoesOn) {
    test::CaptureTestThread cam(fakes([](FakeCameraState& s, int) { s.throw_on_set = true; }));
    cam.change_resolution(64, 48);
    Recorder rec;
    rec.attach(cam);
    // Created before start() so that messages from the first pass are captured too.
    test::StdoutCapture out;
    cam.start();
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= 3; }));
    cam.stop_thread();
    const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // The number of lines is left open, since it depends on how often the loop tries the settings;
    // only the prefix is pinned.
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("Kamera beállítási hiba: ")) << line.toStdString();
    }
}

// Regression: an exception from the back end's read or open used to end the program.
TEST_F(CameraThreadTest, ABackEndThatThrowsNeverEndsTheLoop) {
    test::CaptureTestThread reading(fakes([](FakeCameraState& s, int) { s.throwing_reads = 3; }));
    Recorder rec;
    rec.attach(reading);
    reading.start();
    // Frames can arrive only after the three throwing reads are used up, so reaching three proves
    // that the loop outlived them.
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= 3; }));
    reading.stop_thread();

    test::CaptureTestThread opening([](int) -> std::unique_ptr<cv::VideoCapture> {
        throw cv::Exception(cv::Error::StsError, "no such device", "open", __FILE__, __LINE__);
    });
    opening.start();
    // _open_camera records the index before it calls the factory, so an attempt that throws is
    // counted as well.
    ASSERT_TRUE(wait_until([&] { return opening.opened().size() >= 1; }));
    opening.stop_thread();
    EXPECT_FALSE(opening.isRunning());
}

TEST_F(CameraThreadTest, CameraSwitchesHappenBetweenReads) {
    test::CaptureTestThread cam(
        fakes([](FakeCameraState& s, int index) { s.value = static_cast<unsigned char>(index); }),
        10);
    cam.change_resolution(64, 48);
    Recorder rec;
    rec.attach(cam);
    cam.start();
    // Camera 10 must really be open before the first switch. A switch made earlier would skip it
    // and leave ten openings instead of eleven.
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() > 0; }));
    int target = 10;
    for (int round = 0; round < 10; ++round) {
        // Even rounds switch to 200 and odd rounds back to 10, so every round is a real change and
        // the last one ends on 10.
        target = target == 10 ? 200 : 10;
        cam.change_camera(target);
        // The index reports the new target at once, without waiting for the capture thread to open
        // the device.
        EXPECT_EQ(cam.current_camera_index(), target);
        const std::size_t from = rec.frame_count();
        ASSERT_TRUE(wait_until([&] {
            return rec.frame_count() > from && rec.last_value() == target;
        })) << "round "
            << round;
    }
    cam.stop_thread();
    const auto all = states();
    // The first opening plus one for each of the ten switches.
    ASSERT_EQ(all.size(), 11u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = all[i].second;
        // Holds for the last camera too, which stop_thread() must have released. The fields are
        // read without the lock because the capture thread has ended.
        EXPECT_TRUE(s->released);
        EXPECT_EQ(s->reads_after_release, 0);
        // Every new device gets the current settings written again.
        const auto w = s->writes_copy();
        // The property is an enumerator, so without the cast the pair would have another type than
        // the recorded ones and would not compare.
        EXPECT_NE(
            std::find(w.begin(), w.end(), std::make_pair(int(cv::CAP_PROP_FRAME_WIDTH), 64.0)),
            w.end());
    }
    // Once the new camera's frames arrive, none of the old one follows: the value changes
    // once per switch at most.
    const auto frames = rec.frames();
    int changes = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // A late frame of the old camera, as in 10, 200, 10, 200, would add two changes and push
        // the total above ten.
        changes += frames[i].at<cv::Vec3b>(0, 0)[0] != frames[i - 1].at<cv::Vec3b>(0, 0)[0];
    }
    EXPECT_EQ(changes, 10);
}

// A catalog entry without a device index (an INDI camera) is opened by its entry, one with an
// index by the index as before; the switch is carried out between reads either way.
TEST_F(CameraThreadTest, ACatalogEntryIsOpenedByItsIndexOrByItself) {
    test::CaptureTestThread cam(
        fakes([](FakeCameraState& s, int index) { s.value = index < 0 ? 77 : 5; }), 5);
    Recorder rec;
    rec.attach(cam);
    cam.start();
    ASSERT_TRUE(wait_until([&] { return rec.last_value() == 5; }));
    const CameraEntry indi{INDI_BACKEND, "CCD Simulator", "localhost:7624", -1};
    cam.choose_camera(indi);
    EXPECT_EQ(cam.current_camera(), indi);
    EXPECT_EQ(cam.current_camera_index(), -1);
    ASSERT_TRUE(wait_until([&] { return rec.last_value() == 77; }));
    cam.change_camera(5);
    EXPECT_EQ(cam.current_camera(), camera_entry_for_index(5));
    ASSERT_TRUE(wait_until([&] { return rec.last_value() == 5; }));
    cam.stop_thread();
    EXPECT_EQ(cam.opened(), (std::vector<int>{5, 5}));
    EXPECT_EQ(cam.opened_entries(), std::vector<CameraEntry>{indi});
}

TEST_F(CameraThreadTest, ASwitchBeforeStartOpensOnlyTheNewDevice) {
    test::CaptureTestThread cam(fakes([](FakeCameraState&, int) {}), 0);
    cam.change_camera(3);
    Recorder rec;
    rec.attach(cam);
    cam.start();
    // Waiting for a second frame gives the loop time for another pass, in which a needless
    // reopening would show in the list.
    ASSERT_TRUE(wait_until([&] { return rec.frame_count() >= 2; }));
    cam.stop_thread();
    EXPECT_EQ(cam.opened(), std::vector<int>{3});
}

}  // namespace
}  // namespace nightcomb
