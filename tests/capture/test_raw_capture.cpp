// The capture thread with a camera that delivers raw frames (mono or a Bayer mosaic, 16-bit
// samples): recorded as delivered into SER and TIFF, shown debayered and adjusted for the screen
// only, handed to the live stack debayered; the camera facts and the rates kept beside the
// recording; frames the recorder was handed and did not record counted as dropped.

#include "capture/CameraBackend.h"
#include "capture/CameraFacts.h"
#include "capture/CameraThread.h"
#include "capture/RawPixels.h"
#include "capture/RecordingRates.h"
#include "capture/SerLayout.h"
#include "stacking/frames/SerReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <atomic>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <thread>

namespace nightcomb {
namespace {

using test::wait_until;

constexpr int W = 24;
constexpr int H = 16;

// The i-th frame a camera of this format delivers: different in every frame, odd samples so
// no reader takes them for left-aligned data.
cv::Mat raw_frame(int i, int bits) {
    cv::Mat m(H, W, CV_16UC1);
    cv::RNG rng(static_cast<std::uint64_t>(i) + 17);
    const int max = (1 << bits) - 1;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(rng.uniform(0, max / 2) * 2 + 1);
        }
    }
    return m;
}

// A camera back end that hands out raw_frame(0), raw_frame(1), ... at about 200 frames/s.
class RawCamera : public CameraBackend {
  public:
    explicit RawCamera(SensorFormat format) : _format(format) {}
    bool open() override { return _open = true; }
    bool is_open() const override { return _open; }
    QString display_name() const override { return QStringLiteral("Raw test camera"); }
    std::vector<CameraControl> controls() override { return {}; }
    ControlResult set_control(const QString&, double value) override { return {true, value, {}}; }
    std::vector<CameraMode> modes() override { return {{cv::Size(W, H), _format}}; }
    bool start(const CameraMode&) override { return true; }
    bool read(CameraFrame& frame, std::chrono::milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame.image = raw_frame(_next++, _format.significant_bits);
        frame.format = _format;
        return true;
    }
    void stop() override { _open = false; }

  private:
    SensorFormat _format;
    bool _open = false;
    int _next = 0;
};

class RawThread : public CameraThread {
  public:
    explicit RawThread(SensorFormat format) : CameraThread(0), _format(format) {}
    ~RawThread() override { stop_thread(); }
    std::unique_ptr<CameraBackend> _open_camera(int) override {
        return std::make_unique<RawCamera>(_format);
    }

  private:
    SensorFormat _format;
};

// What the thread sent, recorded on the capture thread (direct connections, made before start).
struct Sent {
    std::mutex mutex;
    cv::Mat shown;
    cv::Mat stacked;
    cv::Mat shown_with_stacked;  // the screen's frame of the same camera frame as `stacked`
    int frames = 0;
};

class RawCaptureTest : public test::TempDirTest {
  protected:
    std::unique_ptr<RawThread> camera(SensorFormat format, Sent* sent) {
        auto cam = std::make_unique<RawThread>(format);
        cam->custom_temp_dir = root();
        cam->set_camera_name(QStringLiteral("Raw test camera"));
        QObject::connect(
            cam.get(), &CameraThread::frame_signal, cam.get(),
            [sent](const cv::Mat& f, bool) {
                std::lock_guard<std::mutex> lock(sent->mutex);
                sent->shown = f;
                ++sent->frames;
            },
            Qt::DirectConnection);
        QObject::connect(
            cam.get(), &CameraThread::stack_frame_signal, cam.get(),
            [sent](const cv::Mat& f) {
                std::lock_guard<std::mutex> lock(sent->mutex);
                sent->stacked = f;
                // Sent right after frame_signal, on the same thread: the same camera frame.
                sent->shown_with_stacked = sent->shown;
            },
            Qt::DirectConnection);
        cam->start();
        // The format of the frames coming is known before the recording starts.
        EXPECT_TRUE(wait_until([sent] {
            std::lock_guard<std::mutex> lock(sent->mutex);
            return sent->frames > 0;
        }));
        return cam;
    }
    QString record(CameraThread& cam, RecordFormat format, int frames, QStringList* paths) {
        cam.set_record_format(format);
        cam.set_capture_limit(frames);
        QString error;
        EXPECT_TRUE(cam.start_capture(&error)) << error.toStdString();
        EXPECT_TRUE(wait_until([&] { return !cam.recording(); }));
        EXPECT_TRUE(wait_until([&] { return cam.pending_writes() == 0; }));
        const QString folder = cam.current_temp_dir();
        *paths = cam.stop_capture();
        return folder;
    }
    static QByteArray read_all(const QString& p) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
        return f.readAll();
    }
};

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Pins a Bayer camera's frames recorded as delivered: the SER's ColorID and PixelDepth, each
// frame's samples bit for bit (a run of consecutive frames of the camera), and the facts and
// rates files beside it.
TEST_F(RawCaptureTest, BayerFramesGoIntoTheSerAsDelivered) {
    Sent sent;
    const SensorFormat format{SensorLayout::BayerGBRG, 12};
    auto cam = camera(format, &sent);
    CameraFacts facts;
    facts.exposure_ms = 8.0;
    facts.gain = 150;
    cam->set_camera_facts(facts);
    QStringList paths;
    const QString folder = record(*cam, RecordFormat::Ser, 6, &paths);
    ASSERT_EQ(paths.size(), 1);
    std::string error;
    const auto reader = SerReader::open(QFile::encodeName(paths[0]).toStdString(), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->header().color_id, SER_COLOR_BAYER_GBRG);
    EXPECT_EQ(reader->header().pixel_depth, 12);
    ASSERT_EQ(reader->count(), 6);
    const QByteArray bytes = read_all(paths[0]);
    const int frame_bytes = W * H * 2;
    // The frames are consecutive frames of the camera; find which one came first.
    int first = -1;
    for (int k = 0; k < 1000 && first < 0; ++k) {
        const cv::Mat f = raw_frame(k, 12);
        if (bytes.mid(static_cast<int>(SER_HEADER_SIZE), frame_bytes) ==
            QByteArray(reinterpret_cast<const char*>(f.data), frame_bytes)) {
            first = k;
        }
    }
    ASSERT_GE(first, 0) << "the first frame is not one the camera delivered, bit for bit";
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const cv::Mat f = raw_frame(first + i, 12);
        EXPECT_EQ(bytes.mid(static_cast<int>(SER_HEADER_SIZE) + i * frame_bytes, frame_bytes),
                  QByteArray(reinterpret_cast<const char*>(f.data), frame_bytes));
    }

    const CameraFacts kept =
        parse_camera_facts(read_all(QDir(folder).filePath(CAMERA_FACTS_NAME)).toStdString());
    EXPECT_EQ(kept.camera, "Raw test camera");
    EXPECT_EQ(kept.bayer_pattern, "GBRG");
    EXPECT_EQ(kept.significant_bits, 12);
    EXPECT_EQ(kept.exposure_ms, 8.0);
    EXPECT_EQ(kept.gain, 150.0);
    // The back end the camera was reached by, for the capture log.
    EXPECT_EQ(kept.backend, cam->current_camera().backend.toStdString());
    EXPECT_FALSE(kept.backend.empty());
    const auto rates =
        parse_recording_rates(read_all(QDir(folder).filePath(RECORDING_RATES_NAME)).toStdString());
    ASSERT_TRUE(rates);
    EXPECT_EQ(rates->recorded, 6);
    EXPECT_EQ(rates->dropped, 0);
    EXPECT_GT(rates->camera_fps, 0.0);
    EXPECT_GT(rates->writer_fps, 0.0);
    EXPECT_EQ(cam->recording_rates().recorded, 6);
    EXPECT_EQ(cam->dropped_frames(), 0);
}

// Pins a mono camera's TIFF frames at 16 bits, grey, scaled from their significant bits.
TEST_F(RawCaptureTest, MonoFramesBecomeSixteenBitGreyTiffs) {
    Sent sent;
    auto cam = camera({SensorLayout::Mono, 12}, &sent);
    QStringList paths;
    record(*cam, RecordFormat::TiffFrames, 3, &paths);
    ASSERT_EQ(paths.size(), 3);
    for (const QString& p : paths) {
        SCOPED_TRACE(p.toStdString());
        const cv::Mat tiff = cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(tiff.type(), CV_16UC1);
        // One of the camera's frames at the full 16-bit range.
        bool found = false;
        for (int k = 0; k < 1000 && !found; ++k) {
            found = same(tiff, samples_at_16_bits(raw_frame(k, 12), 12));
        }
        EXPECT_TRUE(found);
    }
}

// Pins the colour adjustment acting on the screen only for a raw camera: the frame shown is the
// debayered frame brightened, the live stack's and the recorded ones are not.
TEST_F(RawCaptureTest, TheAdjustmentIsForTheScreenOnly) {
    Sent sent;
    const SensorFormat format{SensorLayout::BayerRGGB, 12};
    auto cam = camera(format, &sent);
    cam->set_brightness_offset(40);
    // Frames adjusted from here on.
    {
        std::lock_guard<std::mutex> lock(sent.mutex);
        sent.frames = 0;
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(sent.mutex);
        return sent.frames > 2;
    }));
    cv::Mat shown, stacked;
    {
        std::lock_guard<std::mutex> lock(sent.mutex);
        shown = sent.shown_with_stacked;
        stacked = sent.stacked;
    }
    ASSERT_EQ(shown.type(), CV_8UC3);
    ASSERT_EQ(stacked.type(), CV_8UC3);
    ASSERT_EQ(shown.size(), cv::Size(W, H));
    // The live stack's frame is one of the camera's frames, debayered at 8 bits.
    bool found = false;
    for (int k = 0; k < 1000 && !found; ++k) {
        found = same(stacked, display_frame_of({raw_frame(k, 12), format}));
    }
    EXPECT_TRUE(found) << "the live stack gets the frame unadjusted";
    cv::Mat expected;
    stacked.convertTo(expected, CV_32F);
    expected += cv::Scalar::all(40);
    expected.convertTo(expected, CV_8U);
    EXPECT_TRUE(same(shown, expected)) << "the screen's frame is the same frame brightened";

    QStringList paths;
    record(*cam, RecordFormat::Ser, 3, &paths);
    std::string error;
    const auto reader = SerReader::open(QFile::encodeName(paths[0]).toStdString(), &error);
    ASSERT_TRUE(reader) << error;
    const QByteArray bytes = read_all(paths[0]);
    bool recorded_raw = false;
    for (int k = 0; k < 2000 && !recorded_raw; ++k) {
        const cv::Mat f = raw_frame(k, 12);
        recorded_raw = bytes.mid(static_cast<int>(SER_HEADER_SIZE), W * H * 2) ==
                       QByteArray(reinterpret_cast<const char*>(f.data), W * H * 2);
    }
    EXPECT_TRUE(recorded_raw) << "the recording holds the camera's samples, not the screen's";
}

// Pins the dropped count: a frame handed to the recorder after a failed write ended the
// recording is counted, and said in the rates.
TEST_F(RawCaptureTest, AFrameNotRecordedAfterAFailedWriteIsDropped) {
    Sent sent;
    auto cam = std::make_unique<RawThread>(SensorFormat{SensorLayout::Mono, 16});
    cam->custom_temp_dir = root();
    std::atomic<int> writes{0};
    cam->set_frame_writer([&writes](const QString&, const cv::Mat&, QString* error) {
        if (writes.fetch_add(1) >= 2) {
            *error = QStringLiteral("No space left on device");
            return false;
        }
        return true;
    });
    cam->start();
    cam->set_record_format(RecordFormat::TiffFrames);
    QString error;
    ASSERT_TRUE(cam->start_capture(&error));
    ASSERT_TRUE(wait_until([&] { return !cam->recording(); }));
    ASSERT_TRUE(wait_until([&] { return cam->pending_writes() == 0; }));
    EXPECT_FALSE(cam->write_failure().isEmpty());
    EXPECT_EQ(cam->dropped_frames(), 1);
    cam->stop_capture();
    EXPECT_EQ(cam->recording_rates().dropped, 1);
    EXPECT_EQ(cam->recording_rates().recorded, 2);
}

// Pins the numbers under the histogram on the camera's own data: those of one of the 12-bit
// mosaics as delivered, whose brightest samples (at most 4093) lie below the top value (4095),
// so nothing is clipped and the brightest is in 4095ths, never the 255ths of the 8-bit picture
// on screen.
TEST_F(RawCaptureTest, TheLevelsAreOfTheFrameAsDelivered) {
    Sent sent;
    const SensorFormat format{SensorLayout::BayerRGGB, 12};
    std::mutex mutex;
    std::vector<FrameLevels> levels;
    RawThread cam(format);
    QObject::connect(
        &cam, &CameraThread::levels_signal, &cam,
        [&](const FrameLevels& l) {
            std::lock_guard<std::mutex> lock(mutex);
            levels.push_back(l);
        },
        Qt::DirectConnection);
    cam.start();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !levels.empty();
    })) << "the first frame is measured at once";
    cam.stop_thread();
    const FrameLevels got = levels.front();
    ASSERT_EQ(got.channels.size(), 3U);
    bool found = false;
    for (int k = 0; k < 1000 && !found; ++k) {
        const FrameLevels expected = frame_levels(raw_frame(k, 12), format);
        found = true;
        for (size_t c = 0; c < 3; ++c) {
            found = found && expected.channels[c].clipped == got.channels[c].clipped &&
                    expected.channels[c].brightest == got.channels[c].brightest;
        }
    }
    EXPECT_TRUE(found) << "the levels of one of the camera's frames";
    for (const ChannelLevel& c : got.channels) {
        EXPECT_EQ(c.clipped, 0.0) << c.colour;
        EXPECT_LT(c.brightest, 1.0) << c.colour;
    }
}

}  // namespace
}  // namespace nightcomb
