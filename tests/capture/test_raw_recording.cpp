// A camera's raw frames through the write queue and the disk writer: SER files of mono and Bayer
// samples at 8 and 16 bits, stored bit for bit and read back by the stacking side's reader; raw
// frames as 16-bit TIFF files; webcam frames as before. Also the pixel functions they go through.

#include "capture/DiskWriterThread.h"
#include "capture/RawPixels.h"
#include "capture/SerLayout.h"
#include "capture/SerWriter.h"
#include "capture/WriteQueue.h"
#include "stacking/frames/SerReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {
namespace {

constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;

// Samples of `bits` significant bits, different in every pixel and frame, the extremes included.
cv::Mat samples(int type, int bits, int seed, int w = 20, int h = 12) {
    cv::Mat m(h, w, type);
    const int max = (1 << bits) - 1;
    cv::RNG rng(static_cast<std::uint64_t>(seed) + 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = (x == 0 && y == 0)   ? 0
                          : (x == 1 && y == 0) ? max
                                               : rng.uniform(0, max + 1);
            if (m.depth() == CV_16U) {
                m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(v);
            } else {
                m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(v);
            }
        }
    }
    return m;
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QByteArray mat_bytes_le(const cv::Mat& m) {
    QByteArray out;
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) {
            if (m.depth() == CV_16U) {
                const std::uint16_t v = m.at<std::uint16_t>(y, x);
                out.append(static_cast<char>(v & 0xff));
                out.append(static_cast<char>(v >> 8));
            } else {
                out.append(static_cast<char>(m.at<std::uint8_t>(y, x)));
            }
        }
    }
    return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(SerFrameFormat, ColorIdAndDepthFollowTheCamerasFormat) {
    struct Case {
        const char* name;
        SensorLayout layout;
        int bits;
        int type;
        std::int32_t color_id;
        std::int32_t depth;
    };
    const Case cases[] = {
        {"webcam BGR", SensorLayout::Bgr, 8, CV_8UC3, SER_COLOR_BGR, 8},
        {"webcam grey", SensorLayout::Bgr, 8, CV_8UC1, SER_COLOR_MONO, 8},
        {"mono 8", SensorLayout::Mono, 8, CV_8UC1, SER_COLOR_MONO, 8},
        {"mono 12 in 16", SensorLayout::Mono, 12, CV_16UC1, SER_COLOR_MONO, 12},
        {"mono 16", SensorLayout::Mono, 16, CV_16UC1, SER_COLOR_MONO, 16},
        {"RGGB 16", SensorLayout::BayerRGGB, 16, CV_16UC1, SER_COLOR_BAYER_RGGB, 16},
        {"GRBG 8", SensorLayout::BayerGRBG, 8, CV_8UC1, SER_COLOR_BAYER_GRBG, 8},
        {"GBRG 14", SensorLayout::BayerGBRG, 14, CV_16UC1, SER_COLOR_BAYER_GBRG, 14},
        {"BGGR 10", SensorLayout::BayerBGGR, 10, CV_16UC1, SER_COLOR_BAYER_BGGR, 10},
        // 8-bit samples cannot hold more than 8 bits, whatever the format claims.
        {"mono 8-bit samples claiming 12", SensorLayout::Mono, 12, CV_8UC1, SER_COLOR_MONO, 8},
        // Two-byte samples need a depth above 8 for any reader to take them as two bytes.
        {"16-bit samples claiming 8", SensorLayout::Mono, 8, CV_16UC1, SER_COLOR_MONO, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SerFrameFormat f = ser_frame_format({c.layout, c.bits}, cv::Mat(4, 4, c.type));
        EXPECT_EQ(f.color_id, c.color_id);
        EXPECT_EQ(f.pixel_depth, c.depth);
    }
}

class RawRecordingTest : public test::TempDirTest {
  protected:
    void put_ser(WriteQueue& q, const QString& p, const cv::Mat& f, SensorFormat format, int i) {
        WriteQueue::Item item;
        item.kind = WriteQueue::Kind::SerFrame;
        item.path = p;
        item.frame = f;
        item.format = format;
        item.utc_ticks = T0 + i;
        q.put(std::move(item));
    }
    void put_end(WriteQueue& q, const QString& p) {
        WriteQueue::Item item;
        item.kind = WriteQueue::Kind::SerEnd;
        item.path = p;
        q.put(std::move(item));
    }
    void put_tiff(WriteQueue& q, const QString& p, const cv::Mat& f, SensorFormat format) {
        WriteQueue::Item item;
        item.path = p;
        item.frame = f;
        item.format = format;
        q.put(std::move(item));
    }
};

// Pins raw frames stored as delivered: the header's ColorID and PixelDepth, every sample's two
// bytes little-endian in the file, and the stacking side's reader giving them back scaled by the
// same rule as samples_at_16_bits (so a TIFF and a SER recording of the frames stack alike).
TEST_F(RawRecordingTest, RawSerFramesAreStoredBitForBitAndReadBack) {
    struct Case {
        const char* name;
        SensorLayout layout;
        int bits;
        int type;
        std::int32_t color_id;
    };
    const Case cases[] = {
        {"mono 16", SensorLayout::Mono, 16, CV_16UC1, SER_COLOR_MONO},
        {"mono 12", SensorLayout::Mono, 12, CV_16UC1, SER_COLOR_MONO},
        {"mono 8", SensorLayout::Mono, 8, CV_8UC1, SER_COLOR_MONO},
        {"RGGB 16", SensorLayout::BayerRGGB, 16, CV_16UC1, SER_COLOR_BAYER_RGGB},
        {"GRBG 12", SensorLayout::BayerGRBG, 12, CV_16UC1, SER_COLOR_BAYER_GRBG},
        {"GBRG 8", SensorLayout::BayerGBRG, 8, CV_8UC1, SER_COLOR_BAYER_GBRG},
        {"BGGR 16", SensorLayout::BayerBGGR, 16, CV_16UC1, SER_COLOR_BAYER_BGGR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue q;
        DiskWriterThread writer(q);
        writer.start();
        const QString p = path(QString::fromLatin1(c.name).replace(' ', '_') + ".ser");
        const SensorFormat format{c.layout, c.bits};
        std::vector<cv::Mat> frames;
        for (int i = 0; i < 3; ++i) {
            frames.push_back(samples(c.type, c.bits, i));
            put_ser(q, p, frames.back(), format, i);
        }
        put_end(q, p);
        q.join();
        writer.stop();
        writer.join();

        const QByteArray bytes = file_bytes(p);
        SerHeader header;
        ASSERT_GE(bytes.size(), static_cast<int>(SER_HEADER_SIZE));
        ASSERT_TRUE(
            decode_ser_header(reinterpret_cast<const unsigned char*>(bytes.constData()), &header));
        EXPECT_EQ(header.color_id, c.color_id);
        EXPECT_EQ(header.pixel_depth, c.bits);
        EXPECT_EQ(header.frame_count, 3);
        const int frame_bytes = static_cast<int>(frames[0].total() * frames[0].elemSize());
        ASSERT_EQ(bytes.size(), static_cast<int>(SER_HEADER_SIZE) + 3 * frame_bytes + 3 * 8);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(bytes.mid(static_cast<int>(SER_HEADER_SIZE) + i * frame_bytes, frame_bytes),
                      mat_bytes_le(frames[static_cast<std::size_t>(i)]));
        }

        std::string error;
        const auto reader = SerReader::open(QFile::encodeName(p).toStdString(), &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_TRUE(reader->warning().empty()) << reader->warning();
        ASSERT_EQ(reader->count(), 3);
        EXPECT_EQ(reader->bayer_pattern(), bayer_pattern_of(c.layout));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const CameraFrame frame{frames[static_cast<std::size_t>(i)], format};
            EXPECT_TRUE(same(reader->read(i), colour_frame_of(frame)));
        }
    }
}

// Pins a raw frame's TIFF: 16 bits whatever the samples, mono as grey, a mosaic demosaiced
// (the TIFF cannot carry the pattern), with the samples scaled as the SER reader scales them.
TEST_F(RawRecordingTest, RawTiffFramesAreSixteenBitGreyOrDebayeredColour) {
    struct Case {
        const char* name;
        SensorLayout layout;
        int bits;
        int type;
        int tiff_type;
    };
    const Case cases[] = {
        {"mono 12", SensorLayout::Mono, 12, CV_16UC1, CV_16UC1},
        {"mono 8", SensorLayout::Mono, 8, CV_8UC1, CV_16UC1},
        {"RGGB 16", SensorLayout::BayerRGGB, 16, CV_16UC1, CV_16UC3},
        {"BGGR 8", SensorLayout::BayerBGGR, 8, CV_8UC1, CV_16UC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteQueue q;
        DiskWriterThread writer(q);
        writer.start();
        const QString p = path(QString::fromLatin1(c.name).replace(' ', '_') + ".tiff");
        const cv::Mat raw = samples(c.type, c.bits, 7);
        put_tiff(q, p, raw, {c.layout, c.bits});
        q.join();
        writer.stop();
        writer.join();
        const cv::Mat read = cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(read.type(), c.tiff_type);
        cv::Mat expected = samples_at_16_bits(raw, c.bits);
        if (c.layout != SensorLayout::Mono) {
            expected = demosaic_bgr(expected, bayer_code_of(c.layout));
        }
        EXPECT_TRUE(same(read, expected));
        // White stays white and black black at any depth.
        EXPECT_EQ(samples_at_16_bits(raw, c.bits).at<std::uint16_t>(0, 0), 0);
        EXPECT_EQ(samples_at_16_bits(raw, c.bits).at<std::uint16_t>(0, 1), 65535);
    }
}

// Pins webcam recordings staying as they were: a BGR frame's TIFF is the same bytes as
// write_recorded_frame makes of it, and its SER is BGR at 8 bits.
TEST_F(RawRecordingTest, WebcamFramesAreWrittenAsBefore) {
    const cv::Mat bgr = [] {
        cv::Mat m(12, 20, CV_8UC3);
        cv::randu(m, 0, 256);
        return m;
    }();
    ASSERT_TRUE(write_recorded_frame(path("direct.tiff"), bgr));
    WriteQueue q;
    DiskWriterThread writer(q);
    writer.start();
    put_tiff(q, path("queued.tiff"), bgr, SensorFormat{});
    put_ser(q, path("webcam.ser"), bgr, SensorFormat{}, 0);
    put_end(q, path("webcam.ser"));
    q.join();
    writer.stop();
    writer.join();
    EXPECT_EQ(file_bytes(path("queued.tiff")), file_bytes(path("direct.tiff")));
    const QByteArray ser = file_bytes(path("webcam.ser"));
    SerHeader header;
    ASSERT_TRUE(
        decode_ser_header(reinterpret_cast<const unsigned char*>(ser.constData()), &header));
    EXPECT_EQ(header.color_id, SER_COLOR_BGR);
    EXPECT_EQ(header.pixel_depth, 8);
    EXPECT_EQ(
        ser.mid(static_cast<int>(SER_HEADER_SIZE), static_cast<int>(bgr.total() * 3)),
        QByteArray(reinterpret_cast<const char*>(bgr.data), static_cast<int>(bgr.total() * 3)));
}

// Pins a SER file of one format refusing frames of another depth or mosaic shape: they would
// shift every later frame.
TEST_F(RawRecordingTest, SerWriterRefusesAFrameOfAnotherDepth) {
    SerWriter w;
    SerHeader header;
    header.color_id = SER_COLOR_BAYER_RGGB;
    header.pixel_depth = 12;
    header.width = 8;
    header.height = 4;
    QString error;
    ASSERT_TRUE(w.open(path("a.ser"), header, &error)) << error.toStdString();
    EXPECT_FALSE(w.append(cv::Mat(4, 8, CV_8UC1, cv::Scalar(1)), T0, &error));
    EXPECT_FALSE(w.append(cv::Mat(4, 8, CV_16UC3, cv::Scalar(1)), T0, &error));
    EXPECT_TRUE(w.append(cv::Mat(4, 8, CV_16UC1, cv::Scalar(4095)), T0, &error));
    EXPECT_EQ(w.frame_count(), 1);
    EXPECT_TRUE(w.finish(&error));
}

TEST(RawPixels, DisplayFrameBringsTheSignificantBitsToEightBitColour) {
    cv::Mat mono(2, 2, CV_16UC1);
    mono.at<std::uint16_t>(0, 0) = 0;
    mono.at<std::uint16_t>(0, 1) = 4095;
    mono.at<std::uint16_t>(1, 0) = 2048;
    mono.at<std::uint16_t>(1, 1) = 9000;  // above 12 bits: white, not wrapped
    const cv::Mat shown = display_frame_of({mono, {SensorLayout::Mono, 12}});
    ASSERT_EQ(shown.type(), CV_8UC3);
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(shown.at<cv::Vec3b>(1, 0), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(shown.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));

    // A mosaic whose red sites are lit and the rest dark shows red.
    cv::Mat rggb(16, 16, CV_16UC1, cv::Scalar(0));
    for (int y = 0; y < 16; y += 2) {
        for (int x = 0; x < 16; x += 2) {
            rggb.at<std::uint16_t>(y, x) = 65535;
        }
    }
    const cv::Vec3b mid =
        display_frame_of({rggb, {SensorLayout::BayerRGGB, 16}}).at<cv::Vec3b>(8, 8);
    EXPECT_EQ(mid[2], 255);
    EXPECT_EQ(mid[0], 0);
    EXPECT_EQ(mid[1], 0);

    const cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(display_frame_of({bgr, {}}).data, bgr.data) << "a webcam frame is drawn as it is";
}

TEST(RawPixels, BayerWordsAndLayoutsRoundTrip) {
    for (SensorLayout layout : {SensorLayout::BayerRGGB, SensorLayout::BayerGRBG,
                                SensorLayout::BayerGBRG, SensorLayout::BayerBGGR}) {
        EXPECT_EQ(bayer_layout_of(bayer_pattern_of(layout)), layout);
        EXPECT_GE(bayer_code_of(layout), 0);
    }
    EXPECT_EQ(bayer_pattern_of(SensorLayout::Mono), "");
    EXPECT_EQ(bayer_code_of(SensorLayout::Bgr), -1);
    EXPECT_EQ(bayer_layout_of("XYZW"), SensorLayout::Bgr);
}

}  // namespace
}  // namespace nightcomb
