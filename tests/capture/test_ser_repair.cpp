// Finishing a SER file that a crash cut off: whatever state the recording was left in, the
// repaired file reads exactly the whole frames that were on disk, header, length and trailer
// agree, and a second repair changes nothing.

#include "capture/SerLayout.h"
#include "capture/SerRepair.h"
#include "capture/SerWriter.h"
#include "stacking/frames/SerReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <opencv2/core.hpp>

namespace nightcomb {
namespace {

constexpr int W = 12;
constexpr int H = 5;
constexpr qint64 FRAME = W * H * 3;
// 2023-11-14 in SER ticks; frames 40 ms apart.
constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;
constexpr std::int64_t STEP = 400000;

cv::Mat frame_of(int index) {
    cv::Mat m(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W * 3; ++x) {
            m.ptr<uchar>(y)[x] = static_cast<uchar>(index * 37 + y * 11 + x * 5);
        }
    }
    return m;
}

void set_count(const QString& p, int count) {
    QFile f(p);
    f.open(QIODevice::ReadWrite);
    unsigned char bytes[4];
    put_le32(bytes, count);
    f.seek(SER_FRAME_COUNT_OFFSET);
    f.write(reinterpret_cast<const char*>(bytes), 4);
}

void append(const QString& p, const QByteArray& bytes) {
    QFile f(p);
    f.open(QIODevice::Append);
    f.write(bytes);
}

void cut_to(const QString& p, qint64 size) {
    QFile::resize(p, size);
}

int header_count(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    const QByteArray head = f.read(SER_HEADER_SIZE);
    return get_le32(reinterpret_cast<const unsigned char*>(head.constData()) +
                    SER_FRAME_COUNT_OFFSET);
}

QByteArray bytes_of(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class SerRepairTest : public test::TempDirTest {
  protected:
    // n frames as the writer leaves them mid-recording (header count current, no trailer,
    // stamps in the side file), or finished.
    QString record(const QString& name, int n, bool finish) {
        SerHeader header;
        header.width = W;
        header.height = H;
        header.date_time_utc = T0;
        SerWriter writer;
        QString error;
        EXPECT_TRUE(writer.open(path(name), header, &error)) << error.toStdString();
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(writer.append(frame_of(i), T0 + i * STEP, &error)) << error.toStdString();
        }
        if (finish) {
            EXPECT_TRUE(writer.finish(&error)) << error.toStdString();
            return path(name);
        }
        // What a kill leaves: the files as they are on disk, the writer never finishing.
        EXPECT_TRUE(QFile::copy(path(name), path(name + ".cut")));
        EXPECT_TRUE(QFile::copy(path(name) + ".times", path(name + ".cut.times")));
        return path(name + ".cut");
    }
};

TEST_F(SerRepairTest, CutOffFilesReadAsTheirWholeFramesAfterRepair) {
    struct Case {
        const char* name;
        int recorded;  // frames appended before the cut
        bool finished;
        std::function<void(const QString&)> damage;
        int frames;    // whole frames expected after the repair
        bool trailer;  // a trailer of their stamps expected
        qint64 cut;    // bytes cut off the end
        bool changed;
    };
    const Case cases[] = {
        // Killed between a frame's write and the header's update.
        {"header behind by one frame", 6, false, [](const QString& p) { set_count(p, 5); }, 6, true,
         0, true},
        // Killed in the middle of writing the seventh frame.
        {"half a frame at the end", 6, false,
         [](const QString& p) { append(p, QByteArray(FRAME / 2, '\x55')); }, 6, true, FRAME / 2,
         true},
        // The side file gone (another machine, a copy): the frames stay, without times; the
        // file already says so, so nothing changes.
        {"no trailer and no stamps", 6, false,
         [](const QString& p) { QFile::remove(p + ".times"); }, 6, false, 0, false},
        // Killed after the last frame's write, before its stamp: no made-up time for it.
        {"one stamp short", 6, false, [](const QString& p) { cut_to(p + ".times", 5 * 8); }, 6,
         false, 0, true},
        // A count no reader may trust: more than the file holds.
        {"header count ahead of the file", 6, false,
         [](const QString& p) {
             set_count(p, 9);
             append(p, QByteArray(FRAME - 1, '\x11'));
         },
         6, true, FRAME - 1, true},
        // Finished in a clean way: nothing to do.
        {"whole file untouched", 6, true, nullptr, 6, true, 0, false},
        // A whole file whose header undercounts its frames and trailer.
        {"header 3 on 6 frames and a trailer", 6, true, [](const QString& p) { set_count(p, 3); },
         6, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(' ', '_') + ".ser";
        const QString p = record(name, c.recorded, c.finished);
        if (c.damage) {
            c.damage(p);
        }
        const QByteArray before = bytes_of(p);

        SerRepair report;
        QString error;
        ASSERT_TRUE(repair_ser(p, &report, &error)) << error.toStdString();
        EXPECT_EQ(report.frames, c.frames);
        EXPECT_EQ(report.trailer, c.trailer);
        EXPECT_EQ(report.bytes_cut, c.cut);
        EXPECT_EQ(report.changed, c.changed);
        if (!c.changed) {
            EXPECT_EQ(bytes_of(p), before);
        }
        EXPECT_FALSE(QFileInfo::exists(p + ".times")) << "a repaired file needs no side file";

        // What every SER reader goes by: the header's count, then frames, then the trailer.
        EXPECT_EQ(header_count(p), c.frames);
        EXPECT_EQ(QFileInfo(p).size(), static_cast<qint64>(SER_HEADER_SIZE) + c.frames * FRAME +
                                           (c.trailer ? c.frames * 8 : 0));

        if (c.frames > 0) {
            std::string read_error;
            const auto reader = SerReader::open(QFile::encodeName(p).toStdString(), &read_error);
            ASSERT_TRUE(reader) << read_error;
            ASSERT_EQ(reader->count(), c.frames);
            EXPECT_EQ(reader->warning().find("frame count"), std::string::npos)
                << reader->warning();
            for (int i = 0; i < c.frames; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(cv::norm(reader->read(i), frame_of(i), cv::NORM_INF), 0.0);
            }
            EXPECT_EQ(reader->has_capture_times(), c.trailer);
            if (c.trailer) {
                EXPECT_EQ(reader->utc_ticks(c.frames - 1), T0 + (c.frames - 1) * STEP);
            }
        }

        // Idempotent: the repaired file is a whole file.
        const QByteArray repaired = bytes_of(p);
        SerRepair again;
        ASSERT_TRUE(repair_ser(p, &again, &error)) << error.toStdString();
        EXPECT_FALSE(again.changed);
        EXPECT_EQ(again.frames, c.frames);
        EXPECT_EQ(bytes_of(p), repaired);
    }
}

// Pins a silent loss: the header said 154 of 169 whole frames, and the stack used 154.
TEST_F(SerRepairTest, AHeaderFarBehindLosesNoFrame) {
    const QString p = record("behind.ser", 20, false);
    set_count(p, 4);
    SerRepair report;
    ASSERT_TRUE(repair_ser(p, &report, nullptr));
    EXPECT_EQ(report.header_count, 4);
    EXPECT_EQ(report.frames, 20);
    EXPECT_TRUE(report.trailer);
}

// Killed before the first frame (or in its middle): no frame for any reader, so the file is
// refused as the reader refuses it, and nothing is cut that could still tell what happened.
TEST_F(SerRepairTest, ARecordingWithoutAWholeFrameIsRefusedUntouched) {
    for (const qint64 partial : {qint64(0), FRAME / 2}) {
        SCOPED_TRACE(partial);
        const QString p = record(QStringLiteral("empty%1.ser").arg(partial), 0, false);
        append(p, QByteArray(static_cast<int>(partial), '\x33'));
        const QByteArray before = bytes_of(p);
        QString error;
        EXPECT_FALSE(repair_ser(p, nullptr, &error));
        EXPECT_TRUE(error.contains(QLatin1String("but the file holds only")))
            << error.toStdString();
        EXPECT_EQ(bytes_of(p), before);
        EXPECT_TRUE(QFileInfo::exists(p + ".times"));
        std::string read_error;
        EXPECT_FALSE(SerReader::open(QFile::encodeName(p).toStdString(), &read_error));
    }
}

TEST_F(SerRepairTest, WhatIsNoSerFileIsRefusedUntouched) {
    struct Case {
        const char* name;
        QByteArray content;
        const char* message;
    };
    SerHeader bayer16;
    bayer16.color_id = 200;  // no ColorID of the format
    bayer16.width = 4;
    bayer16.height = 4;
    const auto header = encode_ser_header(bayer16);
    const Case cases[] = {
        {"short", QByteArray(40, 'x'), "not a SER file"},
        {"no id", QByteArray(400, 'x'), "not a SER file"},
        {"unknown ColorID",
         QByteArray(reinterpret_cast<const char*>(header.data()), 178) + QByteArray(64, '\0'),
         "no frame size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("bad.ser", c.content);
        QString error;
        EXPECT_FALSE(repair_ser(path("bad.ser"), nullptr, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << error.toStdString();
        EXPECT_EQ(read_file("bad.ser"), c.content);
    }
    QString error;
    EXPECT_FALSE(repair_ser(path("missing/none.ser"), nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace nightcomb
