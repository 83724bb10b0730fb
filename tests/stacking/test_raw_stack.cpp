// Recordings of a camera's raw frames stacked: a 16-bit mono and a Bayer SER file written by the
// recorder's disk writer, stacked by the job to their own samples; a Bayer file calibrated as a
// mosaic before it is demosaiced; the camera facts kept beside a recording in the FITS header.

#include "capture/CameraFacts.h"
#include "capture/DiskWriterThread.h"
#include "capture/RawPixels.h"
#include "capture/SerLayout.h"
#include "capture/WriteQueue.h"
#include "stacking/calibration/Calibration.h"
#include "stacking/frames/FrameList.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/ResultFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {
namespace {

constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;
// Under MIN_ALIGN_SIDE rows: the job stacks such frames unaligned, so what it makes of them is
// arithmetic on the samples alone, exact to the bit.
constexpr int W = 40;
constexpr int H = 6;

cv::Mat varied(int max, int seed) {
    cv::Mat m(H, W, CV_16UC1);
    cv::randu(m, 0, max + 1);
    (void)seed;
    return m;
}

class RawStackTest : public test::TempDirTest {
  protected:
    // Writes frames into folder/recording.ser through the recorder's disk writer.
    QString record_ser(const QString& folder, const std::vector<cv::Mat>& frames,
                       SensorFormat format) {
        QDir().mkpath(path(folder));
        const QString p = path(folder + "/" + SER_RECORDING_NAME);
        WriteQueue q;
        DiskWriterThread writer(q);
        writer.start();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            WriteQueue::Item item;
            item.kind = WriteQueue::Kind::SerFrame;
            item.path = p;
            item.frame = frames[i];
            item.format = format;
            item.utc_ticks = T0 + static_cast<std::int64_t>(i) * 100000;
            item.camera_name = QStringLiteral("SER header camera");
            q.put(std::move(item));
        }
        WriteQueue::Item end;
        end.kind = WriteQueue::Kind::SerEnd;
        end.path = p;
        q.put(std::move(end));
        q.join();
        writer.stop();
        writer.join();
        return p;
    }
    void write_facts(const QString& folder, const CameraFacts& facts) {
        write_file(folder + "/" + CAMERA_FACTS_NAME,
                   QByteArray::fromStdString(format_camera_facts(facts)));
    }
    cv::Mat read_png(const QString& p) {
        return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_UNCHANGED);
    }
    QByteArray fits_header(const QString& p) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
        return f.read(2880 * 3);
    }
};

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Pins a recorded 12-bit mono SER stacked at 16 bits to the mean of its own samples, each at the
// full 16-bit scale, with the camera facts of its folder in the FITS header.
TEST_F(RawStackTest, RecordedSixteenBitMonoSerStacksToItsSamples) {
    const cv::Mat a = varied(4095, 1);
    // Three frames whose per-pixel mean is exactly the middle one.
    cv::Mat low, high;
    cv::subtract(a, cv::Scalar(1), low);
    cv::add(a, cv::Scalar(1), high);
    cv::min(high, 4095, high);
    const cv::Mat mid = a.clone();
    // Where a clamp or 0 would break the exact mean, all three are the same.
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::uint16_t v = a.at<std::uint16_t>(y, x);
            if (v == 0 || v == 4095) {
                low.at<std::uint16_t>(y, x) = v;
                high.at<std::uint16_t>(y, x) = v;
            }
        }
    }
    const QString ser = record_ser("rec", {low, mid, high}, {SensorLayout::Mono, 12});
    CameraFacts facts;
    facts.camera = "Mono Cam 178";
    facts.exposure_ms = 12.5;
    facts.gain = 300;
    facts.binning = 2;
    facts.significant_bits = 12;
    write_facts("rec", facts);

    StackSettings settings;
    settings.result_depth = RESULT_DEPTH_16;
    settings.fits = fits_writer_in_build();
    StackingWorker worker(QStringList{ser}, settings, path("out"));
    worker.run();
    ASSERT_EQ(worker.outcome(), JobOutcome::Ok);
    // The mean of samples scaled alike is the scaled middle frame only where the scale is linear;
    // the middle frame's own scaling is what each frame's neighbours average to within one step.
    const cv::Mat png = read_png(path("out.png"));
    ASSERT_EQ(png.type(), CV_16UC3);
    cv::Mat expected = colour_frame_of({mid, {SensorLayout::Mono, 12}});
    cv::Mat diff;
    cv::absdiff(png, expected, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1.0);
    // Identical frames: the stack is each frame's own samples to the bit.
    const QString same_ser = record_ser("rec2", {mid, mid, mid}, {SensorLayout::Mono, 12});
    StackingWorker again(QStringList{same_ser}, settings, path("again"));
    again.run();
    ASSERT_EQ(again.outcome(), JobOutcome::Ok);
    EXPECT_TRUE(same(read_png(path("again.png")), expected));

    if (fits_writer_in_build()) {
        const QByteArray header = fits_header(path("out.fits"));
        EXPECT_TRUE(header.contains("INSTRUME= 'Mono Cam 178'")) << header.toStdString();
        EXPECT_TRUE(header.contains("EXPTIME =               0.0125")) << header.toStdString();
        EXPECT_TRUE(header.contains("GAIN    =                 300.")) << header.toStdString();
        EXPECT_TRUE(header.contains("XBINNING=                    2")) << header.toStdString();
        EXPECT_TRUE(header.contains("YBINNING=                    2")) << header.toStdString();
        EXPECT_FALSE(header.contains("BAYERPAT")) << header.toStdString();
        // The second recording has no facts: only the SER header's camera, no exposure.
        const QByteArray bare = fits_header(path("again.fits"));
        EXPECT_TRUE(bare.contains("INSTRUME= 'SER header camera'")) << bare.toStdString();
        EXPECT_FALSE(bare.contains("EXPTIME")) << bare.toStdString();
        EXPECT_FALSE(bare.contains("XBINNING")) << bare.toStdString();
    }
}

// A mosaic of one level with a hot pixel at a green site, and a grey master dark holding that
// hot pixel. The levels are odd: samples whose low bits are all 0 would be read as data
// left-aligned in the word.
struct HotPixel {
    cv::Mat frame;
    cv::Mat dark;
    cv::Point at{11, 2};  // RGGB: row 2 is R G R G..., column 11 a green site
};
HotPixel hot_pixel(std::uint16_t level) {
    HotPixel h;
    h.frame = cv::Mat(H, W, CV_16UC1, cv::Scalar(level));
    h.frame.at<std::uint16_t>(h.at) = 60001;
    h.dark = cv::Mat(H, W, CV_16UC1, cv::Scalar(0));
    h.dark.at<std::uint16_t>(h.at) = static_cast<std::uint16_t>(60001 - level);
    return h;
}

// Pins calibration before the demosaic: a hot pixel of the dark is taken off its own site of the
// mosaic, so the stack is the sky's level everywhere; taken off the demosaiced frame it would
// leave the pixel's other colours black and its neighbours bright.
TEST_F(RawStackTest, BayerSerIsCalibratedAsAMosaicBeforeItIsDemosaiced) {
    const HotPixel h = hot_pixel(20001);
    const QString ser =
        record_ser("bayer", {h.frame, h.frame, h.frame}, {SensorLayout::BayerRGGB, 16});
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("dark.tiff")).toStdString(), h.dark));
    CameraFacts facts;
    facts.camera = "Colour Cam 462";
    facts.bayer_pattern = "RGGB";
    write_facts("bayer", facts);

    StackSettings settings;
    settings.result_depth = RESULT_DEPTH_16;
    settings.fits = fits_writer_in_build();
    settings.dark_file = path("dark.tiff");
    StackingWorker worker(QStringList{ser}, settings, path("out"));
    worker.run();
    ASSERT_EQ(worker.outcome(), JobOutcome::Ok);
    const cv::Mat png = read_png(path("out.png"));
    ASSERT_EQ(png.type(), CV_16UC3);
    EXPECT_TRUE(same(png, cv::Mat(H, W, CV_16UC3, cv::Scalar(20001, 20001, 20001))))
        << "at the hot pixel " << png.at<cv::Vec3w>(h.at);
    if (fits_writer_in_build()) {
        const QByteArray header = fits_header(path("out.fits"));
        EXPECT_TRUE(header.contains("BAYERPAT= 'RGGB    '")) << header.toStdString();
        EXPECT_TRUE(header.contains("INSTRUME= 'Colour Cam 462'")) << header.toStdString();
    }
}

// Pins BAYERPAT for a Bayer camera's TIFF recording: its frames were debayered when they were
// written, and the camera facts beside them still name the mosaic they came from.
TEST_F(RawStackTest, BayerCamerasTiffRecordingNamesItsPatternFromTheFacts) {
    if (!fits_writer_in_build()) {
        GTEST_SKIP() << "this build has no FITS writer";
    }
    QDir().mkpath(path("tif"));
    const cv::Mat frame(H, W, CV_16UC3, cv::Scalar(1001, 2001, 3001));
    QStringList frames;
    for (int i = 0; i < 2; ++i) {
        frames << path(QStringLiteral("tif/f_00000%1_0.%2.tiff").arg(i).arg(i, 3, 10, QChar('0')));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(frames.back()).toStdString(), frame));
    }
    CameraFacts facts;
    facts.camera = "Colour Cam";
    facts.bayer_pattern = "BGGR";
    facts.binning = 1;
    write_facts("tif", facts);
    StackSettings settings;
    settings.result_depth = RESULT_DEPTH_16;
    settings.fits = true;
    StackingWorker worker(frames, settings, path("out"));
    worker.run();
    ASSERT_EQ(worker.outcome(), JobOutcome::Ok);
    const QByteArray header = fits_header(path("out.fits"));
    EXPECT_TRUE(header.contains("BAYERPAT= 'BGGR    '")) << header.toStdString();
    EXPECT_TRUE(header.contains("INSTRUME= 'Colour Cam'")) << header.toStdString();
    EXPECT_TRUE(header.contains("XBINNING=                    1")) << header.toStdString();
    EXPECT_FALSE(header.contains("EXPTIME")) << header.toStdString();
}

// The frame list hands out a Bayer file's frames calibrated as mosaics and then demosaiced,
// exactly; the frames of a file without masters as before.
TEST_F(RawStackTest, FrameListCalibratesTheMosaicThenDemosaics) {
    const HotPixel h = hot_pixel(30001);
    const QString ser = record_ser("b", {h.frame}, {SensorLayout::BayerGRBG, 16});
    std::vector<std::string> errors;
    auto list = FrameList::open({QFile::encodeName(ser).toStdString()}, &errors, nullptr, 16);
    ASSERT_TRUE(list && errors.empty());
    const FrameRead plain = list->read(0, MAX_FRAME_PIXELS);
    ASSERT_EQ(plain.status, FrameStatus::Ok);
    EXPECT_TRUE(same(plain.frame, demosaic_bgr(h.frame, bayer_code_of(SensorLayout::BayerGRBG))));

    MastersLoad load = make_masters(h.dark, cv::Mat(), 16);
    ASSERT_TRUE(load.ok) << load.error;
    list->set_calibration(std::make_shared<CalibrationMasters>(load.masters));
    const FrameRead calibrated = list->read(0, MAX_FRAME_PIXELS);
    ASSERT_EQ(calibrated.status, FrameStatus::Ok);
    EXPECT_TRUE(same(calibrated.frame, cv::Mat(H, W, CV_16UC3, cv::Scalar(30001, 30001, 30001))));
    const cv::Mat late = calibrate_frame(plain.frame, load.masters);
    EXPECT_NE(late.at<cv::Vec3w>(h.at), cv::Vec3w(30001, 30001, 30001))
        << "calibrated after the demosaic, the hot pixel leaves a mark";
}

// Pins the masters as a mosaic: each site takes its own colour's channel, and a flat's colours
// are each brought to a mean of 1, so a reddish flat light does not tint the frames.
TEST(MosaicMasters, SitesTakeTheirColoursChannelAndTheFlatIsEvenPerColour) {
    CalibrationMasters bgr;
    bgr.bits = 16;
    bgr.dark = cv::Mat(4, 4, CV_32FC3, cv::Scalar(10, 20, 30));  // B, G, R
    bgr.flat = cv::Mat(4, 4, CV_32FC3, cv::Scalar(1, 1, 1));
    // A grey flat of a mosaic under reddish light: red sites 2.0, the others 0.5 (mean 1 overall
    // only by accident of the numbers).
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const float v = (y % 2 == 0 && x % 2 == 0) ? 2.0f : 0.5f;
            bgr.flat.at<cv::Vec3f>(y, x) = cv::Vec3f(v, v, v);
        }
    }
    const CalibrationMasters m = mosaic_masters(bgr, "RGGB");
    ASSERT_EQ(m.dark.type(), CV_32FC1);
    EXPECT_EQ(m.dark.at<float>(0, 0), 30.0f);  // R
    EXPECT_EQ(m.dark.at<float>(0, 1), 20.0f);  // G
    EXPECT_EQ(m.dark.at<float>(1, 0), 20.0f);  // G
    EXPECT_EQ(m.dark.at<float>(1, 1), 10.0f);  // B
    ASSERT_EQ(m.flat.type(), CV_32FC1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_FLOAT_EQ(m.flat.at<float>(y, x), 1.0f) << y << "," << x;
        }
    }
    EXPECT_TRUE(mosaic_masters(bgr, "mono").empty());
}

}  // namespace
}  // namespace nightcomb
