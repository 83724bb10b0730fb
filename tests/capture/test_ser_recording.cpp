// Recording into one SER file: the disk writer's SER items, and the capture thread recording
// the simulated camera with the SER format chosen, read back with the stacking side's reader.

#include "capture/DiskWriterThread.h"
#include "capture/SerLayout.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "capture/WriteQueue.h"
#include "stacking/frames/SerReader.h"
#include "tests/capture/CaptureTestThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>

namespace nightcomb {
namespace {

using test::CaptureTestThread;
using test::wait_until;

// A plausible UTC for recorded frames (2023-11-14), in SER ticks; stamps before 1970 are dropped
// by the reader.
constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;

// The three channels differ by one, so swapped channels would show. The largest value passed in is
// 90, which keeps v + 2 well below 255.
cv::Mat flat(unsigned char v, int w = 16, int h = 8) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v + 1, v + 2));
}

// A failed open is recorded here but does not end the test, so callers assert on the pointer
// before they use it.
std::unique_ptr<SerReader> open(const QString& p) {
    std::string error;
    auto reader = SerReader::open(QFile::encodeName(p).toStdString(), &error);
    EXPECT_TRUE(reader) << error;
    return reader;
}

// These tests play the capture thread's part: they put items on a queue by hand and let a real
// writer work them off.
class SerRecordingTest : public test::TempDirTest {
  protected:
    // Each frame item carries the path and camera name, so the writer can open the file at
    // whichever frame comes first, without a separate start item.
    void put_frame(WriteQueue& q, const QString& p, const cv::Mat& f, std::int64_t ticks) {
        WriteQueue::Item item;
        item.kind = WriteQueue::Kind::SerFrame;
        item.path = p;
        item.frame = f;
        item.utc_ticks = ticks;
        item.camera_name = QStringLiteral("Fake cam");
        q.put(std::move(item));
    }
    // The end item has no frame; its path tells the writer which file to finish.
    void put_end(WriteQueue& q, const QString& p) {
        WriteQueue::Item item;
        item.kind = WriteQueue::Kind::SerEnd;
        item.path = p;
        q.put(std::move(item));
    }
};

TEST_F(SerRecordingTest, WriterAppendsInQueueOrderAndFinishesAtTheEnd) {
    WriteQueue q;
    DiskWriterThread writer(q);
    writer.start();
    const QString p = path("recording.ser");
    for (int i = 0; i < 10; ++i) {
        put_frame(q, p, flat(static_cast<unsigned char>(i * 10)), T0 + i);
    }
    put_end(q, p);
    // join() returns once all queued items are done, the end item included. The file can therefore
    // be checked while the writer thread is still running.
    q.join();
    // Finished while the writer still runs: trailer written, side file gone.
    EXPECT_FALSE(QFileInfo::exists(p + ".times"));
    const auto reader = open(p);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->warning().empty()) << reader->warning();
    ASSERT_EQ(reader->count(), 10);
    EXPECT_EQ(reader->header().instrument, "Fake cam");
    // The header's date is the stamp of the first frame, not the time at which the file was
    // opened.
    EXPECT_EQ(reader->header().date_time_utc, T0);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Row 7, column 15 is the last pixel of a 16 x 8 frame, so a short or shifted frame would
        // show there. Any pixel of the flat original serves for comparison.
        EXPECT_EQ(reader->read(i).at<cv::Vec3b>(7, 15),
                  flat(static_cast<unsigned char>(i * 10)).at<cv::Vec3b>(0, 0));
        EXPECT_EQ(reader->utc_ticks(i), T0 + i);
    }
    writer.stop();
    writer.join();
}

TEST_F(SerRecordingTest, NewPathOrThreadEndFinishesTheOpenFile) {
    WriteQueue q;
    test::StdoutCapture out;
    {
        // The scope ends the writer, and the checks after it rely on the thread being gone: b.ser
        // gets no end item and is finished when the thread ends.
        DiskWriterThread writer(q);
        writer.start();
        put_frame(q, path("a.ser"), flat(1), T0 + 5);
        put_frame(q, path("a.ser"), flat(2), T0 + 6);
        put_frame(q, path("b.ser"), flat(3), T0 + 7);
        q.join();
        // The first frame for b.ser has finished a.ser, so its side file is gone. b.ser is still
        // open at this point and its side file remains.
        EXPECT_FALSE(QFileInfo::exists(path("a.ser.times")));
        EXPECT_TRUE(QFileInfo::exists(path("b.ser.times")));
        writer.stop();
    }
    EXPECT_TRUE(out.text().isEmpty()) << out.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("b.ser.times")));
    const auto a = open(path("a.ser"));
    const auto b = open(path("b.ser"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->count(), 2);
    EXPECT_EQ(b->count(), 1);
    EXPECT_TRUE(a->warning().empty() && b->warning().empty());
}

// The first failure ends the file at its whole frames and is reported once, to the console and
// to the queue with the frames kept; nothing more is appended after it.
TEST_F(SerRecordingTest, FirstFailureEndsTheFileAtItsWholeFrames) {
    struct Case {
        const char* name;
        QString path;
        cv::Size odd_size;    // frames 2 and 3 of this size
        rlim_t size_limit;    // 0: none
        int expected_frames;  // -1: no file
        const char* error;    // the reported cause, or null
    };
    // Two frames take 2 * 384 = 768 bytes after the header. The case adds 100 bytes, so the third
    // frame starts to go in but cannot be completed.
    const rlim_t header_and_two = SER_HEADER_SIZE + 2 * 16 * 8 * 3;
    const Case cases[] = {
        {"frames of another size", path("sizes.ser"), cv::Size(20, 8), 0, 1, nullptr},
        {"folder missing", path("gone/recording.ser"), cv::Size(16, 8), 0, -1,
         "No such file or directory"},
        {"a full disk at the third frame", path("full.ser"), cv::Size(16, 8), header_and_two + 100,
         2, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue q;
        DiskWriterThread writer(q);
        test::StdoutCapture out;
        {
            // The limit outlives the writer's work: the thread is joined before the scope ends, so
            // no write slips through after the limit is lifted.
            std::unique_ptr<test::FileSizeLimit> limit;
            if (c.size_limit > 0) {
                limit = std::make_unique<test::FileSizeLimit>(c.size_limit);
            }
            writer.start();
            put_frame(q, c.path, flat(1), T0 + 1);
            // The first frame fixes the file's size at 16 x 8. In the first case this one is 20 x
            // 8 and is refused, which leaves one frame.
            put_frame(q, c.path, flat(2, c.odd_size.width, c.odd_size.height), T0 + 2);
            put_frame(q, c.path, flat(3, c.odd_size.width, c.odd_size.height), T0 + 3);
            // Frames four and five have the right size again. They must still be left out, since a
            // file that has failed takes no more frames.
            put_frame(q, c.path, flat(4), T0 + 4);
            put_frame(q, c.path, flat(5), T0 + 5);
            put_end(q, c.path);
            q.join();
            writer.stop();
            writer.join();
        }
        const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 1) << out.text().toStdString();
        // The console message is in Hungarian and its opening is compared word for word, so
        // rewording it breaks this test.
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Hiba a kép lemezre írásakor: ")));
        const auto failure = q.failure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->path, c.path);
        // The table's -1 stands for no file at all, which the queue reports as 0 frames kept.
        EXPECT_EQ(failure->frames_kept, std::max(c.expected_frames, 0));
        if (c.error != nullptr) {
            EXPECT_TRUE(failure->error.contains(QString::fromLatin1(c.error)))
                << failure->error.toStdString();
        }
        if (c.expected_frames < 0) {
            // The writer does not create the missing folder or leave an empty file.
            EXPECT_FALSE(QFileInfo::exists(c.path));
        } else {
            const auto reader = open(c.path);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->count(), c.expected_frames);
            EXPECT_EQ(reader->utc_ticks(0), T0 + 1);
        }
    }
}

// The capture thread itself makes the queue items here, so these tests cover the way from the
// simulated camera to the finished file.
class SerCaptureTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "0");
    }
    std::unique_ptr<CaptureTestThread> running_camera() {
        auto cam = std::make_unique<CaptureTestThread>(nullptr, TEST_CAMERA_INDEX);
        cam->custom_temp_dir = root();
        cam->change_resolution(64, 48);
        // Format and camera name are set before start(), and the name is later read back from the
        // file's header.
        cam->set_record_format(RecordFormat::Ser);
        cam->set_camera_name(QStringLiteral("Simulated sky"));
        cam->start();
        return cam;
    }
};

TEST_F(SerCaptureTest, SimulatedCameraRecordsOneSerFile) {
    auto cam = running_camera();
    cam->set_capture_limit(6);
    const std::int64_t before = ser_ticks_now();
    ASSERT_TRUE(cam->start_capture());
    ASSERT_TRUE(wait_until([&] { return !cam->is_capturing.load(); }));
    const QStringList paths = cam->stop_capture();
    const std::int64_t after = ser_ticks_now();
    EXPECT_EQ(cam->frame_counter.load(), 6);
    ASSERT_EQ(paths, QStringList{cam->current_temp_dir() + "/recording.ser"});
    // stop_capture returned with the file finished: the SER file and the recording's camera
    // facts and rates are in the folder, no side file of the times.
    EXPECT_EQ(QDir(cam->current_temp_dir()).entryList(QDir::Files),
              (QStringList{"recording.camera", "recording.rates", "recording.ser"}));
    const auto reader = open(paths[0]);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->warning().empty()) << reader->warning();
    EXPECT_EQ(reader->count(), 6);
    EXPECT_EQ(reader->header().width, 64);
    EXPECT_EQ(reader->header().height, 48);
    EXPECT_EQ(reader->header().color_id, SER_COLOR_BGR);
    EXPECT_EQ(reader->header().instrument, "Simulated sky");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader->read(i).size(), cv::Size(64, 48));
        EXPECT_GE(reader->utc_ticks(i), i == 0 ? before : reader->utc_ticks(i - 1));
        EXPECT_LE(reader->utc_ticks(i), after);
    }
    EXPECT_EQ(reader->header().date_time_utc, reader->utc_ticks(0));
}

TEST_F(SerCaptureTest, StopWithoutLimitAndANewRecordingEachGetAWholeFile) {
    auto cam = running_camera();
    ASSERT_TRUE(cam->start_capture());
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 5; }));
    // The first folder's path is taken now because the next start replaces it in
    // current_temp_dir().
    const QString first_dir = cam->current_temp_dir();
    // A second recording begun without a stop: the first file is finished all the same.
    ASSERT_TRUE(cam->start_capture());
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 3; }));
    const QStringList paths = cam->stop_capture();
    // The counter is read after the stop, when it no longer moves, so it can be compared exactly
    // with the frames in the file.
    const int counted = cam->frame_counter.load();
    ASSERT_EQ(paths.size(), 1);
    const auto second = open(paths[0]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->count(), counted);
    EXPECT_TRUE(second->warning().empty()) << second->warning();
    const auto first = open(first_dir + "/recording.ser");
    ASSERT_TRUE(first);
    // The loop may have recorded more frames between the wait and the second start, so five is a
    // lower bound.
    EXPECT_GE(first->count(), 5);
    EXPECT_TRUE(first->warning().empty()) << first->warning();
    cam->clear_temp();
}

// Pins a hang: stop_capture after the thread ended queued the file's end for a writer that was
// gone.
TEST_F(SerCaptureTest, StopCaptureAfterTheThreadEndedMidRecordingReturns) {
    auto cam = running_camera();
    ASSERT_TRUE(cam->start_capture());
    const QString file = cam->current_temp_dir() + "/recording.ser";
    ASSERT_TRUE(wait_until([&] { return cam->frame_counter.load() >= 4; }));
    cam->stop_thread();  // the writer finishes the file, then the folder is removed
    EXPECT_FALSE(QFileInfo::exists(file));
    // With the thread gone there is no writer to wait for: the call must return, give an empty
    // list and queue nothing, as the check below confirms.
    EXPECT_TRUE(cam->stop_capture().isEmpty());
    EXPECT_EQ(cam->write_queue.unfinished(), 0u);
}

// A wall clock that is stepped back an hour once it has been read: a recording that read it
// per frame would stamp its later frames an hour early.
class SteppedClockCamera : public CaptureTestThread {
  public:
    SteppedClockCamera() : CaptureTestThread(nullptr, TEST_CAMERA_INDEX) {}
    std::int64_t _wall_clock_ticks() const override {
        // fetch_add() returns the count before this call, so the first reading gives T0 and each
        // later one gives T0 less 3600 seconds.
        const int n = _reads.fetch_add(1);
        return n == 0 ? T0 : T0 - 3600 * SER_TICKS_PER_SECOND;
    }
    // It is mutable because the overridden method is const, and atomic because the camera thread
    // may read the clock while the test's thread looks at the count.
    mutable std::atomic<int> _reads{0};
};

// Pins DATE-END an hour before DATE-OBS after the clock was stepped during a recording.
TEST_F(SerCaptureTest, FrameTimesIgnoreAWallClockSteppedDuringTheRecording) {
    // SER stores a stamp per frame, while TIFF stores one start time and elapsed seconds in the
    // names, so each format is checked in its own way.
    for (const RecordFormat format : {RecordFormat::Ser, RecordFormat::TiffFrames}) {
        const bool ser = format == RecordFormat::Ser;
        SCOPED_TRACE(ser ? "SER" : "TIFF");
        auto cam = std::make_unique<SteppedClockCamera>();
        cam->custom_temp_dir = root();
        cam->change_resolution(32, 24);
        cam->set_record_format(format);
        cam->start();
        cam->set_capture_limit(8);
        // A steady clock is started before the recording, so the measured span covers all of its
        // frames and is not affected by the stepped wall clock.
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(cam->start_capture());
        ASSERT_TRUE(wait_until([&] { return !cam->is_capturing.load(); }));
        const QStringList paths = cam->stop_capture();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        ASSERT_FALSE(paths.isEmpty());
        if (ser) {
            const auto reader = open(paths[0]);
            ASSERT_TRUE(reader);
            ASSERT_EQ(reader->count(), 8);
            ASSERT_TRUE(reader->has_capture_times()) << reader->warning();
            EXPECT_EQ(reader->header().date_time_utc, reader->utc_ticks(0));
            for (int i = 0; i < 8; ++i) {
                SCOPED_TRACE(i);
                EXPECT_GE(reader->utc_ticks(i), i == 0 ? T0 : reader->utc_ticks(i - 1));
                // The upper bound is T0 plus the time measured. The cast drops the fraction of a
                // tick, and the added 1 makes up for it: 0.25 seconds allows up to T0 + 2500001.
                EXPECT_LE(reader->utc_ticks(i),
                          T0 + static_cast<std::int64_t>(took * SER_TICKS_PER_SECOND) + 1);
            }
        } else {
            // The start is the one reading of the clock; the frames count from it.
            QFile start(cam->current_temp_dir() + "/recording.start");
            ASSERT_TRUE(start.open(QIODevice::ReadOnly));
            // The start file holds Unix milliseconds. T0 lies 17000000000000000 ticks after the
            // epoch, and at 10000 ticks per millisecond that is 1700000000000.
            EXPECT_EQ(parse_recording_start(start.readAll().toStdString()),
                      (T0 - SER_TICKS_AT_UNIX_EPOCH) / 10000);
        }
        // The count also catches a second reading whose value was thrown away, which the stamps
        // alone would not show.
        EXPECT_EQ(cam->_reads.load(), 1) << "the wall clock is read once per recording";
        cam->clear_temp();
    }
}

}  // namespace
}  // namespace nightcomb
