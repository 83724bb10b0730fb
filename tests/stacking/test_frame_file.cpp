// Reading a frame file: the header probe of every kind the stacker takes, the size guard that
// acts before decoding, and damaged files told apart from files that are no image at all.

#include "HostileFrames.h"
#include "stacking/FrameFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <string>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class FrameFileTest : public TempDirTest {
  protected:
    // Noise, so that the compressed data is long enough to be cut in the middle.
    QString write_noise(const QString& name, int w = 96, int h = 64) {
        // PGM holds grey values only; every frame is read back as BGR.
        cv::Mat m(h, w, name.endsWith(QLatin1String(".pgm")) ? CV_8UC1 : CV_8UC3);
        cv::RNG rng(7);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        const QString p = path(name);
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), m)) << name.toStdString();
        return p;
    }
};

std::string enc(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

const char* const kKinds[] = {"png", "tiff", "jpg", "bmp", "ppm", "pgm", "webp"};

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

// A truncated JPEG was decoded with its missing part grey and averaged in.
TEST_F(FrameFileTest, FilesCutShortAreDamaged) {
    for (const char* kind : {"jpg", "png", "tiff", "webp"}) {
        for (double fraction : {0.3, 0.6, 0.95}) {
            SCOPED_TRACE(std::string(kind) + " at " + std::to_string(fraction));
            const QString p = write_noise(QStringLiteral("cut.%1").arg(QLatin1String(kind)));
            ASSERT_TRUE(truncate_file(p, fraction));
            EXPECT_EQ(read_frame_checked(enc(p), MAX_FRAME_PIXELS).status, FrameStatus::Damaged);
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
        const FrameRead read = read_frame_checked(enc(c.path), c.limit);
        EXPECT_EQ(read.status, c.expected);
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(read.frame.empty(), c.expected != FrameStatus::Ok);
    }
}

TEST_F(FrameFileTest, LaterFrameLimitIsFourTimesTheBaseUpToTheCeiling) {
    EXPECT_EQ(later_frame_pixel_limit({640, 480}), 4 * 640 * 480);
    EXPECT_EQ(later_frame_pixel_limit({8000, 6000}), MAX_FRAME_PIXELS);
}
