// The result file names of a job's base name, and the round trip of a recorded frame's name to
// its capture time.

#include "capture/RecordedFrameName.h"
#include "stacking/frames/CaptureTime.h"
#include "stacking/results/ResultNames.h"

#include <gtest/gtest.h>
#include <QStringList>

namespace nightcomb {
namespace {

TEST(ResultNames, ResultPathsForABaseName) {
    const QString base = QStringLiteral("/out/stacked_1700000000");
    EXPECT_EQ(result_names::image_paths(base, true, true),
              (QStringList{"/out/stacked_1700000000.png", "/out/stacked_1700000000.tiff"}));
    EXPECT_EQ(result_names::image_paths(base, false, true),
              QStringList{"/out/stacked_1700000000.tiff"});
    EXPECT_EQ(result_names::image_paths(base, false, false), QStringList());
    EXPECT_EQ(result_names::fits_path(base), QStringLiteral("/out/stacked_1700000000.fits"));
    const struct {
        const char* path;
        bool viewable;
    } cases[] = {{"a.png", true},   {"a.TIFF", true},      {"a.tif", true},
                 {"a.fits", false}, {"a.png.fits", false}, {"a.jpg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(result_names::is_viewable_image(QString::fromLatin1(c.path)), c.viewable);
    }
}

// The recorder names each frame with its capture time and the job reads that time back for the
// field rotation: both sides must agree, to the millisecond the name keeps.
TEST(RecordedFrameName, CaptureTimeRoundTrip) {
    const struct {
        long long counter;
        double elapsed;
        double read_back;
    } cases[] = {
        {0, 0.0, 0.0},
        {12, 7.25, 7.25},
        {41, 12.3456, 12.346},
        {999999, 3725.5, 3725.5},
        {1000000, 86399.999, 86399.999},
        {3, 0.0004, 0.0},
        {5, -1.0, 0.0},  // a clock step backwards
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        const QString path =
            QStringLiteral("/tmp/nightcomb_ab_1/") + recorded_frame_name(c.counter, c.elapsed);
        EXPECT_DOUBLE_EQ(capture_time_from_name(path), c.read_back) << path.toStdString();
    }
}

}  // namespace
}  // namespace nightcomb
