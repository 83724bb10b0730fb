// Keeping the sharpest frames: the job ranks a recording of known seeing, keeps the right frames
// with the sharpest as reference, reports them, and at 100 % changes nothing.

#include "JobRunner.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/Seeing.h"
#include "fixtures/StarField.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/settings/StackWords.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;
using namespace nightcomb::synthetic;

namespace {

// Checks which frames a stacking job keeps when told to stack only the best percentage. Tests
// write synthetic frames to a temporary directory and pass their paths to stack(), which runs a
// StackingWorker, reads back the PNG it wrote and can hand out the worker's FrameSelection and the
// JobRecord. Assertions then compare kept flags, ranks, fates and scores with the blurs the frames
// were made with, or compare two images value by value. Frame numbers in the selection are
// positions in the path list, so the order of that list matters.
const cv::Size kSize(240, 180);

class LuckyImagingTest : public TempDirTest {
  protected:
    // A planet drifting by a few pixels, frame k blurred by blurs[k].
    QStringList planet_recording(const std::vector<double>& blurs) {
        QStringList paths;
        for (size_t k = 0; k < blurs.size(); ++k) {
            // The matrix maps frame to base and is a pure shift: frame 0 gets (-6.0, 4.0), frame 4
            // (0.0, 1.2), frame 9 (7.5, -2.3).
            const cv::Matx33d m(1, 0, 1.5 * k - 6.0, 0, 1, 4.0 - 0.7 * k, 0, 0, 1);
            // The seed k + 1 gives each frame its own noise, yet the same noise on every run, so
            // the expected ranking is repeatable.
            const cv::Mat f =
                seeing_and_sensor(render_planet(kSize, Planet{{120.0, 90.0}, 50.0, 8.0, 210.0}, m),
                                  blurs[k], 3.0, static_cast<std::uint32_t>(k + 1));
            const QString p = path(QStringLiteral("f_%1.tiff").arg(k, 6, 10, QLatin1Char('0')));
            EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), f));
            paths.append(p);
        }
        return paths;
    }

    cv::Mat stack(const QStringList& frames, int keep, FrameSelection* selection = nullptr,
                  JobRecord* record = nullptr, StackMethod method = StackMethod::Average,
                  LocalAlign local = LocalAlign::Automatic) {
        // A fresh number for each call keeps a second stack in the same test from overwriting or
        // rereading the first one's image.
        const QString out_base = path(QStringLiteral("out_%1").arg(counter_++));
        const QString out = out_base + QStringLiteral(".png");
        StackSettings settings;
        settings.method = method;
        settings.local_align = local;
        // A keep of 0 leaves keep_best at its default, which is how a test asks for a stack
        // without the option.
        if (keep > 0) {
            settings.keep_best = keep;
        }
        StackingWorker worker(frames, settings, out_base);
        const JobRecord r = run_job(worker);
        EXPECT_TRUE(r.success);
        if (selection != nullptr) {
            *selection = worker.selection();
        }
        if (record != nullptr) {
            *record = r;
        }
        return cv::imread(QFile::encodeName(out).toStdString(), cv::IMREAD_UNCHANGED);
    }

    int counter_ = 0;
};

}  // namespace

TEST_F(LuckyImagingTest, KeepsTheSharpestFramesWithTheSharpestAsReference) {
    // All ten blurs differ, so no rank rests on a tie, and the sharpest sits at index 2 so that a
    // reference left at frame 0 would show.
    const std::vector<double> blurs = {3.0, 2.0, 0.6, 4.0, 1.0, 2.5, 0.8, 3.5, 1.5, 5.0};
    const QStringList frames = planet_recording(blurs);
    FrameSelection s;
    JobRecord record;
    // 30 % of ten frames is three: blurs 0.6, 0.8 and 1.0, at indices 2, 6 and 4.
    stack(frames, 30, &s, &record);

    ASSERT_EQ(s.total(), 10);
    EXPECT_EQ(s.kept, 3);
    EXPECT_EQ(s.reference, 2);
    // Collected in list order, hence 2, 4, 6 and not the rank order 2, 6, 4.
    std::vector<int> kept;
    for (int i = 0; i < s.total(); ++i) {
        if (s.frames[static_cast<size_t>(i)].kept) {
            kept.push_back(i);
        }
    }
    EXPECT_EQ(kept, (std::vector<int>{2, 4, 6}));
    // Ranks follow the blur: 0.6, 0.8, 1.0, 1.5, 2.0, ...
    const std::vector<int> by_blur = {2, 6, 4, 8, 1, 5, 0, 7, 3, 9};
    for (size_t r = 0; r < by_blur.size(); ++r) {
        // Ranks count from 1: at r = 3 the entry is frame 8, blur 1.5, which must have rank 4.
        EXPECT_EQ(s.frames[static_cast<size_t>(by_blur[r])].rank, static_cast<int>(r) + 1)
            << "frame " << by_blur[r];
    }
    EXPECT_EQ(s.frames[2].fate, FrameFate::Reference);
    EXPECT_EQ(s.frames[4].fate, FrameFate::Planet);
    EXPECT_EQ(s.frames[6].fate, FrameFate::Planet);
    EXPECT_EQ(s.frames[0].fate, FrameFate::NotStacked);
    // The extremes span all ten frames, dropped ones included, while the cut is the score of the
    // last frame kept: frame 4, rank 3.
    EXPECT_EQ(s.score_max, s.frames[2].score);
    EXPECT_EQ(s.score_min, s.frames[9].score);
    EXPECT_EQ(s.score_cut, s.frames[4].score);

    // Progress climbs from 1 to 100 across the ranking and the stacking pass.
    const std::vector<int> p = record.percents();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), 1);
    EXPECT_EQ(p.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
}

TEST_F(LuckyImagingTest, HundredPercentIsTheStackWithoutTheOption) {
    const std::vector<Star> stars = make_stars(kSize, 120, 5);
    QStringList frames;
    for (int k = 0; k < 6; ++k) {
        const QString p = path(QStringLiteral("s_%1.tiff").arg(k));
        // Frame 0 is neither turned nor shifted; frame 5 is turned by 1.0 degree and shifted by
        // (6.5, -4.0), so the stack needs real alignment.
        const cv::Mat f = render_frame(
            kSize, stars, rotation_about({120, 90}, 0.2 * k, 1.3 * k, -0.8 * k), 3.0, k);
        cv::imwrite(QFile::encodeName(p).toStdString(), f);
        frames.append(p);
    }
    for (const auto& row : method_words()) {
        const StackMethod method = row.value;
        SCOPED_TRACE(row.command.toStdString());
        const cv::Mat plain = stack(frames, 0, nullptr, nullptr, method);
        FrameSelection s;
        const cv::Mat hundred = stack(frames, 100, &s, nullptr, method);
        ASSERT_FALSE(plain.empty());
        ASSERT_EQ(plain.size(), hundred.size());
        // NORM_INF is the largest absolute difference, so 0.0 means every value is equal. cv::norm
        // throws on unequal sizes, hence the size check first.
        EXPECT_EQ(cv::norm(plain, hundred, cv::NORM_INF), 0.0);
        // Every frame kept and scored, the first one the reference.
        EXPECT_EQ(s.kept, 6);
        EXPECT_EQ(s.reference, 0);
        for (const FrameScore& f : s.frames) {
            EXPECT_TRUE(f.kept);
            EXPECT_GT(f.score, 0.0);
        }
    }
}

TEST_F(LuckyImagingTest, FewFramesKeepTheSharpestAndTiesKeepTheEarliest) {
    const std::vector<double> blurs = {2.0, 3.0, 0.7, 4.0, 1.2};
    const QStringList frames = planet_recording(blurs);
    FrameSelection s;
    // One percent of five frames is no frame: the sharpest is kept alone and is the stack (of
    // whole frames: patch by patch, each point keeps its own sharpest).
    const cv::Mat result = stack(frames, 1, &s, nullptr, StackMethod::Average, LocalAlign::Off);
    EXPECT_EQ(s.kept, 1);
    EXPECT_EQ(s.reference, 2);
    // Read as 8-bit BGR, the default; cv::norm needs both images of one type, so the stack must
    // have been written that way too.
    const cv::Mat sharpest = cv::imread(QFile::encodeName(frames[2]).toStdString());
    EXPECT_EQ(cv::norm(result, sharpest, cv::NORM_INF), 0.0);

    // Four copies of one frame score the same: the earliest two are kept, the first leads.
    QStringList copies;
    for (int k = 0; k < 4; ++k) {
        const QString p = path(QStringLiteral("copy_%1.tiff").arg(k));
        // A byte-for-byte copy gives exactly equal scores, leaving only the list position to
        // decide.
        QFile::copy(frames[4], p);
        copies.append(p);
    }
    stack(copies, 50, &s);
    EXPECT_EQ(s.reference, 0);
    EXPECT_TRUE(s.frames[0].kept);
    EXPECT_TRUE(s.frames[1].kept);
    EXPECT_FALSE(s.frames[2].kept);
    EXPECT_FALSE(s.frames[3].kept);
}

TEST_F(LuckyImagingTest, UnreadableFramesAreNeverKept) {
    const std::vector<double> blurs = {2.0, 1.0, 3.0};
    QStringList frames = planet_recording(blurs);
    write_file("broken.tiff", "broken");
    // The list becomes blur 2.0, broken, blur 1.0, blur 3.0, missing, so the sharpest frame moves
    // from index 1 to 2.
    frames.insert(1, path("broken.tiff"));
    frames.append(path("missing.tiff"));
    FrameSelection s;
    stack(frames, 60, &s);
    ASSERT_EQ(s.total(), 5);
    // The percentage is taken of the whole list: 60 % of five is three, which here is every
    // readable frame. Of the three readable ones it would be only 1.8.
    EXPECT_EQ(s.kept, 3);
    EXPECT_EQ(s.reference, 2);
    EXPECT_EQ(s.frames[1].fate, FrameFate::Unreadable);
    EXPECT_EQ(s.frames[4].fate, FrameFate::Unreadable);
    EXPECT_FALSE(s.frames[1].kept);
    // Rank 0 marks a frame that was not ranked, as real ranks start at 1.
    EXPECT_EQ(s.frames[1].rank, 0);
}
