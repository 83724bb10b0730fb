// Recording: folders, limits, names, the list stop_capture returns, and the clean-up.

#include "capture/DiskWriterThread.h"
#include "capture/RecordedFrameName.h"
#include "capture/RecordingFolder.h"
#include "capture/SerLayout.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "tests/capture/CaptureTestThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <memory>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb {
namespace {

using test::CaptureTestThread;
using test::wait_until;

// Only the file name is split, so the underscore in a folder name like "nightcomb_..." does not
// shift the fields. "f_000041_12.346.tiff" splits into "f", "000041" and "12.346.tiff"; field 1
// converts to 41, the padding zeros dropping out.
int counter_of(const QString& path) {
    return QFileInfo(path).fileName().split('_')[1].toInt();
}
// Field 2 still carries the extension, so the five characters of ".tiff" are cut before the
// conversion: "12.346.tiff" becomes 12.346. Names with another extension length would give a wrong
// number or 0.
double elapsed_of(const QString& path) {
    return QFileInfo(path).fileName().split('_')[2].chopped(5).toDouble();
}

// Tests pick one of two cameras. With running_camera the capture loop runs in its own thread, so a
// test waits for counters to reach a value and accepts more than it asked for. With idle_camera
// frames arrive only through _handle_frame, so counts are exact; recorded frames then stay on the
// queue, and a test drops them with discard_queued before it asks stop_capture for the list.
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
        // Other tests rely on this size: the images read back are compared with 64 x 48, and the
        // SER size limit is worked out from 64 * 48 * 3 bytes a frame.
        cam->change_resolution(64, 48);
        // The default argument makes an empty std::function, and calling an empty one throws,
        // hence the check.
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
    // Set before start_capture because the camera is unpaced: a limit set afterwards could come
    // when more than three frames are already recorded.
    cam->set_capture_limit(3);
    QString error;
    ASSERT_TRUE(cam->start_capture(&error)) << error.toStdString();
    // Nothing here stops the recording; the flag has to fall by itself once the limit is reached.
    ASSERT_TRUE(wait_until([&] { return !cam->is_capturing.load(); }));
    EXPECT_EQ(cam->frame_counter.load(), 3);
    const QStringList paths = cam->stop_capture();
    ASSERT_EQ(paths.size(), 3);
    // Only the counter part of each name is fixed, as the elapsed seconds after it differ from run
    // to run.
    const char* prefixes[] = {"f_000000_", "f_000001_", "f_000002_"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(QFileInfo(paths[i]).fileName().startsWith(QLatin1String(prefixes[i])))
            << paths[i].toStdString();
        EXPECT_EQ(QFileInfo(paths[i]).absolutePath(), cam->current_temp_dir());
        const cv::Mat back = cv::imread(paths[i].toStdString());
        EXPECT_EQ(back.size(), cv::Size(64, 48));
    }
    // The three frames, the start that dates them and the rates of the recording; nothing else
    // (a camera without a name leaves no camera facts).
    QStringList expected;
    // The comparison below is by order too. The padded counters make name order equal to recording
    // order, and "f_" sorts before "recording.", so the frames come first, then the rates, then
    // the start.
    for (const QString& p : paths) {
        expected << QFileInfo(p).fileName();
    }
    expected << QStringLiteral("recording.rates") << QStringLiteral("recording.start");
    EXPECT_EQ(QDir(cam->current_temp_dir()).entryList(QDir::Files, QDir::Name), expected);
}

TEST_F(RecordingTest, StopCaptureReturnsOnlyWrittenFilesInOrder) {
    // The slot is connected directly, so it runs in the thread that emits the signal while the
    // test thread reads the count; hence the atomic. Both this and the context object are declared
    // before the camera, so they are destroyed after it and the slot cannot outlive what it uses.
    std::atomic<int> reads{0};
    QObject context;
    auto cam = running_camera([&](CameraThread& c) {
        QObject::connect(
            &c, &CameraThread::fps_signal, &context, [&](double) { ++reads; },
            Qt::DirectConnection);
    });
    ASSERT_TRUE(cam->start_capture());
    // Fifteen is a lower bound: the loop goes on recording until stop_capture takes effect, so the
    // exact number is compared with the counter only after the stop.
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 15; }));
    const QStringList paths = cam->stop_capture();
    ASSERT_GE(paths.size(), 15);
    EXPECT_EQ(paths.size(), cam->frame_counter.load());
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(counter_of(paths[i]), i);
        if (i > 0) {
            // Equal times are allowed, since names hold whole milliseconds and two unpaced frames
            // can fall within the same one.
            EXPECT_GE(elapsed_of(paths[i]), elapsed_of(paths[i - 1]));
        }
        EXPECT_FALSE(cv::imread(paths[i].toStdString()).empty());
    }
    EXPECT_FALSE(cam->is_capturing.load());
    EXPECT_EQ(cam->queued_bytes(), 0u);
    // No recording step adds to the list after the flag was cleared, though the loop runs on.
    const int reads_at_stop = reads.load();
    // Ten further signals show that the loop kept running after the stop. The second stop_capture
    // must then return the same list, which also pins that calling it twice is harmless to the
    // result.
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
    // This wait relies on start_capture setting the counter back; with the first recording's count
    // left in place it would pass at once.
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 2; }));
    const QStringList second = cam->stop_capture();
    const QString second_dir = cam->current_temp_dir();
    EXPECT_NE(first_dir, second_dir);
    EXPECT_EQ(counter_of(second.front()), 0);
    EXPECT_EQ(recording_folders().size(), 2);
    // Only the folder of the latest recording is tracked, so clear_temp removes that one and
    // empties the list with it. The first folder and its files stay on disk, and whoever holds the
    // first list has to deal with them.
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
    // Read while the recording runs, because stop_thread clears the tracked name and the test
    // could not check afterwards that the folder is gone.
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
    // The mask holds each group and other permission, so one such bit on the folder fails the
    // check: mode 0700 passes, 0750 does not because of its group read and execute bits.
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
    // This folder was made directly in the system temporary folder and not under root(), so the
    // test removes it itself.
    cam->clear_temp();
}

TEST_F(RecordingTest, StartIntoARemovedParentFailsAndChangesNothing) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    // One recorded frame gives the failed start something to spoil: the counter of 1, the old
    // folder name and the list of one are checked after it.
    cam->_handle_frame(frame);
    const QString before_dir = cam->current_temp_dir();
    // The recording is ended first, so the flag is already down and the check below shows that the
    // failed start did not raise it.
    cam->halt_capture();
    QDir().mkpath(path("gone"));
    QDir(path("gone")).removeRecursively();
    cam->custom_temp_dir = path("gone");
    QString error;
    EXPECT_FALSE(cam->start_capture(&error));
    EXPECT_TRUE(error.contains(path("gone"))) << error.toStdString();
    // The message must run more than two characters past the path, so the path with just a
    // separator such as ": " does not pass as a reason.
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

// The two effects of clear_temp come apart here: the folder's name stays tracked because there was
// nothing to remove, while the list is emptied although a frame had been recorded.
TEST_F(RecordingTest, ClearTempOnAVanishedFolderKeepsTrackingItSilently) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    cam->_handle_frame(frame);
    cam->discard_queued();
    const QString dir = cam->current_temp_dir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    // Capturing starts only now, so that output from the steps before cannot fail the check on
    // clear_temp's silence.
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
    // Each case is offered ten frames in total. The limit is compared after a frame is recorded,
    // not before: with five frames recorded and the limit lowered to 3, the sixth is still taken
    // and then ends the recording, giving 6. Raising 2 to 4 after one frame lets three more in,
    // giving 4. A limit of 0 takes all ten.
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
        // discard_queued returns how many frames it dropped, so this shows that each recorded
        // frame was queued and that those offered after the limit were not.
        EXPECT_EQ(static_cast<int>(cam->discard_queued()), c.expected_recorded);
        const QStringList paths = cam->stop_capture();
        ASSERT_EQ(paths.size(), c.expected_recorded);
        // Counters start at 0, so the last of n frames carries n - 1.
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
    // This third frame comes after the halt and must be neither counted nor listed.
    cam->_handle_frame(frame);
    EXPECT_FALSE(cam->is_capturing.load());
    EXPECT_EQ(cam->frame_counter.load(), 2);
    EXPECT_GT(cam->queued_bytes(), 0u);
    cam->discard_queued();
    EXPECT_EQ(cam->queued_bytes(), 0u);
    // The list still names both frames though their data was discarded unwritten: dropping the
    // queue this way does not count as a failed write.
    EXPECT_EQ(cam->stop_capture().size(), 2);
}

// Pins the recording that went on past a full disk: the first failed write ends it, and
// stop_capture hands over (and the counter shows) exactly the frames written whole, for TIFF
// frames and for one SER file alike; the frames recorded past the failure are counted as lost,
// before and after stop_capture (they were dropped without a word).
TEST_F(RecordingTest, FirstFailedWriteEndsTheRecordingAtTheFramesOnDisk) {
    const struct {
        const char* name;
        RecordFormat format;
        // In bytes, 0 meaning that no limit is set. A frame takes 64 * 48 * 3 = 9216 bytes, so the
        // limit holds the header, seven whole frames (64512 bytes) and 1000 bytes of the eighth,
        // which makes that write break off partway.
        rlim_t size_limit;  // SER: a file size limit that lets 7 frames and a half in
        int fail_from;      // TIFF: the injected writer fails from this write on
    } cases[] = {
        {"TIFF frames, the 8th write fails", RecordFormat::TiffFrames, 0, 7},
        {"SER file, the disk is full in the 8th frame", RecordFormat::Ser,
         SER_HEADER_SIZE + 7 * 64 * 48 * 3 + 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<test::FileSizeLimit> limit;
        if (c.size_limit > 0) {
            limit = std::make_unique<test::FileSizeLimit>(c.size_limit);
        }
        auto writes = std::make_shared<std::atomic<int>>(0);
        // The disk is full for the first recording only (as the size limit is lifted for SER),
        // so the next one has room to write its frames.
        auto full = std::make_shared<std::atomic<bool>>(true);
        auto cam = running_camera([&](CameraThread& cam) {
            cam.set_record_format(c.format);
            cam.set_frame_writer(
                [writes, full, &c](const QString& path, const cv::Mat& f, QString* error) {
                    // fetch_add returns the count before the increment: the first seven writes see
                    // 0 to 6 and go through, the eighth sees 7 and fails, as do later ones while
                    // the disk counts as full. A fail_from of 0 turns the injection off for the
                    // SER case.
                    if (c.fail_from > 0 && full->load() && writes->fetch_add(1) >= c.fail_from) {
                        *error = QStringLiteral("No space left on device");
                        return false;
                    }
                    return write_recorded_frame(path, f, error);
                });
        });
        ASSERT_TRUE(cam->start_capture());
        ASSERT_TRUE(wait_until([&] { return !cam->recording(); }))
            << "the recording ends by itself at the failure";
        EXPECT_FALSE(cam->write_failure().isEmpty());
        // Taken before stop_capture, which lowers recorded_frames to what was written. The loop
        // may run on past the eighth frame before the failure is noticed, so the number varies:
        // with 12 recorded, 7 are written and 5 are lost.
        const int recorded = cam->recorded_frames();
        EXPECT_GE(recorded, 8) << "the failed frame was recorded";
        EXPECT_EQ(cam->lost_frames(), recorded - 7);
        const QStringList paths = cam->stop_capture();
        // Lifted only after stop_capture has returned, so the failing recording is finished under
        // the limit and the next one has room.
        limit.reset();
        EXPECT_EQ(cam->lost_frames(), recorded - 7) << "recorded = written + lost";
        if (c.format == RecordFormat::Ser) {
            // A SER recording is one path however many frames it holds, so the number of whole
            // frames is checked through recorded_frames instead.
            ASSERT_EQ(paths.size(), 1);
            EXPECT_EQ(cam->recorded_frames(), 7);
            EXPECT_TRUE(cam->write_failure().contains(QStringLiteral("File too large")))
                << cam->write_failure().toStdString();
        } else {
            EXPECT_EQ(paths.size(), 7);
            EXPECT_EQ(cam->recorded_frames(), 7);
            EXPECT_EQ(cam->write_failure(), QStringLiteral("No space left on device"));
            for (int i = 0; i < paths.size(); ++i) {
                EXPECT_EQ(counter_of(paths[i]), i);
            }
        }
        const QStringList on_disk =
            QDir(cam->current_temp_dir()).entryList({"f_*.tiff"}, QDir::Files, QDir::Name);
        if (c.format == RecordFormat::TiffFrames) {
            EXPECT_EQ(on_disk.size(), 7) << "no partial or later frame on disk";
        }
        // A new recording starts clean.
        full->store(false);
        // Starting again has to clear both the failure text and the lost count, or the new
        // recording would report the trouble of the one before.
        ASSERT_TRUE(cam->start_capture());
        EXPECT_TRUE(cam->write_failure().isEmpty());
        EXPECT_EQ(cam->lost_frames(), 0);
        cam->stop_capture();
    }
}

// The folder lock: held while recording, so no other Nightcomb offers the folder; let go when
// the folder is cleared or kept.
TEST_F(RecordingTest, TheRecordingFolderIsLockedWhileItIsInUse) {
    auto cam = idle_camera();
    ASSERT_TRUE(cam->start_capture());
    cam->_handle_frame(frame);
    const QString folder = cam->current_temp_dir();
    // A null result means the lock is already held; the test can see this within one process, as
    // the camera's own lock also refuses a second one here.
    EXPECT_EQ(lock_recording_folder(folder), nullptr) << "in use";
    cam->discard_queued();
    cam->stop_capture();
    // Stopping does not release the lock, because the folder stays tracked and its files may still
    // be in use until it is kept or cleared.
    EXPECT_EQ(lock_recording_folder(folder), nullptr) << "still the current folder";
    // keep_temp gives up the folder without deleting it: the tracked name goes empty, the
    // directory stays, and the lock can be taken again.
    cam->keep_temp();
    EXPECT_TRUE(cam->current_temp_dir().isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "kept, not removed";
    EXPECT_NE(lock_recording_folder(folder), nullptr) << "free for the next start to offer";
}

}  // namespace
}  // namespace nightcomb
