// What the capture thread tells the window about its camera: the controls after it opened and
// after a control set, each set's answer (the value as the camera took it, or its reason), the
// region's answer with the frames cut to it, and the camera's loss, said once.

#include "tests/capture/CaptureTestThread.h"
#include "tests/capture/FakeCamera.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QObject>

namespace nightcomb {
namespace {

using test::FakeCamera;
using test::FakeCameraState;
using test::wait_until;

// Every report as one line, collected on the capture thread under a lock (see
// test_camera_thread for why the connections are direct).
class ReportLog {
  public:
    void attach(CameraThread& cam) {
        QObject::connect(
            &cam, &CameraThread::controls_signal, &_context,
            [this](const CameraReport& report) {
                add(QStringLiteral("controls %1 %2")
                        .arg(report.camera)
                        .arg(report.controls.size()));
            },
            Qt::DirectConnection);
        QObject::connect(
            &cam, &CameraThread::control_result, &_context,
            [this](const QString& name, const ControlResult& r) {
                add(r.taken ? QStringLiteral("set %1 = %2").arg(name).arg(r.value)
                            : QStringLiteral("refused %1: %2").arg(name, r.reason));
            },
            Qt::DirectConnection);
        QObject::connect(
            &cam, &CameraThread::region_result, &_context,
            [this](const RegionResult& r) {
                add(QStringLiteral("region %1,%2 %3x%4")
                        .arg(r.region.x)
                        .arg(r.region.y)
                        .arg(r.region.width)
                        .arg(r.region.height));
            },
            Qt::DirectConnection);
        QObject::connect(
            &cam, &CameraThread::camera_lost, &_context,
            [this](const QString& name, const QString& reason) {
                add(QStringLiteral("lost %1 (%2)").arg(name, reason));
            },
            Qt::DirectConnection);
        QObject::connect(
            &cam, &CameraThread::frame_signal, &_context,
            [this](const cv::Mat& frame, bool) {
                std::lock_guard<std::mutex> lock(_mutex);
                _last_size = frame.size();
            },
            Qt::DirectConnection);
    }
    // Fresh texts each time: Qt's shared lists and strings, copied across threads, look racy
    // to ThreadSanitizer.
    QStringList lines() {
        std::lock_guard<std::mutex> lock(_mutex);
        QStringList out;
        for (const std::string& line : _lines) {
            out << QString::fromStdString(line);
        }
        return out;
    }
    cv::Size last_size() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _last_size;
    }
    bool has(const QString& line) { return lines().contains(line); }

  private:
    void add(const QString& line) {
        const std::string text = line.toStdString();
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(text);
    }
    std::mutex _mutex;
    std::vector<std::string> _lines;
    cv::Size _last_size;
    QObject _context;
};

class CameraReports : public test::TempDirTest {
  protected:
    void start() {
        state->size = {64, 48};
        thread = std::make_unique<test::CaptureTestThread>(
            [s = state](int) { return std::make_unique<FakeCamera>(s); });
        log.attach(*thread);
        thread->start();
        ASSERT_TRUE(wait_until([&] { return log.has("controls VideoCapture 2"); }));
        ASSERT_TRUE(wait_until([&] { return log.last_size() == cv::Size(64, 48); }));
    }
    std::shared_ptr<FakeCameraState> state = std::make_shared<FakeCameraState>();
    ReportLog log;
    std::unique_ptr<test::CaptureTestThread> thread;
};

TEST_F(CameraReports, EachControlSetIsAnsweredThenTheControlsAgain) {
    start();
    struct Case {
        const char* control;
        double value;
        const char* answer;
    } cases[] = {
        // The fake reads every property back as 0: the value as the camera took it.
        {"Gain", 40, "set Gain = 0"},
        {"Focus", 3, "refused Focus: no control named Focus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        const int before = log.lines().count(QStringLiteral("controls VideoCapture 2"));
        thread->set_control(QString::fromLatin1(c.control), c.value);
        ASSERT_TRUE(wait_until([&] { return log.has(QString::fromLatin1(c.answer)); }))
            << log.lines().join('\n').toStdString();
        ASSERT_TRUE(wait_until(
            [&] { return log.lines().count(QStringLiteral("controls VideoCapture 2")) > before; }));
    }
}

TEST_F(CameraReports, RegionIsAnsweredAndTheFramesFollow) {
    start();
    thread->set_region(cv::Rect(8, 8, 100, 20));
    ASSERT_TRUE(wait_until([&] { return log.has("region 8,8 56x20"); }))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(wait_until([&] { return log.last_size() == cv::Size(56, 20); }));
    thread->set_region(cv::Rect());
    EXPECT_TRUE(wait_until([&] { return log.last_size() == cv::Size(64, 48); }));
}

// Pins: an unplugged camera left the window showing the last frame with nothing said.
TEST_F(CameraReports, LossIsSaidOnceWithTheCamerasReason) {
    start();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->open = false;
    }
    ASSERT_TRUE(wait_until([&] { return log.has("lost VideoCapture (no longer answers)"); }));
    // Several idle passes later, still one line.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->open_checks > 20;
    }));
    EXPECT_EQ(log.lines().count(QStringLiteral("lost VideoCapture (no longer answers)")), 1);
}

// Pins: a webcam whose every read failed while it said it was open left the recording running
// with no frames and nothing said; it is lost like an unplugged one, once.
TEST_F(CameraReports, ReadsFailingForTwoSecondsLoseTheCamera) {
    start();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->script.clear();
        state->fail_after_script = true;  // the device stays open
    }
    const QString lost = QStringLiteral("lost VideoCapture (every read failed for 2 s)");
    ASSERT_TRUE(wait_until([&] { return log.has(lost); })) << log.lines().join('\n').toStdString();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        EXPECT_TRUE(state->open);
        EXPECT_FALSE(state->released)
            << "the thread lets a lost camera go only at a switch or stop";
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->open_checks > 20;
    }));
    EXPECT_EQ(log.lines().count(lost), 1);
}

// A read failing now and then, with frames between, is no loss.
TEST_F(CameraReports, ReadsFailingNowAndThenLoseNothing) {
    start();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Reads of 1 ms, one in three failing (and the loop waiting 5 ms after it): beyond the
        // two seconds a loss takes.
        state->read_delay = std::chrono::microseconds(1000);
        state->script.clear();
        state->script_pos = 0;
        for (int i = 0; i < 1500; ++i) {
            state->script.push_back(i % 3 != 0);
        }
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->script_pos >= state->script.size();
    }));
    EXPECT_FALSE(log.lines().join('\n').contains(QLatin1String("lost")))
        << log.lines().join('\n').toStdString();
}

}  // namespace
}  // namespace nightcomb
