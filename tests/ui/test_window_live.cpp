// The window with the real capture thread filming the simulated sky: frames reach the preview,
// the histogram and the frame-rate label, and the camera page acts on the picture.

#include "capture/CameraThread.h"
#include "capture/VideoDevices.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/HistogramWidget.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <memory>

namespace nightcomb::test {
namespace {

constexpr int kBoundMs = 30000;  // generous: sanitizer builds run the sky at a crawl

class WindowLiveTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "60");
        MainWindow::Hooks hooks;
        hooks.discover_devices = [] {
            DeviceMap devices;
            devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
            return devices;
        };
        window = std::make_unique<MainWindow>(hooks);
    }
    void TearDown() override {
        window.reset();  // stops the capture thread
        TempDirTest::TearDown();
    }

    // Mean of one channel (0 blue, 1 green, 2 red) of the latest frame the window received.
    double latest_mean(int channel) const { return cv::mean(window->current_raw_frame)[channel]; }

    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowLiveTest, FramesReachPreviewHistogramAndFrameRate) {
    const qint64 blank_histogram = window->histogram->pixmap(Qt::ReturnByValue).cacheKey();
    ASSERT_TRUE(
        wait_until([&] { return !window->preview->pixmap(Qt::ReturnByValue).isNull(); }, kBoundMs));
    EXPECT_FALSE(window->current_raw_frame.empty());
    EXPECT_NE(window->histogram->pixmap(Qt::ReturnByValue).cacheKey(), blank_histogram);
    ASSERT_TRUE(wait_until([&] { return window->fps_label->text() != QStringLiteral("FPS: --"); },
                           kBoundMs));
    EXPECT_TRUE(window->fps_label->text().startsWith(QStringLiteral("FPS: ")));
    // The numbers under the histogram come from the capture thread, of the camera's own data:
    // the simulated sky's 8-bit colour frames, one part per channel.
    QLabel* numbers = window->live_panel->histogram_numbers_label;
    ASSERT_TRUE(wait_until([&] { return !numbers->text().isEmpty(); }, kBoundMs));
    EXPECT_TRUE(numbers->text().startsWith(QStringLiteral("R [histogram_clipped] ")))
        << numbers->text().toStdString();
    EXPECT_TRUE(numbers->text().contains(QStringLiteral("   G [histogram_clipped] ")));
    EXPECT_TRUE(numbers->text().contains(QStringLiteral("   B [histogram_clipped] ")));
}

TEST_F(WindowLiveTest, BrightnessSliderBrightensThePicture) {
    ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
    const double before = latest_mean(1);
    window->camera_page->bright_slider->setValue(100);
    ASSERT_TRUE(wait_until([&] { return latest_mean(1) > before + 50.0; }, kBoundMs));
}

TEST_F(WindowLiveTest, AutoWhiteBalanceMeasuresTheColourCastItSees) {
    ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
    window->camera_page->wb_r_slider->setValue(300);
    ASSERT_TRUE(wait_until([&] { return latest_mean(2) > 1.5 * latest_mean(1); }, kBoundMs))
        << "red " << latest_mean(2) << " green " << latest_mean(1);
    QTest::mouseClick(window->camera_page->auto_wb_btn, Qt::LeftButton);
    // The measured frame is three times too red, so the red multiplier must come down.
    EXPECT_LT(window->camera_page->wb_r_slider->value(), 100);
    EXPECT_EQ(window->camera_page->wb_g_slider->value(), 100);
}

}  // namespace
}  // namespace nightcomb::test
