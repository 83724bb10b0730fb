// The camera's control over stand-in capture-thread calls: the values remembered per camera
// and sent again when it opens, a clamp shown as the camera took it, a refusal said with the
// camera's reason and nothing else changed, the region and Full frame, a lost camera (the
// recording ended, reconnect offered, its values again), the rates line, and the search for
// cameras on its own thread while the window goes on. Every call and signal is one line.

#include "app/Globals.h"
#include "control/CameraController.h"
#include "control/CameraDisplay.h"
#include "tests/control/StepTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <condition_variable>
#include <memory>

namespace nightcomb::test {
namespace {

// The range defaults to 0 to 100, so a test passes limits only when they matter to it. The unit
// stays as CameraControl sets it; the exposure control of the astronomy test fills in its own.
CameraControl number(const QString& name, double value, double lo = 0, double hi = 100) {
    CameraControl c;
    c.name = name;
    c.value = value;
    c.minimum = lo;
    c.maximum = hi;
    return c;
}

CameraReport report(const QString& camera, std::vector<CameraControl> controls) {
    return CameraReport{camera, std::move(controls)};
}

// The value is what the camera holds after the change, which need not be what was asked: after a
// request for 300 the first case answers with taken(100).
ControlResult taken(double v) {
    return ControlResult{true, v, QString()};
}

// The 0.0 is only a filler. After a refusal the tests expect the control to show the last value
// the camera gave or accepted, such as 10 or 20, so the controller must not take its value from a
// refused result.
ControlResult refused(const QString& why) {
    return ControlResult{false, 0.0, why};
}

// Both the cv::Rect sent to the camera and the QRect shown on the page go through this one form,
// so a request and its answer can be compared by eye, as in 10,10 101x50 against 10,10 100x50.
QString rect_text(int x, int y, int w, int h) {
    return QStringLiteral("%1,%2 %3x%4").arg(x).arg(y).arg(w).arg(h);
}

class CameraControllerTest : public TempDirTest {
  public:
    void SetUp() override {
        TempDirTest::SetUp();
        translations.clear();  // every text is its key in brackets
        fresh();
    }

    // Builds a new controller with all its services and signals writing into log. The old
    // controller goes first, then the values its services read are set back. It does not clear
    // log, so a test that calls it by hand still sees the lines written before.
    void fresh() {
        control.reset();
        recording = false;
        recorded = in_memory = dropped = 0;
        CameraController::Services s;
        s.choose = [this](const CameraEntry& e) { log << "choose " + e.name; };
        s.set_control = [this](const QString& n, double v) {
            log << QStringLiteral("set_control %1 = %2").arg(n).arg(v);
        };
        s.set_region = [this](const cv::Rect& r) {
            log << "set_region " + rect_text(r.x, r.y, r.width, r.height);
        };
        // The formatted facts take several lines. Trimming the ends and turning each inner line
        // break into a space keeps the rule of one log line per call.
        s.set_facts = [this](const CameraFacts& f) {
            log << "facts " +
                       QString::fromStdString(format_camera_facts(f)).trimmed().replace('\n', ' ');
        };
        // These four services read the fixture's fields at the moment of the call, so a test
        // changes a field and the controller sees the new value the next time it asks, without
        // being rebuilt.
        s.recording = [this] { return recording; };
        s.recorded = [this] { return recorded; };
        s.in_memory = [this] { return in_memory; };
        s.dropped = [this] { return dropped; };
        // The function is copied here. A test that sets list afterwards has to call fresh() again,
        // or the controller keeps the earlier one.
        s.list_cameras = list;
        control = std::make_unique<CameraController>(s);
        CameraController& c = *control;
        QObject::connect(&c, &CameraController::cameras_added,
                         [this](const QStringList& n) { log << "added " + n.join(','); });
        // Only the names and values are logged, in the order the controller lists them. Limits and
        // units are therefore not checked by these lines.
        QObject::connect(&c, &CameraController::controls_shown,
                         [this](const std::vector<CameraControl>& controls) {
                             QStringList names;
                             for (const auto& k : controls) {
                                 names << QStringLiteral("%1=%2").arg(k.name).arg(k.value);
                             }
                             log << "controls " + names.join(',');
                         });
        QObject::connect(&c, &CameraController::control_shown, [this](const QString& n, double v) {
            log << QStringLiteral("shown %1 = %2").arg(n).arg(v);
        });
        QObject::connect(&c, &CameraController::region_shown, [this](const QRect& r) {
            log << "region " + rect_text(r.x(), r.y(), r.width(), r.height());
        });
        // The bool is formatted as a number, so the expected lines read 1 for on and 0 for off.
        QObject::connect(&c, &CameraController::page_controls_shown,
                         [this](bool on) { log << QStringLiteral("page controls %1").arg(on); });
        QObject::connect(&c, &CameraController::status,
                         [this](const QString& t) { log << "status " + t; });
        QObject::connect(&c, &CameraController::rates_shown,
                         [this](const QString& t) { log << "rates " + t; });
        QObject::connect(&c, &CameraController::sensor_shown,
                         [this](const QString& t) { log << "sensor " + t; });
        QObject::connect(&c, &CameraController::end_recording, [this] { log << "end_recording"; });
        QObject::connect(&c, &CameraController::lost_shown,
                         [this](const QString& t) { log << "lost line " + t; });
        QObject::connect(&c, &CameraController::reconnect_offered,
                         [this](const QString& n) { log << "reconnect " + n; });
        // Cam A has index 0 and Cam B index 1, the numbers the cases pass to choose(). Cam A
        // counts as the current camera without being chosen: the cases report, refuse and lose it
        // straight away. The offer itself adds nothing to log, which the search test relies on
        // when it expects an empty log after fresh().
        c.offer(
            {{V4L2_BACKEND, "Cam A", "/dev/video0", 0}, {V4L2_BACKEND, "Cam B", "/dev/video1", 1}});
    }

    // Cam A as it opens: its gain is the page's, its offset at 10.
    void open_a(double offset = 10) {
        // The gain is in every report, although the expected line is "controls Offset=10" alone.
        // This keeps checking that a control owned by the page is filtered out for this kind of
        // camera. The offset argument plays the value the camera wakes up with.
        control->camera_reported(
            report("Cam A", {number(GAIN_CONTROL, 5), number("Offset", offset)}));
    }

    // A missing key gives an undefined value, and an undefined value turns into an empty object.
    // An unknown camera and a known camera without this entry therefore both come back undefined,
    // which is what the "nothing remembered" steps test for.
    QJsonValue remembered(const char* camera, const char* what) {
        return control->remembered().value(camera).toObject().value(what);
    }

    std::unique_ptr<CameraController> control;
    // Stands for the search for cameras. It is empty unless a test sets it, and only the search
    // test does.
    std::function<std::vector<CameraEntry>(const QStringList&)> list;
    QStringList log;
    bool recording = false;
    int recorded = 0, in_memory = 0, dropped = 0;
};

using Case = StepCase<CameraControllerTest>;
using T = CameraControllerTest;

// The cases follow one value or region through request, answer, memory and reopening. The steps
// within a case build on each other, while a case starts with nothing remembered: the second case
// opens Cam A at 10 and sends nothing, although the first left 100 remembered.
TEST_F(CameraControllerTest, ControlsValuesAndRegion) {
    run_cases<T>(
        *this,
        {
            Case{"ClampedValueShownAsTakenRememberedAndSentAgainWhenTheCameraOpens",
                 {{"opens: the page's gain is not listed here",
                   [](T& t) { t.open_a(); },
                   {"controls Offset=10"}},
                  {"offset 300",
                   [](T& t) { t.control->control_changed("Offset", 300); },
                   {"set_control Offset = 300"}},
                  // Pins: the page kept showing 300 while the camera held its maximum.
                  {"the camera clamps it",
                   [](T& t) { t.control->control_answered("Offset", taken(100)); },
                   {"shown Offset = 100"}},
                  {"another camera",
                   [](T& t) { t.control->choose(1); },
                   {"region 0,0 0x0", "page controls 1", "choose Cam B"}},
                  {"it opens with nothing remembered",
                   [](T& t) { t.control->camera_reported(report("Cam B", {number("Offset", 0)})); },
                   {"controls Offset=0"}},
                  {"back to A",
                   [](T& t) { t.control->choose(0); },
                   {"region 0,0 0x0", "page controls 1", "choose Cam A"}},
                  // Pins: a camera opened again lost the values set on it before.
                  {"A opens at its default: its value goes again",
                   [](T& t) { t.open_a(10); },
                   {"controls Offset=10", "set_control Offset = 100"}},
                  {"a later report sends nothing",
                   [](T& t) { t.open_a(100); },
                   {"controls Offset=100"}}}},
            Case{"RefusalSaysTheReasonAndChangesNothingElse",
                 {{"opens", [](T& t) { t.open_a(); }, {"controls Offset=10"}},
                  {"offset 5",
                   [](T& t) { t.control->control_changed("Offset", 5); },
                   {"set_control Offset = 5"}},
                  {"refused",
                   [](T& t) { t.control->control_answered("Offset", refused("camera busy")); },
                   {"status Cam A: Offset = 5: camera busy", "shown Offset = 10"}},
                  {"nothing remembered",
                   [](T& t) { EXPECT_TRUE(t.remembered("Cam A", "controls").isUndefined()); },
                   {}},
                  {"20 taken",
                   [](T& t) {
                       // Request and answer share one step, so both lines are expected together
                       // and in this order. The accepted 20 now replaces the reported 10 as the
                       // value to fall back on.
                       t.control->control_changed("Offset", 20);
                       t.control->control_answered("Offset", taken(20));
                   },
                   {"set_control Offset = 20", "shown Offset = 20"}},
                  // Pins: a refusal put the control back to the value of the camera's last report.
                  {"90 refused: back to 20",
                   [](T& t) {
                       // The status names the value that was asked for, 90, while the control
                       // returns to 20, the last value the camera accepted. The report's 10 is out
                       // of date by now.
                       t.control->control_changed("Offset", 90);
                       t.control->control_answered("Offset", refused("busy"));
                   },
                   {"set_control Offset = 90", "status Cam A: Offset = 90: busy",
                    "shown Offset = 20"}}}},
            Case{"PageOwnedControlsAreNotRememberedHere",
                 {{"gain taken",
                   [](T& t) { t.control->control_answered(GAIN_CONTROL, taken(7)); },
                   {"shown Gain = 7"}},
                  {"nothing remembered",
                   [](T& t) { EXPECT_TRUE(t.control->remembered().isEmpty()); },
                   {}}}},
            Case{"RegionTakenRememberedFullFrameForgets",
                 {{"drawn",
                   [](T& t) { t.control->region_chosen(QRect(10, 10, 101, 50)); },
                   {"set_region 10,10 101x50"}},
                  {"taken on the camera's steps",
                   [](T& t) {
                       // The camera narrows the requested width of 101 to 100. What it answers is
                       // shown and remembered, so the page, the memory and the camera agree on the
                       // region.
                       t.control->region_answered({true, cv::Rect(10, 10, 100, 50), {}});
                   },
                   {"region 10,10 100x50"}},
                  {"remembered",
                   [](T& t) {
                       // The region is remembered as an array of x, y, width and height, the same
                       // form in which the last case hands it to remember().
                       EXPECT_EQ(t.remembered("Cam A", "region").toArray(),
                                 (QJsonArray{10, 10, 100, 50}));
                   },
                   {}},
                  {"refused one",
                   [](T& t) {
                       // The rectangle of a refused answer is empty, and an accepted empty one
                       // means Full frame. The controller has to look at the acceptance first:
                       // here it keeps 10,10 100x50 and shows it again.
                       t.control->region_answered({false, {}, "outside"});
                   },
                   {"status Cam A: [region]: outside", "region 10,10 100x50"}},
                  {"Full frame",
                   [](T& t) { t.control->region_chosen(QRect()); },
                   {"set_region 0,0 0x0"}},
                  {"taken",
                   [](T& t) {
                       // An accepted empty rectangle removes the region entry instead of storing
                       // four zeros, so the next opening has no region to send.
                       t.control->region_answered({true, cv::Rect(), {}});
                   },
                   {"region 0,0 0x0"}},
                  {"forgotten",
                   [](T& t) { EXPECT_TRUE(t.remembered("Cam A", "region").isUndefined()); },
                   {}}}},
            Case{
                "RememberedRegionSentWhenTheCameraOpens",
                {{"config.json",
                  [](T& t) {
                      // Loads what an earlier run remembered, while Cam A is still current.
                      // Nothing is sent at this point, nor when Cam B is chosen. The values go out
                      // only once Cam B reports its controls, first the offset of 7 and then the
                      // region.
                      t.control->remember(
                          QJsonDocument::fromJson(
                              R"({"Cam B": {"region": [0, 0, 320, 240], "controls": {"Offset": 7}}})")
                              .object());
                  },
                  {}},
                 {"chosen",
                  [](T& t) { t.control->choose(1); },
                  {"region 0,0 0x0", "page controls 1", "choose Cam B"}},
                 {"opens",
                  [](T& t) { t.control->camera_reported(report("Cam B", {number("Offset", 0)})); },
                  {"controls Offset=0", "set_control Offset = 7", "set_region 0,0 320x240"}}}},
        });
}

// Pins: an astronomy camera's exposure and gain were hidden behind the webcam's sliders.
TEST_F(CameraControllerTest, AstronomyCameraExposureAndGainAreItsOwn) {
    // For this kind of camera the controller lists exposure and gain itself, switches the page's
    // own controls off, remembers both values, and passes them on as the recording's facts.
    run_cases<T>(
        *this,
        {
            Case{"ListedRememberedAndThePageSlidersOff",
                 {{"an INDI camera only",
                   [](T& t) {
                       // A new offer replaces the list, so index 0 now means the CCD Simulator and
                       // no longer Cam A. Cameras found by a search are added behind the existing
                       // ones instead.
                       t.control->offer({{INDI_BACKEND, "CCD Simulator", "localhost:7624", -1}});
                   },
                   {}},
                  {"chosen",
                   [](T& t) { t.control->choose(0); },
                   {"region 0,0 0x0", "page controls 0", "choose CCD Simulator"}},
                  {"opens",
                   [](T& t) {
                       // The limits are in the control's own unit: 0.001 ms is one microsecond and
                       // 3600000 ms is one hour.
                       auto exposure = number(EXPOSURE_CONTROL, 1000, 0.001, 3600000);
                       exposure.unit = "ms";
                       // With the unit in milliseconds, the value of 1000 appears unchanged as
                       // exposure_ms=1000 in the facts line that follows the list of controls.
                       t.control->camera_reported(
                           report("CCD Simulator", {exposure, number(GAIN_CONTROL, 10)}));
                   },
                   {"controls Exposure=1000,Gain=10",
                    "facts camera=CCD Simulator exposure_ms=1000 gain=10 backend=indi"}},
                  {"10 ms",
                   [](T& t) {
                       // The request alone changes neither the shown value nor the facts. Both
                       // follow the camera's answer, so the facts hold an exposure the camera has
                       // accepted.
                       t.control->control_changed(EXPOSURE_CONTROL, 10);
                       t.control->control_answered(EXPOSURE_CONTROL, taken(10));
                   },
                   // Pins: the recording's facts kept the exposure from before the change.
                   {"set_control Exposure = 10", "shown Exposure = 10",
                    "facts camera=CCD Simulator exposure_ms=10 gain=10 backend=indi"}},
                  {"remembered",
                   [](T& t) {
                       // The value is kept as a JSON number under the control's name, next to any
                       // other control of the same camera.
                       EXPECT_EQ(
                           t.remembered("CCD Simulator", "controls").toObject().value("Exposure"),
                           QJsonValue(10.0));
                   },
                   {}}}},
        });
}

// The loss is told in a fixed order: end the recording if one runs, then the status, the lasting
// line and the offer to reconnect. The camera is named as in the offered list, Cam A, and not by
// the "USB Camera" passed to camera_lost(). An empty lasting line takes the message away, either
// when the camera reports again or at once when another camera is chosen.
TEST_F(CameraControllerTest, LostCameraAndReconnect) {
    run_cases<T>(
        *this,
        {
            // Pins: a camera unplugged mid-recording left the recording waiting for frames.
            Case{"LostWhileRecording",
                 {{"recording", [](T& t) { t.recording = true; }, {}},
                  {"lost",
                   [](T& t) { t.control->camera_lost("USB Camera", "unplugged"); },
                   {"end_recording", "status \u26a0 [camera_lost]: Cam A (unplugged)",
                    "lost line \u26a0 [camera_lost]: Cam A (unplugged)", "reconnect Cam A"}}}},
            Case{"LostIdleThenReconnectWithItsValues",
                 {{"opens, offset set",
                   [](T& t) {
                       // Accepting 40 before the loss gives the reconnect something to restore:
                       // the camera comes back at 10 and gets 40 again. It also settles the
                       // request, so the refusal that arrives after the loss has no requested
                       // value to name and its status reads "Offset = 0", while the control still
                       // shows 40.
                       t.open_a();
                       t.control->control_changed("Offset", 40);
                       t.control->control_answered("Offset", taken(40));
                   },
                   {"controls Offset=10", "set_control Offset = 40", "shown Offset = 40"}},
                  {"lost",
                   [](T& t) { t.control->camera_lost("USB Camera", "unplugged"); },
                   {"status \u26a0 [camera_lost]: Cam A (unplugged)",
                    "lost line \u26a0 [camera_lost]: Cam A (unplugged)", "reconnect Cam A"}},
                  // A later status line leaves the loss said: it ends only with an answer.
                  {"still said after another status line",
                   [](T& t) { t.control->control_answered("Offset", refused("gone")); },
                   {"status Cam A: Offset = 0: gone", "shown Offset = 40"}},
                  {"reconnect", [](T& t) { t.control->reconnect(); }, {"choose Cam A"}},
                  {"opens again at its default",
                   [](T& t) { t.open_a(10); },
                   {"lost line ", "controls Offset=10", "set_control Offset = 40"}}}},
            Case{"LostThenAnotherCameraChosen",
                 {{"lost",
                   [](T& t) { t.control->camera_lost("USB Camera", "unplugged"); },
                   {"status \u26a0 [camera_lost]: Cam A (unplugged)",
                    "lost line \u26a0 [camera_lost]: Cam A (unplugged)", "reconnect Cam A"}},
                  {"Cam B",
                   [](T& t) { t.control->choose(1); },
                   {"lost line ", "region 0,0 0x0", "page controls 1", "choose Cam B"}}}},
        });
}

TEST_F(CameraControllerTest, RatesLine) {
    // The line is a template. The two-argument arg() fills both rates in one go, and the next
    // arg() fills the count of dropped frames.
    const QString line = QStringLiteral(
        "rates [camera_rate] %1 fps \u00b7 [writer_rate] %2 fps \u00b7 [dropped] %3");
    run_cases<T>(
        *this,
        {
            Case{"ZeroShownToo",
                 {{"first tick",
                   [](T& t) { t.control->tick(10.0); },
                   {line.arg("0.0", "0.0").arg(0)}}}},
            Case{"WriterRateFromWhatReachedTheDisk",
                 {{"first", [](T& t) { t.control->tick(10.0); }, {line.arg("0.0", "0.0").arg(0)}},
                  {"30 fps, 20 recorded of which 5 in memory, 2 dropped",
                   [](T& t) {
                       // Frames still in memory do not count as written. 20 recorded less 5 in
                       // memory makes 15 on disk, against 0 at the first tick; 15 frames in the
                       // 0.5 s from 10.0 to 10.5 give 30.0 fps. The camera's rate is shown as it
                       // was handed in.
                       t.control->camera_rate(30.0);
                       t.recorded = 20;
                       t.in_memory = 5;
                       t.dropped = 2;
                       t.control->tick(10.5);
                   },
                   {line.arg("30.0", "30.0").arg(2)}},
                  // Pins: a new recording counting from 0 showed a negative writer rate.
                  {"a new recording",
                   [](T& t) {
                       // The count on disk falls from 15 to 1, which would be -28 fps over half a
                       // second, so the writer's rate is held at 0.0. The camera's rate and the
                       // dropped count keep their last values, because neither was changed.
                       t.recorded = 1;
                       t.in_memory = 0;
                       t.control->tick(11.0);
                   },
                   {line.arg("30.0", "0.0").arg(2)}}}},
        });
}

// Checks the plain text functions without a controller. With no translations loaded, the bracketed
// keys show which words come from the translations; units and the Bayer pattern are fixed text.
TEST(CameraDisplay, Texts) {
    translations.clear();
    // 1000 ms is still written in milliseconds and 1500 ms already in seconds. A negative exposure
    // stands for automatic.
    struct {
        double ms;
        const char* text;
    } exposures[] = {{0.25, "0.25 ms"},
                     {12.5, "12.5 ms"},
                     {1000.0, "1000.0 ms"},
                     {1500.0, "1.50 s"},
                     {-1.0, "[auto]"}};
    for (const auto& e : exposures) {
        // The input is added to the message, so a failure names the row of the table.
        EXPECT_EQ(exposure_text(e.ms), QString::fromUtf8(e.text)) << e.ms;
    }
    // Zero means the unit is not a time, as for dB or no unit at all, so a caller has to test for
    // it before using the result as a factor. A unit of 100 microseconds gives 0.1.
    struct {
        const char* unit;
        double ms;
    } units[] = {{"s", 1000.0},      {"ms", 1.0}, {"100 \u00b5s", 0.1},
                 {"\u00b5s", 0.001}, {"", 0.0},   {"dB", 0.0}};
    for (const auto& u : units) {
        EXPECT_EQ(milliseconds_per_unit(QString::fromUtf8(u.unit)), u.ms) << u.unit;
    }
    // The number in the format is the count of significant bits. 12 bits travel in 16-bit samples,
    // so the text says 16-bit and adds the 12; with all 16 bits in use the addition is left out.
    struct {
        SensorFormat format;
        const char* text;
    } formats[] = {{{SensorLayout::Bgr, 8}, "8-bit [sensor_colour]"},
                   {{SensorLayout::Mono, 16}, "16-bit [sensor_mono]"},
                   {{SensorLayout::Mono, 12}, "16-bit [sensor_mono] (12 [sensor_significant])"},
                   {{SensorLayout::BayerGRBG, 8}, "8-bit Bayer GRBG"}};
    for (const auto& f : formats) {
        EXPECT_EQ(sensor_text(f.format), QString::fromUtf8(f.text));
    }
}

// The search runs on its own thread: the window goes on while a source is slow, and only the
// cameras it has not listed yet are added.
TEST_F(CameraControllerTest, SearchAddsOnlyNewCamerasWithoutHoldingTheWindow) {
    // The gate and its flag are shared and captured by value, because the search runs on another
    // thread and may still use them after a failed ASSERT has left this function.
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    list = [gate, open](const QStringList& servers) {
        EXPECT_EQ(servers, QStringList{"observatory:7624"});
        std::unique_lock<std::mutex> lock(gate->first);
        // Holds the search until the test opens the gate. The flag stays true from then on, so the
        // second search passes straight through.
        gate->second.wait(lock, [&] { return *open; });
        // Only the second entry is expected in the list afterwards: the camera of the test backend
        // is returned by the search but not added.
        return std::vector<CameraEntry>{{TEST_BACKEND, "Simulated", "simulated", 0},
                                        {INDI_BACKEND, "CCD Simulator", "localhost:7624", -1}};
    };
    // Needed so that the new controller gets the list function set just above.
    fresh();
    control->set_servers({"observatory:7624"});
    control->discover();
    control->discover();  // asked again while one runs: run after it
    // The search is still held at the gate, so getting here with an empty log shows that
    // discover() returned without waiting for it.
    EXPECT_TRUE(log.isEmpty());
    {
        // The flag is changed under the lock, so the waiting thread cannot miss the wake-up
        // between testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
    // The match is on the whole log line, so it also proves that the CCD Simulator was the only
    // name in this addition.
    ASSERT_TRUE(wait_until([&] { return log.contains("added CCD Simulator"); }));
    // Cam A, Cam B and the new camera. New cameras go to the end, so the indexes already in use
    // keep their meaning. A wrong size stops the test before an element is read.
    ASSERT_EQ(control->cameras().size(), 3u);
    EXPECT_EQ(control->cameras()[0].name, QStringLiteral("Cam A"));
    // The second search finds nothing new.
    ASSERT_TRUE(wait_until([&] { return !control->searching(); }));
    // Counted only after both searches have ended; an earlier count could miss a second addition.
    EXPECT_EQ(log.count("added CCD Simulator"), 1);
    log.clear();
    // Index 2 is the camera just found. It behaves like one offered at the start, with the page's
    // controls off for its backend.
    control->choose(2);
    EXPECT_EQ(log, (QStringList{"region 0,0 0x0", "page controls 0", "choose CCD Simulator"}));
}

}  // namespace
}  // namespace nightcomb::test
