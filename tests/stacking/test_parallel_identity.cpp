// The lanes that prepare frames in parallel must not change a single bit of the result: the
// accumulation happens strictly in list order whatever order the frames finish in.

#include "JobRunner.h"
#include "fixtures/StarField.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/settings/StackWords.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

// Runs the same stacking job with zero lanes and with several, and demands identical output
// images. recording() writes sixteen frames once per test, and stack() runs a StackingWorker over
// them with the given method, field rotation, lane count and percentage, then reads back the PNG.
// The zero-lane result is the baseline for each combination of method and field rotation.
class ParallelIdentityTest : public TempDirTest {
  protected:
    // A short recording with jitter, slow field rotation, an unreadable frame and a black frame,
    // named like the recorder names its frames.
    QStringList recording() {
        const cv::Size size(320, 240);
        const std::vector<Star> stars = make_stars(size, 250, 3);
        const cv::Point2d centre(size.width / 2, size.height / 2);
        // The fixed seed repeats the same jitter on every run, so a failure can be reproduced.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> shift(-6.0, 6.0);
        QStringList paths;
        for (int k = 0; k < 16; ++k) {
            // Time grows by 10 per frame and goes into the name, as in f_000003_30.000.tiff; the
            // last frame, at 150, is turned by about 0.63 degrees.
            const double t = 10.0 * k;
            const QString p = path(
                QStringLiteral("f_%1_%2.tiff").arg(k, 6, 10, QLatin1Char('0')).arg(t, 0, 'f', 3));
            cv::Mat frame;
            if (k == 9) {
                frame = cv::Mat(size, CV_8UC3, cv::Scalar::all(0));
            } else {
                const cv::Matx33d motion =
                    rotation_about(centre, 0.004178 * t, shift(rng), shift(rng));
                frame = render_frame(size, stars, motion, 4.0, static_cast<std::uint32_t>(k));
            }
            if (k == 6) {
                // write_file takes a name inside the temporary directory, so the directory is
                // stripped from p. The path still joins the list, which keeps sixteen entries.
                write_file(QFileInfo(p).fileName(), "broken");
            } else {
                cv::imwrite(QFile::encodeName(p).toStdString(), frame);
            }
            paths.append(p);
        }
        return paths;
    }

    cv::Mat stack(const QStringList& frames, StackMethod method, bool az_alt, int lanes,
                  int keep_best = 100) {
        const QString out_base = path(QStringLiteral("out_%1").arg(counter_++));
        const QString out = out_base + QStringLiteral(".png");
        StackSettings settings;
        settings.method = method;
        settings.field_rotation = az_alt;
        settings.keep_best = keep_best;
        StackingWorker worker(frames, settings, out_base);
        // The lane count has to be set before run_job starts the work.
        worker.set_lane_count(lanes);
        const JobRecord r = run_job(worker);
        EXPECT_TRUE(r.success);
        return cv::imread(QFile::encodeName(out).toStdString(), cv::IMREAD_UNCHANGED);
    }

    int counter_ = 0;
};

}  // namespace

// Keeping the best frames ranks them on the lanes too, and stacks a subset around another
// reference: still the same bits.
TEST_F(ParallelIdentityTest, KeepingTheBestMatchesSequentialBitForBit) {
    const QStringList frames = recording();
    for (const auto& row : method_words()) {
        const StackMethod method = row.value;
        for (bool az_alt : {false, true}) {
            SCOPED_TRACE(row.command.toStdString() + (az_alt ? " with field rotation" : ""));
            // 40 % of sixteen is 6.4, so most frames are dropped and the ranking decides what is
            // stacked.
            const cv::Mat sequential = stack(frames, method, az_alt, 0, 40);
            // Without this check a missing baseline image would go on into the comparison as an
            // empty matrix.
            ASSERT_FALSE(sequential.empty());
            const cv::Mat parallel = stack(frames, method, az_alt, 2, 40);
            ASSERT_EQ(parallel.size(), sequential.size());
            EXPECT_EQ(cv::norm(parallel, sequential, cv::NORM_INF), 0.0);
        }
    }
}

TEST_F(ParallelIdentityTest, EveryMethodMatchesSequentialBitForBit) {
    const QStringList frames = recording();
    for (const auto& row : method_words()) {
        const StackMethod method = row.value;
        for (bool az_alt : {false, true}) {
            SCOPED_TRACE(row.command.toStdString() + (az_alt ? " with field rotation" : ""));
            // One baseline serves all three lane counts below, so a difference points at the lanes
            // and not at the settings.
            const cv::Mat sequential = stack(frames, method, az_alt, 0);
            ASSERT_FALSE(sequential.empty());
            for (int lanes : {1, 2, 3}) {
                SCOPED_TRACE(lanes);
                const cv::Mat parallel = stack(frames, method, az_alt, lanes);
                // A failed ASSERT leaves the whole test, so later lane counts and methods are then
                // not run; a failed EXPECT lets them go on.
                ASSERT_EQ(parallel.size(), sequential.size());
                EXPECT_EQ(cv::norm(parallel, sequential, cv::NORM_INF), 0.0);
            }
        }
    }
}
