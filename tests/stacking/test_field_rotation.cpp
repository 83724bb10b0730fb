// Capture time from recorded-frame names and the signed field-rotation rate.

#include "stacking/job/StackingWorker.h"
#include "stacking/registration/FieldRotation.h"

#include <gtest/gtest.h>

using nightcomb::StackingWorker;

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
        EXPECT_DOUBLE_EQ(StackingWorker::_parse_timestamp(QString::fromUtf8(c.path)), c.seconds);
    }
}

TEST(FieldRotation, RateFromTargetAndHemisphere) {
    struct Case {
        const char* target;
        const char* hemisphere;
        double rate;
    };
    const Case cases[] = {
        {"Csillag", "Északi félteke (N)", 0.004178},
        {"Hold", "Északi félteke (N)", 0.004015},
        {"Csillag", "Déli félteke (S)", -0.004178},
        {"Hold", "Southern hemisphere (S)", -0.004015},
        {"hold", "Northern", 0.004178},               // only exactly "Hold" is the Moon
        {"Csillag", "southern", 0.004178},            // case-sensitive
        {"Csillag", "[hemisphere_south]", 0.004178},  // a missing translation is not south
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " / " + c.hemisphere);
        StackingWorker w({}, {}, QString(), QStringLiteral("Átlagolás"), false, true,
                         QString::fromUtf8(c.target), QString::fromUtf8(c.hemisphere));
        EXPECT_DOUBLE_EQ(w.rotation_speed, c.rate);
    }
}

TEST(FieldRotation, AnglesOfKnownFrames) {
    StackingWorker north({}, {}, QString());
    StackingWorker moon_south({}, {}, QString(), QStringLiteral("Átlagolás"), false, true,
                              QStringLiteral("Hold"), QStringLiteral("Déli félteke (S)"));
    const double t = StackingWorker::_parse_timestamp(QStringLiteral("f_000012_7.250.tiff"));
    EXPECT_NEAR(t * north.rotation_speed, 0.0302905, 1e-12);
    EXPECT_NEAR(t * moon_south.rotation_speed, -0.02910875, 1e-12);
    EXPECT_NEAR(3600 * north.rotation_speed, 15.0408, 1e-9);
}

// Pins the constant turn of a slice whose first frame is at 600 s: the angle counts from the
// base frame's time, so the base is never turned and a recording's own start does not matter.
TEST(FieldRotation, AngleOfASliceCountsFromItsBaseFrame) {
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
