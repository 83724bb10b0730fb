// SER files written by SerWriter and read back by SerReader: header fields, frames, time
// stamps, a recording cut off by a crash, bad headers, and reads from several threads.

#include "capture/SerLayout.h"
#include "capture/SerWriter.h"
#include "stacking/frames/SerReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <cstring>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace nightcomb {
namespace {

// A frame whose rows, columns, channels and index all show, so a flip, a swap or a frame read
// from the wrong place is caught.
cv::Mat frame_of(int index, int w, int h, int channels) {
    cv::Mat m(h, w, CV_8UC(channels));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The cast keeps the low 8 bits, so large sums wrap: index 3, y 22, x 36, c 2
                // gives 93 + 154 + 108 + 100 = 455, stored as 199. Neighbouring frames still
                // differ by 31 in every sample.
                m.ptr<uchar>(y)[x * channels + c] =
                    static_cast<uchar>(index * 31 + y * 7 + x * 3 + c * 50);
            }
        }
    }
    return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    // Size and type are compared first because cv::norm throws on matrices that do not match. The
    // short circuit turns an empty or wrongly shaped frame into a plain false.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A SER tick is 100 ns, so this is 1,700,000,000 seconds after the Unix epoch, a moment in
// November 2023 and a plausible capture time.
constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;

// The writer is a member, not a local of write_ser, so a test can leave a recording unfinished and
// go on appending to it, or look at the files while it is still open.
class SerFileTest : public test::TempDirTest {
  protected:
    // Writes n frames of w x h with `channels` channels, frame i stamped T0 + i * 0.25 s.
    QString write_ser(const QString& name, int n, int w, int h, int channels, bool finish = true) {
        const QString p = path(name);
        SerHeader header;
        header.color_id = channels == 1 ? SER_COLOR_MONO : SER_COLOR_BGR;
        header.width = w;
        header.height = h;
        header.instrument = "Test camera";
        // The local time is set one hour ahead of UTC so that a mix-up of the two header fields
        // cannot pass unnoticed.
        header.date_time = T0 + 3600 * SER_TICKS_PER_SECOND;
        header.date_time_utc = T0;
        // Assigning a new writer destroys the one from the previous call, so a test that loops
        // over write_ser has only the latest recording to append to.
        writer = std::make_unique<SerWriter>();
        QString error;
        EXPECT_TRUE(writer->open(p, header, &error)) << error.toStdString();
        for (int i = 0; i < n; ++i) {
            // The product i * 2500000 is computed in int and fits up to i = 858; a test with more
            // frames than that would need a 64-bit factor.
            EXPECT_TRUE(writer->append(frame_of(i, w, h, channels), T0 + i * 2500000, &error))
                << error.toStdString();
        }
        // Without finish the header count, the frames and the ".times" side file stay on disk as
        // the open writer left them, which is the state the crash tests copy.
        if (finish) {
            EXPECT_TRUE(writer->finish(&error)) << error.toStdString();
        }
        return p;
    }
    std::unique_ptr<SerReader> open(const QString& p, std::string* error) {
        return SerReader::open(QFile::encodeName(p).toStdString(), error);
    }
    // A file of the header's bytes followed by `data_bytes` bytes of frame data.
    QString raw_file(const QString& name, const SerHeader& header, qint64 data_bytes) {
        const auto bytes = encode_ser_header(header);
        QByteArray content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The filler goes directly behind the header and no trailer follows, so a test that wants
        // time stamps has to append them itself. Callers pass a size of 0 or more.
        content.append(QByteArray(static_cast<int>(data_bytes), '\x40'));
        write_file(name, content);
        return path(name);
    }
    std::unique_ptr<SerWriter> writer;
};

// The bytes are checked at fixed offsets instead of through SerReader, because a layout mistake
// shared by writer and reader would survive a round trip.
TEST_F(SerFileTest, HeaderBytesFollowTheVersion3Layout) {
    const QString p = write_ser("a.ser", 3, 5, 4, 3);
    const QByteArray bytes = read_file("a.ser");
    // Header, 3 frames of 5 x 4 x 3 bytes, 3 time stamps of 8 bytes.
    ASSERT_EQ(bytes.size(), 178 + 3 * 60 + 3 * 8);
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    EXPECT_EQ(bytes.left(14), QByteArray("LUCAM-RECORDER"));
    EXPECT_EQ(get_le32(u + 14), 0);    // LuID
    EXPECT_EQ(get_le32(u + 18), 101);  // ColorID BGR
    EXPECT_EQ(get_le32(u + 22), 0);    // LittleEndian written as 0
    EXPECT_EQ(get_le32(u + 26), 5);
    EXPECT_EQ(get_le32(u + 30), 4);
    EXPECT_EQ(get_le32(u + 34), 8);
    EXPECT_EQ(get_le32(u + 38), 3);  // FrameCount
    // This constructor stops at the first zero byte, so it compares only the text. The next check
    // covers the rest of the 40-byte field: 11 characters, then 29 zero bytes.
    EXPECT_EQ(QByteArray(bytes.constData() + 82), QByteArray("Test camera"));
    EXPECT_EQ(bytes.mid(82 + 11, 40 - 11), QByteArray(29, '\0'));
    EXPECT_EQ(get_le64(u + 162), T0 + 3600 * SER_TICKS_PER_SECOND);
    EXPECT_EQ(get_le64(u + 170), T0);
    // Frame 1 starts right after frame 0, top row first, in BGR order.
    const cv::Mat f1 = frame_of(1, 5, 4, 3);
    EXPECT_EQ(std::memcmp(u + 178 + 60, f1.data, 60), 0);
    // The trailer: one UTC stamp per frame.
    EXPECT_EQ(get_le64(u + 178 + 180 + 16), T0 + 2 * 2500000);
    // Finished: no side file.
    EXPECT_FALSE(QFileInfo::exists(p + ".times"));
}

TEST_F(SerFileTest, WrittenFileReadsBack) {
    struct Case {
        const char* name;
        int channels;
    };
    for (const Case c : {Case{"bgr", 3}, Case{"mono", 1}}) {
        SCOPED_TRACE(c.name);
        // The sides are odd and unequal, so swapped dimensions or an assumed row padding would
        // shift the pixels.
        const QString p = write_ser(QString(c.name) + ".ser", 4, 37, 23, c.channels);
        std::string error;
        const auto reader = open(p, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_TRUE(reader->warning().empty()) << reader->warning();
        EXPECT_EQ(reader->count(), 4);
        EXPECT_EQ(reader->header().width, 37);
        EXPECT_EQ(reader->header().height, 23);
        EXPECT_EQ(reader->header().color_id, c.channels == 1 ? 0 : 101);
        EXPECT_EQ(reader->header().instrument, "Test camera");
        EXPECT_EQ(reader->header().date_time_utc, T0);
        ASSERT_TRUE(reader->has_capture_times());
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            cv::Mat expected = frame_of(i, 37, 23, c.channels);
            // The reader hands out mono recordings as three equal channels, so the expected frame
            // is widened the same way. The planes keep the one-channel data alive while merge
            // allocates a new three-channel matrix for the result.
            if (c.channels == 1) {
                cv::Mat planes[] = {expected, expected, expected};
                cv::merge(planes, 3, expected);
            }
            EXPECT_TRUE(same(reader->read(i), expected));
            EXPECT_EQ(reader->utc_ticks(i), T0 + i * 2500000);
        }
        // Frames 0 and 2 are two steps of 0.25 s apart. Quarter seconds are exact in a double at
        // this magnitude, so the difference can be compared with 0.5 directly.
        EXPECT_DOUBLE_EQ(unix_seconds_from_ser_ticks(reader->utc_ticks(2)) -
                             unix_seconds_from_ser_ticks(reader->utc_ticks(0)),
                         0.5);
    }
}

TEST_F(SerFileTest, RgbFileIsReadInBgrOrder) {
    SerHeader header;
    header.color_id = SER_COLOR_RGB;
    header.width = 2;
    header.height = 1;
    header.frame_count = 1;
    const auto bytes = encode_ser_header(header);
    QByteArray content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The explicit length keeps the six bytes independent of any terminator. They are two pixels
    // in R, G, B order, so the first one, 1 2 3, must come back as the BGR vector 3, 2, 1.
    content.append(QByteArray("\x01\x02\x03\x04\x05\x06", 6));
    write_file("rgb.ser", content);
    std::string error;
    const auto reader = open(path("rgb.ser"), &error);
    ASSERT_TRUE(reader) << error;
    const cv::Mat f = reader->read(0);
    EXPECT_EQ(f.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
    EXPECT_EQ(f.at<cv::Vec3b>(0, 1), cv::Vec3b(6, 5, 4));
    EXPECT_FALSE(reader->has_capture_times());
}

// A recording cut off by a crash: header count 0, a partial frame at the end, no trailer.
TEST_F(SerFileTest, CutOffMidFrameWithCountZeroReadsUpToTheLastWholeFrame) {
    // The writer stays open during the whole test; the damage is done to copies, so its own file
    // is never touched.
    const QString live = write_ser("live.ser", 4, 16, 8, 3, /*finish=*/false);
    // What a crash leaves on disk: the file as the writer left it, plus half a frame.
    ASSERT_TRUE(QFile::copy(live, path("crash.ser")));
    ASSERT_TRUE(QFile::copy(live + ".times", path("crash.ser.times")));
    // This copy gets no ".times" file beside it. Both copies receive the same damage below, so the
    // side file alone decides whether capture times are found.
    ASSERT_TRUE(QFile::copy(live, path("bare.ser")));
    for (const char* name : {"crash.ser", "bare.ser"}) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // A writer that never brought its count up to date.
        f.seek(SER_FRAME_COUNT_OFFSET);
        f.write(QByteArray(4, '\0'));
        f.seek(f.size());
        // A frame is 16 x 8 x 3 = 384 bytes, so this adds 192 bytes, which must not be counted as
        // a fifth frame.
        f.write(QByteArray(16 * 8 * 3 / 2, '\x7f'));
    }
    struct Case {
        const char* name;
        bool times;
    };
    for (const Case c : {Case{"crash.ser", true}, Case{"bare.ser", false}}) {
        SCOPED_TRACE(c.name);
        // Confirms that the zero count reached the disk; otherwise the reader could get 4 from the
        // header and the test would prove nothing.
        EXPECT_EQ(get_le32(reinterpret_cast<const unsigned char*>(read_file(c.name).constData()) +
                           SER_FRAME_COUNT_OFFSET),
                  0);
        std::string error;
        const auto reader = open(path(c.name), &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->count(), 4);
        EXPECT_NE(reader->warning().find("frame count 0"), std::string::npos) << reader->warning();
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(same(reader->read(i), frame_of(i, 16, 8, 3))) << i;
        }
        // Index 4 is where the half frame lies. Reading it gives an empty matrix, not a frame
        // filled up with something else.
        EXPECT_TRUE(reader->read(4).empty());
        ASSERT_EQ(reader->has_capture_times(), c.times);
        if (c.times) {
            EXPECT_EQ(reader->utc_ticks(3), T0 + 3 * 2500000);
        }
    }
}

// The header's count is brought up to date while frames are appended, not only at the end.
TEST_F(SerFileTest, HeaderCountIsRewrittenWhileRecording) {
    const QString p = write_ser("growing.ser", 1, 8, 4, 3, /*finish=*/false);
    int appended = 1;
    // Opens the file anew at each call, so it sees only what the writer has already handed to the
    // system, as another program would. Data still held in the writer's own buffer would not show.
    const auto on_disk_count = [&] {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        const QByteArray head = f.read(SER_HEADER_SIZE);
        return get_le32(reinterpret_cast<const unsigned char*>(head.constData()) +
                        SER_FRAME_COUNT_OFFSET);
    };
    // Pins a loss: the count was written once a second, so a crash cost the frames of the last
    // second to every reader that trusts the header.
    EXPECT_EQ(on_disk_count(), 1);
    for (; appended < 5; ++appended) {
        ASSERT_TRUE(writer->append(frame_of(appended, 8, 4, 3), T0 + appended, nullptr));
        EXPECT_EQ(on_disk_count(), appended + 1);
    }
}

// One frame is refused for its width, the other for its channel count. Finishing must still
// succeed, and a file that reads back as 2 frames without a warning shows that neither refusal
// left bytes or a count behind.
TEST_F(SerFileTest, FrameOfAnotherShapeIsRefusedAndTheFileStaysWhole) {
    const QString p = write_ser("shape.ser", 2, 8, 4, 3, /*finish=*/false);
    QString error;
    EXPECT_FALSE(writer->append(frame_of(9, 9, 4, 3), T0, &error));
    EXPECT_TRUE(error.contains("9x4")) << error.toStdString();
    EXPECT_FALSE(writer->append(frame_of(9, 8, 4, 1), T0, &error));
    EXPECT_TRUE(writer->finish(&error)) << error.toStdString();
    std::string read_error;
    const auto reader = open(p, &read_error);
    ASSERT_TRUE(reader) << read_error;
    EXPECT_EQ(reader->count(), 2);
    EXPECT_TRUE(reader->warning().empty()) << reader->warning();
}

// Pins a frame size that wrapped past 64 bits: a header no file can hold is refused by the
// writer instead of being opened with a nonsense size.
TEST_F(SerFileTest, TheWriterRefusesAFrameSizeBeyond64Bits) {
    SerHeader header;
    header.color_id = SER_COLOR_BGR;
    // With three channels the frame size is about 1.38e19 bytes, above the signed 64-bit limit of
    // about 9.22e18, although each side is a valid 32-bit number.
    header.width = INT32_MAX;
    header.height = INT32_MAX;
    SerWriter huge;
    QString error;
    EXPECT_FALSE(huge.open(path("huge.ser"), header, &error));
    EXPECT_TRUE(error.contains("unsupported frame shape")) << error.toStdString();
    EXPECT_FALSE(huge.is_open());
    EXPECT_FALSE(QFileInfo::exists(path("huge.ser")));
}

TEST_F(SerFileTest, BadFilesGiveAMessageNotACrash) {
    SerHeader good;
    good.width = 4;
    good.height = 2;
    good.frame_count = 1;
    // A null change leaves the good header as it is. A negative data_bytes cuts that many bytes
    // off the header itself: -100 leaves 78 of its 178 bytes, -178 leaves an empty file.
    struct Case {
        const char* name;
        std::function<void(SerHeader&)> change;
        qint64 data_bytes;
        const char* message;
    };
    // The good frame is 4 x 2 pixels in BGR, 24 bytes. Sizes are chosen close to the limit where
    // that matters: at 16 bits a frame needs 4 x 2 x 6 = 48 bytes, and the file holds 47.
    const Case cases[] = {
        {"truncated header", nullptr, -100, "shorter than the 178-byte header"},
        {"empty file", nullptr, -178, "shorter than the 178-byte header"},
        {"zero count, no frame", [](SerHeader& h) { h.frame_count = 0; }, 0, "holds only 0 bytes"},
        {"too-large count, no whole frame", [](SerHeader& h) { h.frame_count = 1000000; }, 20,
         "holds only 20 bytes"},
        {"unknown ColorID", [](SerHeader& h) { h.color_id = 102; }, 24, "ColorID 102, 8 bits"},
        {"negative ColorID", [](SerHeader& h) { h.color_id = -1; }, 24, "ColorID -1, 8 bits"},
        {"16-bit frames beyond the file", [](SerHeader& h) { h.pixel_depth = 16; }, 47,
         "with 6 bytes a pixel, but the file holds only 47 bytes"},
        {"depth 0", [](SerHeader& h) { h.pixel_depth = 0; }, 24, "ColorID 101, 0 bits"},
        {"depth 32", [](SerHeader& h) { h.pixel_depth = 32; }, 24, "ColorID 101, 32 bits"},
        {"zero width", [](SerHeader& h) { h.width = 0; }, 24, "invalid frame size 0x2"},
        {"negative height", [](SerHeader& h) { h.height = -5; }, 24, "invalid frame size 4x-5"},
        {"header claims more than the file",
         [](SerHeader& h) {
             h.width = 4000;
             h.height = 3000;
         },
         1000, "but the file holds only 1000 bytes"},
        {"huge numbers everywhere",
         [](SerHeader& h) {
             h.width = INT32_MAX;
             h.height = INT32_MAX;
             h.frame_count = INT32_MAX;
         },
         24, "bytes after the header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so one case's damage does not leak into the next.
        SerHeader h = good;
        if (c.change) {
            c.change(h);
        }
        QString p = raw_file("bad.ser", h, std::max<qint64>(c.data_bytes, 0));
        if (c.data_bytes < 0) {
            write_file("bad.ser", read_file("bad.ser").left(178 + c.data_bytes));
        }
        std::string error;
        const auto reader = open(p, &error);
        EXPECT_FALSE(reader);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    std::string error;
    // 200 bytes are more than a header, so this file gets past the length check and fails on its
    // signature.
    write_file("not.ser", QByteArray(200, 'x'));
    EXPECT_FALSE(open(path("not.ser"), &error));
    EXPECT_NE(error.find("LUCAM-RECORDER"), std::string::npos) << error;
    EXPECT_FALSE(open(path("missing.ser"), &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

// A count of 0, a negative one or one beyond the file is replaced by the whole frames found.
TEST_F(SerFileTest, FrameCountFromTheFileSizeWhenTheHeaderIsWrong) {
    struct Case {
        const char* name;
        int header_count;
        int expected;
        bool warned;
    };
    // The data is 84 bytes, three frames of 24 and 12 left over, so every case must give 3. The
    // exact case shows that the leftover half frame alone raises no frame count warning.
    const Case cases[] = {{"zero", 0, 3, true},
                          {"too large", 1000, 3, true},
                          {"negative", -7, 3, true},
                          // A header behind the file (a crash before its update): the
                          // frames on disk count, none is lost.
                          {"smaller than the file", 2, 3, true},
                          {"exact", 3, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerHeader h;
        h.width = 4;
        h.height = 2;
        h.frame_count = c.header_count;
        // Three frames and a half, no trailer.
        const QString p = raw_file("count.ser", h, 3 * 24 + 12);
        std::string error;
        const auto reader = open(p, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->count(), c.expected);
        EXPECT_EQ(reader->warning().find("frame count") != std::string::npos, c.warned)
            << reader->warning();
        EXPECT_FALSE(reader->has_capture_times());
    }
}

// Pins a reader that believed a header count of 3 on a file of 10 frames and their trailer.
TEST_F(SerFileTest, FramesAreCountedFromTheFileAndItsTrailer) {
    struct Case {
        const char* name;
        int header_count;
        bool trailer;  // the file ends in the writer's trailer
        int expected;
        bool warned;
        bool times;
    };
    const Case cases[] = {
        {"header 3, 10 frames and a trailer", 3, true, 10, true, true},
        {"header 0, 10 frames and a trailer", 0, true, 10, true, true},
        {"header 12, 10 frames and a trailer", 12, true, 10, true, true},
        {"header 10, 10 frames and a trailer", 10, true, 10, false, true},
        {"header 3, 10 frames, no trailer", 3, false, 10, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written complete and patched afterwards, in this order, because finishing
        // the writer puts the true count in the header.
        const QString p = write_ser("ten.ser", 10, 9, 6, 3);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        if (!c.trailer) {
            // Ten frames of 9 x 6 x 3 = 162 bytes are 1620 bytes; cutting there removes just the
            // ten 8-byte stamps.
            f.resize(SER_HEADER_SIZE + 10 * 9 * 6 * 3);
        }
        unsigned char count[4];
        put_le32(count, c.header_count);
        f.seek(SER_FRAME_COUNT_OFFSET);
        f.write(reinterpret_cast<const char*>(count), 4);
        // Closing flushes the patched count to disk before the reader opens the file.
        f.close();
        std::string error;
        const auto reader = open(p, &error);
        ASSERT_TRUE(reader) << error;
        // This has to stop the case on a mismatch, since the loop below reads up to the expected
        // count.
        ASSERT_EQ(reader->count(), c.expected);
        EXPECT_EQ(reader->warning().find("frame count") != std::string::npos, c.warned)
            << reader->warning();
        for (int i = 0; i < c.expected; ++i) {
            EXPECT_TRUE(same(reader->read(i), frame_of(i, 9, 6, 3))) << i;
        }
        ASSERT_EQ(reader->has_capture_times(), c.times);
        if (c.times) {
            EXPECT_EQ(reader->utc_ticks(9), T0 + 9 * 2500000);
        }
    }
}

// Pins DATE-END an hour before DATE-OBS: stamps that go backwards or are no time at all are
// dropped whole, with a note, instead of dating frames.
TEST_F(SerFileTest, UntrustworthyStampsAreDroppedWithANote) {
    constexpr std::int64_t HOUR = 3600 * SER_TICKS_PER_SECOND;
    struct Case {
        const char* name;
        std::vector<std::int64_t> stamps;
        const char* note;  // null: the stamps are kept
    };
    // Equal neighbours are accepted; only a step back is refused. A zero among good stamps is
    // reported as out of range although it is also a step back, while stamps that are all zero
    // count as none at all. Frames in the notes are numbered from 0.
    const Case cases[] = {
        {"steady", {T0, T0 + 1, T0 + 2, T0 + 3}, nullptr},
        {"a repeated stamp", {T0, T0, T0 + 5, T0 + 5}, nullptr},
        {"clock stepped back an hour",
         {T0, T0 + 1, T0 + 2 - HOUR, T0 + 3 - HOUR},
         "frame 2 is stamped before frame 1"},
        {"zero among them", {T0, 0, T0 + 2, T0 + 3}, "not between 1970 and 2100"},
        {"before 1970", {1000, 1001, 1002, 1003}, "not between 1970 and 2100"},
        {"after 2100",
         {SER_TICKS_LATEST, SER_TICKS_LATEST + 1, SER_TICKS_LATEST + 2, SER_TICKS_LATEST + 3},
         "not between 1970 and 2100"},
        {"negative garbage", {-5, T0, T0, T0}, "not between 1970 and 2100"},
        {"all zero", {0, 0, 0, 0}, "no time stamps for the frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerHeader header;
        header.width = 4;
        header.height = 2;
        header.color_id = SER_COLOR_MONO;
        header.frame_count = 4;
        const QString p = raw_file("stamped.ser", header, 4 * 8);
        QByteArray trailer(4 * 8, '\0');
        for (int i = 0; i < 4; ++i) {
            // Stamps are stored as little-endian 64-bit values, 8 bytes a frame, in frame order.
            // Four mono frames of 8 bytes come before them.
            put_le64(reinterpret_cast<unsigned char*>(trailer.data()) + 8 * i, c.stamps[i]);
        }
        write_file("stamped.ser", read_file("stamped.ser") + trailer);
        std::string error;
        const auto reader = open(p, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->count(), 4);
        if (c.note == nullptr) {
            EXPECT_TRUE(reader->warning().empty()) << reader->warning();
            ASSERT_TRUE(reader->has_capture_times());
            EXPECT_EQ(reader->utc_ticks(3), c.stamps[3]);
        } else {
            EXPECT_NE(reader->warning().find(c.note), std::string::npos) << reader->warning();
            EXPECT_FALSE(reader->has_capture_times());
            // One bad stamp costs the whole set: frame 3 reports 0 even in the cases where its own
            // stamp is plausible.
            EXPECT_EQ(reader->utc_ticks(3), 0);
        }
    }
}

TEST_F(SerFileTest, FramesReadFromSeveralThreadsAtOnce) {
    const int n = 12;
    const QString p = write_ser("many.ser", n, 64, 48, 3);
    std::string error;
    const auto reader = open(p, &error);
    ASSERT_TRUE(reader) << error;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run; the rest is shared by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (int k = 0; k < n; ++k) {
                    // Each thread walks the frames with its own stride, so different places in the
                    // file are read at the same time. Thread 1 in round 0 reads 0, 2, 4 and so on,
                    // and round 1 shifts it to the odd frames; over five rounds each thread
                    // reaches all 12.
                    const int i = (k * (t + 1) + round) % n;
                    if (!same(reader->read(i), frame_of(i, 64, 48, 3))) {
                        // Mismatches are only counted here, in an atomic, and checked once on the
                        // main thread after the joins.
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) {
        // Every thread must be joined before the vector is destroyed, since destroying a joinable
        // std::thread ends the program.
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    std::string read_error;
    EXPECT_TRUE(reader->read(-1, &read_error).empty());
    EXPECT_NE(read_error.find("no frame -1"), std::string::npos);
}

}  // namespace
}  // namespace nightcomb
