// Recorded-frame names: counter padding and the elapsed field the stacking job parses.

#include "capture/RecordedFrameName.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <vector>

namespace nightcomb {
namespace {

struct NameCase {
    long long counter;
    double elapsed;
    const char* expected;
};

TEST(RecordedFrameName, Table) {
    const std::vector<NameCase> cases = {
        {0, 0.0123, "f_000000_0.012.tiff"},
        {41, 12.3456, "f_000041_12.346.tiff"},
        {1234567, 3725.5, "f_1234567_3725.500.tiff"},
        {5, 0.0004, "f_000005_0.000.tiff"},
        {999999, 1.0, "f_999999_1.000.tiff"},
        {1000000, 0.0, "f_1000000_0.000.tiff"},
        {7, 59.9996, "f_000007_60.000.tiff"},
        // Pins that a clock reading just before the start never yields a signed "-0.000".
        {3, -0.0001, "f_000003_0.000.tiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(recorded_frame_name(c.counter, c.elapsed).toStdString(), c.expected);
    }
}

TEST(RecordedFrameName, ThirdFieldIsTheElapsedSeconds) {
    const QStringList fields = recorded_frame_name(41, 12.3456).split(QLatin1Char('_'));
    ASSERT_EQ(fields.size(), 3);
    EXPECT_DOUBLE_EQ(fields[2].chopped(5).toDouble(), 12.346);
}

}  // namespace
}  // namespace nightcomb
