// The write queue and the disk writer: order, draining on stop, failed writes, backlog bytes.

#include "capture/DiskWriterThread.h"
#include "capture/WriteQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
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

TEST_F(DiskWriterTest, AThrowingWriteIsReportedAndTheNextItemStillWritten) {
    WriteQueue q;
    test::StdoutCapture out;
    {
        DiskWriterThread writer(q);
        writer.start();
        q.put(file(0), cv::Mat());  // imwrite throws on an empty image
        q.put(file(1), frame(7));
        q.join();
        writer.stop();
    }
    EXPECT_TRUE(out.text().startsWith("Hiba a kép lemezre írásakor: ")) << out.text().toStdString();
    EXPECT_EQ(out.text().count('\n'), 1);
    EXPECT_TRUE(QFileInfo::exists(file(1)));
    EXPECT_EQ(q.unfinished(), 0u);
}

TEST_F(DiskWriterTest, AFailingWriteIsSilentAndMarkedDone) {
    WriteQueue q;
    test::StdoutCapture out;
    {
        DiskWriterThread writer(q);
        writer.start();
        q.put(path("missing/f_0.tiff"), frame(1));
        q.join();
    }
    EXPECT_EQ(out.text(), QString());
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
