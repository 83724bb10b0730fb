// The write queue and the disk writer: order, draining on stop, failed writes, backlog bytes.

#include "capture/DiskWriterThread.h"
#include "capture/WriteQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>
#include <thread>

namespace nightcomb {
namespace {

class DiskWriterTest : public test::TempDirTest {
  protected:
    cv::Mat frame(unsigned char v) const { return cv::Mat(24, 32, CV_8UC3, cv::Scalar::all(v)); }
    QString file(int i) const { return path(QString("f_%1.tiff").arg(i)); }
};

TEST_F(DiskWriterTest, QueueCountsUnfinishedItemsAndBytes) {
    WriteQueue q;
    EXPECT_FALSE(q.take(std::chrono::milliseconds(1)).has_value());
    q.put("a", frame(1));
    q.put("b", frame(2));
    EXPECT_EQ(q.unfinished(), 2u);
    EXPECT_EQ(q.queued_bytes(), 2u * 24 * 32 * 3);
    auto a = q.take(std::chrono::milliseconds(1));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->path, "a");
    q.task_done(*a);
    EXPECT_EQ(q.unfinished(), 1u);
    EXPECT_EQ(q.queued_bytes(), 24u * 32 * 3);
}

TEST_F(DiskWriterTest, ItemOwnsACopyOfTheFrame) {
    WriteQueue q;
    cv::Mat f = frame(5);
    q.put("a", f);
    f.setTo(cv::Scalar::all(9));
    auto a = q.take(std::chrono::milliseconds(1));
    EXPECT_EQ(a->frame.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 5, 5));
}

TEST_F(DiskWriterTest, StopDrainsEveryQueuedFrameBeforeTheThreadEnds) {
    WriteQueue q;
    DiskWriterThread writer(q);
    writer.start();
    for (int i = 0; i < 20; ++i) {
        q.put(file(i), frame(static_cast<unsigned char>(i)));
    }
    writer.stop();
    writer.join();
    EXPECT_EQ(q.unfinished(), 0u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const cv::Mat back = cv::imread(file(i).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back.at<cv::Vec3b>(3, 3)[0], i);
    }
}

TEST_F(DiskWriterTest, JoinReturnsOnceEverythingPutIsWritten) {
    WriteQueue q;
    DiskWriterThread writer(q);
    writer.start();
    for (int i = 0; i < 10; ++i) {
        q.put(file(i), frame(1));
    }
    q.join();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(QFileInfo::exists(file(i))) << i;
    }
    EXPECT_EQ(q.queued_bytes(), 0u);
}

// Pins the end of the silent failures: the first failed write of a recording is reported once,
// its partial file removed and the rest of that recording dropped; another folder still writes.
TEST_F(DiskWriterTest, FirstFailedWriteIsReportedAndEndsItsRecordingOnly) {
    const struct {
        const char* name;
        cv::Mat bad;         // frame 1
        const char* folder;  // of every frame of the recording
        const char* error;   // the reported cause
    } cases[] = {
        {"a frame that cannot be encoded", cv::Mat(), "a", nullptr},
        {"a folder that is gone", frame(1), "gone", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue q;
        test::StdoutCapture out;
        const QString folder = path(QString::fromLatin1(c.folder));
        if (QLatin1String(c.folder) != QLatin1String("gone")) {
            QDir().mkpath(folder);
        }
        const auto in = [&](int i) { return folder + QStringLiteral("/f_%1.tiff").arg(i); };
        QDir().mkpath(path("next"));
        {
            DiskWriterThread writer(q);
            writer.start();
            q.put(in(0), frame(1));
            q.put(in(1), c.bad);
            q.put(in(2), frame(3));
            q.put(path("next/f_0.tiff"), frame(4));  // the next recording
            q.join();
            writer.stop();
        }
        const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << out.text().toStdString();
        EXPECT_TRUE(lines[0].startsWith("Hiba a kép lemezre írásakor: ")) << lines[0].toStdString();
        const auto failure = q.failure();
        ASSERT_TRUE(failure.has_value());
        const bool folder_gone = QLatin1String(c.folder) == QLatin1String("gone");
        EXPECT_EQ(failure->path, folder_gone ? in(0) : in(1));
        EXPECT_EQ(failure->frames_kept, -1);
        if (c.error != nullptr) {
            EXPECT_EQ(failure->error, QString::fromLatin1(c.error));
        }
        EXPECT_EQ(QFileInfo::exists(in(0)), !folder_gone);
        EXPECT_FALSE(QFileInfo::exists(in(1)));
        EXPECT_FALSE(QFileInfo::exists(in(2))) << "nothing is written after the failure";
        EXPECT_TRUE(QFileInfo::exists(path("next/f_0.tiff")));
        EXPECT_EQ(q.unfinished(), 0u);
    }
}

// A full disk, as a file size limit makes it: the frame that does not fit fails with the
// system's cause, and no partial file of it stays.
TEST_F(DiskWriterTest, AFrameCutShortByAFullDiskLeavesNoPartialFile) {
    const cv::Mat small(8, 8, CV_8UC3, cv::Scalar::all(1));
    const cv::Mat large(200, 200, CV_8UC3, cv::Scalar::all(2));
    WriteQueue q;
    test::StdoutCapture out;
    {
        test::FileSizeLimit limit(20000);  // a small frame fits, a large one (120 kB) not
        DiskWriterThread writer(q);
        writer.start();
        q.put(file(0), small);
        q.put(file(1), small);
        q.put(file(2), large);
        q.put(file(3), small);
        q.join();
        writer.stop();
        writer.join();
    }
    EXPECT_TRUE(QFileInfo::exists(file(0)));
    EXPECT_TRUE(QFileInfo::exists(file(1)));
    EXPECT_FALSE(QFileInfo::exists(file(2))) << "the partial frame is removed";
    EXPECT_FALSE(QFileInfo::exists(file(3)));
    const auto failure = q.failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, file(2));
    EXPECT_EQ(failure->error, QStringLiteral("File too large"));
    EXPECT_TRUE(out.text().contains(QStringLiteral("File too large")));
}

// Pins the uncompressed TIFF: LZW made the writer fall behind a 1920x1080 camera.
TEST_F(DiskWriterTest, RecordedFramesAreUncompressed) {
    const cv::Mat flat_frame(240, 320, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(write_recorded_frame(file(0), flat_frame));
    EXPECT_GE(QFileInfo(file(0)).size(), 240 * 320 * 3);
    const cv::Mat back = cv::imread(file(0).toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(back, flat_frame, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace nightcomb
