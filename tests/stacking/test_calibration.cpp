// The master dark and flat as plain functions: a frame calibrated, the masters' scale at either
// job depth, the flat's normalisation and its unusable pixels, loading failures, and the median
// master of frames with outliers.

#include "FloatTiff.h"
#include "HostileFrames.h"
#include "stacking/calibration/Calibration.h"
#include "stacking/calibration/DarkVerdict.h"
#include "stacking/calibration/MasterFrames.h"
#include "stacking/frames/MasterFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class CalibrationTest : public TempDirTest {
  protected:
    std::string write(const QString& name, const cv::Mat& image) {
        const std::string p = QFile::encodeName(path(name)).toStdString();
        EXPECT_TRUE(cv::imwrite(p, image));
        return p;
    }
};

cv::Mat uniform(int type, double v, cv::Size size = {4, 3}) {
    return cv::Mat(size, type, cv::Scalar::all(v));
}

}  // namespace

TEST(CalibrateFrame, Table) {
    struct Case {
        std::string name;
        int type;
        double frame;
        double dark;  // < 0: no dark
        double flat;  // < 0: no flat; the value divided by, as the normalised flat holds it
        double expected;
    };
    const std::vector<Case> cases = {
        {"8-bit dark", CV_8UC3, 100, 30, -1, 70},
        {"8-bit dark above the frame clips at 0", CV_8UC3, 20, 30, -1, 0},
        {"8-bit flat brightens a dim corner", CV_8UC3, 100, -1, 0.5, 200},
        {"8-bit flat clips at white", CV_8UC3, 200, -1, 0.5, 255},
        {"8-bit dark then flat", CV_8UC3, 130, 30, 0.8, 125},
        {"8-bit rounds", CV_8UC3, 100, -1, 1.5, 67},
        {"16-bit dark", CV_16UC3, 40000, 2570, -1, 37430},
        {"16-bit dark above the frame clips at 0", CV_16UC3, 1000, 2570, -1, 0},
        {"16-bit flat clips at white, never wraps", CV_16UC3, 60000, -1, 0.5, 65535},
        {"16-bit dark then flat", CV_16UC3, 30000, 10000, 0.5, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationMasters m;
        m.bits = CV_MAT_DEPTH(c.type) == CV_16U ? 16 : 8;
        if (c.dark >= 0) {
            m.dark = uniform(CV_32FC3, c.dark);
        }
        if (c.flat >= 0) {
            m.flat = uniform(CV_32FC3, c.flat);
        }
        const cv::Mat out = calibrate_frame(uniform(c.type, c.frame), m);
        ASSERT_EQ(out.type(), c.type);
        ASSERT_EQ(out.size(), cv::Size(4, 3));
        EXPECT_EQ(cv::norm(out, uniform(c.type, c.expected), cv::NORM_INF), 0.0);
    }
}

TEST(CalibrateFrame, NoMasterGivesTheFrameAndAnotherSizeNothing) {
    const cv::Mat frame = uniform(CV_8UC3, 9);
    EXPECT_EQ(calibrate_frame(frame, CalibrationMasters()).data, frame.data);
    CalibrationMasters m;
    m.dark = uniform(CV_32FC3, 1, {5, 5});
    EXPECT_TRUE(calibrate_frame(frame, m).empty());
}

// A master of either depth lands in the job's scale: 8-bit data times 257 in a 16-bit job, 16-bit
// data over 257 in an 8-bit one; a grey master is the same for all three channels.
TEST(MakeMasters, ScaleTable) {
    struct Case {
        std::string name;
        cv::Mat dark;
        int bits;
        cv::Vec3f expected;
    };
    const std::vector<Case> cases = {
        {"8-bit master, 8-bit job", uniform(CV_8UC3, 10), 8, {10, 10, 10}},
        {"8-bit master, 16-bit job", uniform(CV_8UC3, 10), 16, {2570, 2570, 2570}},
        {"16-bit master, 16-bit job", uniform(CV_16UC3, 1000), 16, {1000, 1000, 1000}},
        {"16-bit master, 8-bit job", uniform(CV_16UC3, 2570), 8, {10, 10, 10}},
        {"8-bit grey master, 16-bit job", uniform(CV_8UC1, 3), 16, {771, 771, 771}},
        {"16-bit grey master, 8-bit job", uniform(CV_16UC1, 514), 8, {2, 2, 2}},
        {"colour master keeps its channels",
         cv::Mat(3, 4, CV_8UC3, cv::Scalar(1, 2, 3)),
         8,
         {1, 2, 3}},
        {"BGRA master drops alpha", cv::Mat(3, 4, CV_8UC4, cv::Scalar(4, 5, 6, 255)), 8, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MastersLoad load = make_masters(c.dark, cv::Mat(), c.bits);
        ASSERT_TRUE(load.ok) << load.error;
        ASSERT_EQ(load.masters.dark.type(), CV_32FC3);
        EXPECT_EQ(load.masters.bits, c.bits);
        const cv::Vec3f v = load.masters.dark.at<cv::Vec3f>(2, 3);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(v[ch], c.expected[ch], 1e-3) << ch;
        }
    }
}

// The flat comes with its own dark already out: the frames' dark is not taken off it (a flat's
// exposure is far shorter, and its level would fall to nothing).
TEST(MakeMasters, FlatIsTakenAsGivenAtAMeanOfOnePerChannel) {
    // Left half dimmer than the right, channels at different levels.
    cv::Mat flat(2, 4, CV_8UC3, cv::Scalar(50, 120, 220));
    flat.colRange(2, 4).setTo(cv::Scalar(150, 220, 240));
    const MastersLoad load = make_masters(uniform(CV_8UC3, 20, {4, 2}), flat, 8);
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.masters.flat_left_alone, 0);
    const cv::Scalar mean = cv::mean(load.masters.flat);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(mean[ch], 1.0, 1e-6) << ch;
    }
    // 50 / mean(50, 150) and 150 / 100 in the blue channel: the dark of 20 is not taken off.
    EXPECT_NEAR(load.masters.flat.at<cv::Vec3f>(0, 0)[0], 0.5, 1e-6);
    EXPECT_NEAR(load.masters.flat.at<cv::Vec3f>(0, 3)[0], 1.5, 1e-6);
}

// Dead pixels of a flat (0, or no brighter than the dark) cannot be divided by: they keep the
// frame's value and are counted, a pixel once however many of its channels are dead.
TEST(MakeMasters, FlatZerosAreLeftAsTheyAreAndCounted) {
    cv::Mat flat = uniform(CV_16UC3, 30000, {6, 5});
    flat.at<cv::Vec3w>(0, 0) = cv::Vec3w(0, 0, 0);
    flat.at<cv::Vec3w>(1, 2) = cv::Vec3w(30000, 0, 30000);
    flat.at<cv::Vec3w>(4, 5) = cv::Vec3w(0, 0, 0);
    const MastersLoad load = make_masters(cv::Mat(), flat, 16);
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.masters.flat_left_alone, 3);
    cv::Mat frame = uniform(CV_16UC3, 12345, {6, 5});
    frame.at<cv::Vec3w>(1, 2) = cv::Vec3w(100, 200, 300);
    const cv::Mat out = calibrate_frame(frame, load.masters);
    EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(12345, 12345, 12345));
    EXPECT_EQ(out.at<cv::Vec3w>(1, 2), cv::Vec3w(100, 200, 300));
    EXPECT_EQ(out.at<cv::Vec3w>(3, 3), cv::Vec3w(12345, 12345, 12345));
}

TEST(MakeMasters, AFlatWithNothingLitFails) {
    const MastersLoad load = make_masters(uniform(CV_8UC3, 50), uniform(CV_8UC3, 0), 8);
    EXPECT_FALSE(load.ok);
    EXPECT_NE(load.error.find("no pixel above 0 in one of its channels"), std::string::npos)
        << load.error;
}

TEST_F(CalibrationTest, LoadFailuresNameTheFile) {
    const std::string dark = write("dark.png", uniform(CV_16UC1, 300, {8, 6}));
    const std::string flat = write("flat.png", uniform(CV_8UC3, 200, {8, 6}));
    const std::string small = write("small.png", uniform(CV_8UC3, 200, {6, 4}));
    write_file("text.png", "this is text, not a PNG");
    write_file("empty.tiff", "");
    QDir().mkpath(path("folder.png"));
    const std::string text = QFile::encodeName(path("text.png")).toStdString();
    const std::string empty = QFile::encodeName(path("empty.tiff")).toStdString();
    const std::string missing = QFile::encodeName(path("missing.png")).toStdString();
    const std::string folder = QFile::encodeName(path("folder.png")).toStdString();
    struct Case {
        std::string name;
        std::string dark, flat;
        std::string error;  // empty: loads
    };
    const std::vector<Case> cases = {
        {"dark and flat", dark, flat, ""},
        {"dark only", dark, "", ""},
        {"flat only", "", flat, ""},
        {"missing dark", missing, flat, "the master dark cannot be read: " + missing},
        {"folder as flat", dark, folder,
         "the master flat cannot be read: " + folder + " (not a regular file)"},
        {"text as dark", text, "", "the master dark is not an image: " + text},
        {"empty flat", "", empty, "the master flat is not an image: " + empty},
        {"dark and flat of two sizes", dark, small,
         "the master dark " + dark + " is 8x6, the master flat " + small +
             " 6x4: they must be of one size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MastersLoad load = load_masters(c.dark, c.flat, 16);
        EXPECT_EQ(load.ok, c.error.empty()) << load.error;
        if (c.error.empty()) {
            EXPECT_EQ(load.masters.size(), cv::Size(8, 6));
            EXPECT_EQ(load.masters.dark.empty(), c.dark.empty());
            EXPECT_EQ(load.masters.flat.empty(), c.flat.empty());
        } else {
            EXPECT_EQ(load.error.substr(0, c.error.size()), c.error) << load.error;
        }
    }
}

// Pins masters decoded without the frames' size guard (a PNG claiming 30000x30000 aborted the
// command line) and float masters: a table of master files, too large by their header, float,
// 8- and 16-bit, grey and colour, each loaded at both job depths.
TEST_F(CalibrationTest, MasterFilesAreReadWithTheFramesGuard) {
    ASSERT_TRUE(write_png_header_only(path("huge.png"), 30000, 30000));
    ASSERT_TRUE(write_tiff_claiming(path("huge.tiff"), 12000, 12000));
    const cv::Mat ramp = ramp_bands(2, 3);  // 10x3
    ASSERT_TRUE(write_float_tiff(path("ramp.tiff"), ramp));
    cv::Mat outside;
    cv::merge(std::vector<cv::Mat>{ramp, ramp * 2.0, ramp - 0.1}, outside);
    ASSERT_TRUE(write_float_tiff(path("outside.tiff"), outside));
    const std::string huge_png = QFile::encodeName(path("huge.png")).toStdString();
    const std::string huge_tiff = QFile::encodeName(path("huge.tiff")).toStdString();
    const std::string ramp_tiff = QFile::encodeName(path("ramp.tiff")).toStdString();
    const std::string outside_tiff = QFile::encodeName(path("outside.tiff")).toStdString();
    const cv::Mat ramp_bgr = [&] {
        cv::Mat m;
        cv::merge(std::vector<cv::Mat>(3, ramp), m);
        return m;
    }();
    // Values outside 0..1 clamped: the green channel (2 x ramp) above 0.5, the red below 0.1.
    cv::Mat outside_clamped = cv::min(cv::max(outside, 0.0), 1.0);
    const int outside_count =
        cv::countNonZero(ramp * 2.0 > 1.0) + cv::countNonZero(ramp - 0.1 < 0.0);
    struct Case {
        std::string name;
        std::string dark;  // a file, always as the dark, or as the flat when flat is set
        bool as_flat = false;
        std::string error;  // empty: loads
        cv::Mat unit;       // loads: the dark's values at a white of 1
        std::int64_t clamped = 0;
    };
    const std::vector<Case> cases = {
        {"dark too large by its PNG header",
         huge_png,
         false,
         "the master dark " + huge_png + " is 30000x30000, more than the 100000000 pixels",
         {}},
        {"flat too large by its TIFF header",
         huge_tiff,
         true,
         "the master flat " + huge_tiff + " is 12000x12000, more than the 100000000 pixels",
         {}},
        {"float grey ramp is linear", ramp_tiff, false, "", ramp_bgr},
        {"float colour clamped to 0..1", outside_tiff, false, "", outside_clamped, outside_count},
        {"8-bit grey", write("g8.png", uniform(CV_8UC1, 51, {10, 3})), false, "",
         uniform(CV_32FC3, 0.2, {10, 3})},
        {"16-bit grey", write("g16.png", uniform(CV_16UC1, 13107, {10, 3})), false, "",
         uniform(CV_32FC3, 0.2, {10, 3})},
        {"8-bit colour", write("c8.png", cv::Mat(3, 10, CV_8UC3, cv::Scalar(51, 102, 255))), false,
         "", cv::Mat(3, 10, CV_32FC3, cv::Scalar(0.2, 0.4, 1.0))},
        {"16-bit colour",
         write("c16.png", cv::Mat(3, 10, CV_16UC3, cv::Scalar(13107, 26214, 65535))), false, "",
         cv::Mat(3, 10, CV_32FC3, cv::Scalar(0.2, 0.4, 1.0))},
    };
    for (const Case& c : cases) {
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(bits) + " bits");
            const MastersLoad load =
                c.as_flat ? load_masters("", c.dark, bits) : load_masters(c.dark, "", bits);
            EXPECT_EQ(load.ok, c.error.empty()) << load.error;
            if (!c.error.empty()) {
                EXPECT_EQ(load.error.substr(0, c.error.size()), c.error) << load.error;
                continue;
            }
            const double white = bits == 16 ? 65535.0 : 255.0;
            ASSERT_EQ(load.masters.dark.size(), c.unit.size());
            EXPECT_LE(cv::norm(load.masters.dark, c.unit * white, cv::NORM_INF), white * 1e-6);
            EXPECT_EQ(load.masters.dark_clamped, c.clamped);
        }
    }
}

// Pins a flat with one pixel at 1e30 dividing every frame to black with success: a flat whose
// brightest value is more than 100 times its median is refused, whatever its depth.
TEST(MakeMasters, AFlatOutOfAnySaneRangeIsRefused) {
    cv::Mat vignetted(4, 6, CV_16UC1);
    for (int x = 0; x < 6; ++x) {
        vignetted.col(x).setTo(20000 + 4000 * x);
    }
    struct Case {
        std::string name;
        cv::Mat flat;
        bool refused;
    };
    const auto with = [](cv::Mat m, cv::Point at, double v) {
        m = m.clone();
        switch (m.depth()) {
            case CV_8U:
                m.at<uchar>(at) = cv::saturate_cast<uchar>(v);
                break;
            case CV_16U:
                m.at<ushort>(at) = cv::saturate_cast<ushort>(v);
                break;
            default:
                m.at<float>(at) = static_cast<float>(v);
        }
        return m;
    };
    const std::vector<Case> cases = {
        {"a float flat with one pixel at 1e30", with(uniform(CV_32FC1, 0.5, {6, 4}), {2, 1}, 1e30),
         true},
        {"a 16-bit flat with a pixel at 131 times the rest",
         with(uniform(CV_16UC1, 500, {6, 4}), {0, 0}, 65535), true},
        {"an 8-bit flat just over 100 times its median",
         with(uniform(CV_8UC1, 2, {6, 4}), {5, 3}, 201), true},
        {"an 8-bit flat at 100 times its median", with(uniform(CV_8UC1, 2, {6, 4}), {5, 3}, 200),
         false},
        {"a vignetted flat", vignetted, false},
        {"a float flat in 0..1", with(uniform(CV_32FC1, 0.5, {6, 4}), {2, 1}, 0.9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MastersLoad load =
            make_masters(cv::Mat(), c.flat, 16, "the master dark", "flat.tiff");
        EXPECT_EQ(load.ok, !c.refused) << load.error;
        if (c.refused) {
            EXPECT_EQ(
                load.error.rfind("flat.tiff is not a usable flat: its brightest value is ", 0), 0u)
                << load.error;
            EXPECT_NE(load.error.find("times its median, more than the 100 a flat may hold"),
                      std::string::npos)
                << load.error;
        }
    }
}

// The masters a check read are taken by the job instead of decoding the files again, as long
// as each file still has the stamp it was read with; a master of another path or a rewritten
// file is read anew.
TEST_F(CalibrationTest, MastersReadBeforeAreTakenWhileTheirFilesAreUnchanged) {
    const std::string dark = write("dark.png", uniform(CV_8UC1, 10, {8, 6}));
    const std::string flat = write("flat.png", uniform(CV_8UC1, 100, {8, 6}));
    const std::string other = write("other.png", uniform(CV_8UC1, 30, {8, 6}));
    MasterFiles read = read_master_files(dark, flat);
    ASSERT_TRUE(read.ok) << read.error;
    // What the job makes its dark from tells whether it decoded the file again.
    read.dark.image = uniform(CV_8UC1, 20, {8, 6});
    const struct {
        const char* name;
        MastersLoad load;
        float dark;
        int decoded;
    } cases[] = {
        {"taken as read", load_masters(dark, flat, 8, &read), 20.0f, 0},
        {"nothing read before", load_masters(dark, flat, 8), 10.0f, 2},
        {"another dark", load_masters(other, flat, 8, &read), 30.0f, 1},
        {"rewritten since",
         [&] {
             write("dark.png", uniform(CV_8UC1, 40, {8, 6}));
             return load_masters(dark, flat, 8, &read);
         }(),
         40.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.load.ok) << c.load.error;
        EXPECT_EQ(c.load.masters.dark.at<cv::Vec3f>(0, 0)[0], c.dark);
        EXPECT_EQ(c.load.files_decoded, c.decoded);
    }
}

// Each frame has a few outliers (hot pixels, a cosmic ray) at its own places: the median of five
// keeps none of them, and is scaled to 16 bits.
TEST(MedianMaster, OutliersOfSingleFramesAreLeftOut) {
    const cv::Size size(16, 12);
    cv::Mat base(size, CV_8UC3);
    cv::RNG(7).fill(base, cv::RNG::UNIFORM, 10, 60);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 5; ++k) {
        cv::Mat f = base.clone();
        f.at<cv::Vec3b>(k, 2 * k) = cv::Vec3b(255, 255, 255);
        f.at<cv::Vec3b>(11 - k, 15 - k)[k % 3] = 0;
        frames.push_back(f);
    }
    const cv::Mat median = median_master(frames);
    ASSERT_EQ(median.type(), CV_16UC3);
    cv::Mat expected;
    base.convertTo(expected, CV_16UC3, 257.0);
    EXPECT_EQ(cv::norm(median, expected, cv::NORM_INF), 0.0);
}

TEST(MedianMaster, Table) {
    struct Case {
        std::string name;
        std::vector<cv::Mat> frames;
        double expected;  // < 0: empty
        int type = CV_16UC1;
    };
    const std::vector<Case> cases = {
        {"even count averages the middle two",
         {uniform(CV_8UC1, 10), uniform(CV_8UC1, 200), uniform(CV_8UC1, 30), uniform(CV_8UC1, 20)},
         25 * 257.0},
        {"one frame is itself", {uniform(CV_8UC3, 4)}, 4 * 257.0, CV_16UC3},
        {"16-bit keeps its scale",
         {uniform(CV_16UC1, 1000), uniform(CV_16UC1, 65535), uniform(CV_16UC1, 1002)},
         1002},
        {"no frames", {}, -1},
        {"two sizes", {uniform(CV_8UC1, 1), uniform(CV_8UC1, 1, {5, 5})}, -1},
        {"two types", {uniform(CV_8UC1, 1), uniform(CV_16UC1, 1)}, -1},
        {"float frames", {uniform(CV_32FC1, 0.5)}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat m = median_master(c.frames);
        if (c.expected < 0) {
            EXPECT_TRUE(m.empty());
            continue;
        }
        ASSERT_EQ(m.type(), c.type);
        EXPECT_EQ(cv::norm(m, uniform(c.type, c.expected), cv::NORM_INF), 0.0);
    }
}

namespace {

// A scene in shares of full scale, as an image of that type: values times the type's white
// (255, 65535, or 1 for float), in grey or in the three channels of a colour one.
cv::Mat scene_as(const cv::Mat& shares, int type) {
    const int depth = CV_MAT_DEPTH(type);
    const double white = depth == CV_8U ? 255.0 : depth == CV_16U ? 65535.0 : 1.0;
    cv::Mat scaled;
    shares.convertTo(scaled, CV_MAKETYPE(depth, 1), white);
    if (CV_MAT_CN(type) == 1) {
        return scaled;
    }
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>(static_cast<size_t>(CV_MAT_CN(type)), scaled), colour);
    return colour;
}

// A dark of the sensor: an offset of 1 % and noise of 0.4 % of full scale.
cv::Mat sensor_dark(cv::Size size, double level = 0.01, double noise = 0.004) {
    cv::Mat shares(size, CV_32F);
    cv::RNG(11).fill(shares, cv::RNG::NORMAL, level, noise);
    return cv::max(shares, 0.0);
}

}  // namespace

// Pins Record darks and a chosen dark being taken as they came: a frame with the telescope open
// (a lit planet, whose median alone is as low as a dark's; a bright field) is told from a dark,
// while a dark's own hot pixels, an amplifier's glow in its corner and a noisy sensor are not
// taken for light; at 8 and 16 bits, grey and colour.
TEST(DarkVerdict, TellsLightFromADarksOwnFaults) {
    const cv::Size size(320, 240);
    struct Case {
        const char* name;
        std::function<cv::Mat()> shares;
        bool dark;
        bool median_low;  // the median alone would pass it
    };
    const std::vector<Case> cases = {
        {"a dark with its noise", [&] { return sensor_dark(size); }, true, true},
        {"a noisy dark (high gain)", [&] { return sensor_dark(size, 0.03, 0.05); }, true, true},
        {"a dark with hot pixels",
         [&] {
             cv::Mat s = sensor_dark(size);
             cv::RNG rng(5);
             for (int k = 0; k < 400; ++k) {  // half a percent of the pixels, at full scale
                 s.at<float>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = 1.0f;
             }
             s(cv::Rect(150, 110, 2, 2)).setTo(1.0);  // a hot cluster in the middle
             return s;
         },
         true, true},
        {"a dark with amplifier glow in a corner",
         [&] {
             cv::Mat s = sensor_dark(size);
             const double reach = 0.15 * std::hypot(size.width, size.height);
             for (int y = 0; y < size.height; ++y) {
                 for (int x = 0; x < size.width; ++x) {
                     const double d = std::hypot(size.width - 1 - x, y) / reach;
                     s.at<float>(y, x) += static_cast<float>(0.10 * std::exp(-d * d));
                 }
             }
             return s;
         },
         true, true},
        {"a lit planet on a dark sky",
         [&] {
             cv::Mat s = sensor_dark(size);
             cv::circle(s, {size.width / 2 + 10, size.height / 2 - 5}, size.height / 4,
                        cv::Scalar(0.45), cv::FILLED);
             return s;
         },
         false, true},
        {"a flat bright field", [&] { return sensor_dark(size, 0.5, 0.01); }, false, false},
    };
    for (const Case& c : cases) {
        const cv::Mat shares = c.shares();
        for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC3}) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(type));
            const cv::Mat image = scene_as(shares, type);
            const double white = master_white(image);
            const DarkVerdict v = dark_verdict(image, white);
            ASSERT_TRUE(v.measured) << v.why;
            EXPECT_EQ(v.looks_dark, c.dark)
                << "median " << v.median << ", structure " << v.structure << " (limit "
                << v.structure_limit << "), noise " << v.noise;
            EXPECT_EQ(v.median <= DARK_MAX_MEDIAN * white, c.median_low) << v.median;
            EXPECT_EQ(v.shown_white, CV_MAT_DEPTH(type) == CV_8U ? 255 : 65535);
        }
    }
}

// The median told is of every sample in the file's scale, whole numbers of 255 or 65535; an
// image whose median cannot be computed says why.
TEST(DarkVerdict, MedianInTheFilesScaleOrWhyNot) {
    cv::Mat four(1, 4, CV_16UC1);
    four.at<ushort>(0, 0) = 100;
    four.at<ushort>(0, 1) = 300;
    four.at<ushort>(0, 2) = 200;
    four.at<ushort>(0, 3) = 65535;
    cv::Mat nan_and_half(2, 2, CV_32FC1, cv::Scalar(0.5));
    nan_and_half.at<float>(0, 0) = std::nanf("");
    cv::Mat bgra(3, 3, CV_8UC4, cv::Scalar(20, 20, 20, 255));  // alpha is no sample
    struct Case {
        const char* name;
        cv::Mat image;
        bool measured;
        int median;
        int white;
    };
    const std::vector<Case> cases = {
        {"16-bit, even count", four, true, 250, 65535},
        {"8-bit colour", uniform(CV_8UC3, 13), true, 13, 255},
        {"8-bit with alpha", bgra, true, 20, 255},
        {"float as 0..1 told of 65535, not a number left out", nan_and_half, true, 32768, 65535},
        {"float, nothing a number", uniform(CV_32FC1, std::nan("")), false, 0, 0},
        {"32-bit integers", uniform(CV_32SC1, 5), false, 0, 0},
        {"empty", cv::Mat(), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DarkVerdict v = dark_verdict(c.image, master_white(c.image));
        ASSERT_EQ(v.measured, c.measured) << v.why;
        if (!c.measured) {
            EXPECT_FALSE(v.why.empty());
            EXPECT_FALSE(v.looks_dark);
            continue;
        }
        EXPECT_EQ(v.shown_median, c.median);
        EXPECT_EQ(v.shown_white, c.white);
    }
}
