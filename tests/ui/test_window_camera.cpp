// The window's camera side over the recording stand-in thread: the cameras the search finds
// added to camera_selector and chosen through the thread, the camera page's controls built
// from a report (one helper per kind, times in milliseconds), values shown as the camera took
// them, a refusal in the status line, the region typed and Full frame, a lost camera said in
// the status line with a reconnect offer, the rates line, and the drawn rectangle's mapping
// from the live view to the frame.

#include "control/CameraController.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/CameraControlsBox.h"
#include "ui/RegionDrawer.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

namespace nightcomb::test {
namespace {

class WindowCameraTest : public WindowTest {};

CameraControl control_of(const char* name, CameraControl::Kind kind, double value,
                         const char* unit = "") {
    CameraControl c;
    c.name = QString::fromLatin1(name);
    c.kind = kind;
    c.value = value;
    c.maximum = 100000;
    c.unit = QString::fromUtf8(unit);
    if (kind == CameraControl::Kind::Menu) {
        c.menu = {{1, QStringLiteral("Manual")}, {3, QStringLiteral("Aperture priority")}};
    }
    return c;
}

std::vector<CameraControl> webcam_controls() {
    auto exposure =
        control_of("Exposure Time, Absolute", CameraControl::Kind::Number, 50, "100 \u00b5s");
    exposure.minimum = 1;
    exposure.maximum = 10000;
    auto gain = control_of("Gain", CameraControl::Kind::Number, 5);  // the page's own
    auto autowb = control_of("White Balance, Automatic", CameraControl::Kind::Switch, 1);
    auto temperature = control_of("White Balance Temperature", CameraControl::Kind::Number, 4600);
    temperature.inactive = true;
    auto mode = control_of("Auto Exposure", CameraControl::Kind::Menu, 3);
    return {exposure, gain, autowb, temperature, mode};
}

TEST_F(WindowCameraTest, SearchAddsCamerasAndAnAstronomyCameraIsChosenByName) {
    catalog = {{V4L2_BACKEND, "USB Camera", "/dev/video3", 3},  // listed already as Cam A
               {INDI_BACKEND, "CCD Simulator", "localhost:7624", -1}};
    build_window();
    ASSERT_TRUE(wait_until([&] { return window->camera_selector->count() == 3; }));
    EXPECT_EQ(window->camera_selector->itemText(2), QStringLiteral("CCD Simulator"));
    take_calls();
    window->camera_selector->setCurrentIndex(2);
    EXPECT_TRUE(take_calls().isEmpty());  // no device index: not change_camera
    EXPECT_EQ(window->cam_thread->current_camera().name, QStringLiteral("CCD Simulator"));
    EXPECT_EQ(window->cam_thread->current_camera().backend, INDI_BACKEND);
    // Its exposure and gain are its own controls: the webcam's groups are off.
    EXPECT_FALSE(window->camera_page->exposure_spin->isEnabledTo(window->camera_page) &&
                 window->camera_page->auto_exposure_cb->isEnabledTo(window->camera_page));
    EXPECT_FALSE(window->camera_page->gain_slider->isEnabledTo(window->camera_page));
    window->camera_selector->setCurrentIndex(1);
    EXPECT_EQ(take_calls(), QStringList{QStringLiteral("change_camera(7)")});
    EXPECT_TRUE(window->camera_page->gain_slider->isEnabledTo(window->camera_page));
}

TEST_F(WindowCameraTest, ControlsBuiltFromTheReportOneWidgetPerKind) {
    build_window();
    emit spy->controls_signal(CameraReport{"Cam A", webcam_controls()});
    QCoreApplication::processEvents();
    CameraControlsBox* box = window->camera_page->controls_box;
    EXPECT_EQ(box->row_count(), 4);  // gain stays on the page's own slider
    auto* exposure = widget<QDoubleSpinBox>("control_exposure_time_absolute");
    ASSERT_NE(exposure, nullptr);
    // 50 steps of 100 µs, shown in milliseconds.
    EXPECT_DOUBLE_EQ(exposure->value(), 5.0);
    EXPECT_DOUBLE_EQ(exposure->maximum(), 1000.0);
    EXPECT_EQ(exposure->suffix(), QStringLiteral(" ms"));
    auto* autowb = widget<QCheckBox>("control_white_balance_automatic");
    ASSERT_NE(autowb, nullptr);
    EXPECT_TRUE(autowb->isChecked());
    auto* temperature = widget<QDoubleSpinBox>("control_white_balance_temperature");
    ASSERT_NE(temperature, nullptr);
    EXPECT_FALSE(temperature->isEnabled());  // inactive while automatic white balance rules
    auto* mode = widget<QComboBox>("control_auto_exposure");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->currentText(), QStringLiteral("Aperture priority"));
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("control_gain")), nullptr);

    // The user's value goes out in the camera's units; the same report again moves values only.
    QSignalSpy changed(window->camera_page, &CameraPage::control_changed);
    exposure->setValue(12.5);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("Exposure Time, Absolute"));
    EXPECT_DOUBLE_EQ(changed[0][1].toDouble(), 125.0);
    mode->setCurrentIndex(0);
    emit mode->activated(0);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_DOUBLE_EQ(changed[1][1].toDouble(), 1.0);
    emit spy->controls_signal(CameraReport{"Cam A", webcam_controls()});
    QCoreApplication::processEvents();
    EXPECT_EQ(widget<QDoubleSpinBox>("control_exposure_time_absolute"), exposure);
    EXPECT_DOUBLE_EQ(exposure->value(), 5.0);
    EXPECT_EQ(changed.size(), 2);  // a value shown is not sent again
}

// Pins: a refused value stayed in its widget as if the camera held it.
TEST_F(WindowCameraTest, ClampShownAsTakenRefusalSaidWithTheReason) {
    build_window();
    emit spy->controls_signal(CameraReport{"Cam A", webcam_controls()});
    QCoreApplication::processEvents();
    auto* exposure = widget<QDoubleSpinBox>("control_exposure_time_absolute");
    ASSERT_NE(exposure, nullptr);
    exposure->setValue(900.0);
    emit spy->control_result(QStringLiteral("Exposure Time, Absolute"),
                             ControlResult{true, 5000.0, {}});
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(exposure->value(), 500.0);
    exposure->setValue(700.0);
    emit spy->control_result(QStringLiteral("Exposure Time, Absolute"),
                             ControlResult{false, 0.0, QStringLiteral("Device or resource busy")});
    QCoreApplication::processEvents();
    EXPECT_EQ(window->status_bar->currentMessage(),
              QStringLiteral("Cam A: Exposure Time, Absolute = 7000: Device or resource busy"));
    EXPECT_DOUBLE_EQ(exposure->value(), 500.0);  // what the camera still holds
}

TEST_F(WindowCameraTest, RegionTypedTakenAndFullFrame) {
    build_window();
    CameraPage* page = window->camera_page;
    EXPECT_FALSE(page->full_frame_btn->isEnabled());
    page->roi_x_spin->setValue(100);
    page->roi_y_spin->setValue(50);
    page->roi_w_spin->setValue(640);
    page->roi_h_spin->setValue(480);
    emit page->roi_h_spin->editingFinished();
    emit spy->region_result(RegionResult{true, cv::Rect(100, 50, 640, 470), {}});
    QCoreApplication::processEvents();
    EXPECT_EQ(page->roi_h_spin->value(), 470);
    EXPECT_TRUE(page->full_frame_btn->isEnabled());
    EXPECT_EQ(window->camera_control->shown_area(QSize(640, 470)), QRect(100, 50, 640, 470));
    QTest::mouseClick(page->full_frame_btn, Qt::LeftButton);
    emit spy->region_result(RegionResult{true, cv::Rect(), {}});
    QCoreApplication::processEvents();
    EXPECT_EQ(page->roi_w_spin->value(), 0);
    EXPECT_FALSE(page->full_frame_btn->isEnabled());
    EXPECT_EQ(window->camera_control->shown_area(QSize(1280, 720)), QRect(0, 0, 1280, 720));
}

TEST_F(WindowCameraTest, LostCameraSaidAndReconnectOffered) {
    build_window();
    EXPECT_FALSE(window->camera_page->reconnect_btn->isVisibleTo(window->camera_page));
    emit spy->camera_lost(QStringLiteral("USB Camera"), QStringLiteral("unplugged"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->status_bar->currentMessage(),
              QStringLiteral("\u26a0 [camera_lost]: Cam A (unplugged)"));
    EXPECT_TRUE(window->camera_page->reconnect_btn->isVisibleTo(window->camera_page));
    take_calls();
    QTest::mouseClick(window->camera_page->reconnect_btn, Qt::LeftButton);
    EXPECT_EQ(take_calls(), QStringList{QStringLiteral("change_camera(3)")});
    EXPECT_FALSE(window->camera_page->reconnect_btn->isVisibleTo(window->camera_page));
}

// Pins: a camera lost mid-recording left the recording running with no frames coming.
TEST_F(WindowCameraTest, LostDuringARecordingStopsItAndTheLossStaysSaid) {
    build_window();
    window->cam_thread->custom_temp_dir = root();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_FALSE(window->camera_selector->isEnabled());  // recording
    emit spy->camera_lost(QStringLiteral("USB Camera"), QStringLiteral("unplugged"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->start_btn->isEnabled());
    EXPECT_TRUE(window->camera_selector->isEnabled());
    EXPECT_EQ(window->status_bar->currentMessage(),
              QStringLiteral("\u26a0 [camera_lost]: Cam A (unplugged)"));
}

// Pins: the loss said in the status line was gone at the next status line (the recording's own
// end, a refusal), so a user coming back to the telescope never saw that the camera went.
TEST_F(WindowCameraTest, TheLossStaysInViewUntilTheCameraAnswers) {
    build_window();
    auto* lost = window->status_bar->findChild<QLabel*>("camera_lost_label");
    ASSERT_NE(lost, nullptr);
    EXPECT_FALSE(lost->isVisibleTo(window->status_bar));
    emit spy->camera_lost(QStringLiteral("USB Camera"), QStringLiteral("unplugged"));
    QCoreApplication::processEvents();
    window->status_bar->showMessage(QStringLiteral("a later line"));
    EXPECT_TRUE(lost->isVisibleTo(window->status_bar));
    EXPECT_EQ(lost->text(), QStringLiteral("\u26a0 [camera_lost]: Cam A (unplugged)"));
    QTest::mouseClick(window->camera_page->reconnect_btn, Qt::LeftButton);
    EXPECT_TRUE(lost->isVisibleTo(window->status_bar)) << "not answering yet";
    emit spy->controls_signal(CameraReport{QStringLiteral("USB Camera"), webcam_controls()});
    QCoreApplication::processEvents();
    EXPECT_FALSE(lost->isVisibleTo(window->status_bar));
}

TEST_F(WindowCameraTest, RatesLineShowsZeroDroppedToo) {
    build_window();
    window->camera_control->tick(1.0);
    EXPECT_EQ(
        window->live_panel->rates_label->text(),
        QStringLiteral("[camera_rate] 0.0 fps \u00b7 [writer_rate] 0.0 fps \u00b7 [dropped] 0"));
    emit spy->fps_signal(25.0);
    QCoreApplication::processEvents();
    window->camera_control->tick(2.0);
    EXPECT_TRUE(window->live_panel->rates_label->text().startsWith(
        QStringLiteral("[camera_rate] 25.0 fps")));
}

TEST(RegionMapping, DrawnOnTheViewToFramePixels) {
    struct {
        const char* name;
        QRect drawn;
        QSize label, picture;
        QRect shown, expected;
    } cases[] = {
        // A 1280x720 frame at half size, centred in a 700x400 label (10 px left and right).
        {"Whole frame",
         {10, 20, 320, 180},
         {660, 400},
         {640, 360},
         {0, 0, 1280, 720},
         {0, 0, 640, 360}},
        {"Dragged backwards",
         QRect(QPoint(329, 199), QPoint(10, 20)),
         {660, 400},
         {640, 360},
         {0, 0, 1280, 720},
         {0, 0, 640, 360}},
        {"Past the picture: clipped",
         {500, 300, 400, 300},
         {660, 400},
         {640, 360},
         {0, 0, 1280, 720},
         {980, 560, 300, 160}},
        // Pins: a rectangle drawn on a region already cut was taken as whole-frame pixels.
        {"Inside a region shown at full size",
         {10, 10, 100, 50},
         {640, 480},
         {640, 480},
         {200, 100, 640, 480},
         {210, 110, 100, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_rect_of(c.drawn, c.label, c.picture, c.shown), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nightcomb::test
