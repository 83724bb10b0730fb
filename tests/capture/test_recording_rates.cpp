// The rates of a recording: the summary said after it and the side file kept in its folder.

#include "capture/RecordingRates.h"

#include <gtest/gtest.h>

namespace nightcomb {
namespace {

TEST(RecordingRates, SummarySaysBothRatesAndTheDroppedCountEvenWhenZero) {
    // dropped is left unset here, so the first expected text also relies on its default of 0.
    RecordingRates r;
    r.camera_fps = 30.04;
    r.writer_fps = 29.96;
    EXPECT_EQ(rates_summary(r), "camera 30.0 frames/s, writer 30.0 frames/s, dropped 0");
    r.dropped = 12;
    // 18.25 is exact in binary and lies midway between two tenths; the expected 18.2 pins the tie
    // going to the even digit.
    r.writer_fps = 18.25;
    EXPECT_EQ(rates_summary(r), "camera 30.0 frames/s, writer 18.2 frames/s, dropped 12");
}

TEST(RecordingRates, FileRoundTripsAndRefusesATextWithoutTheNumbers) {
    RecordingRates r;
    r.recorded = 1234;
    r.dropped = 5;
    // Eighths and halves are exact in binary, so the values read back can be compared without a
    // tolerance.
    r.seconds = 41.125;
    r.camera_fps = 30.125;
    r.writer_fps = 29.5;
    const std::string text = format_recording_rates(r);
    // The summary rounds 30.125 to 30.1, so the exact rate checked below cannot come from this
    // line.
    EXPECT_NE(text.find("summary=camera 30.1 frames/s, writer 29.5 frames/s, dropped 5\n"),
              std::string::npos)
        << text;
    const auto back = parse_recording_rates(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recorded, 1234);
    EXPECT_EQ(back->dropped, 5);
    EXPECT_EQ(back->seconds, 41.125);
    EXPECT_EQ(back->camera_fps, 30.125);
    EXPECT_EQ(back->writer_fps, 29.5);
    EXPECT_FALSE(parse_recording_rates("recorded=3\ndropped=0\n"));
    // All five keys are present here; only the value of dropped is no number.
    EXPECT_FALSE(
        parse_recording_rates("recorded=3\ndropped=x\nseconds=1\ncamera_fps=1\nwriter_fps=1\n"));
}

}  // namespace
}  // namespace nightcomb
