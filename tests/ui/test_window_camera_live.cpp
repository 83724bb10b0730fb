// The camera side of the window with the real capture thread on the simulated sky: a region
// typed or drawn on the live view cuts the frames, Full frame gives them back whole, the
// samples and the rates line are shown, and a region is remembered in config.json for that
// camera and sent again when the window opens it next time.

#include "capture/VideoDevices.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <cstdlib>
#include <memory>

namespace nightcomb::test {
namespace {

constexpr int kBoundMs = 30000;  // generous: sanitizer builds run the sky at a crawl

class WindowCameraLiveTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "60");
        open_window();
    }
    void TearDown() override {
        window.reset();
        TempDirTest::TearDown();
    }
    void open_window() {
        MainWindow::Hooks hooks;
        hooks.discover_devices = [] {
            DeviceMap devices;
            devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
            return devices;
        };
        window = std::make_unique<MainWindow>(hooks);
        window->show();
    }
    bool frames_of(const cv::Size& size) {
        return wait_until([&] { return window->current_raw_frame.size() == size; }, kBoundMs);
    }
    void type_region(int x, int y, int w, int h) {
        CameraPage* page = window->camera_page;
        page->roi_x_spin->setValue(x);
        page->roi_y_spin->setValue(y);
        page->roi_w_spin->setValue(w);
        page->roi_h_spin->setValue(h);
        emit page->roi_h_spin->editingFinished();
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowCameraLiveTest, RegionTypedDrawnAndFullFrame) {
    ASSERT_TRUE(frames_of({1280, 720}));
    EXPECT_TRUE(window->camera_page->sensor_label->text().contains(QStringLiteral("8-bit")));
    ASSERT_TRUE(wait_until(
        [&] { return window->live_panel->rates_label->text().endsWith(QStringLiteral(" 0")); },
        kBoundMs))
        << window->live_panel->rates_label->text().toStdString();

    type_region(100, 60, 320, 240);
    ASSERT_TRUE(frames_of({320, 240}));
    // The region's answer and the first frame cut to it cross by different roads (a queued
    // signal, the frame mailbox): either may be seen first.
    EXPECT_TRUE(wait_until([&] { return window->camera_page->full_frame_btn->isEnabled(); }));

    // Drawn over the middle of the picture once it shows only the region (4:3).
    ASSERT_TRUE(wait_until(
        [&] {
            const QSize shown = window->preview->pixmap(Qt::ReturnByValue).size();
            return !shown.isEmpty() && std::abs(shown.width() * 3 - shown.height() * 4) <= 8;
        },
        kBoundMs));
    QTest::mouseClick(window->camera_page->roi_btn, Qt::LeftButton);
    ASSERT_TRUE(window->camera_page->roi_btn->isChecked());
    const QPoint centre = window->preview->rect().center();
    QTest::mousePress(window->preview, Qt::LeftButton, Qt::NoModifier, centre - QPoint(30, 30));
    QTest::mouseMove(window->preview, centre);
    QTest::mouseRelease(window->preview, Qt::LeftButton, Qt::NoModifier, centre + QPoint(30, 30));
    EXPECT_FALSE(window->camera_page->roi_btn->isChecked());
    ASSERT_TRUE(wait_until(
        [&] {
            const cv::Size s = window->current_raw_frame.size();
            return s.width < 320 && s.height < 240 && s.width > 0;
        },
        kBoundMs));
    // Inside the region shown: the new one is within it.
    ASSERT_TRUE(wait_until([&] { return window->camera_page->roi_w_spin->value() < 320; }));
    EXPECT_GE(window->camera_page->roi_x_spin->value(), 100);
    EXPECT_GE(window->camera_page->roi_y_spin->value(), 60);

    QTest::mouseClick(window->camera_page->full_frame_btn, Qt::LeftButton);
    EXPECT_TRUE(frames_of({1280, 720}));
}

// Pins: the region was forgotten when the window closed.
TEST_F(WindowCameraLiveTest, RegionRememberedPerCameraAndSentAgain) {
    ASSERT_TRUE(frames_of({1280, 720}));
    type_region(0, 0, 400, 300);
    ASSERT_TRUE(frames_of({400, 300}));
    window->close();  // goes once the capture thread has ended
    ASSERT_TRUE(wait_until([&] { return window->isHidden(); }, kBoundMs));
    window.reset();

    QFile file(QStringLiteral("config.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject cameras =
        QJsonDocument::fromJson(file.readAll()).object().value("cameras").toObject();
    EXPECT_EQ(
        cameras.value(QString::fromLatin1(TEST_CAMERA_NAME)).toObject().value("region").toArray(),
        (QJsonArray{0, 0, 400, 300}));

    open_window();
    EXPECT_TRUE(frames_of({400, 300}));
    EXPECT_EQ(window->camera_page->roi_w_spin->value(), 400);
}

}  // namespace
}  // namespace nightcomb::test
