// Capture time from recorded-frame names and the signed field-rotation rate.

#include "stacking/frames/CaptureTime.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/registration/FieldRotation.h"
#include "stacking/settings/StackWords.h"

#include <gtest/gtest.h>

using namespace nightcomb;

// A name without a usable time gives 0.0, not an error, so a caller cannot tell it from a frame
// taken at 0 s. The nan row matters because number parsers commonly accept that word, and a NaN
// would spoil each angle computed from it.
TEST(FieldRotation, ParseTimestampTable) {
    struct Case {
        const char* path;
        double seconds;
    };
    const Case cases[] = {
        {"/tmp/rec/f_000012_7.250.tiff", 7.25},
        {"f_000000_0.012.tiff", 0.012},
        {"f_1234567_3725.500.tiff", 3725.5},
        {"f_000003_1.500.tif", 1.5},
        {"/tmp/my_rec_folder_9/f_000041_12.346.tiff", 12.346},  // folders are not split
        {"f_000041_12.346_extra.tiff", 12.346},                 // pieces after the third ignored
        {"frame_7.tiff", 0.0},                                  // fewer than three pieces
        {"f_000001_abc.tiff", 0.0},
        {"f_000001_.tiff", 0.0},
        {"f_000001_nan.tiff", 0.0},
        {"", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_DOUBLE_EQ(capture_time_from_name(QString::fromUtf8(c.path)), c.seconds);
    }
}

// The size of the rate comes from the target and its sign from the hemisphere. Both the plain
// function and the worker are checked, so the worker cannot drift from the two constants it passes
// on.
TEST(FieldRotation, RateFromTargetAndHemisphere) {
    struct Case {
        RotationTarget target;
        Hemisphere hemisphere;
        double rate;
    };
    const Case cases[] = {
        {RotationTarget::Stars, Hemisphere::North, 0.004178},
        {RotationTarget::Moon, Hemisphere::North, 0.004015},
        {RotationTarget::Stars, Hemisphere::South, -0.004178},
        {RotationTarget::Moon, Hemisphere::South, -0.004015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(words_of(c.target).command.toStdString() + " / " +
                     words_of(c.hemisphere).command.toStdString());
        EXPECT_DOUBLE_EQ(field_rotation_speed(c.target, c.hemisphere, StackingWorker::SPEED_STAR,
                                              StackingWorker::SPEED_MOON),
                         c.rate);
        StackSettings settings;
        settings.field_rotation = true;
        settings.target = c.target;
        settings.hemisphere = c.hemisphere;
        // The worker gets no frames and is never started: its rotation_speed must be ready once
        // the constructor returns.
        StackingWorker w({}, settings, QString());
        EXPECT_DOUBLE_EQ(w.rotation_speed, c.rate);
    }
}

TEST(FieldRotation, AnglesOfKnownFrames) {
    // Default settings leave field_rotation, target and hemisphere untouched, yet the rate is
    // already the northern star rate.
    StackingWorker north({}, StackSettings(), QString());
    StackSettings moon_south_settings;
    moon_south_settings.field_rotation = true;
    moon_south_settings.target = RotationTarget::Moon;
    moon_south_settings.hemisphere = Hemisphere::South;
    StackingWorker moon_south({}, moon_south_settings, QString());
    const double t = capture_time_from_name(QStringLiteral("f_000012_7.250.tiff"));
    // 7.25 s * 0.004178 = 0.0302905, and for the southern Moon 7.25 * -0.004015 = -0.02910875. An
    // hour of the star rate gives 15.0408, close to the degrees the sky turns in an hour.
    EXPECT_NEAR(t * north.rotation_speed, 0.0302905, 1e-12);
    EXPECT_NEAR(t * moon_south.rotation_speed, -0.02910875, 1e-12);
    EXPECT_NEAR(3600 * north.rotation_speed, 15.0408, 1e-9);
}

// Pins the constant turn of a slice whose first frame is at 600 s: the angle counts from the
// base frame's time, so the base is never turned and a recording's own start does not matter.
TEST(FieldRotation, AngleOfASliceCountsFromItsBaseFrame) {
    // The angle is (time - reference) * speed: 660 against 600 gives 60 * 0.004178 = 0.25068. A
    // frame earlier than its reference gets a negative angle, -0.04178 for ten seconds, and must
    // not be clamped to 0.
    const double speed = StackingWorker::SPEED_STAR;
    const struct {
        const char* name;
        double time, reference, angle;
    } cases[] = {
        {"base of a slice at 600 s", 600.0, 600.0, 0.0},
        {"a minute after it", 660.0, 600.0, 60.0 * speed},
        {"a whole recording from 0 s", 60.0, 0.0, 60.0 * speed},
        {"before a sharper reference", 590.0, 600.0, -10.0 * speed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(nightcomb::field_rotation_angle(c.time, c.reference, speed), c.angle);
    }
}
