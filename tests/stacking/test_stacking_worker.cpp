// The stacking job end to end on its own thread: progress values, the numeric cases on tiny flat
// frames (no features, so nothing is warped), bad input, result writing, interruption, and the
// one-finished-signal promise.

#include "HostileFrames.h"
#include "JobRunner.h"
#include "fixtures/StarField.h"
#include "stacking/job/StackingWorker.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class StackingWorkerTest : public TempDirTest {
  protected:
    void SetUp() override { TempDirTest::SetUp(); }

    // Writes flat 8x8 frames of the given BGR values and returns their paths.
    QStringList flat_frames(const std::vector<cv::Vec3b>& values, const QString& prefix = "f") {
        QStringList paths;
        for (size_t k = 0; k < values.size(); ++k) {
            const QString p = path(QStringLiteral("%1_%2.png").arg(prefix).arg(k));
            cv::Mat m(8, 8, CV_8UC3, cv::Scalar(values[k][0], values[k][1], values[k][2]));
            EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), m));
            paths.append(p);
        }
        return paths;
    }

    cv::Mat read(const QString& p) const {
        return cv::imread(QFile::encodeName(p).toStdString(), cv::IMREAD_UNCHANGED);
    }
};

cv::Vec3b g(int v) {
    return cv::Vec3b(v, v, v);
}

}  // namespace

TEST_F(StackingWorkerTest, MethodsAndValuesTable) {
    struct Case {
        std::string name;
        StackMethod method;
        std::vector<cv::Vec3b> frames;
        cv::Vec3b expected;
    };
    const std::vector<Case> cases = {
        {"average 100/101", StackMethod::Average, {g(100), g(101)}, g(100)},
        {"average 10/20/40", StackMethod::Average, {g(10), g(20), g(40)}, g(23)},
        {"average last bit",
         StackMethod::Average,
         {g(147), g(137), g(74), g(105), g(238), g(19)},
         g(119)},
        {"median 100 + four 200",
         StackMethod::Median,
         {g(100), g(200), g(200), g(200), g(200)},
         g(104)},
        {"median 200 then 0", StackMethod::Median, {g(100), g(200), g(0)}, g(100)},
        {"median 10 then 50", StackMethod::Median, {g(10), g(50)}, g(11)},
        {"median 10 then 50 twice", StackMethod::Median, {g(10), g(50), g(50)}, g(12)},
        {"maximum per channel",
         StackMethod::Maximum,
         {cv::Vec3b(10, 200, 30), cv::Vec3b(50, 100, 60)},
         cv::Vec3b(50, 200, 60)},
        {"maximum 10/50", StackMethod::Maximum, {g(10), g(50)}, g(50)},
        {"one frame is itself", StackMethod::Average, {cv::Vec3b(1, 2, 3)}, cv::Vec3b(1, 2, 3)},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList frames = flat_frames(c.frames, QStringLiteral("case%1").arg(k));
        const QString out_base = path(QStringLiteral("out%1").arg(k++));
        const QString out = out_base + QStringLiteral(".png");
        StackSettings settings;
        settings.method = c.method;
        StackingWorker worker(frames, settings, out_base);
        const JobRecord r = run_job(worker);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.finished_count, 1);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.saved, QStringList{out});
        const cv::Mat result = read(out);
        ASSERT_EQ(result.type(), CV_8UC3);
        EXPECT_EQ(result.at<cv::Vec3b>(4, 4), c.expected);
    }
}

// Pins frames too small to align on failing the job in ORB's pyramid ("Assertion failed
// inv_scale_x > 0" for a 1x1 frame): frames under 8x8 are stacked unaligned, with one line,
// whatever the method, ranking, alignment or local alignment asked for.
TEST_F(StackingWorkerTest, FramesBelowTheAlignmentMinimumAreStackedUnalignedWithALine) {
    struct Options {
        std::string name;
        StackMethod method;
        int keep_best;
        AlignMode align;
        LocalAlign local;
        int expected;  // of frames 10, 30, 10, 30
    };
    const std::vector<Options> options = {
        {"average", StackMethod::Average, 100, AlignMode::Automatic, LocalAlign::Automatic, 20},
        {"sigma-clipped", StackMethod::SigmaClipped, 100, AlignMode::Features,
         LocalAlign::Automatic, 20},
        {"maximum of the best three", StackMethod::Maximum, 75, AlignMode::Automatic,
         LocalAlign::Off, 30},
        {"average patch by patch on a planet", StackMethod::Average, 100, AlignMode::Planet,
         LocalAlign::On, 20},
        {"surface", StackMethod::Average, 100, AlignMode::Surface, LocalAlign::Automatic, 20},
    };
    const std::vector<cv::Size> sizes = {{1, 1}, {1, 40}, {40, 1}, {7, 7}, {7, 30}};
    int k = 0;
    for (const cv::Size& size : sizes) {
        QStringList frames;
        for (const int v : {10, 30, 10, 30}) {
            frames << path(QStringLiteral("t%1.png").arg(k++));
            ASSERT_TRUE(cv::imwrite(QFile::encodeName(frames.back()).toStdString(),
                                    cv::Mat(size, CV_8UC3, cv::Scalar::all(v))));
        }
        for (const Options& o : options) {
            SCOPED_TRACE(o.name + " of " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            StackSettings settings;
            settings.method = o.method;
            settings.keep_best = o.keep_best;
            settings.align = o.align;
            settings.local_align = o.local;
            const QString base = path(QStringLiteral("o%1").arg(k++));
            StackingWorker worker(frames, settings, base);
            const JobRecord r = run_job(worker);
            ASSERT_TRUE(r.success) << r.console_text().toStdString();
            EXPECT_EQ(r.console.filter(QStringLiteral("Stacking hiba")), QStringList())
                << r.console_text().toStdString();
            const QString line = QStringLiteral(
                                     "Stacking megjegyzés: the frames are %1x%2, below "
                                     "the 8x8 any alignment needs: they are stacked "
                                     "unaligned")
                                     .arg(size.width)
                                     .arg(size.height);
            EXPECT_EQ(r.console.count(line), 1) << r.console_text().toStdString();
            EXPECT_EQ(worker.alignment_counts().aligned(), 0);
            const cv::Mat out = read(base + QStringLiteral(".png"));
            ASSERT_EQ(out.size(), size);
            EXPECT_EQ(
                cv::norm(out, cv::Mat(size, CV_8UC3, cv::Scalar::all(o.expected)), cv::NORM_INF),
                0.0);
        }
    }
}

// Pins local alignment asked for by name being dropped without a word for the methods that
// cannot use it: said once for the sigma-clipped average, the median and the maximum; never for
// the average, which uses it.
TEST_F(StackingWorkerTest, LocalAlignmentAskedForWithAMethodThatCannotUseItIsSaidOnce) {
    const QStringList frames = flat_frames({g(10), g(30), g(20)});
    const struct {
        StackMethod method;
        const char* word;
        int lines;
    } cases[] = {
        {StackMethod::SigmaClipped, "sigma", 1},
        {StackMethod::Median, "median", 1},
        {StackMethod::Maximum, "maximum", 1},
        {StackMethod::Average, "average", 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        StackSettings settings;
        settings.method = c.method;
        settings.local_align = LocalAlign::On;
        StackingWorker worker(frames, settings, path(QStringLiteral("l%1").arg(k++)));
        const JobRecord r = run_job(worker);
        ASSERT_TRUE(r.success) << r.console_text().toStdString();
        EXPECT_EQ(r.console.filter(QStringLiteral("local alignment")).size(), c.lines)
            << r.console_text().toStdString();
        if (c.lines > 0) {
            EXPECT_EQ(r.console.count(QStringLiteral("Stacking megjegyzés: local alignment (on) "
                                                     "works with the average only: the %1 stack "
                                                     "aligns whole frames")
                                          .arg(QLatin1String(c.word))),
                      1)
                << r.console_text().toStdString();
        }
    }
}

TEST_F(StackingWorkerTest, ProgressValuesAndMessages) {
    ProgressTexts texts;
    texts.reference = QStringLiteral("[progress_align_base]");
    texts.ranking = QStringLiteral("[progress_rank]");
    texts.frame = QStringLiteral("Frame");
    texts.result = QStringLiteral("[progress_final_gen]");
    texts.done = QStringLiteral("[progress_done]");
    struct Case {
        int frames;
        std::vector<int> percents;
    };
    const Case cases[] = {
        {1, {1, 95, 100}},
        {2, {1, 45, 95, 100}},
        {12, {1, 37, 75, 82, 95, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const QStringList frames =
            flat_frames(std::vector<cv::Vec3b>(static_cast<size_t>(c.frames), g(50)),
                        QStringLiteral("p%1").arg(c.frames));
        StackingWorker worker(frames, StackSettings(), path(QStringLiteral("p%1").arg(c.frames)));
        worker.set_progress_texts(texts);
        const JobRecord r = run_job(worker);
        EXPECT_EQ(r.percents(), c.percents);
        ASSERT_GE(r.progress.size(), 3u);
        EXPECT_EQ(r.progress.front().second, QStringLiteral("[progress_align_base]"));
        EXPECT_EQ(r.progress[r.progress.size() - 2].second, QStringLiteral("[progress_final_gen]"));
        EXPECT_EQ(r.progress.back().second, QStringLiteral("[progress_done]"));
        if (c.frames == 12) {
            EXPECT_EQ(r.progress[1].second, QStringLiteral("Frame: 5/12"));
            EXPECT_EQ(r.progress[3].second, QStringLiteral("Frame: 11/12"));
        }
    }
}

TEST_F(StackingWorkerTest, BadFramesAreSkippedWithoutRenumbering) {
    QStringList frames = flat_frames({g(10), g(20), g(40), g(60), g(80)});
    write_file(QStringLiteral("not_an_image.png"), "this is text, not a PNG");
    // A TIFF cut off in the middle of its pixel data.
    {
        const cv::Mat big(64, 64, CV_8UC3, cv::Scalar::all(200));
        std::vector<uchar> bytes;
        cv::imencode(".tiff", big, bytes);
        write_file(QStringLiteral("truncated.tiff"),
                   QByteArray(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size() / 3)));
    }
    frames.insert(2, path(QStringLiteral("missing.png")));
    frames.insert(3, path(QStringLiteral("not_an_image.png")));
    frames.insert(4, path(QStringLiteral("truncated.tiff")));
    // 8 entries: progress at i = 5 and i = 7, numbered over all entries.
    StackingWorker worker(frames, StackSettings(), path(QStringLiteral("o")));
    const JobRecord r = run_job(worker);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.percents(), (std::vector<int>{1, 56, 78, 95, 100}));
    // Mean of 10, 20, 40, 60, 80 = 42.
    EXPECT_EQ(read(path(QStringLiteral("o.png"))).at<cv::Vec3b>(0, 0), g(42));
}

TEST_F(StackingWorkerTest, OtherSizeIsResizedNotDropped) {
    QStringList frames = flat_frames({g(10)});
    const QString odd = path(QStringLiteral("odd.png"));
    cv::imwrite(QFile::encodeName(odd).toStdString(), cv::Mat(5, 13, CV_8UC3, cv::Scalar::all(30)));
    frames.append(odd);
    StackingWorker worker(frames, StackSettings(), path(QStringLiteral("o")));
    const JobRecord r = run_job(worker);
    EXPECT_TRUE(r.success);
    const cv::Mat out = read(path(QStringLiteral("o.png")));
    EXPECT_EQ(out.size(), cv::Size(8, 8));
    EXPECT_EQ(out.at<cv::Vec3b>(7, 7), g(20));
}

// Oversized later frames were silently resized and averaged in, truncated ones averaged in with
// their missing part grey: both are now left out and counted, unreadable files still are not.
TEST_F(StackingWorkerTest, OversizedAndDamagedLaterFramesAreSkippedAndCounted) {
    QStringList frames = flat_frames({g(10)});
    // Noise, so the JPEG has data to cut.
    cv::Mat noise(16, 16, CV_8UC3);
    cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
    const QString cut = path(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(cut).toStdString(), noise));
    ASSERT_TRUE(truncate_file(cut, 0.7));
    // 8x8 base: a later frame may have at most 256 pixels.
    const QString big = path(QStringLiteral("big.png"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(big).toStdString(),
                            cv::Mat(16, 17, CV_8UC3, cv::Scalar::all(200))));
    const QString bomb = path(QStringLiteral("bomb.tiff"));
    ASSERT_TRUE(write_tiff_claiming(bomb, 12000, 12000));
    frames << cut << big << path(QStringLiteral("missing.png")) << bomb
           << flat_frames({g(40)}, QStringLiteral("late"));
    StackingWorker worker(frames, StackSettings(), path(QStringLiteral("o")));
    StdoutCapture capture;
    const JobRecord r = run_job(worker);
    EXPECT_EQ(r.console_text(), QString());
    EXPECT_EQ(capture.text(), QString());
    EXPECT_TRUE(r.success);
    EXPECT_EQ(worker.skipped_frames(), 3);
    // Only the base and the last frame: (10 + 40) / 2.
    EXPECT_EQ(read(path(QStringLiteral("o.png"))).at<cv::Vec3b>(4, 4), g(25));
}

// An oversized or damaged first frame used to fail the whole job: it now hands the reference on
// to the next readable frame, with a line that calls it the reference frame.
TEST_F(StackingWorkerTest, OversizedOrDamagedBaseFrameHandsTheReferenceOnWithALine) {
    const QStringList later = flat_frames({g(1)});
    ASSERT_TRUE(write_png_header_only(path(QStringLiteral("huge.png")), 30000, 30000));
    ASSERT_TRUE(write_tiff_claiming(path(QStringLiteral("huge.tiff")), 12000, 12000));
    const QString cut = path(QStringLiteral("cut.png"));
    cv::Mat noise(32, 32, CV_8UC3);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(cut).toStdString(), noise));
    ASSERT_TRUE(truncate_file(cut, 0.5));
    const struct {
        const char* name;
        QString base;
        QString line;
        bool too_large;
    } cases[] = {
        {"png claiming 30000x30000", path(QStringLiteral("huge.png")),
         QStringLiteral("Stacking hiba: a referencia-képkocka túl nagy (%1: 30000x30000, "
                        "legfeljebb 100000000 képpont)\n")
             .arg(path(QStringLiteral("huge.png"))),
         true},
        {"tiff claiming 12000x12000", path(QStringLiteral("huge.tiff")),
         QStringLiteral("Stacking hiba: a referencia-képkocka túl nagy (%1: 12000x12000, "
                        "legfeljebb 100000000 képpont)\n")
             .arg(path(QStringLiteral("huge.tiff"))),
         true},
        {"png cut short", cut,
         QStringLiteral("Stacking hiba: a referencia-képkocka sérült (%1)\n").arg(cut), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool alone : {false, true}) {
            SCOPED_TRACE(alone ? "alone" : "with a readable frame after it");
            QFile::remove(path(QStringLiteral("o.png")));
            StackingWorker worker(alone ? QStringList{c.base} : QStringList{c.base, later[0]},
                                  StackSettings(), path(QStringLiteral("o")));
            StdoutCapture capture;
            const JobRecord r = run_job(worker);
            EXPECT_EQ(r.console_text(), c.line);
            // The lines go to the job's sink, never straight to standard output.
            EXPECT_EQ(capture.text(), QString());
            EXPECT_EQ(r.finished_count, 1);
            EXPECT_EQ(worker.skipped_frames(), 1);
            if (alone) {
                // Nothing left to be the reference.
                EXPECT_FALSE(r.success);
                EXPECT_EQ(worker.outcome(), c.too_large ? JobOutcome::ReferenceTooLarge
                                                        : JobOutcome::ReferenceUnreadable);
                EXPECT_EQ(r.percents(), std::vector<int>{1});
                EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("o.png"))));
            } else {
                EXPECT_TRUE(r.success);
                EXPECT_EQ(worker.alignment_counts().skipped, 1);
                EXPECT_EQ(worker.selection().reference, 1);
                EXPECT_EQ(read(path(QStringLiteral("o.png"))).at<cv::Vec3b>(4, 4), g(1));
            }
        }
    }
}

// Pins a leftover recording whose first frame is garbage stacking nothing (and being offered
// again at every start): the next readable frame becomes the reference, and the garbage counts
// as one skipped frame.
TEST_F(StackingWorkerTest, UnreadableFirstFrameHandsTheReferenceToTheNext) {
    write_file(QStringLiteral("f_000000_0.000.tiff"), QByteArray(4096, '\0'));
    QStringList frames{path(QStringLiteral("f_000000_0.000.tiff"))};
    frames << flat_frames({g(10), g(20), g(30)});
    for (const int keep_best : {100, 50}) {
        SCOPED_TRACE(keep_best);
        StackSettings settings;
        settings.keep_best = keep_best;
        StackingWorker worker(frames, settings, path(QStringLiteral("u")));
        const JobRecord r = run_job(worker);
        ASSERT_TRUE(r.success);
        EXPECT_EQ(r.saved, QStringList{path(QStringLiteral("u.png"))});
        const FrameSelection selection = worker.selection();
        EXPECT_EQ(selection.frames[0].fate, FrameFate::Unreadable);
        EXPECT_FALSE(selection.frames[0].kept);
        if (keep_best == 100) {
            EXPECT_EQ(r.console_text(),
                      QStringLiteral("Stacking hiba: a referencia-képkocka nem olvasható (%1)\n")
                          .arg(frames[0]));
            EXPECT_EQ(selection.reference, 1);
            const AlignmentCounts counts = worker.alignment_counts();
            EXPECT_EQ(counts.skipped, 1);
            EXPECT_EQ(counts.later_frames(), 3);
            EXPECT_NE(alignment_summary(counts).find("skipped 1"), std::string::npos)
                << alignment_summary(counts);
            // Mean of 10, 20, 30.
            EXPECT_EQ(read(path(QStringLiteral("u.png"))).at<cv::Vec3b>(4, 4), g(20));
        }
        EXPECT_TRUE(worker.failed_outputs().empty());
    }
}

TEST_F(StackingWorkerTest, FailuresTable) {
    struct Case {
        std::string name;
        QStringList frames;
        std::vector<int> percents;
        JobOutcome outcome;
        int keep_best = 100;
    };
    write_file(QStringLiteral("text.png"), "no image");
    const QStringList good = flat_frames({g(1), g(2)});
    const QStringList unreadable = {path(QStringLiteral("text.png")),
                                    path(QStringLiteral("nope.png"))};
    const std::vector<Case> cases = {
        {"empty list: no progress at all", {}, {}, JobOutcome::NoFrames},
        {"no frame readable", unreadable, {1}, JobOutcome::ReferenceUnreadable},
        {"missing base frame",
         {path(QStringLiteral("nope.png"))},
         {1},
         JobOutcome::ReferenceUnreadable},
        {"no frame readable, best half kept", unreadable, {1, 20}, JobOutcome::NoneReadable, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.keep_best = c.keep_best;
        StackingWorker worker(c.frames, settings, path(QStringLiteral("x")));
        const JobRecord r = run_job(worker);
        EXPECT_EQ(r.finished_count, 1);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.saved.isEmpty());
        EXPECT_EQ(worker.outcome(), c.outcome);
        EXPECT_EQ(r.percents(), c.percents);
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x.png"))));
    }
}

TEST_F(StackingWorkerTest, ResultWritingTable) {
    struct Case {
        std::string name;
        QString base;
        bool png, tiff, fits;
        bool fits_available;
        QStringList saved;
        JobOutcome outcome;
        QString console;          // expected start of the console output, empty for none
        QStringList failed = {};  // the requested files reported as not written
    };
    const QString base = path(QStringLiteral("stacked_1"));
    const QString gone = path(QStringLiteral("no such folder/stacked_1"));
    const bool built = fits_writer_in_build();
    std::vector<Case> cases = {
        {"png and tiff, saved in that order",
         base,
         true,
         true,
         false,
         built,
         {base + ".png", base + ".tiff"},
         JobOutcome::Ok,
         ""},
        // PNG and TIFF failed without a word; each now names its cause.
        {"missing folder: each failure named",
         gone,
         true,
         true,
         false,
         built,
         {},
         JobOutcome::NothingWritten,
         "Mentési hiba (" + gone + ".png): No such file or directory\nMentési hiba (" + gone +
             ".tiff): No such file or directory\n",
         {gone + ".png", gone + ".tiff"}},
        {"fits requested but not available: reported",
         gone,
         false,
         false,
         true,
         false,
         {},
         JobOutcome::NothingWritten,
         "FITS hiba: " + gone + ".fits: this build has no FITS writer\n",
         {gone + ".fits"}},
        {"png written, fits not available",
         base,
         true,
         false,
         true,
         false,
         {base + ".png"},
         JobOutcome::SomeNotWritten,
         "FITS hiba: " + base + ".fits: this build has no FITS writer\n",
         {base + ".fits"}},
    };
    if (built) {
        cases.push_back(
            {"fits only", base, false, false, true, true, {base + ".fits"}, JobOutcome::Ok, ""});
        cases.push_back({"all three in the order png, tiff, fits",
                         base,
                         true,
                         true,
                         true,
                         true,
                         {base + ".png", base + ".tiff", base + ".fits"},
                         JobOutcome::Ok,
                         ""});
        cases.push_back({"fits into a missing folder",
                         gone,
                         false,
                         false,
                         true,
                         true,
                         {},
                         JobOutcome::NothingWritten,
                         "FITS hiba: ",
                         {gone + ".fits"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackSettings settings;
        settings.png = c.png;
        settings.tiff = c.tiff;
        settings.fits = c.fits;
        StackingWorker worker(flat_frames({g(5), g(7)}), settings, c.base);
        worker.set_fits_available(c.fits_available);
        StdoutCapture capture;
        const JobRecord r = run_job(worker);
        EXPECT_EQ(capture.text(), QString());
        const QString text = r.console_text();
        EXPECT_EQ(r.finished_count, 1);
        EXPECT_EQ(r.saved, c.saved);
        EXPECT_EQ(r.success, !c.saved.isEmpty());
        EXPECT_EQ(worker.outcome(), c.outcome);
        EXPECT_EQ(r.percents().back(), 100);
        if (c.console.isEmpty()) {
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        } else {
            EXPECT_TRUE(text.startsWith(c.console)) << text.toStdString();
            EXPECT_EQ(text.count(QLatin1Char('\n')), c.failed.size()) << text.toStdString();
        }
        QStringList failed;
        for (const ResultFailure& f : worker.failed_outputs()) {
            failed << f.path;
            EXPECT_FALSE(f.reason.isEmpty()) << f.path.toStdString();
        }
        EXPECT_EQ(failed, c.failed);
        for (const QString& p : c.saved) {
            EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
        }
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
    }
}

// A result folder chosen by the user may hold spaces, accents, brackets and parentheses; CFITSIO
// would read "[...]" as its own syntax if the name were not taken literally.
TEST_F(StackingWorkerTest, FolderWithSpacesAccentsBracketsAndParentheses) {
    const QString folder = path(QStringLiteral("Égbolt felvételek [M42] (2026)"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString base = folder + QStringLiteral("/stacked_1700000000");
    QStringList frames;
    for (int k = 0; k < 3; ++k) {
        const QString p = folder + QStringLiteral("/f_00000%1_0.%1.tiff").arg(k);
        cv::imwrite(QFile::encodeName(p).toStdString(), cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)));
        frames.append(p);
    }
    QStringList expected = {base + ".png", base + ".tiff"};
    if (fits_writer_in_build()) {
        expected.append(base + ".fits");
    }
    // FITS only where it is built: a build without it now says so when asked for one.
    StackSettings settings;
    settings.png = true;
    settings.tiff = true;
    settings.fits = fits_writer_in_build();
    settings.field_rotation = true;
    StackingWorker worker(frames, settings, base);
    StdoutCapture capture;
    const JobRecord r = run_job(worker);
    EXPECT_TRUE(capture.text().isEmpty()) << capture.text().toStdString();
    EXPECT_TRUE(r.console.isEmpty()) << r.console_text().toStdString();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.saved, expected);
    for (const QString& p : expected) {
        EXPECT_TRUE(QFileInfo(p).size() > 0) << p.toStdString();
    }
    // Nothing was created beside the folder under a name CFITSIO cut at the bracket.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// Regression: interruption between frames must end the job without writing any file.
TEST_F(StackingWorkerTest, InterruptionWritesNothing) {
    const QStringList frames = flat_frames(std::vector<cv::Vec3b>(30, g(3)));
    const QString out = path(QStringLiteral("i.png"));
    StackingWorker worker(frames, StackSettings(), path(QStringLiteral("i")));
    // Asked from the job's own thread at its first per-frame report, so the test does not race
    // the job's end.
    QObject::connect(
        &worker, &StackingWorker::progress_signal, &worker,
        [&worker](int p, const QString&) {
            if (p > 1) {
                worker.requestInterruption();
            }
        },
        Qt::DirectConnection);
    const JobRecord r = run_job(worker);
    EXPECT_EQ(r.finished_count, 1);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.saved.isEmpty());
    EXPECT_EQ(r.percents(), (std::vector<int>{1, 15}));
    EXPECT_EQ(worker.outcome(), JobOutcome::Stopped);
    EXPECT_FALSE(QFileInfo::exists(out));
}

// Regression: an unexpected exception inside the job must still give exactly one
// finished_signal(false, {}) and a console line, never a lost signal or a crash.
TEST_F(StackingWorkerTest, UnexpectedExceptionStillFinishesOnce) {
    const QStringList frames = flat_frames({g(1), g(2), g(3)});
    StackingWorker worker(frames, StackSettings(), path(QStringLiteral("e")));
    QObject::connect(
        &worker, &StackingWorker::progress_signal, &worker,
        [](int p, const QString&) {
            if (p == 60) {
                throw std::runtime_error("boom");
            }
        },
        Qt::DirectConnection);
    StdoutCapture capture;
    const JobRecord r = run_job(worker);
    EXPECT_EQ(r.finished_count, 1);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.saved.isEmpty());
    EXPECT_EQ(worker.outcome(), JobOutcome::Failed);
    EXPECT_EQ(r.console_text(), QStringLiteral("Stacking hiba: boom\n"));
    EXPECT_EQ(capture.text(), QString());
}

// Regression: destroying a job that is still running must stop and join it, not abort, and
// must not leave a result behind.
TEST_F(StackingWorkerTest, DestroyingRunningJobJoinsIt) {
    const QStringList frames = flat_frames(std::vector<cv::Vec3b>(40, g(3)));
    std::atomic<bool> was_running{false};
    {
        StackingWorker worker(frames, StackSettings(), path(QStringLiteral("d")));
        // Held at its first per-frame report until the destructor asks it to stop, so the job
        // is certainly running, and not yet done, when it is destroyed.
        QObject::connect(
            &worker, &StackingWorker::progress_signal, &worker,
            [&worker, &was_running](int p, const QString&) {
                if (p > 1 && !was_running.exchange(true)) {
                    while (!worker.isInterruptionRequested()) {
                        QThread::msleep(1);
                    }
                }
            },
            Qt::DirectConnection);
        worker.start();
        QElapsedTimer clock;
        clock.start();
        while (!was_running.load() && clock.elapsed() < 60000) {
            QThread::msleep(1);
        }
    }
    EXPECT_TRUE(was_running.load());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("d.png"))));
    EXPECT_EQ(QDir(root()).entryList({QStringLiteral("d.*")}, QDir::Files), QStringList());
}

// With correction on, a frame named with a capture time is turned before it is accumulated; the
// base frame never is.
TEST_F(StackingWorkerTest, FieldRotationTurnsLaterFramesOnly) {
    cv::Mat base(41, 41, CV_8UC3, cv::Scalar::all(0));
    base.col(20).setTo(cv::Scalar::all(255));  // a vertical line through the centre
    const QString p0 = path(QStringLiteral("f_000000_0.000.tiff"));
    // 90 degrees at the star rate: 90 / 0.004178 seconds.
    const QString p1 = path(QStringLiteral("f_000001_%1.tiff").arg(90.0 / 0.004178, 0, 'f', 3));
    cv::imwrite(QFile::encodeName(p0).toStdString(), base);
    cv::imwrite(QFile::encodeName(p1).toStdString(), base);
    const QString out = path(QStringLiteral("r.png"));
    StackSettings settings;
    settings.method = StackMethod::Maximum;
    settings.field_rotation = true;
    StackingWorker worker({p0, p1}, settings, path(QStringLiteral("r")));
    const JobRecord r = run_job(worker);
    ASSERT_TRUE(r.success);
    const cv::Mat res = read(out);
    EXPECT_EQ(res.at<cv::Vec3b>(2, 20), g(255));  // the base frame's vertical line
    EXPECT_GT(res.at<cv::Vec3b>(20, 2)[0], 200);  // the turned frame's line is horizontal
}

// Regression: a translated progress text holding "%1" or "%2" must reach the window unchanged.
TEST_F(StackingWorkerTest, TranslatedTextWithPercentPlaceholdersIsKept) {
    ProgressTexts texts;
    texts.frame = QStringLiteral("Kép %1 %2");
    StackingWorker worker(flat_frames({g(1), g(2)}), StackSettings(), path(QStringLiteral("t")));
    worker.set_progress_texts(texts);
    const JobRecord r = run_job(worker);
    ASSERT_EQ(r.progress.size(), 4u);
    EXPECT_EQ(r.progress[1].second, QStringLiteral("Kép %1 %2: 1/2"));
}

// Pins the constant turn of a slice of a recording (its first frame at 600 s): the field turns
// by the time since the reference frame, so the slice stacks exactly as the same frames timed
// from 0 s, with keep-best or without.
TEST_F(StackingWorkerTest, FieldRotationCountsFromTheReferenceFrame) {
    cv::Mat line(41, 41, CV_8UC3, cv::Scalar::all(0));
    line.col(20).setTo(cv::Scalar::all(255));
    cv::Mat dot = line.clone();
    cv::circle(dot, cv::Point(30, 8), 2, cv::Scalar::all(255), cv::FILLED);
    const double quarter = 90.0 / 0.004178;
    for (const int keep_best : {100, 99}) {
        SCOPED_TRACE(keep_best);
        cv::Mat results[2];
        for (const double start : {0.0, 600.0}) {
            const QString folder = path(QStringLiteral("from_%1_%2").arg(start).arg(keep_best));
            QDir().mkpath(folder);
            QStringList frames;
            for (int k = 0; k < 3; ++k) {
                const QString p = folder + QStringLiteral("/f_%1_%2.tiff")
                                               .arg(k, 6, 10, QLatin1Char('0'))
                                               .arg(start + k * quarter / 3, 0, 'f', 3);
                cv::imwrite(QFile::encodeName(p).toStdString(), k == 0 ? line : dot);
                frames << p;
            }
            const QString out = folder + QStringLiteral("/r.png");
            StackSettings settings;
            settings.method = StackMethod::Maximum;
            settings.field_rotation = true;
            settings.align = AlignMode::Planet;
            settings.keep_best = keep_best;
            StackingWorker worker(frames, settings, folder + QStringLiteral("/r"));
            const JobRecord r = run_job(worker);
            ASSERT_TRUE(r.success);
            results[start == 0.0 ? 0 : 1] = read(out);
        }
        ASSERT_FALSE(results[0].empty());
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0.0);
    }
}
