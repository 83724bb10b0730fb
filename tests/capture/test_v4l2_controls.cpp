// A webcam's controls through Video4Linux, answered from a recorded listing of a UVC webcam:
// what is listed (kinds, ranges, units, inactive controls, menus), and what a change sends
// and reports (clamps and steps as the camera took them, refusals with the camera's reason).

#include "capture/V4l2Controls.h"
#include "capture/V4l2DeviceFile.h"
#include "tests/capture/FakeV4l2Device.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace nightcomb {
namespace {

using test::FakeV4l2Device;
using test::FakeV4l2State;

// Runs V4l2Controls over a fake device whose state object the test also holds, so a test can
// prepare the camera, change a control through the one side, and read what was sent from the
// other. The listing is checked first, then what set and set_raw send and report back, with
// inactive, read-only, unknown and refused controls among the cases. Values cross between device
// units and shown units on the way, so the tests look at both ends. The last test drops the fake
// and opens real paths that are not cameras.
struct Webcam {
    // Must stay declared above controls: members are initialised in declaration order, and the
    // fake device is built from this pointer.
    std::shared_ptr<FakeV4l2State> state = test::uvc_webcam_state();
    V4l2Controls controls{std::make_unique<FakeV4l2Device>(state)};

    // The result points into the caller's list and is valid only as long as that list lives; null
    // when the name is absent.
    const CameraControl* find(const std::vector<CameraControl>& list, const QString& name) {
        for (const auto& c : list) {
            if (c.name == name) {
                return &c;
            }
        }
        return nullptr;
    }
    // Lists afresh on each call, so it shows flags and values as they stand after the latest
    // change. It returns a copy because the list ends with the function; a missing name fails the
    // test but yields a default control rather than a null dereference.
    CameraControl listed(const QString& name) {
        const auto list = controls.list();
        const CameraControl* c = find(list, name);
        EXPECT_NE(c, nullptr) << name.toStdString();
        return c != nullptr ? *c : CameraControl{};
    }
};

TEST(V4l2ControlKey, NamesAsV4l2CtlPrintsThem) {
    // The pairs pin the rule: lower case, a run of other characters becomes one underscore, and
    // none is left at either end. So ", " gives a single underscore, the closing bracket of
    // "(Absolute)" gives nothing, and a name already in key form comes back unchanged.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Exposure, Auto", "exposure_auto"},
        {"Exposure (Absolute)", "exposure_absolute"},
        {"White Balance Temperature, Auto", "white_balance_temperature_auto"},
        {"Power Line Frequency", "power_line_frequency"},
        {"  Gain ", "gain"},
        {"exposure_absolute", "exposure_absolute"},
    };
    for (const auto& [device, key] : cases) {
        EXPECT_EQ(v4l2_control_key(QString::fromUtf8(device)), QString::fromUtf8(key)) << device;
    }
}

TEST(V4l2Controls, ListsTheWebcamAsItReportsItself) {
    Webcam cam;
    const auto list = cam.controls.list();
    // Comparing the whole vector of names checks order and completeness at once; an extra, missing
    // or moved control fails.
    std::vector<QString> names;
    for (const auto& c : list) {
        names.push_back(c.name);
    }
    // In the walk's order, class headings left out.
    EXPECT_EQ(names, (std::vector<QString>{"brightness", "contrast", "saturation",
                                           "white_balance_temperature_auto", "gain",
                                           "power_line_frequency", "white_balance_temperature",
                                           "sharpness", "backlight_compensation", "exposure_auto",
                                           "exposure_absolute", "exposure_auto_priority"}));

    const CameraControl* gain = cam.find(list, "gain");
    // ASSERT rather than EXPECT, since the lines below dereference the pointer.
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->kind, CameraControl::Kind::Number);
    EXPECT_EQ(gain->minimum, 0.0);
    EXPECT_EQ(gain->maximum, 255.0);
    EXPECT_EQ(gain->default_value, 64.0);
    EXPECT_EQ(gain->value, 64.0);
    EXPECT_TRUE(gain->unit.isEmpty());
    EXPECT_FALSE(gain->inactive);

    // 100 microsecond units, shown in milliseconds.
    const CameraControl* exposure = cam.find(list, "exposure_absolute");
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->unit, "ms");
    EXPECT_DOUBLE_EQ(exposure->minimum, 0.1);
    EXPECT_DOUBLE_EQ(exposure->maximum, 1000.0);
    EXPECT_DOUBLE_EQ(exposure->step, 0.1);
    // 156 device units of 100 microseconds make 15.6 ms; likewise the limits 0.1 and 1000 ms stand
    // for 1 and 10000 units.
    EXPECT_DOUBLE_EQ(exposure->default_value, 15.6);
    EXPECT_DOUBLE_EQ(exposure->value, 15.6);
    // Inactive because exposure_auto stands at 3, aperture priority, as checked further down.
    EXPECT_TRUE(exposure->inactive);

    const CameraControl* temperature = cam.find(list, "white_balance_temperature");
    ASSERT_NE(temperature, nullptr);
    // Inactive while white_balance_temperature_auto is 1.
    EXPECT_TRUE(temperature->inactive);
    EXPECT_EQ(temperature->step, 10.0);

    const CameraControl* automatic = cam.find(list, "white_balance_temperature_auto");
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->kind, CameraControl::Kind::Switch);
    EXPECT_EQ(automatic->value, 1.0);

    // Only the items the camera has: exposure_auto's range 0-3 holds two.
    const CameraControl* mode = cam.find(list, "exposure_auto");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->kind, CameraControl::Kind::Menu);
    // The size is asserted before indexing. An item's position is not its value: index 1 holds
    // value 3, so a change has to send the item's value.
    ASSERT_EQ(mode->menu.size(), 2u);
    EXPECT_EQ(mode->menu[0].value, 1.0);
    EXPECT_EQ(mode->menu[0].name, "Manual Mode");
    EXPECT_EQ(mode->menu[1].value, 3.0);
    EXPECT_EQ(mode->menu[1].name, "Aperture Priority Mode");
    EXPECT_EQ(mode->value, 3.0);

    const CameraControl* mains = cam.find(list, "power_line_frequency");
    ASSERT_NE(mains, nullptr);
    ASSERT_EQ(mains->menu.size(), 3u);
    EXPECT_EQ(mains->menu[1].name, "50 Hz");

    // Listing never changes anything.
    EXPECT_EQ(cam.state->count(VIDIOC_S_CTRL), 0);
}

// One row of the table below. The held value is compared with the result only when the change is
// taken, and with a new listing only when something was sent. The reason is dereferenced, so it
// must be a string, never null.
struct SetCase {
    const char* name;
    std::vector<std::pair<const char*, double>> before;  // set first, in order
    const char* control;
    double value;
    bool taken;
    double held;         // what the control shows afterwards
    std::int32_t sent;   // the device value sent; -1: nothing sent
    const char* reason;  // part of the reason; empty: none
    // With refuse_error, makes the fake refuse this control with that errno; rows that leave both
    // out get 0.
    std::uint32_t refuse_id = 0;
    int refuse_error = 0;
};

TEST(V4l2Controls, EachChangeSendsOneControlAndShowsWhatTheCameraTook) {
    // Clamping and stepping are the camera's work, so the value goes out unaltered apart from its
    // unit: 5000 ms is sent as 50000 units, the camera holds 10000, and 1000 ms is shown. A
    // temperature of 4006 is sent as 4006 and read back as 4010, its step being 10. Menu value 2
    // lies inside the range 0-3 but has no item, so it is sent, refused, and 3 stays.
    const std::vector<SetCase> cases = {
        {"a value in range is taken", {}, "brightness", 100, true, 100, 100, ""},
        {"exposure in ms goes out in 100 us units",
         {},
         "exposure_absolute",
         20.0,
         true,
         20.0,
         200,
         ""},
        {"an exposure past the range is clamped and shown clamped",
         {},
         "exposure_absolute",
         5000.0,
         true,
         1000.0,
         50000,
         ""},
        {"a value between steps shows the step it went to",
         {},
         "white_balance_temperature",
         4006,
         true,
         4010,
         4006,
         ""},
        {"a menu item the camera lacks is refused with its reason, the old one kept",
         {},
         "exposure_auto",
         2,
         false,
         3,
         2,
         "Invalid argument"},
        {"the refusal names the items there are",
         {},
         "exposure_auto",
         0,
         false,
         3,
         0,
         "1 Manual Mode"},
        {"an inactive control keeps the value for later",
         {},
         "exposure_absolute",
         10.0,
         true,
         10.0,
         100,
         ""},
        {"a switch is taken as 0 or 1", {}, "white_balance_temperature_auto", 1, true, 1, 1, ""},
        {"the device's own refusal is passed on",
         {},
         "gain",
         10,
         false,
         64,
         10,
         "Device or resource busy",
         V4L2_CID_GAIN,
         EBUSY},
        {"an unknown control sends nothing",
         {},
         "focus_absolute",
         3,
         false,
         0,
         -1,
         "no control named focus_absolute"},
        {"manual mode after automatic",
         {{"exposure_absolute", 10.0}},
         "exposure_auto",
         1,
         true,
         1,
         1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Webcam cam;
        for (const auto& [name, value] : c.before) {
            ASSERT_TRUE(cam.controls.set(QString::fromUtf8(name), value).taken);
        }
        // Marks where the preparing changes end, so that only the change under test is judged. The
        // refusal is armed after them for the same reason.
        const std::size_t sets_before = cam.state->sets_copy().size();
        cam.state->refuse_id = c.refuse_id;
        cam.state->refuse_error = c.refuse_error;
        const ControlResult result = cam.controls.set(QString::fromUtf8(c.control), c.value);
        EXPECT_EQ(result.taken, c.taken);
        if (c.taken) {
            EXPECT_DOUBLE_EQ(result.value, c.held);
        }
        if (*c.reason != '\0') {
            EXPECT_TRUE(result.reason.contains(QString::fromUtf8(c.reason)))
                << result.reason.toStdString();
        } else {
            EXPECT_TRUE(result.reason.isEmpty()) << result.reason.toStdString();
        }
        // Cuts the preparing changes off the copied log. In the last row the exposure sent first
        // is dropped and only the mode change, 1, remains. Refused changes are in the log too.
        auto sets = cam.state->sets_copy();
        sets.erase(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(sets_before));
        // A negative number can mark "nothing sent" because no row sends a negative device value.
        if (c.sent < 0) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(sets[0].second, c.sent);
        }
        // Skipped for the unknown control, which listed() would report as a failure. The refusal
        // is lifted first so that it cannot bear on the read-back.
        if (c.sent >= 0) {
            cam.state->refuse_id = 0;
            EXPECT_DOUBLE_EQ(cam.listed(QString::fromUtf8(c.control)).value, c.held);
        }
        // Changing a control must neither start the stream nor set the format.
        EXPECT_EQ(cam.state->count(VIDIOC_STREAMON), 0);
        EXPECT_EQ(cam.state->count(VIDIOC_S_FMT), 0);
    }
}

// The inactive flag follows the camera: manual exposure makes the absolute exposure active,
// automatic white balance off makes the temperature active.
TEST(V4l2Controls, InactiveControlsFollowTheirAutomatic) {
    Webcam cam;
    EXPECT_TRUE(cam.listed("exposure_absolute").inactive);
    // Each check calls listed() again, because a control copied earlier would keep its old flag.
    ASSERT_TRUE(cam.controls.set("exposure_auto", V4L2_EXPOSURE_MANUAL).taken);
    EXPECT_FALSE(cam.listed("exposure_absolute").inactive);
    // The two pairs are independent: manual exposure leaves the temperature inactive until its own
    // switch goes off.
    EXPECT_TRUE(cam.listed("white_balance_temperature").inactive);
    ASSERT_TRUE(cam.controls.set("white_balance_temperature_auto", 0).taken);
    EXPECT_FALSE(cam.listed("white_balance_temperature").inactive);
}

TEST(V4l2Controls, ReadOnlyControlsAreShownButNeverSent) {
    Webcam cam;
    // The flag is set in the shared state after the controls were built, and the listing must
    // still show it.
    cam.state->controls[V4L2_CID_BRIGHTNESS].flags |= V4L2_CTRL_FLAG_READ_ONLY;
    EXPECT_TRUE(cam.listed("brightness").read_only);
    const ControlResult result = cam.controls.set("brightness", 10);
    EXPECT_FALSE(result.taken);
    EXPECT_TRUE(result.reason.contains("read-only"));
    // The refusal comes before any request, so the log stays empty, unlike a refusal by the
    // device, which leaves an entry.
    EXPECT_TRUE(cam.state->sets_copy().empty());
}

// By id, in device units, for the back end's fixed mappings.
TEST(V4l2Controls, RawAccessByControlId) {
    Webcam cam;
    EXPECT_TRUE(cam.controls.has(V4L2_CID_GAIN));
    EXPECT_FALSE(cam.controls.has(V4L2_CID_FOCUS_ABSOLUTE));
    EXPECT_EQ(cam.controls.get_raw(V4L2_CID_EXPOSURE_AUTO), 3);
    // Takes device units but reports in shown units: 20000 is clamped by the camera to 10000, the
    // result says 1000.0 ms, and get_raw gives 10000 again.
    const ControlResult exposure = cam.controls.set_raw(V4L2_CID_EXPOSURE_ABSOLUTE, 20000);
    EXPECT_TRUE(exposure.taken);
    EXPECT_DOUBLE_EQ(exposure.value, 1000.0);
    EXPECT_EQ(cam.controls.get_raw(V4L2_CID_EXPOSURE_ABSOLUTE), 10000);
    const ControlResult focus = cam.controls.set_raw(V4L2_CID_FOCUS_ABSOLUTE, 1);
    EXPECT_FALSE(focus.taken);
    EXPECT_FALSE(focus.reason.isEmpty());
}

// The real node's seam on what is not a camera: a missing node does not open, and a plain file
// answers every request with the system's refusal, so the controls list nothing.
TEST(V4l2DeviceFile, WhatIsNotACameraListsNoControls) {
    V4l2DeviceFile missing(QStringLiteral("no_such_video_node"));
    EXPECT_FALSE(missing.is_open());
    v4l2_queryctrl query{};
    // The call returns the error number itself, not -1 with errno to be looked up.
    EXPECT_EQ(missing.ioctl(VIDIOC_QUERYCTRL, &query), EBADF);

    QFile plain(QStringLiteral("plain_file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    auto file = std::make_unique<V4l2DeviceFile>(QStringLiteral("plain_file"));
    ASSERT_TRUE(file->is_open());
    // The file opens like any other, so is_open() alone does not tell a camera; the first request
    // does. Both checks come before the move below, which leaves the pointer empty.
    EXPECT_EQ(file->ioctl(VIDIOC_QUERYCTRL, &query), ENOTTY);
    V4l2Controls controls(std::move(file));
    EXPECT_TRUE(controls.list().empty());
    EXPECT_FALSE(controls.set(QStringLiteral("gain"), 1).taken);
}

}  // namespace
}  // namespace nightcomb
