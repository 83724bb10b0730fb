// The master dark and flat through the whole job: hot pixels taken off before registration, a
// vignette evened, dead flat pixels left and counted, the masters' scale at either depth, and the
// failures that end the job (a master that cannot be loaded, a master of another size) with the
// recording's frames left where they are.

#include "FloatTiff.h"
#include "HostileFrames.h"
#include "JobRunner.h"
#include "fixtures/StarField.h"
#include "stacking/job/MasterCheck.h"
#include "stacking/job/StackingWorker.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class CalibratedStackTest : public TempDirTest {
  protected:
    QString write(const QString& name, const cv::Mat& image) {
        const QString p = path(name);
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), image));
        return p;
    }

    cv::Mat read(const QString& p) const {
        return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_UNCHANGED);
    }

    QStringList flat_frames(const std::vector<int>& values, cv::Size size = {8, 8},
                            const QString& prefix = QStringLiteral("f")) {
        QStringList paths;
        for (size_t k = 0; k < values.size(); ++k) {
            paths << write(QStringLiteral("%1_%2.png").arg(prefix).arg(k),
                           cv::Mat(size, CV_8UC3, cv::Scalar::all(values[k])));
        }
        return paths;
    }
};

// cos^4 of the angle off the axis, at about 60 % in the corners.
cv::Mat vignette(cv::Size size) {
    cv::Mat v(size, CV_32FC3);
    const double cx = (size.width - 1) / 2.0;
    const double cy = (size.height - 1) / 2.0;
    const double corner = std::hypot(cx, cy);
    const double focal = corner / std::tan(std::acos(std::pow(0.6, 0.25)));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double c = std::cos(std::atan(std::hypot(x - cx, y - cy) / focal));
            const float f = static_cast<float>(c * c * c * c);
            v.at<cv::Vec3f>(y, x) = cv::Vec3f(f, f, f);
        }
    }
    return v;
}

bool has_line_starting(const QStringList& lines, const QString& start) {
    for (const QString& line : lines) {
        if (line.startsWith(start)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Fixed hot pixels are at the same sensor place in every frame while the stars move: without
// the dark they are registered into the stack as faint stars; with it the frames are the clean
// ones, so the stack is the clean stack exactly.
TEST_F(CalibratedStackTest, DarkTakesFixedHotPixelsOffBeforeRegistration) {
    const cv::Size size(320, 240);
    const std::vector<Star> stars = make_stars(size, 200, 11);
    const cv::Point2d centre(160, 120);
    constexpr int PEDESTAL = 8;
    constexpr int HOT = 150;
    std::vector<cv::Mat> clean;
    for (int k = 0; k < 5; ++k) {
        const cv::Mat f =
            render_frame(size, stars, rotation_about(centre, 0.3 * k, 3.0 * k, -2.0 * k), 2.0, k);
        // Room for the dark's pedestal below white, so no raw frame is clipped.
        clean.push_back(cv::min(f, cv::Scalar::all(255 - PEDESTAL)));
    }
    // Hot pixels where no frame is bright, so none of them is clipped at white.
    cv::Mat dark(size, CV_8UC3, cv::Scalar::all(PEDESTAL));
    std::vector<cv::Point> hot;
    cv::RNG rng(5);
    while (hot.size() < 20) {
        const cv::Point p(rng.uniform(10, size.width - 10), rng.uniform(10, size.height - 10));
        bool dim = true;
        for (const cv::Mat& f : clean) {
            dim = dim && f.at<cv::Vec3b>(p)[0] < 60 && f.at<cv::Vec3b>(p)[1] < 60 &&
                  f.at<cv::Vec3b>(p)[2] < 60;
        }
        if (dim) {
            hot.push_back(p);
            dark.at<cv::Vec3b>(p) = cv::Vec3b(HOT + PEDESTAL, HOT + PEDESTAL, HOT + PEDESTAL);
        }
    }
    QStringList clean_paths;
    QStringList hot_paths;
    for (int k = 0; k < 5; ++k) {
        clean_paths << write(QStringLiteral("clean_%1.png").arg(k), clean[static_cast<size_t>(k)]);
        cv::Mat with_hot;
        cv::add(clean[static_cast<size_t>(k)], dark, with_hot);
        hot_paths << write(QStringLiteral("hot_%1.png").arg(k), with_hot);
    }
    const QString dark_path = write(QStringLiteral("dark.png"), dark);

    const auto stack = [this](const QStringList& frames, const QString& dark_file,
                              const QString& base, QStringList* console) {
        StackSettings settings;
        settings.dark_file = dark_file;
        StackingWorker worker(frames, settings, path(base));
        const JobRecord r = run_job(worker);
        EXPECT_TRUE(r.success) << r.console_text().toStdString();
        EXPECT_EQ(worker.alignment_counts().aligned(), 4);
        *console = r.console;
        return read(path(base + QStringLiteral(".png")));
    };
    QStringList console;
    const cv::Mat truth = stack(clean_paths, QString(), QStringLiteral("clean"), &console);
    const cv::Mat without = stack(hot_paths, QString(), QStringLiteral("without"), &console);
    const cv::Mat with = stack(hot_paths, dark_path, QStringLiteral("with"), &console);
    ASSERT_FALSE(truth.empty());
    ASSERT_FALSE(without.empty());
    ASSERT_FALSE(with.empty());
    EXPECT_EQ(
        console,
        (QStringList{
            QStringLiteral("Master dark: median %1 of 255").arg(PEDESTAL),
            QStringLiteral("Stacking megjegyzés: the frames are calibrated with the master dark %1")
                .arg(dark_path)}));
    EXPECT_EQ(cv::norm(with, truth, cv::NORM_INF), 0.0);
    // The reference is not warped: its hot pixels stay where they are, a fifth of their light.
    for (const cv::Point& p : hot) {
        EXPECT_GE(without.at<cv::Vec3b>(p)[1] - truth.at<cv::Vec3b>(p)[1], HOT / 5) << p;
    }
}

// A vignetted field of one brightness over the sensor's dark: less the dark and divided by its
// flat (which comes with its own dark already out), it is even again from the centre to the
// corners.
TEST_F(CalibratedStackTest, FlatEvensAVignette) {
    const cv::Size size(64, 48);
    const cv::Mat v = vignette(size);
    constexpr double SCENE = 160.0;
    constexpr double PEDESTAL = 5.0;
    cv::Mat frame_f = v * SCENE + cv::Scalar::all(PEDESTAL);
    cv::Mat flat_f = v * 200.0;
    cv::Mat frame;
    cv::Mat flat;
    frame_f.convertTo(frame, CV_8UC3);
    flat_f.convertTo(flat, CV_8UC3);
    const QStringList frames = {write(QStringLiteral("a.png"), frame),
                                write(QStringLiteral("b.png"), frame)};
    const QString dark_path =
        write(QStringLiteral("dark.png"), cv::Mat(size, CV_8UC3, cv::Scalar::all(PEDESTAL)));
    const QString flat_path = write(QStringLiteral("flat.png"), flat);
    StackSettings settings;
    settings.dark_file = dark_path;
    settings.flat_file = flat_path;
    StackingWorker worker(frames, settings, path(QStringLiteral("even")));
    const JobRecord r = run_job(worker);
    ASSERT_TRUE(r.success) << r.console_text().toStdString();
    EXPECT_EQ(r.console,
              (QStringList{QStringLiteral("Master dark: median 5 of 255"),
                           QStringLiteral("Stacking megjegyzés: the frames are calibrated with the "
                                          "master dark %1 and the master flat %2")
                               .arg(dark_path, flat_path)}));
    const cv::Mat out = read(path(QStringLiteral("even.png")));
    ASSERT_EQ(out.size(), size);
    double lo = 0.0;
    double hi = 0.0;
    cv::minMaxLoc(out.reshape(1), &lo, &hi);
    // Without the flat the corners are at 60 % of the centre; the rounding of the 8-bit frame
    // and flat leaves a few percent.
    EXPECT_GT(lo / hi, 0.96) << lo << " " << hi;
    cv::minMaxLoc(frame.reshape(1), &lo, &hi);
    EXPECT_LT(lo / hi, 0.65);
}

TEST_F(CalibratedStackTest, FlatZerosAreLeftAsTheyAreAndCounted) {
    cv::Mat flat(8, 8, CV_8UC3, cv::Scalar::all(100));
    flat(cv::Rect(2, 3, 2, 2)).setTo(cv::Scalar::all(0));
    const QString flat_path = write(QStringLiteral("flat.png"), flat);
    StackSettings settings;
    settings.flat_file = flat_path;
    StackingWorker worker(flat_frames({30, 50}), settings, path(QStringLiteral("z")));
    const JobRecord r = run_job(worker);
    ASSERT_TRUE(r.success) << r.console_text().toStdString();
    EXPECT_EQ(r.console,
              (QStringList{QStringLiteral("Stacking megjegyzés: the master flat is 0 or less at 4 "
                                          "pixels, which are left as they are (%1)")
                               .arg(flat_path),
                           QStringLiteral("Stacking megjegyzés: the frames are calibrated with the "
                                          "master flat %1")
                               .arg(flat_path)}));
    const cv::Mat out = read(path(QStringLiteral("z.png")));
    EXPECT_EQ(out.at<cv::Vec3b>(3, 2), cv::Vec3b(40, 40, 40));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(40, 40, 40));
}

// The dark is taken off in the job's scale whatever its own depth: 8-bit frames of 100 less a
// dark of 20 (8-bit, or 16-bit at 20 x 257) are 80, as an 8-bit result and as a 16-bit one.
TEST_F(CalibratedStackTest, MastersOfEitherDepthKeepTheScaleOfEitherJob) {
    const QString dark8 =
        write(QStringLiteral("dark8.png"), cv::Mat(8, 8, CV_8UC1, cv::Scalar(20)));
    const QString dark16 =
        write(QStringLiteral("dark16.png"), cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(20 * 257)));
    const QString flat16 =
        write(QStringLiteral("flat16.png"), cv::Mat(8, 8, CV_16UC1, cv::Scalar(40000)));
    const QStringList frames = flat_frames({100, 100});
    struct Case {
        std::string name;
        QString dark, flat;
        int depth;
        int type;
        double expected;
    };
    const std::vector<Case> cases = {
        {"8-bit dark, 8-bit job", dark8, "", 8, CV_8UC3, 80},
        {"16-bit dark, 8-bit job", dark16, "", 8, CV_8UC3, 80},
        {"8-bit dark, 16-bit job", dark8, "", 16, CV_16UC3, 80 * 257},
        {"16-bit dark, 16-bit job", dark16, "", 16, CV_16UC3, 80 * 257},
        {"16-bit dark and flat, 8-bit job", dark16, flat16, 8, CV_8UC3, 80},
        {"8-bit dark, 16-bit flat, 16-bit job", dark8, flat16, 16, CV_16UC3, 80 * 257},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.dark_file = c.dark;
        settings.flat_file = c.flat;
        settings.result_depth = c.depth;
        const QString base = path(QStringLiteral("d%1").arg(k++));
        StackingWorker worker(frames, settings, base);
        const JobRecord r = run_job(worker);
        ASSERT_TRUE(r.success) << r.console_text().toStdString();
        const cv::Mat out = read(base + QStringLiteral(".png"));
        ASSERT_EQ(out.type(), c.type);
        EXPECT_EQ(cv::norm(out, cv::Mat(8, 8, c.type, cv::Scalar::all(c.expected)), cv::NORM_INF),
                  0.0);
    }
}

// A master of another size than the frames fails the job before the stack, naming both sizes;
// the frames stay, nothing is written.
TEST_F(CalibratedStackTest, MasterOfAnotherSizeFailsTheJobAndKeepsTheFrames) {
    const QString small_dark =
        write(QStringLiteral("dark.png"), cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(1)));
    const QString small_flat =
        write(QStringLiteral("flat.png"), cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(100)));
    const QStringList frames = flat_frames({10, 20, 30});
    struct Case {
        std::string name;
        QString dark, flat;
        int keep_best;
        QString line;
    };
    const std::vector<Case> cases = {
        {"dark", small_dark, "", 100,
         QStringLiteral("Stacking hiba: the master dark %1 is 10x6, the frames 8x8 (%2)")
             .arg(small_dark, frames[0])},
        {"flat, best half kept", "", small_flat, 50,
         QStringLiteral("Stacking hiba: the master flat %1 is 10x6, the frames 8x8 (%2)")
             .arg(small_flat, frames[0])},
        {"both", small_dark, small_flat, 100,
         QStringLiteral(
             "Stacking hiba: the master dark %1 and the master flat %2 are 10x6, the frames 8x8 "
             "(%3)")
             .arg(small_dark, small_flat, frames[0])},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.dark_file = c.dark;
        settings.flat_file = c.flat;
        settings.keep_best = c.keep_best;
        StackingWorker worker(frames, settings, path(QStringLiteral("o")));
        const JobRecord r = run_job(worker);
        EXPECT_EQ(r.finished_count, 1);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.saved.isEmpty());
        EXPECT_EQ(worker.outcome(), JobOutcome::CalibrationSizeMismatch);
        QStringList lines{c.line};
        if (!c.dark.isEmpty()) {
            lines.prepend(QStringLiteral("Master dark: median 1 of 255"));
        }
        EXPECT_EQ(r.console, lines);
        EXPECT_EQ(r.percents(), std::vector<int>{1});
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("o.png"))));
        for (const QString& f : frames) {
            EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        }
    }
}

// A master that cannot be loaded ends the job before any frame is read: not even the reference
// is looked for (no progress at all).
TEST_F(CalibratedStackTest, UnloadableMasterFailsTheJobBeforeAnyFrame) {
    write_file(QStringLiteral("text.png"), "this is text, not a PNG");
    QDir().mkpath(path(QStringLiteral("folder.png")));
    const QString good = write(QStringLiteral("good.png"), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1)));
    const QString other =
        write(QStringLiteral("other.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(100)));
    const QString text = path(QStringLiteral("text.png"));
    const QString missing = path(QStringLiteral("missing.png"));
    const QString folder = path(QStringLiteral("folder.png"));
    // Tiny on disk; decoded, it would take 2.7 GB.
    const QString huge = path(QStringLiteral("huge.png"));
    ASSERT_TRUE(write_png_header_only(huge, 30000, 30000));
    cv::Mat hot_flat(8, 8, CV_32FC1, cv::Scalar(0.5));
    hot_flat.at<float>(3, 4) = 1e30f;
    const QString hot = path(QStringLiteral("hot.tiff"));
    ASSERT_TRUE(write_float_tiff(hot, hot_flat));
    const QStringList frames = flat_frames({10, 20});
    struct Case {
        std::string name;
        QString dark, flat;
        QString line_start;
    };
    const std::vector<Case> cases = {
        {"missing dark", missing, "",
         QStringLiteral("Stacking hiba: the master dark cannot be read: %1 (").arg(missing)},
        {"folder as flat", "", folder,
         QStringLiteral("Stacking hiba: the master flat cannot be read: %1 (not a regular file)")
             .arg(folder)},
        {"text as dark", text, good,
         QStringLiteral("Stacking hiba: the master dark is not an image: %1").arg(text)},
        {"dark and flat of two sizes", good, other,
         QStringLiteral("Stacking hiba: the master dark %1 is 8x8, the master flat %2 4x4: they "
                        "must be of one size")
             .arg(good, other)},
        // Pins a master decoded whatever its header claims (the command line aborted on it).
        {"dark too large by its header", huge, "",
         QStringLiteral("Stacking hiba: the master dark %1 is 30000x30000, more than the "
                        "100000000 pixels a master may have")
             .arg(huge)},
        // Pins a flat with one pixel at 1e30 stacking every frame to black, with success.
        {"flat with one pixel at 1e30", "", hot,
         QStringLiteral("Stacking hiba: the master flat %1 is not a usable flat: its brightest "
                        "value is 2e+30 times its median")
             .arg(hot)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.dark_file = c.dark;
        settings.flat_file = c.flat;
        StackingWorker worker(frames, settings, path(QStringLiteral("o")));
        const JobRecord r = run_job(worker);
        EXPECT_EQ(r.finished_count, 1);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(worker.outcome(), JobOutcome::CalibrationFailed);
        ASSERT_EQ(r.console.size(), 1) << r.console_text().toStdString();
        EXPECT_TRUE(r.console[0].startsWith(c.line_start)) << r.console[0].toStdString();
        EXPECT_TRUE(r.progress.empty());
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("o.png"))));
    }
}

// Pins float TIFF frames stacked through the decoder's curve for display (a linear ramp
// 0.063..0.75 came out as 66/94/133/188/231 of 255, and a float dark was taken off those): float
// frames and masters are both read linearly, 0..1 to the job's full scale, at either depth.
TEST_F(CalibratedStackTest, FloatFramesAndMastersAreReadLinearly) {
    const cv::Mat ramp = ramp_bands(8, 8);  // 40x8
    const QString ramp_path = path(QStringLiteral("ramp.tiff"));
    ASSERT_TRUE(write_float_tiff(ramp_path, ramp));
    const QString grey_path = path(QStringLiteral("grey.tiff"));
    ASSERT_TRUE(write_float_tiff(grey_path, cv::Mat(ramp.size(), CV_32FC1, cv::Scalar(0.8))));
    // OpenCV writes a colour float image as LogLuv, good to a percent or two: the file the ramp
    // came out of as 66/94/133/188/231.
    const QString logluv_path = path(QStringLiteral("logluv.tiff"));
    cv::Mat ramp_bgr;
    cv::merge(std::vector<cv::Mat>(3, ramp), ramp_bgr);
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(logluv_path).toStdString(), ramp_bgr));
    struct Case {
        std::string name;
        QString frame;
        QString dark;
        cv::Mat expected;        // at a white of 1
        double tolerance = 0.0;  // of white, beyond the rounding
    };
    const std::vector<Case> cases = {
        {"a float ramp as the frame", ramp_path, QString(), ramp},
        {"a colour float ramp as OpenCV writes it", logluv_path, QString(), ramp, 0.02},
        {"a float ramp as the master dark of a float frame", grey_path, ramp_path, 0.8 - ramp},
    };
    int k = 0;
    for (const Case& c : cases) {
        for (const int depth : {8, 16}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(depth) + " bits");
            StackSettings settings;
            settings.dark_file = c.dark;
            settings.result_depth = depth;
            const QString base = path(QStringLiteral("f%1").arg(k++));
            StackingWorker worker(QStringList{c.frame}, settings, base);
            const JobRecord r = run_job(worker);
            ASSERT_TRUE(r.success) << r.console_text().toStdString();
            const cv::Mat out = read(base + QStringLiteral(".png"));
            const int type = depth == 16 ? CV_16UC3 : CV_8UC3;
            ASSERT_EQ(out.type(), type);
            cv::Mat bgr;
            cv::merge(std::vector<cv::Mat>(3, c.expected), bgr);
            cv::Mat expected;
            bgr.convertTo(expected, type, depth == 16 ? 65535.0 : 255.0);
            // The frame and the dark are each rounded to the job's depth before the dark is
            // taken off, and the 8-bit result is truncated.
            EXPECT_LE(cv::norm(out, expected, cv::NORM_INF),
                      2.0 + c.tolerance * (depth == 16 ? 65535.0 : 255.0))
                << cv::format(out.row(4), cv::Formatter::FMT_CSV);
        }
    }
}

// Values of a float frame or master outside 0..1 are clamped to it, told once for the job's
// frames and once per master file.
TEST_F(CalibratedStackTest, FloatValuesOutsideTheRangeAreClampedWithOneLine) {
    cv::Mat bright(8, 8, CV_32FC1, cv::Scalar(0.5));
    bright.at<float>(1, 1) = 3.0f;
    QStringList frames;
    for (int k = 0; k < 3; ++k) {
        frames << path(QStringLiteral("b%1.tiff").arg(k));
        ASSERT_TRUE(write_float_tiff(frames.back(), bright));
    }
    cv::Mat dark(8, 8, CV_32FC1, cv::Scalar(0.1));
    dark.at<float>(0, 0) = -0.5f;
    dark.at<float>(0, 1) = 1.5f;
    const QString dark_path = path(QStringLiteral("dark.tiff"));
    ASSERT_TRUE(write_float_tiff(dark_path, dark));
    StackSettings settings;
    settings.dark_file = dark_path;
    settings.align = AlignMode::Surface;
    StackingWorker worker(frames, settings, path(QStringLiteral("o")));
    const JobRecord r = run_job(worker);
    ASSERT_TRUE(r.success) << r.console_text().toStdString();
    const QStringList clamped = r.console.filter(QStringLiteral("outside 0..1"));
    EXPECT_EQ(clamped,
              (QStringList{QStringLiteral("Stacking megjegyzés: the master dark %1 has 2 values "
                                          "outside 0..1 (a float image is read as 0..1): clamped "
                                          "to it")
                               .arg(dark_path),
                           QStringLiteral("Stacking megjegyzés: 3 float frames have values outside "
                                          "0..1 (a float image is read as 0..1), clamped to it; "
                                          "the first: %1")
                               .arg(frames[0])}))
        << r.console_text().toStdString();
}

// Pins a master decoded twice for one job (by the check before it, then by the job): the job
// makes its masters from what the check read, as long as the file is unchanged.
TEST_F(CalibratedStackTest, TheJobTakesTheMastersItsCheckRead) {
    const QString dark = write(QStringLiteral("dark.png"), cv::Mat(8, 8, CV_8UC1, cv::Scalar(20)));
    const QStringList frames = flat_frames({100, 100});
    StackSettings settings;
    settings.dark_file = dark;
    const MasterVerdict verdict = check_masters(settings, cv::Size(8, 8), QString());
    ASSERT_TRUE(verdict.problem.isEmpty()) << verdict.problem.toStdString();
    ASSERT_TRUE(verdict.files);
    // Told apart from the file's own content by what the job takes off.
    auto checked = std::make_shared<MasterFiles>(*verdict.files);
    checked->dark.image = cv::Mat(8, 8, CV_8UC1, cv::Scalar(30));
    StackingWorker worker(frames, settings, path(QStringLiteral("o")));
    worker.set_masters(checked);
    const JobRecord r = run_job(worker);
    ASSERT_TRUE(r.success) << r.console_text().toStdString();
    EXPECT_EQ(worker.masters_decoded(), 0);
    EXPECT_FALSE(worker.masters()) << "let go once the masters are made";
    EXPECT_EQ(read(path(QStringLiteral("o.png"))).at<cv::Vec3b>(4, 4), cv::Vec3b(70, 70, 70));
}

// Without masters a frame of another size is resized into the stack; with them it cannot be
// calibrated, so it is left out like a damaged frame, with a line.
TEST_F(CalibratedStackTest, LaterFrameOfAnotherSizeIsSkippedWithALine) {
    QStringList frames = flat_frames({10});
    const QString odd =
        write(QStringLiteral("odd.png"), cv::Mat(5, 13, CV_8UC3, cv::Scalar::all(30)));
    frames << odd << flat_frames({40}, {8, 8}, QStringLiteral("late"));
    const QString dark = write(QStringLiteral("dark.png"), cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)));
    StackSettings settings;
    settings.dark_file = dark;
    StackingWorker worker(frames, settings, path(QStringLiteral("o")));
    const JobRecord r = run_job(worker);
    ASSERT_TRUE(r.success) << r.console_text().toStdString();
    EXPECT_EQ(worker.skipped_frames(), 1);
    EXPECT_EQ(worker.alignment_counts().skipped, 1);
    EXPECT_TRUE(has_line_starting(
        r.console, QStringLiteral("Stacking hiba: %1 is 13x5, the master frames 8x8: the frame is "
                                  "skipped")
                       .arg(odd)))
        << r.console_text().toStdString();
    // (10 + 40) / 2.
    EXPECT_EQ(read(path(QStringLiteral("o.png"))).at<cv::Vec3b>(4, 4), cv::Vec3b(25, 25, 25));
}

// Pins the job using a master dark without saying what it holds: its console names the dark's
// median in the file's own scale, and says so when the dark does not look dark.
TEST_F(CalibratedStackTest, TheConsoleNamesTheDarksMedian) {
    const QStringList frames = flat_frames({200, 200});
    struct Case {
        std::string name;
        cv::Mat dark;
        QString line;
    };
    const std::vector<Case> cases = {
        {"8-bit dark", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(5)),
         QStringLiteral("Master dark: median 5 of 255")},
        {"16-bit dark", cv::Mat(8, 8, CV_16UC1, cv::Scalar(10 * 257)),
         QStringLiteral("Master dark: median 2570 of 65535")},
        {"a dark with light in it", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(30)),
         QStringLiteral("Master dark: median 30 of 255, which does not look dark")},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.dark_file = write(QStringLiteral("dark%1.png").arg(k), c.dark);
        StackingWorker worker(frames, settings, path(QStringLiteral("m%1").arg(k++)));
        const JobRecord r = run_job(worker);
        ASSERT_TRUE(r.success) << r.console_text().toStdString();
        ASSERT_FALSE(r.console.isEmpty());
        EXPECT_EQ(r.console.front(), c.line) << r.console_text().toStdString();
    }
}
