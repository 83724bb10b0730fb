// Reading a frame file: the header probe of every kind the stacker takes, the size guard that
// acts before decoding, damaged files told apart from files that are no image at all, and the
// grey read of the ranking pass, which must give exactly the grey of the colour read.

#include "FloatTiff.h"
#include "HostileFrames.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/FrameList.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <QFile>
#include <cstring>
#include <limits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class FrameFileTest : public TempDirTest {
  protected:
    // Noise, so that the compressed data is long enough to be cut in the middle.
    QString write_noise(const QString& name, int w = 96, int h = 64,
                        const std::vector<int>& params = {}) {
        // PGM holds grey values only; every frame is read back as BGR.
        cv::Mat m(h, w, name.endsWith(QLatin1String(".pgm")) ? CV_8UC1 : CV_8UC3);
        cv::RNG rng(7);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        const QString p = path(name);
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), m, params))
            << name.toStdString();
        return p;
    }
};

std::string enc(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

const char* const kKinds[] = {"png", "tiff", "jpg", "bmp", "ppm", "pgm", "webp"};

// An 8-bit TIFF written through libtiff, for the layouts OpenCV does not write: another row
// order, tiles. Noise, one sample plane.
bool write_tiff(const QString& path, int channels, uint16_t orientation, bool tiled) {
    const uint32_t w = 48;
    const uint32_t h = 32;
    cv::Mat m(static_cast<int>(h), static_cast<int>(w), CV_MAKETYPE(CV_8U, channels));
    cv::RNG rng(11);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) {
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    bool ok = true;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<unsigned char> tile(16 * 16 * static_cast<size_t>(channels));
        for (uint32_t y = 0; y < h; y += 16) {
            for (uint32_t x = 0; x < w; x += 16) {
                for (int r = 0; r < 16; ++r) {
                    std::memcpy(tile.data() + r * 16 * channels,
                                m.ptr(static_cast<int>(y) + r) + x * channels, 16 * channels);
                }
                ok = ok && TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        for (uint32_t y = 0; y < h; ++y) {
            ok = ok && TIFFWriteScanline(tiff, m.ptr(static_cast<int>(y)), y, 0) == 1;
        }
    }
    TIFFClose(tiff);
    return ok;
}

// The TIFF codecs, as OpenCV's writer numbers them.
constexpr int TIFF_NONE = 1;
constexpr int TIFF_LZW = 5;
constexpr int TIFF_DEFLATE = 8;
constexpr int TIFF_PACKBITS = 32773;

}  // namespace

TEST_F(FrameFileTest, EveryKindIsProbedAndReadWhole) {
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const QString p = write_noise(QStringLiteral("f.%1").arg(QLatin1String(kind)));
        const ImageProbe probe = probe_image(enc(p));
        EXPECT_EQ(probe.status, ImageProbe::Status::Ok);
        EXPECT_EQ(probe.size, cv::Size(96, 64));
        const FrameRead read = read_frame_checked(enc(p), MAX_FRAME_PIXELS);
        EXPECT_EQ(read.status, FrameStatus::Ok);
        EXPECT_EQ(read.frame.size(), cv::Size(96, 64));
        EXPECT_EQ(read.frame.type(), CV_8UC3);
    }
}

// The ranking pass reads grey; a TIFF of a recording's layout is decoded by its own path,
// everything else through the colour read. Either way the grey is the colour read's, bit for bit.
TEST_F(FrameFileTest, GreyReadIsTheGreyOfTheColourRead) {
    ASSERT_TRUE(write_tiff(path("bottom-up.tiff"), 3, ORIENTATION_BOTLEFT, false));
    ASSERT_TRUE(write_tiff(path("tiled.tiff"), 3, ORIENTATION_TOPLEFT, true));
    ASSERT_TRUE(write_tiff(path("grey-strips.tiff"), 1, ORIENTATION_TOPLEFT, false));
    cv::Mat wide(40, 56, CV_16UC3);
    cv::randu(wide, 0, 65536);
    ASSERT_TRUE(cv::imwrite(enc(path("16bit.tiff")), wide));
    cv::Mat alpha(40, 56, CV_8UC4);
    cv::randu(alpha, 0, 256);
    ASSERT_TRUE(cv::imwrite(enc(path("alpha.tiff")), alpha));
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"tiff uncompressed",
         write_noise("none.tiff", 96, 64, {cv::IMWRITE_TIFF_COMPRESSION, TIFF_NONE})},
        {"tiff lzw", write_noise("lzw.tiff", 96, 64, {cv::IMWRITE_TIFF_COMPRESSION, TIFF_LZW})},
        {"tiff deflate",
         write_noise("deflate.tiff", 96, 64, {cv::IMWRITE_TIFF_COMPRESSION, TIFF_DEFLATE})},
        {"tiff packbits",
         write_noise("packbits.tiff", 96, 64, {cv::IMWRITE_TIFF_COMPRESSION, TIFF_PACKBITS})},
        {"tiff odd width",
         write_noise("odd.tiff", 97, 63, {cv::IMWRITE_TIFF_COMPRESSION, TIFF_NONE})},
        {"tiff grey in strips", path("grey-strips.tiff")},
        {"tiff bottom row first", path("bottom-up.tiff")},
        {"tiff in tiles", path("tiled.tiff")},
        {"tiff 16-bit", path("16bit.tiff")},
        {"tiff with alpha", path("alpha.tiff")},
        {"png", write_noise("f.png")},
        {"jpg", write_noise("f.jpg")},
        {"pgm", write_noise("f.pgm")},
        {"webp", write_noise("f.webp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameRead colour = read_frame_checked(enc(c.path), MAX_FRAME_PIXELS);
        ASSERT_EQ(colour.status, FrameStatus::Ok);
        cv::Mat expected;
        cv::cvtColor(colour.frame, expected, cv::COLOR_BGR2GRAY);
        const FrameRead grey = read_grey_checked(enc(c.path), MAX_FRAME_PIXELS);
        ASSERT_EQ(grey.status, FrameStatus::Ok);
        ASSERT_EQ(grey.frame.type(), CV_8UC1);
        EXPECT_EQ(grey.size, colour.size);
        EXPECT_EQ(cv::norm(grey.frame, expected, cv::NORM_INF), 0.0);
    }
}

// A truncated JPEG was decoded with its missing part grey and averaged in.
TEST_F(FrameFileTest, FilesCutShortAreDamaged) {
    const struct {
        const char* name;
        const char* suffix;
        std::vector<int> params;
    } kinds[] = {
        {"jpg", "jpg", {}},
        {"png", "png", {}},
        {"tiff lzw", "tiff", {}},
        {"tiff uncompressed", "tiff", {cv::IMWRITE_TIFF_COMPRESSION, TIFF_NONE}},
        {"webp", "webp", {}},
    };
    for (const auto& kind : kinds) {
        for (double fraction : {0.3, 0.6, 0.95}) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(fraction));
            const QString p = write_noise(QStringLiteral("cut.%1").arg(QLatin1String(kind.suffix)),
                                          96, 64, kind.params);
            ASSERT_TRUE(truncate_file(p, fraction));
            EXPECT_EQ(read_frame_checked(enc(p), MAX_FRAME_PIXELS).status, FrameStatus::Damaged);
            EXPECT_EQ(read_grey_checked(enc(p), MAX_FRAME_PIXELS).status, FrameStatus::Damaged);
        }
    }
}

TEST_F(FrameFileTest, MissingFilesAndNonImagesAreUnreadable) {
    write_file("text.png", "not an image at all");
    const struct {
        const char* name;
        QString path;
    } cases[] = {{"missing", path("nothing.tiff")}, {"text", path("text.png")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probe_image(enc(c.path)).status, ImageProbe::Status::NotImage);
        EXPECT_EQ(read_frame_checked(enc(c.path), MAX_FRAME_PIXELS).status,
                  FrameStatus::Unreadable);
        EXPECT_EQ(read_grey_checked(enc(c.path), MAX_FRAME_PIXELS).status, FrameStatus::Unreadable);
    }
}

// A 1.6 MB TIFF of 12000x12000 once took 5.9 GB: the size is read from the header and the file
// refused before anything is decoded (the claimed data here would not even decode).
TEST_F(FrameFileTest, OversizedFramesAreRefusedFromTheirHeader) {
    ASSERT_TRUE(write_tiff_claiming(path("bomb.tiff"), 12000, 12000));
    ASSERT_TRUE(write_png_header_only(path("bomb.png"), 30000, 30000));
    ASSERT_TRUE(write_png_header_only(path("edge.png"), 10000, 10000));
    const struct {
        const char* name;
        QString path;
        std::int64_t limit;
        FrameStatus expected;
        cv::Size size;
    } cases[] = {
        {"tiff over the limit",
         path("bomb.tiff"),
         MAX_FRAME_PIXELS,
         FrameStatus::TooLarge,
         {12000, 12000}},
        {"png over the limit",
         path("bomb.png"),
         MAX_FRAME_PIXELS,
         FrameStatus::TooLarge,
         {30000, 30000}},
        // Exactly at the limit is allowed; the missing data then makes it damaged.
        {"png at the limit", path("edge.png"), 100'000'000, FrameStatus::Damaged, {10000, 10000}},
        {"png one pixel over", path("edge.png"), 99'999'999, FrameStatus::TooLarge, {10000, 10000}},
        {"later frame over four times the base",
         write_noise("later.png", 97, 64),
         later_frame_pixel_limit({48, 32}),
         FrameStatus::TooLarge,
         {97, 64}},
        {"later frame at four times the base",
         write_noise("later4.png", 96, 64),
         later_frame_pixel_limit({48, 32}),
         FrameStatus::Ok,
         {96, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The masters' read, decoded as it is, has the same guard.
        for (const FrameRead& read :
             {read_frame_checked(enc(c.path), c.limit), read_grey_checked(enc(c.path), c.limit),
              read_image_checked(enc(c.path), c.limit)}) {
            EXPECT_EQ(read.status, c.expected);
            EXPECT_EQ(read.size, c.size);
            EXPECT_EQ(read.frame.empty(), c.expected != FrameStatus::Ok);
        }
    }
}

// Pins float TIFF frames going through the decoder's curve for display (a linear ramp
// 0.063..0.75 became 66/94/133/188/231 of 255): they are read linearly, 0..1 to the full scale
// of either depth, in grey and colour, and values outside 0..1 are clamped and counted.
TEST_F(FrameFileTest, FloatTiffFramesAreReadLinearly) {
    const cv::Mat grey = ramp_bands(1, 4);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{grey, grey * 0.5, grey}, colour);  // B, G, R
    cv::Mat outside = grey.clone();
    outside.at<float>(0, 0) = 1.5f;
    outside.at<float>(1, 1) = -0.25f;
    outside.at<float>(2, 2) = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(write_float_tiff(path("grey.tiff"), grey));
    ASSERT_TRUE(write_float_tiff(path("colour.tiff"), colour));
    ASSERT_TRUE(write_float_tiff(path("outside.tiff"), outside));
    // OpenCV's own colour float TIFF is LogLuv, good to about a percent.
    ASSERT_TRUE(cv::imwrite(enc(path("logluv.tiff")), colour));
    const struct {
        const char* name;
        QString file;
        cv::Mat values;  // 0..1, BGR or grey
        std::int64_t clamped;
        double tolerance = 0.0;  // of white, beyond the rounding
    } cases[] = {
        {"grey ramp", path("grey.tiff"), grey, 0},
        {"colour ramp keeps its channels", path("colour.tiff"), colour, 0},
        {"LogLuv colour", path("logluv.tiff"), colour, 0, 0.01},
        {"values outside 0..1 clamped", path("outside.tiff"),
         [&] {
             cv::Mat v = grey.clone();
             v.at<float>(0, 0) = 1.0f;
             v.at<float>(1, 1) = 0.0f;
             v.at<float>(2, 2) = 0.0f;
             return v;
         }(),
         3},
    };
    for (const auto& c : cases) {
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bits) + " bits");
            const FrameRead read = read_frame_checked(enc(c.file), MAX_FRAME_PIXELS, bits);
            ASSERT_EQ(read.status, FrameStatus::Ok);
            EXPECT_EQ(read.clamped, c.clamped);
            EXPECT_EQ(read.bits, 16) << "float data is deeper than 8 bits";
            ASSERT_EQ(read.frame.type(), bits == 16 ? CV_16UC3 : CV_8UC3);
            cv::Mat bgr = c.values;
            if (bgr.channels() == 1) {
                cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
            }
            cv::Mat expected;
            bgr.convertTo(expected, read.frame.type(), bits == 16 ? 65535.0 : 255.0);
            EXPECT_LE(cv::norm(read.frame, expected, cv::NORM_INF),
                      1.0 + c.tolerance * (bits == 16 ? 65535.0 : 255.0))
                << cv::format(read.frame.row(3), cv::Formatter::FMT_CSV);
            if (bits == 8) {
                cv::Mat grey8;
                cv::cvtColor(read.frame, grey8, cv::COLOR_BGR2GRAY);
                const FrameRead g = read_grey_checked(enc(c.file), MAX_FRAME_PIXELS);
                ASSERT_EQ(g.status, FrameStatus::Ok);
                EXPECT_EQ(cv::norm(g.frame, grey8, cv::NORM_INF), 0.0);
            }
        }
    }
    // The masters' read keeps the float values as they are, unclamped.
    const FrameRead as_is = read_image_checked(enc(path("outside.tiff")), MAX_FRAME_PIXELS);
    ASSERT_EQ(as_is.status, FrameStatus::Ok);
    ASSERT_EQ(as_is.frame.type(), CV_32FC1);
    EXPECT_EQ(as_is.frame.at<float>(0, 0), 1.5f);
    EXPECT_EQ(as_is.frame.at<float>(1, 1), -0.25f);
}

TEST_F(FrameFileTest, LaterFrameLimitIsFourTimesTheBaseUpToTheCeiling) {
    EXPECT_EQ(later_frame_pixel_limit({640, 480}), 4 * 640 * 480);
    EXPECT_EQ(later_frame_pixel_limit({8000, 6000}), MAX_FRAME_PIXELS);
}

// Pins a job blocking for ever on a FIFO named like a frame: the read paths refuse anything but
// a regular file without opening it for a blocking read. Run in a child under an alarm, so a
// block fails the test instead of hanging it.
TEST_F(FrameFileTest, FifosAreUnreadableAndNeverBlock) {
    for (const char* name : {"f.tiff", "f.png", "f.jpg", "recording.ser"}) {
        SCOPED_TRACE(name);
        const std::string fifo = QFile::encodeName(path(QLatin1String(name))).toStdString();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t child = fork();
        if (child == 0) {
            ::alarm(20);
            bool ok =
                read_frame_checked(fifo, MAX_FRAME_PIXELS).status == FrameStatus::Unreadable &&
                read_grey_checked(fifo, MAX_FRAME_PIXELS).status == FrameStatus::Unreadable &&
                probe_image(fifo).status == ImageProbe::Status::NotImage;
            std::vector<std::string> errors;
            const std::unique_ptr<FrameList> list = FrameList::open({fifo}, &errors);
            ok = ok && (FrameList::is_ser_path(fifo)
                            ? list->count() == 0 && errors.size() == 1 &&
                                  errors[0].find("not a regular file") != std::string::npos
                            : list->read(0, MAX_FRAME_PIXELS).status == FrameStatus::Unreadable);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "the read blocked on the FIFO (killed by the alarm)";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    }
}
