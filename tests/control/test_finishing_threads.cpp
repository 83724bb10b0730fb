// The sharpening thread and the dark recorder: moving a slider never queues up work (only the
// newest request is computed), a picture says which result it shows, saving writes the
// sharpened copy beside the stack and leaves the stack alone, and a master dark is the median of
// the frames handed in, saved as a 16-bit TIFF under a free name.

#include "control/DarkChecker.h"
#include "control/DarkRecorder.h"
#include "control/MasterChecker.h"
#include "control/SharpenWorker.h"
#include "stacking/finishing/Sharpening.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNames.h"
#include "tests/stacking/HostileFrames.h"
#include "tests/support/TestSupport.h"
#ifdef NIGHTCOMB_HAVE_FITS
#include "tests/support/FitsImage.h"
#endif

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nightcomb {
namespace {

using test::wait_until;

constexpr int kBoundMs = 60000;  // sanitizer builds run everything at a crawl

// A stack with detail at every scale: noise over a few soft discs.
cv::Mat test_result(cv::Size size, int type) {
    cv::Mat image(size, CV_32FC3, cv::Scalar::all(40));
    cv::circle(image, {size.width / 3, size.height / 2}, size.height / 4, cv::Scalar(180, 170, 160),
               -1, cv::LINE_AA);
    cv::circle(image, {2 * size.width / 3, size.height / 3}, 6, cv::Scalar::all(230), -1,
               cv::LINE_AA);
    cv::Mat noise(size, CV_32FC3);
    cv::randn(noise, 0.0, 4.0);
    image += noise;
    cv::Mat out;
    image.convertTo(out, type, type == CV_16UC3 ? 257.0 : 1.0);
    return out;
}

struct Preview {
    cv::Mat picture;
    int result = 0;
};

// ThreadSanitizer watches the workers' own threads, not TBB's (SerialOpenCvTest).
using test::SerialOpenCvTest;

class SharpenWorkerTest : public SerialOpenCvTest {};

// The first preview is held as it begins while the slider moves on, so every later request
// certainly arrives while the worker is busy (rather than counting on it being slower than them).
TEST_F(SharpenWorkerTest, OnlyTheNewestRequestIsComputed) {
    std::atomic<int> begun{0};
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    SharpenWorker worker;
    worker.set_preview_hook([&] {
        if (begun.fetch_add(1) == 0) {
            held.store(true);
            while (!released.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // Let go before the worker is joined, whatever the test did not get to.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(true); }
    } release_at_end{released};
    std::vector<Preview> previews;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::preview_ready, &receiver,
                     [&](const cv::Mat& picture, int result, bool, double, int) {
                         previews.push_back({picture, result});
                     });
    const cv::Mat result = test_result({1280, 720}, CV_8UC3);
    const int number = worker.set_result(result);
    constexpr int kMoves = 50;
    SharpenSettings last;
    worker.preview(last);
    ASSERT_TRUE(wait_until([&] { return held.load(); }, kBoundMs));
    for (int k = 1; k < kMoves; ++k) {
        last.layers[0] = 100 + 6 * k;
        worker.preview(last);
    }
    released.store(true);
    const cv::Mat expected =
        finish_with_wavelets(deconvolved_base(result, Deconvolution::Off, nullptr), last);
    ASSERT_TRUE(wait_until(
        [&] {
            return previews.size() == 2 &&
                   cv::norm(previews.back().picture, expected, cv::NORM_INF) < 1e-3;
        },
        kBoundMs))
        << "the held one, then the last request: " << previews.size();
    // Requests replaced before they began were never computed.
    EXPECT_EQ(begun.load(), 2);
    for (const Preview& p : previews) {
        EXPECT_EQ(p.result, number);
    }
}

TEST_F(SharpenWorkerTest, PicturesAreFittedToTheViewAndOnTheDisplayScale) {
    SharpenWorker worker;
    worker.set_view_size(320, 320);
    std::vector<Preview> previews;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::preview_ready, &receiver,
                     [&](const cv::Mat& picture, int result, bool, double, int) {
                         previews.push_back({picture, result});
                     });
    const int first = worker.set_result(test_result({640, 480}, CV_16UC3));
    SharpenSettings s;
    s.layers[1] = 200;
    worker.preview(s);
    ASSERT_TRUE(wait_until([&] { return previews.size() == 1; }, kBoundMs));
    EXPECT_EQ(previews[0].result, first);
    EXPECT_EQ(previews[0].picture.size(), cv::Size(320, 240));
    EXPECT_EQ(previews[0].picture.type(), CV_32FC3);
    // 16-bit data is drawn on the 0..255 scale: the background stays near 40.
    EXPECT_NEAR(previews[0].picture.at<cv::Vec3f>(5, 5)[0], 40.0, 12.0);
    const int second = worker.set_result(test_result({100, 80}, CV_8UC3));
    EXPECT_NE(second, first);
    worker.preview(s);
    ASSERT_TRUE(wait_until([&] { return previews.size() == 2; }, kBoundMs));
    EXPECT_EQ(previews[1].result, second);
}

TEST_F(SharpenWorkerTest, SavingWritesTheSharpenedCopyAndLeavesTheStack) {
    const cv::Mat result = test_result({200, 150}, CV_8UC3);
    const QString base = path("stacked_1700000000");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(result_names::png_path(base)).toStdString(), result));
    const QByteArray before = [&] {
        QFile f(result_names::png_path(base));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    SharpenWorker worker;
    QStringList saved;
    QStringList failures;
    bool answered = false;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::saved, &receiver,
                     [&](const QStringList& paths, const QStringList& failed) {
                         saved = paths;
                         failures = failed;
                         answered = true;
                     });
    worker.set_result(result);
    SharpenWorker::SaveOrder order;
    order.request.output_base = base;
    order.request.output_paths =
        QStringList{result_names::png_path(base), result_names::tiff_path(base)};
    SharpenSettings s;
    s.layers = {250, 150, 100, 100, 100, 100};
    worker.save(s, order);
    ASSERT_TRUE(wait_until([&] { return answered; }, kBoundMs));
    EXPECT_EQ(failures, QStringList());
    EXPECT_EQ(saved, QStringList({base + "_sharp.png", base + "_sharp.tiff"}));
    const cv::Mat sharpened = cv::imread(QFile::encodeName(base + "_sharp.png").toStdString());
    ASSERT_EQ(sharpened.size(), result.size());
    EXPECT_GT(cv::norm(sharpened, result, cv::NORM_L1), 0.0);
    QFile after(result_names::png_path(base));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "the stack itself is never changed";
}

// Pins Save sharpened writing over the copy an earlier save made: each save takes the next
// free "_sharp", "_sharp_2", ..., every format of one save under one suffix, and a name another
// window holds while it writes is passed over.
TEST_F(SharpenWorkerTest, EverySaveTakesTheNextFreeNameAndNothingIsWrittenOver) {
    const cv::Mat result = test_result({200, 150}, CV_8UC3);
    const QString base = path("stacked_1700000000");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(result_names::png_path(base)).toStdString(), result));
    SharpenWorker worker;
    QStringList saved;
    QStringList failures;
    int answers = 0;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::saved, &receiver,
                     [&](const QStringList& paths, const QStringList& failed) {
                         saved = paths;
                         failures = failed;
                         ++answers;
                     });
    worker.load_result(result_names::png_path(base));
    SharpenWorker::SaveOrder order;
    order.request.output_base = base;
    order.request.output_paths = result_names::image_paths(base, true, true);
    order.request.settings.fits = fits_writer_in_build();
    order.request.fits_available = fits_writer_in_build();
    const auto formats_of = [](const QString& at) {
        QStringList paths = result_names::image_paths(at, true, true);
        if (fits_writer_in_build()) {
            paths << result_names::fits_path(at);
        }
        return paths;
    };
    // Another window is writing "_sharp_2" right now: it holds the name by its lock.
    std::unique_ptr<QLockFile> other_window;
    const QString held = reserve_result_base(root(), QStringLiteral("stacked_1700000000_sharp_2"),
                                             {QStringLiteral(".png")}, &other_window);
    ASSERT_EQ(held, base + "_sharp_2");
    ASSERT_TRUE(other_window);
    const struct {
        int layer1;
        const char* suffix;
    } saves[] = {{250, "_sharp"}, {300, "_sharp_3"}, {150, "_sharp_4"}};
    std::vector<std::pair<QString, QByteArray>> written;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.suffix);
        SharpenSettings s;
        s.layers[0] = save.layer1;
        const int before = answers;
        worker.save(s, order);
        ASSERT_TRUE(wait_until([&] { return answers > before; }, kBoundMs));
        EXPECT_EQ(failures, QStringList());
        EXPECT_EQ(saved, formats_of(base + QLatin1String(save.suffix)));
        for (const QString& file : saved) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            written.emplace_back(file, f.readAll());
            EXPECT_GT(written.back().second.size(), 0);
        }
        for (const auto& [file, bytes] : written) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), bytes) << "written over: " << file.toStdString();
        }
    }
    EXPECT_EQ(QFileInfo(base + "_sharp_2.png").size(), 0) << "the other window's name";
}

class MasterCheckerTest : public SerialOpenCvTest {};

// The Start check's thread: one check at a time, its verdict back on the owner's thread once per
// check with the files it read (or why they cannot serve), and its thread joined by the owner.
TEST_F(MasterCheckerTest, OneCheckAtATimeAndItsVerdictComesBackOnce) {
    const QString good = path(QStringLiteral("dark.png"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(good).toStdString(),
                            cv::Mat(30, 40, CV_16UC1, cv::Scalar(300))));
    const QString huge = path(QStringLiteral("huge.png"));
    ASSERT_TRUE(test::write_png_header_only(huge, 30000, 30000));
    MasterChecker checker;
    std::vector<MasterVerdict> verdicts;
    QObject receiver;
    QObject::connect(&checker, &MasterChecker::checked, &receiver,
                     [&](const MasterVerdict& v) { verdicts.push_back(v); });
    const struct {
        const char* name;
        QString dark;
        cv::Size frames;
        QString problem_start;  // empty: usable
    } cases[] = {
        {"usable", good, {40, 30}, QString()},
        {"of another size",
         good,
         {64, 48},
         QStringLiteral("the master dark %1 is 40x30, the frames 64x48 (camera)").arg(good)},
        {"too large by its header",
         huge,
         {40, 30},
         QStringLiteral("the master dark %1 is 30000x30000").arg(huge)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verdicts.clear();
        StackSettings settings;
        settings.dark_file = c.dark;
        ASSERT_TRUE(checker.check(settings, c.frames, QStringLiteral("camera")));
        EXPECT_TRUE(checker.busy());
        EXPECT_FALSE(checker.check(settings, c.frames, QStringLiteral("camera")))
            << "a second check while one is under way";
        ASSERT_TRUE(wait_until([&] { return !verdicts.empty(); }, kBoundMs));
        EXPECT_FALSE(checker.busy());
        QCoreApplication::processEvents();
        ASSERT_EQ(verdicts.size(), 1u);
        const MasterVerdict& v = verdicts.front();
        EXPECT_TRUE(v.problem.startsWith(c.problem_start)) << v.problem.toStdString();
        EXPECT_EQ(v.problem.isEmpty(), c.problem_start.isEmpty()) << v.problem.toStdString();
        if (c.problem_start.isEmpty()) {
            ASSERT_TRUE(v.files);
            EXPECT_EQ(v.files->dark.path, QFile::encodeName(c.dark).toStdString());
            EXPECT_EQ(v.files->dark.image.size(), cv::Size(40, 30));
        } else {
            EXPECT_FALSE(v.files);
        }
    }
}

// A result file as the job writes it, and the full scale of its own data: the values of the
// file are own values * 65535 / white at 16 bits, the own values themselves at 8.
struct ResultKind {
    const char* name;
    int file_type;
    double white;
};

// A ramp over the whole range of the file's depth, different in each channel.
cv::Mat ramp_file(cv::Size size, int type) {
    const double top = type == CV_16UC3 ? 65535.0 : 255.0;
    cv::Mat image(size, CV_64FC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double t = static_cast<double>(x + y * size.width) / (size.area() - 1);
            image.at<cv::Vec3d>(y, x) = cv::Vec3d(t * top, (1.0 - t) * top, (0.25 + t / 2) * top);
        }
    }
    cv::Mat out;
    image.convertTo(out, type);
    return out;
}

// Pins the sharpened copy saved in the scale of the depth chosen: a 16-bit result saved at 8
// bits came out white (its 0..65535 truncated to 255 without dividing by 257), and the FITS of a
// 16-bit result of 8-bit frames held 0..65535 while the result's own FITS holds 0..255.
TEST_F(SharpenWorkerTest, TheSharpenedCopyIsSavedInTheScaleOfTheDepthChosen) {
    const ResultKind kinds[] = {{"8-bit result", CV_8UC3, 255.0},
                                {"16-bit result of 16-bit frames", CV_16UC3, 65535.0},
                                {"16-bit result of 8-bit frames", CV_16UC3, 255.0}};
    enum class Format { Png, Tiff, Fits };
    const struct {
        const char* name;
        Format format;
    } formats[] = {{"png", Format::Png}, {"tiff", Format::Tiff}, {"fits", Format::Fits}};
    SharpenWorker worker;
    QStringList saved;
    QStringList failures;
    int answers = 0;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::saved, &receiver,
                     [&](const QStringList& paths, const QStringList& failed) {
                         saved = paths;
                         failures = failed;
                         ++answers;
                     });
    int case_number = 0;
    for (const ResultKind& kind : kinds) {
        const cv::Mat file = ramp_file({64, 48}, kind.file_type);
        const double file_white = kind.file_type == CV_16UC3 ? 65535.0 : 255.0;
        // The result's own values, which its FITS file holds.
        cv::Mat own;
        file.convertTo(own, CV_64FC3, kind.white / file_white);
        for (const int depth : {RESULT_DEPTH_8, RESULT_DEPTH_16}) {
            for (const auto& format : formats) {
                SCOPED_TRACE(std::string(kind.name) + ", saved at " + std::to_string(depth) +
                             " bits as " + format.name);
                if (format.format == Format::Fits && !fits_writer_in_build()) {
                    continue;  // this build writes no FITS file
                }
                const QString base = path(QStringLiteral("stacked_%1").arg(++case_number));
                ASSERT_TRUE(cv::imwrite(
                    QFile::encodeName(result_names::png_path(base)).toStdString(), file));
                worker.load_result(result_names::png_path(base), kind.white);
                SharpenWorker::SaveOrder order;
                order.depth = depth;
                order.request.output_base = base;
                order.request.output_paths = result_names::image_paths(
                    base, format.format == Format::Png, format.format == Format::Tiff);
                order.request.settings.fits = format.format == Format::Fits;
                order.request.fits_available = true;
                const int before = answers;
                // Unchanged amounts: the copy is the result itself, so only the scale can differ.
                worker.save(SharpenSettings{}, order);
                ASSERT_TRUE(wait_until([&] { return answers > before; }, kBoundMs));
                ASSERT_EQ(failures, QStringList());
                ASSERT_EQ(saved.size(), 1);
                cv::Mat written;
                double expected_scale = 0.0;  // written values = own values * this
                double tolerance = 1.0;
                if (format.format == Format::Fits) {
#ifdef NIGHTCOMB_HAVE_FITS
                    int bitpix = 0;
                    written = test::read_fits_image(saved[0], &bitpix);
                    EXPECT_EQ(bitpix, depth == RESULT_DEPTH_8 ? 8 : -32);
                    // At 16 bits the FITS keeps the result's own scale, as the result's FITS.
                    expected_scale = depth == RESULT_DEPTH_8 ? 255.0 / kind.white : 1.0;
                    if (depth == RESULT_DEPTH_16) {
                        tolerance = kind.white * 1e-5;
                    }
#endif
                } else {
                    written = cv::imread(QFile::encodeName(saved[0]).toStdString(),
                                         cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
                    EXPECT_EQ(written.depth(), depth == RESULT_DEPTH_8 ? CV_8U : CV_16U);
                    expected_scale = (depth == RESULT_DEPTH_8 ? 255.0 : 65535.0) / kind.white;
                }
                ASSERT_EQ(written.size(), file.size());
                cv::Mat expected = own * expected_scale;
                if (depth == RESULT_DEPTH_8) {
                    // Truncated as the stack's own 8-bit result.
                    expected.forEach<cv::Vec3d>([](cv::Vec3d& v, const int*) {
                        for (int c = 0; c < 3; ++c) {
                            v[c] = std::floor(v[c]);
                        }
                    });
                }
                cv::Mat got;
                written.convertTo(got, CV_64FC3);
                EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), tolerance);
                double top = 0.0;
                cv::minMaxLoc(got.reshape(1), nullptr, &top);
                double expected_top = 0.0;
                cv::minMaxLoc(expected.reshape(1), nullptr, &expected_top);
                EXPECT_NEAR(top, expected_top, tolerance) << "the brightest value";
            }
        }
    }
}

// Closing the window while a check runs: the checker waits for its thread, and nothing arrives
// after it is gone.
TEST_F(MasterCheckerTest, DestroyedWhileCheckingJoinsItsThread) {
    const QString good = path(QStringLiteral("dark.png"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(good).toStdString(),
                            cv::Mat(600, 800, CV_16UC3, cv::Scalar::all(300))));
    int answers = 0;
    QObject receiver;
    {
        MasterChecker checker;
        QObject::connect(&checker, &MasterChecker::checked, &receiver, [&] { ++answers; });
        StackSettings settings;
        settings.dark_file = good;
        ASSERT_TRUE(checker.check(settings, cv::Size(), QString()));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
}

// Pins the result decoded on the GUI thread: the file is read here, its picture sent fitted to
// the view on the display scale under the number load_result gave; an unreadable file sends an
// empty picture and leaves nothing to sharpen.
TEST_F(SharpenWorkerTest, AResultFileIsReadHereAndSentFittedToTheView) {
    SharpenWorker worker;
    worker.set_view_size(320, 320);
    std::vector<Preview> loaded;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::result_loaded, &receiver,
                     [&](const cv::Mat& picture, int result) {
                         loaded.push_back({picture, result});
                     });
    const cv::Mat file = test_result({640, 480}, CV_16UC3);
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("r.png")).toStdString(), file));
    write_file("bad.png", "not a picture");
    const int good = worker.load_result(path("r.png"));
    const int bad = worker.load_result(path("bad.png"));
    EXPECT_NE(good, bad);
    ASSERT_TRUE(wait_until([&] { return loaded.size() == 2; }, kBoundMs));
    EXPECT_EQ(loaded[0].result, good);
    EXPECT_EQ(loaded[0].picture.size(), cv::Size(320, 240));
    EXPECT_EQ(loaded[0].picture.type(), CV_8UC3);
    cv::Mat expected;
    cv::resize(file, expected, {320, 240}, 0, 0, cv::INTER_AREA);
    expected.convertTo(expected, CV_8UC3, 1.0 / 257.0);
    EXPECT_LE(cv::norm(loaded[0].picture, expected, cv::NORM_INF), 1.0);
    EXPECT_EQ(loaded[1].result, bad);
    EXPECT_TRUE(loaded[1].picture.empty());

    // Nothing to sharpen after the unreadable one: a save says so instead of writing the old.
    QStringList failures;
    bool answered = false;
    QObject::connect(&worker, &SharpenWorker::saved, &receiver,
                     [&](const QStringList& paths, const QStringList& failed) {
                         EXPECT_TRUE(paths.isEmpty());
                         failures = failed;
                         answered = true;
                     });
    SharpenWorker::SaveOrder order;
    order.request.output_base = path("bad");
    order.request.output_paths = QStringList{path("bad.png")};
    worker.save(SharpenSettings{}, order);
    ASSERT_TRUE(wait_until([&] { return answered; }, kBoundMs));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(path("bad_sharp.png")));
}

class DarkRecorderTest : public SerialOpenCvTest {};

TEST_F(DarkRecorderTest, TheMasterIsTheMedianOfTheFramesAsA16BitTiff) {
    DarkRecorder recorder(root(), 1700000000, 5);
    QString written;
    QString error;
    bool answered = false;
    QObject receiver;
    QObject::connect(&recorder, &DarkRecorder::finished, &receiver,
                     [&](const QString& path, const QString& why) {
                         written = path;
                         error = why;
                         answered = true;
                     });
    // A frame of another size first: the camera changed size, so collecting starts again.
    recorder.add(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(200)));
    for (int k = 0; k < 5; ++k) {
        cv::Mat frame(60, 80, CV_8UC3, cv::Scalar::all(10 + k));
        frame.at<cv::Vec3b>(7, 9) = cv::Vec3b(250, 250, 250);  // a hot pixel, in every frame
        if (k == 2) {
            frame.at<cv::Vec3b>(30, 30) = cv::Vec3b(255, 0, 255);  // a cosmic ray, in one
        }
        EXPECT_FALSE(recorder.full());
        recorder.add(frame);
    }
    EXPECT_TRUE(recorder.full());
    ASSERT_TRUE(wait_until([&] { return answered; }, kBoundMs));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("master_dark_1700000000.tiff"));
    const cv::Mat master =
        cv::imread(QFile::encodeName(written).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(master.size(), cv::Size(80, 60));
    ASSERT_EQ(master.depth(), CV_16U);
    EXPECT_EQ(master.at<cv::Vec3w>(0, 0)[0], 12 * 257);
    EXPECT_EQ(master.at<cv::Vec3w>(7, 9)[1], 250 * 257);
    EXPECT_EQ(master.at<cv::Vec3w>(30, 30)[0], 13 * 257) << "one frame's outlier is left out";
    // A second master in the same second does not replace the first.
    EXPECT_EQ(QFileInfo(DarkRecorder::free_name(root(), 1700000000)).fileName(),
              QStringLiteral("master_dark_1700000000_2.tiff"));
}

// Pins darks recorded with the telescope open being sent back as any master: the recorder judges
// the median it wrote (a planet in view, a covered sensor with a hot pixel) and says whether it
// looks dark, with its median of 65535.
TEST_F(DarkRecorderTest, TheMasterComesWithWhetherItLooksDark) {
    cv::Mat planet(120, 160, CV_8UC3, cv::Scalar::all(3));
    cv::circle(planet, {80, 60}, 30, cv::Scalar(120, 140, 160), cv::FILLED);
    cv::Mat covered(120, 160, CV_8UC3, cv::Scalar::all(4));
    covered.at<cv::Vec3b>(60, 80) = cv::Vec3b(255, 255, 255);
    const struct {
        const char* name;
        cv::Mat frame;
        bool dark;
        int median;
    } cases[] = {
        {"a lit planet", planet, false, 3 * 257},
        {"a covered sensor with a hot pixel", covered, true, 4 * 257},
    };
    qint64 time = 1700000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DarkRecorder recorder(root(), time++, 3);
        QString written;
        bool looks_dark = !c.dark;
        int median = -1;
        int white = -1;
        QObject receiver;
        QObject::connect(&recorder, &DarkRecorder::finished, &receiver,
                         [&](const QString& path, const QString&, bool dark, int m, int w) {
                             written = path;
                             looks_dark = dark;
                             median = m;
                             white = w;
                         });
        for (int k = 0; k < 3; ++k) {
            recorder.add(c.frame);
        }
        ASSERT_TRUE(wait_until([&] { return white >= 0; }, kBoundMs));
        EXPECT_TRUE(QFileInfo::exists(written)) << "written either way; the window decides";
        EXPECT_EQ(looks_dark, c.dark);
        EXPECT_EQ(median, c.median);
        EXPECT_EQ(white, 65535);
    }
}

// Pins "Unknown error" for darks recorded into a full folder: the failure names the system's
// cause, and neither a master nor a temporary file is left.
TEST_F(DarkRecorderTest, AFullFolderNamesTheCauseAndLeavesNoFile) {
    DarkRecorder recorder(root(), 1700000000, 3);
    QString written;
    QString error;
    bool answered = false;
    QObject receiver;
    QObject::connect(&recorder, &DarkRecorder::finished, &receiver,
                     [&](const QString& path, const QString& why) {
                         written = path;
                         error = why;
                         answered = true;
                     });
    {
        // Less than a TIFF's header: the master cannot fit, however well it compresses.
        const test::FileSizeLimit limit(64);
        for (int k = 0; k < 3; ++k) {
            recorder.add(cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(10 + k)));
        }
        ASSERT_TRUE(wait_until([&] { return answered; }, kBoundMs));
    }
    EXPECT_EQ(written, QString());
    EXPECT_EQ(error, path("master_dark_1700000000.tiff") + QStringLiteral(": File too large"));
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

class DarkCheckerTest : public SerialOpenCvTest {};

// Pins a chosen dark being taken unjudged: checks asked at once each answer under their own
// number with their file's verdict, off the asking thread; a file that is no image says why.
TEST_F(DarkCheckerTest, EachCheckAnswersUnderItsNumberWithItsFilesVerdict) {
    cv::Mat lit(120, 160, CV_8UC1, cv::Scalar(4));
    cv::circle(lit, {80, 60}, 30, cv::Scalar(200), cv::FILLED);
    const QString lit_path = path("lit.png");
    const QString dark_path = path("dark.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(lit_path).toStdString(), lit));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(dark_path).toStdString(),
                            cv::Mat(120, 160, CV_16UC3, cv::Scalar::all(900))));
    write_file("notes.png", "not an image");
    struct Answer {
        QString path;
        QString problem;
        bool looks_dark = false;
        int median = -1;
        int white = -1;
    };
    std::map<int, Answer> answers;
    DarkChecker checker;
    QObject receiver;
    QObject::connect(&checker, &DarkChecker::checked, &receiver,
                     [&](int number, const QString& p, const QString& problem, bool dark,
                         int median, int white) {
                         answers[number] = {p, problem, dark, median, white};
                     });
    const int lit_number = checker.check(lit_path);
    const int dark_number = checker.check(dark_path);
    const int notes_number = checker.check(path("notes.png"));
    EXPECT_EQ(std::set<int>({lit_number, dark_number, notes_number}).size(), 3u);
    ASSERT_TRUE(wait_until([&] { return answers.size() == 3; }, kBoundMs));
    EXPECT_EQ(checker.busy(), 0);
    const Answer& l = answers[lit_number];
    EXPECT_EQ(l.path, lit_path);
    EXPECT_EQ(l.problem, QString());
    EXPECT_FALSE(l.looks_dark);
    EXPECT_EQ(l.median, 4);
    EXPECT_EQ(l.white, 255);
    const Answer& d = answers[dark_number];
    EXPECT_EQ(d.problem, QString());
    EXPECT_TRUE(d.looks_dark);
    EXPECT_EQ(d.median, 900);
    EXPECT_EQ(d.white, 65535);
    const Answer& n = answers[notes_number];
    EXPECT_TRUE(n.problem.contains(path("notes.png"))) << n.problem.toStdString();
    EXPECT_FALSE(n.looks_dark);
}

}  // namespace
}  // namespace nightcomb
