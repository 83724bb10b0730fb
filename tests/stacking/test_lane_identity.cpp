// The result of a job does not depend on how many lanes prepare and fold its frames: 1, 2 and 7
// lanes give the same bits for the whole-frame mean and sigma clip and for the stack aligned
// patch by patch. The jobs run on the test's thread, so ThreadSanitizer sees only the lanes.

#include "JobRunner.h"
#include "fixtures/LocalDistortion.h"
#include "fixtures/Seeing.h"
#include "fixtures/StarField.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/job/LaneCount.h"
#include "stacking/job/StackingWorker.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

// The threads under test are the job's own lanes.
class LaneIdentityTest : public SerialOpenCvTest {
  protected:
    // A short recording with jitter, slow field rotation, an unreadable frame and a black frame,
    // named like the recorder names its frames.
    QStringList recording() {
        const cv::Size size(320, 240);
        const std::vector<Star> stars = make_stars(size, 250, 3);
        const cv::Point2d centre(size.width / 2, size.height / 2);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> shift(-6.0, 6.0);
        QStringList paths;
        for (int k = 0; k < 16; ++k) {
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
                write_file(QFileInfo(p).fileName(), "broken");
            } else {
                cv::imwrite(QFile::encodeName(p).toStdString(), frame);
            }
            paths.append(p);
        }
        return paths;
    }

    // A cratered surface bent patch by patch, blurred and noisy in every frame, with a
    // broken frame: stacked patch by patch.
    QStringList surface_recording() {
        const cv::Size size(320, 240);
        const cv::Mat sharp = synthetic::SurfaceScene(size, 11).view(cv::Matx33d::eye());
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> blur(0.5, 2.0);
        QStringList paths;
        for (int k = 0; k < 12; ++k) {
            const QString p = path(QStringLiteral("s_%1.tiff").arg(k, 6, 10, QLatin1Char('0')));
            if (k == 5) {
                write_file(QFileInfo(p).fileName(), "broken");
            } else {
                const cv::Mat bent = synthetic::distort(
                    sharp, synthetic::smooth_displacement(size, 1.5, 48.0,
                                                          static_cast<std::uint32_t>(100 + k)));
                cv::imwrite(QFile::encodeName(p).toStdString(),
                            synthetic::seeing_and_sensor(bent, blur(rng), 2.0,
                                                         static_cast<std::uint32_t>(k + 1)));
            }
            paths.append(p);
        }
        return paths;
    }

    cv::Mat stack(const QStringList& frames, StackMethod method, int lanes, int keep_best,
                  LocalAlign local, bool* locally = nullptr) {
        const QString out_base = path(QStringLiteral("out_%1").arg(counter_++));
        StackSettings settings;
        settings.method = method;
        settings.keep_best = keep_best;
        settings.local_align = local;
        StackingWorker worker(frames, settings, out_base);
        worker.set_lane_count(lanes);
        const JobRecord r = run_job_here(worker);
        EXPECT_TRUE(r.success);
        EXPECT_EQ(worker.lanes_used(), lanes);
        if (locally != nullptr) {
            *locally = worker.local_counts().used;
        }
        return cv::imread(QFile::encodeName(out_base + QStringLiteral(".png")).toStdString(),
                          cv::IMREAD_UNCHANGED);
    }

    int counter_ = 0;
};

}  // namespace

// Pins a frame folded out of list order into one band of the accumulator, or a band counting
// its frames apart from the others: the lanes fold every frame band by band, and with 1, 2 or 7
// of them (7 bands of a 240-row frame, fewer lanes than frames and more) every bit must be the
// same, for the whole-frame mean and sigma clip and for the stack aligned patch by patch.
TEST_F(LaneIdentityTest, OneTwoAndSevenLanesGiveTheSameBits) {
    const QStringList stars = recording();
    const QStringList surface = surface_recording();
    struct Case {
        const char* name;
        const QStringList* frames;
        StackMethod method;
        int keep_best;
        LocalAlign local;
        bool locally;  // expected to be stacked patch by patch
    };
    const Case cases[] = {
        {"star field, average", &stars, StackMethod::Average, 100, LocalAlign::Off, false},
        {"star field, sigma clip", &stars, StackMethod::SigmaClipped, 100, LocalAlign::Off, false},
        {"star field, best half, sigma clip", &stars, StackMethod::SigmaClipped, 50,
         LocalAlign::Off, false},
        {"surface, patch by patch", &surface, StackMethod::Average, 100, LocalAlign::On, true},
        {"surface, patch by patch, best half", &surface, StackMethod::Average, 50, LocalAlign::On,
         true},
        {"surface, whole frames, sigma clip", &surface, StackMethod::SigmaClipped, 100,
         LocalAlign::Off, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool locally = false;
        const cv::Mat one = stack(*c.frames, c.method, 1, c.keep_best, c.local, &locally);
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(locally, c.locally);
        for (const int lanes : {2, 7}) {
            SCOPED_TRACE(lanes);
            const cv::Mat other = stack(*c.frames, c.method, lanes, c.keep_best, c.local);
            ASSERT_EQ(other.size(), one.size());
            EXPECT_EQ(cv::norm(other, one, cv::NORM_INF), 0.0);
        }
    }
}

// Pins the job's own default lanes: with none chosen, the job asks the machine, at least one.
TEST_F(LaneIdentityTest, WithoutAChoiceTheMachineSetsTheLanes) {
    const QStringList frames = recording();
    StackingWorker worker(frames, StackSettings(), path(QStringLiteral("auto")));
    EXPECT_EQ(worker.lane_count(), StackingWorker::AUTOMATIC_LANES);
    const JobRecord r = run_job_here(worker);
    EXPECT_TRUE(r.success);
    EXPECT_GE(worker.lanes_used(), 1);
    EXPECT_LE(worker.lanes_used(), usable_hardware_threads());
}
