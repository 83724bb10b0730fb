// nightcomb-capture's camera settings as requests to one camera, per back end, and how each
// answer is judged: as tables over reported controls and modes, no camera.

#include "capture/CameraEntry.h"
#include "cli/CaptureSettings.h"

#include <gtest/gtest.h>

using namespace nightcomb;

namespace {

// Builds one reported control for the tables below. The fields not set here keep their defaults,
// so a test that depends on another field has to set it itself.
CameraControl number(const QString& name, double min, double max, double value,
                     const QString& unit = QString()) {
    CameraControl c;
    c.name = name;
    c.minimum = min;
    c.maximum = max;
    c.value = value;
    c.unit = unit;
    return c;
}

// As IndiCamera reports the CCD simulator: 16-bit mono, one mode.
CameraReport indi_report() {
    CameraReport r;
    r.camera = QStringLiteral("CCD Simulator");
    // The order counts: a case below removes the offset by its position. The largest ROI width and
    // height, 1280 and 1024, are the whole sensor, while the current values, 640 and 480, are the
    // frame read out now; the frame size test relies on both.
    r.controls = {number("Exposure", 0.01, 3600000, 1000, "ms"),
                  number("Gain", 0, 300, 90),
                  number("Offset", 0, 6000, 0),
                  number("Binning", 1, 4, 1),
                  number("ROI X", 0, 1279, 0, "px"),
                  number("ROI Y", 0, 1023, 0, "px"),
                  number("ROI width", 1, 1280, 640, "px"),
                  number("ROI height", 1, 1024, 480, "px")};
    r.modes = {CameraMode{cv::Size(640, 480), SensorFormat{SensorLayout::Mono, 16}}};
    return r;
}

// Unlike the INDI report this one offers a choice of depths, so asking for 16 bits can mean
// changing the mode. It has no offset, binning or ROI controls.
CameraReport test_camera_report() {
    CameraReport r;
    r.camera = QStringLiteral("Sim");
    r.controls = {number("Exposure", -13, 100, -1), number("Gain", 0, 100, 0)};
    // All modes share one size and differ only in format. The 8-bit BGR mode comes first, and the
    // 8-bit case below expects no mode request at all.
    for (const SensorFormat f : {SensorFormat{SensorLayout::Bgr, 8},
                                 {SensorLayout::Mono, 8},
                                 {SensorLayout::Mono, 16},
                                 {SensorLayout::BayerRGGB, 16}}) {
        r.modes.push_back({cv::Size(1280, 720), f});
    }
    return r;
}

// A webcam through the device node: its own lower-case names, no modes.
CameraReport webcam_report() {
    CameraReport r;
    r.camera = QStringLiteral("USB Camera");
    // Only the names and ranges matter here: the plan is expected to ask for "Gain" and "Exposure"
    // although the report spells them differently.
    r.controls = {number("brightness", 0, 255, 128), number("gain", 0, 255, 0),
                  number("exposure_absolute", 0.1, 1000, 15.6, "ms")};
    return r;
}

// Turns a plan into one line, so that a case can state all its requests as a single string. The
// groups are joined in a fixed order here; only the order of the controls among themselves comes
// from the plan.
QString requests_text(const CaptureSettingsPlan& plan) {
    QStringList words;
    if (plan.format) {
        // The layout is printed as its enum number, so "mode 1/16" in the table means Mono with 16
        // bits. Reordering SensorLayout changes the expected text.
        words << QStringLiteral("mode %1/%2")
                     .arg(static_cast<int>(plan.format->layout))
                     .arg(plan.format->significant_bits);
    }
    for (const CaptureControlRequest& r : plan.controls) {
        // Shows the value in the camera's own units: 2.5 ms at 10 units per ms becomes
        // Exposure=25.
        words << QStringLiteral("%1=%2").arg(r.control).arg(r.asked * r.units_per_asked);
    }
    if (plan.region) {
        words << QStringLiteral("region %1,%2 %3x%4")
                     .arg(plan.region->x)
                     .arg(plan.region->y)
                     .arg(plan.region->width)
                     .arg(plan.region->height);
    }
    if (plan.depth) {
        words << QStringLiteral("wait %1-bit").arg(*plan.depth);
    }
    return words.join(QStringLiteral(", "));
}

// The plan is worked out from the command, the back end's name and the report alone, so each row
// is a plain input and output. A row expects either a list of requests or a refusal.
TEST(CaptureSettingsPlan, EachBackEndNamesTheSettingsAsItReportsThem) {
    struct Case {
        const char* name;
        QString backend;
        CameraReport report;
        CaptureCommand command;
        const char* requests;  // in the order they are sent
        const char* refusal;   // part of it; empty: none
    };
    // Lets a row set just the fields it is about; the others stay as a default CaptureCommand has
    // them, which means not asked for.
    const auto cmd = [](auto fill) {
        CaptureCommand c;
        fill(c);
        return c;
    };
    const Case cases[] = {
        {"indi: all four controls and the region", INDI_BACKEND, indi_report(),
         cmd([](CaptureCommand& c) {
             c.exposure_ms = 10;
             c.gain = 120;
             c.offset = 10;
             c.binning = 2;
             c.roi = cv::Rect(0, 0, 640, 480);
         }),
         "Exposure=10, Gain=120, Offset=10, Binning=2, region 0,0 640x480", ""},
        {"indi: its one depth waited for, no mode sent", INDI_BACKEND, indi_report(),
         cmd([](CaptureCommand& c) { c.depth = 16; }), "wait 16-bit", ""},
        {"indi: a depth it does not give", INDI_BACKEND, indi_report(),
         cmd([](CaptureCommand& c) { c.depth = 8; }), "",
         "--depth 8: CCD Simulator gives only 16-bit frames"},
        {"indi without an offset property", INDI_BACKEND,
         [] {
             CameraReport r = indi_report();
             // Position 2 is the Offset control in the list made by indi_report().
             r.controls.erase(r.controls.begin() + 2);
             return r;
         }(),
         cmd([](CaptureCommand& c) { c.offset = 3; }), "",
         "--offset: CCD Simulator has no offset control"},
        // Pins --exposure MS going to a webcam as milliseconds, not as its 100 us units.
        {"webcam: exposure in 100 us units, gain by id", V4L2_BACKEND, webcam_report(),
         cmd([](CaptureCommand& c) {
             c.exposure_ms = 2.5;
             c.gain = 40;
         }),
         "Exposure=25, Gain=40", ""},
        {"webcam: no binning", V4L2_BACKEND, webcam_report(),
         cmd([](CaptureCommand& c) { c.binning = 2; }), "",
         "--binning: USB Camera has no binning control"},
        {"webcam: 8-bit frames only", V4L2_BACKEND, webcam_report(),
         cmd([](CaptureCommand& c) { c.depth = 16; }), "",
         "--depth 16: USB Camera gives only 8-bit frames"},
        {"webcam: 8 bits is what it gives", OPENCV_BACKEND, webcam_report(),
         cmd([](CaptureCommand& c) { c.depth = 8; }), "wait 8-bit", ""},
        {"test camera: exposure in ms, 16 bits as its mono mode", TEST_BACKEND,
         test_camera_report(), cmd([](CaptureCommand& c) {
             c.exposure_ms = 12;
             c.depth = 16;
             c.roi = cv::Rect(10, 20, 320, 240);
         }),
         "mode 1/16, Exposure=12, region 10,20 320x240, wait 16-bit", ""},
        {"test camera: 8 bits is the mode it starts in", TEST_BACKEND, test_camera_report(),
         cmd([](CaptureCommand& c) { c.depth = 8; }), "wait 8-bit", ""},
        {"test camera: no offset", TEST_BACKEND, test_camera_report(),
         cmd([](CaptureCommand& c) { c.offset = 1; }), "", "--offset: Sim has no offset control"},
        {"nothing asked", TEST_BACKEND, test_camera_report(), CaptureCommand(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureSettingsPlan plan = plan_capture_settings(c.command, c.backend, c.report);
        if (*c.refusal != '\0') {
            // A refused plan is judged by its reason alone; what else it holds is not looked at.
            EXPECT_TRUE(plan.refusal.contains(QLatin1String(c.refusal)))
                << plan.refusal.toStdString();
            continue;
        }
        EXPECT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
        EXPECT_EQ(requests_text(plan).toStdString(), c.requests);
    }
}

// An answer has three outcomes: taken as asked, with no message; taken with another value, which
// is said; or refused, which is said with the camera's reason.
TEST(CaptureSettingsAnswers, ClampsAreSaidRefusalsStopTheRun) {
    struct Case {
        const char* name;
        CaptureControlRequest request;
        ControlResult result;
        bool refused;
        double taken;
        const char* message;  // exactly; empty: nothing said
    };
    // The last number is how many camera units make one unit of the command line: 1 for the gain,
    // 10 for a webcam exposure counted in steps of 100 us.
    const CaptureControlRequest gain{"--gain", "Gain", 500, 1};
    const CaptureControlRequest webcam_exposure{"--exposure", "Exposure", 2.55, 10};
    const Case cases[] = {
        {"as asked", gain, {true, 500, {}}, false, 500, ""},
        {"clamped", gain, {true, 300, {}}, false, 300, "--gain 500: Cam took 300"},
        {"refused",
         gain,
         {false, 0, "out of range"},
         true,
         0,
         "--gain 500: refused by Cam: out of range"},
        // The webcam's 25.5 units rounded to its whole 26: said in ms.
        {"webcam step",
         webcam_exposure,
         {true, 26, {}},
         false,
         2.6,
         "--exposure 2.55: Cam took 2.6"},
        {"webcam as asked", {"--exposure", "Exposure", 2.5, 10}, {true, 25, {}}, false, 2.5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureAnswer a = judge_control_answer(c.request, c.result, "Cam");
        EXPECT_EQ(a.refused, c.refused);
        // A refused request has no value that was taken, so the field is compared only for the
        // others.
        if (!c.refused) {
            // The value is converted back to the unit of the command line, 26 / 10 = 2.6, which
            // binary cannot hold exactly, hence the tolerance.
            EXPECT_NEAR(a.taken, c.taken, 1e-9);
        }
        EXPECT_EQ(a.message.toStdString(), c.message);
    }
    const cv::Rect asked(1000, 50, 320, 240);
    EXPECT_EQ(judge_region_answer(asked, {true, asked, {}}, "Cam").message, QString());
    // The region asked for would end at column 1320; a camera 1280 wide cuts it to 280 columns,
    // and the message gives both regions in full.
    EXPECT_EQ(judge_region_answer(asked, {true, cv::Rect(1000, 50, 280, 240), {}}, "Cam").message,
              "--roi 1000,50,320,240: Cam took 1000,50,280,240");
    // The region in a refused answer is left empty, as the message needs only what was asked and
    // the reason.
    const CaptureAnswer refused = judge_region_answer(asked, {false, {}, "outside"}, "Cam");
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.message, "--roi 1000,50,320,240: refused by Cam: outside");
}

// The region and the binning each have a "not asked" state, std::nullopt. An empty cv::Rect is
// different: it asks for the region to be given up, so the whole sensor counts, 1280x1024 and
// 640x512 at binning 2.
TEST(CaptureSettingsFrames, TheFirstFrameWaitedForHasTheRegionOverTheBinning) {
    const CameraReport indi = indi_report();
    EXPECT_EQ(expected_frame_size(indi, std::nullopt, std::nullopt), std::nullopt)
        << "nothing changes the frame";
    EXPECT_EQ(expected_frame_size(indi, cv::Rect(8, 8, 320, 240), std::nullopt),
              cv::Size(320, 240));
    // The region is given in unbinned pixels, so the frame is 320 / 2 by 240 / 2. Its position
    // plays no part in the size.
    EXPECT_EQ(expected_frame_size(indi, cv::Rect(8, 8, 320, 240), 2), cv::Size(160, 120));
    // The whole sensor when the region is given up, the frame read out now when not asked.
    EXPECT_EQ(expected_frame_size(indi, cv::Rect(), 2), cv::Size(640, 512));
    // With only the binning asked, the size starts from the current ROI values of the report,
    // 640x480, and not from the whole sensor.
    EXPECT_EQ(expected_frame_size(indi, std::nullopt, 2), cv::Size(320, 240));
    // A camera that does not say its whole frame: only a region tells.
    EXPECT_EQ(expected_frame_size(test_camera_report(), cv::Rect(), std::nullopt), std::nullopt);
    // A region gives the size by itself, so no ROI controls are needed in the report.
    EXPECT_EQ(expected_frame_size(test_camera_report(), cv::Rect(0, 0, 64, 48), std::nullopt),
              cv::Size(64, 48));
}

}  // namespace
