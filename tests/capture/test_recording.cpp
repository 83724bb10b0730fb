// Recording: folders, limits, names, the list stop_capture returns, and the clean-up.

#include "capture/RecordedFrameName.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "tests/capture/CaptureTestThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb {
namespace {

using test::CaptureTestThread;
using test::wait_until;

int counter_of(const QString& path) {
    return QFileInfo(path).fileName().split('_')[1].toInt();
}
double elapsed_of(const QString& path) {
    return QFileInfo(path).fileName().split('_')[2].chopped(5).toDouble();
}

class RecordingTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "0");
    }
    // A running capture thread on the unpaced simulated camera, small frames.
    // Connections are made in `before_start`, as the window does: Qt publishes a new
    // connection to a running sender in ways ThreadSanitizer cannot follow.
    std::unique_ptr<CaptureTestThread> running_camera(
        const std::function<void(CameraThread&)>& before_start = nullptr) {
        auto cam = std::make_unique<CaptureTestThread>(nullptr, TEST_CAMERA_INDEX);
        cam->custom_temp_dir = root();
        cam->change_resolution(64, 48);
        if (before_start) {
            before_start(*cam);
        }
        cam->start();
        return cam;
    }
    // A capture thread that is never started: the test drives the per-frame work itself.
    std::unique_ptr<CaptureTestThread> idle_camera() {
        auto cam = std::make_unique<CaptureTestThread>(nullptr);
        cam->custom_temp_dir = root();
        return cam;
    }
    QStringList recording_folders() const {
        return QDir(root()).entryList({"nightcomb_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    cv::Mat frame = cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(50));
};

TEST_F(RecordingTest, LimitThreeRecordsExactlyFramesZeroToTwo) {
    auto cam = running_camera();
    cam->set_capture_limit(3);
    QString error;
    ASSERT_TRUE(cam->start_capture(&error)) << error.toStdString();
    ASSERT_TRUE(wait_until([&] { return !cam->is_capturing.load(); }));
    EXPECT_EQ(cam->frame_counter.load(), 3);
    const QStringList paths = cam->stop_capture();
    ASSERT_EQ(paths.size(), 3);
    const char* prefixes[] = {"f_000000_", "f_000001_", "f_000002_"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(QFileInfo(paths[i]).fileName().startsWith(QLatin1String(prefixes[i])))
            << paths[i].toStdString();
        EXPECT_EQ(QFileInfo(paths[i]).absolutePath(), cam->current_temp_dir());
        const cv::Mat back = cv::imread(paths[i].toStdString());
        EXPECT_EQ(back.size(), cv::Size(64, 48));
    }
    EXPECT_EQ(QDir(cam->current_temp_dir()).entryList(QDir::Files).size(), 3);
}

TEST_F(RecordingTest, StopCaptureReturnsOnlyWrittenFilesInOrder) {
    std::atomic<int> reads{0};
    QObject context;
    auto cam = running_camera([&](CameraThread& c) {
        QObject::connect(
            &c, &CameraThread::fps_signal, &context, [&](double) { ++reads; },
            Qt::DirectConnection);
    });
    ASSERT_TRUE(cam->start_capture());
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 15; }));
    const QStringList paths = cam->stop_capture();
    ASSERT_GE(paths.size(), 15);
    EXPECT_EQ(paths.size(), cam->frame_counter.load());
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(counter_of(paths[i]), i);
        if (i > 0) {
            EXPECT_GE(elapsed_of(paths[i]), elapsed_of(paths[i - 1]));
        }
        EXPECT_FALSE(cv::imread(paths[i].toStdString()).empty());
    }
    EXPECT_FALSE(cam->is_capturing.load());
    EXPECT_EQ(cam->queued_bytes(), 0u);
    // No recording step adds to the list after the flag was cleared, though the loop runs on.
    const int reads_at_stop = reads.load();
    ASSERT_TRUE(wait_until([&] { return reads.load() >= reads_at_stop + 10; }));
    EXPECT_EQ(cam->stop_capture(), paths);
}

TEST_F(RecordingTest, TwoRecordingsWithoutCleanUpLeaveTheFirstFolderUntracked) {
    auto cam = running_camera();
    ASSERT_TRUE(cam->start_capture());
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 2; }));
    const QStringList first = cam->stop_capture();
    const QString first_dir = cam->current_temp_dir();
    ASSERT_TRUE(cam->start_capture());
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 2; }));
    const QStringList second = cam->stop_capture();
    const QString second_dir = cam->current_temp_dir();
    EXPECT_NE(first_dir, second_dir);
    EXPECT_EQ(counter_of(second.front()), 0);
    EXPECT_EQ(recording_folders().size(), 2);
    cam->clear_temp();
    EXPECT_TRUE(QFileInfo::exists(first_dir));
    EXPECT_FALSE(QFileInfo::exists(second_dir));
    EXPECT_TRUE(cam->current_temp_dir().isEmpty());
    EXPECT_TRUE(cam->stop_capture().isEmpty());
    for (const QString& p : first) {
        EXPECT_TRUE(QFileInfo::exists(p));
    }
}

TEST_F(RecordingTest, StopThreadDuringARecordingWritesEverythingThenRemovesTheFolder) {
    auto cam = running_camera();
    ASSERT_TRUE(cam->start_capture());
    const QString dir = cam->current_temp_dir();
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 5; }));
    cam->stop_thread();
    EXPECT_EQ(cam->write_queue.unfinished(), 0u);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(cam->current_temp_dir().isEmpty());
}

TEST_F(RecordingTest, FolderIsFreshOwnerOnlyAndInsideTheChosenParent) {
    auto cam = idle_camera();
    QDir().mkpath(path("parent"));
    cam->custom_temp_dir = path("parent");
    ASSERT_TRUE(cam->start_capture());
    const QFileInfo info(cam->current_temp_dir());
    EXPECT_EQ(info.absolutePath(), QFileInfo(path("parent")).absoluteFilePath());
    EXPECT_TRUE(info.fileName().startsWith("nightcomb_"));
    EXPECT_TRUE(info.isDir());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions());
    EXPECT_TRUE(cam->is_capturing.load());
}

TEST_F(RecordingTest, EmptyCustomFolderMeansTheSystemTemporaryFolder) {
    auto cam = idle_camera();
    cam->custom_temp_dir.clear();
    ASSERT_TRUE(cam->start_capture());
    EXPECT_EQ(QFileInfo(cam->current_temp_dir()).absolutePath(),
              QFileInfo(QDir::tempPath()).absoluteFilePath());
    cam->clear_temp();
}

TEST_F(RecordingTest, StartIntoARemovedParentFailsAndChangesNothing) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    cam->_handle_frame(frame);
    const QString before_dir = cam->current_temp_dir();
    cam->halt_capture();
    QDir().mkpath(path("gone"));
    QDir(path("gone")).removeRecursively();
    cam->custom_temp_dir = path("gone");
    QString error;
    EXPECT_FALSE(cam->start_capture(&error));
    EXPECT_TRUE(error.contains(path("gone"))) << error.toStdString();
    EXPECT_GT(error.size(), path("gone").size() + 2) << "no reason given";
    EXPECT_FALSE(cam->is_capturing.load());
    EXPECT_EQ(cam->current_temp_dir(), before_dir);
    EXPECT_EQ(cam->frame_counter.load(), 1);
    cam->discard_queued();
    EXPECT_EQ(cam->stop_capture().size(), 1);
}

TEST_F(RecordingTest, StopRightAfterStartGivesAnEmptyListAndKeepsTheFolder) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    EXPECT_TRUE(cam->stop_capture().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(cam->current_temp_dir()));
}

TEST_F(RecordingTest, ClearTempOnAVanishedFolderKeepsTrackingItSilently) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    cam->_handle_frame(frame);
    cam->discard_queued();
    const QString dir = cam->current_temp_dir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    test::StdoutCapture out;
    cam->clear_temp();
    EXPECT_EQ(out.text(), QString());
    EXPECT_EQ(cam->current_temp_dir(), dir);
    EXPECT_TRUE(cam->stop_capture().isEmpty());
}

TEST_F(RecordingTest, ClearTempWithoutAFolderOnlyEmptiesTheList) {
    auto cam = idle_camera();
    test::StdoutCapture out;
    cam->clear_temp();
    EXPECT_EQ(out.text(), QString());
    EXPECT_TRUE(cam->current_temp_dir().isEmpty());
}

TEST_F(RecordingTest, LimitCases) {
    struct Case {
        const char* name;
        int limit_at_start;
        int frames_before_change;
        int limit_after;
        int expected_recorded;
    };
    const std::vector<Case> cases = {
        {"limit 3", 3, 0, 3, 3},
        {"limit 0 runs until stopped", 0, 0, 0, 10},
        {"lowered below the count: the next frame is still recorded", 0, 5, 3, 6},
        {"raised during the recording", 2, 1, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = idle_camera();
        cam->set_capture_limit(c.limit_at_start);
        ASSERT_TRUE(cam->start_capture());
        for (int i = 0; i < c.frames_before_change; ++i) {
            cam->_handle_frame(frame);
        }
        cam->set_capture_limit(c.limit_after);
        for (int i = c.frames_before_change; i < 10; ++i) {
            cam->_handle_frame(frame);
        }
        EXPECT_EQ(cam->frame_counter.load(), c.expected_recorded);
        EXPECT_EQ(static_cast<int>(cam->discard_queued()), c.expected_recorded);
        const QStringList paths = cam->stop_capture();
        ASSERT_EQ(paths.size(), c.expected_recorded);
        EXPECT_EQ(counter_of(paths.back()), c.expected_recorded - 1);
        cam->clear_temp();
    }
}

TEST_F(RecordingTest, HaltEndsTheRecordingAtOnceAndKeepsItsFrames) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    cam->_handle_frame(frame);
    cam->_handle_frame(frame);
    cam->halt_capture();
    cam->_handle_frame(frame);
    EXPECT_FALSE(cam->is_capturing.load());
    EXPECT_EQ(cam->frame_counter.load(), 2);
    EXPECT_GT(cam->queued_bytes(), 0u);
    cam->discard_queued();
    EXPECT_EQ(cam->queued_bytes(), 0u);
    EXPECT_EQ(cam->stop_capture().size(), 2);
}

}  // namespace
}  // namespace nightcomb
