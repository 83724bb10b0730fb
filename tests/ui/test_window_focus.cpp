// The focus aid in the window with the real capture thread on the simulated sky: the focus
// number rises as the camera's blur falls (a star field and a planet), the zoom draws the frame
// pixel for pixel around the object or a clicked point, and the reticle is drawn over it.

#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "control/FocusController.h"
#include "fixtures/PlanetScene.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/FocusRow.h"
#include "ui/FocusTrend.h"
#include "ui/LiveView.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace nightcomb::test {
namespace {

constexpr int kBoundMs = 60000;  // sanitizer builds run the sky at a crawl

// The simulated sky with a blur the test turns, as a focuser would.
class BlurCamera : public TestCamera {
  public:
    BlurCamera(const TestCameraOptions& options, std::shared_ptr<std::atomic<double>> blur)
        : TestCamera(options), blur_(std::move(blur)) {}
    bool read(CameraFrame& frame, std::chrono::milliseconds timeout) override {
        set_blur_sigma(blur_->load());
        return TestCamera::read(frame, timeout);
    }

  private:
    std::shared_ptr<std::atomic<double>> blur_;
};

class BlurCameraThread : public CameraThread {
  public:
    BlurCameraThread(int index, std::shared_ptr<std::atomic<double>> blur)
        : CameraThread(index), blur_(std::move(blur)) {}
    ~BlurCameraThread() override { stop_thread(); }  // while our _open_camera still exists

  protected:
    std::unique_ptr<CameraBackend> _open_camera(int) override {
        return std::make_unique<BlurCamera>(test_camera_options_from_env(), blur_);
    }

  private:
    std::shared_ptr<std::atomic<double>> blur_;
};

class WindowFocusTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "30");
        // VGA keeps the frames small.
        write_file("config.json", "{\"resolution_index\": 3}");
    }
    void TearDown() override {
        window.reset();
        TempDirTest::TearDown();
    }
    // The star field, or a planet of the given centre (in a 640 x 480 picture) as the scene.
    void open_window(bool planet, cv::Point2d centre = {320.0, 240.0}) {
        if (planet) {
            const cv::Mat disc = synthetic::render_planet(
                cv::Size(640, 480), synthetic::Planet{centre, 80.0, 8.0, 210.0},
                cv::Matx33d::eye());
            cv::Mat disc8;
            disc.convertTo(disc8, CV_8UC3);
            ASSERT_TRUE(cv::imwrite(path("planet.png").toStdString(), disc8));
            qputenv("NIGHTCOMB_TEST_CAMERA", path("planet.png").toUtf8());
        } else {
            qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        }
        MainWindow::Hooks hooks;
        hooks.discover_devices = [] {
            DeviceMap devices;
            devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
            return devices;
        };
        hooks.make_camera_thread = [blur = blur](int index) {
            return new BlurCameraThread(index, blur);
        };
        window = std::make_unique<MainWindow>(hooks);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
        frame = window->current_raw_frame.size();
    }
    FocusRow& row() { return *window->live_panel->focus_row; }
    const FocusHistory& history() { return window->focus_control->history(); }
    // The focus number once the camera has sent frames of this blur for a while.
    double settled_score(double sigma) {
        blur->store(sigma);
        window->focus_control->reset();
        // Two frames may predate the change: the one in the inbox and the one being measured.
        EXPECT_TRUE(wait_until([&] { return history().trend().size() >= 4; }, kBoundMs));
        return history().last_score();
    }
    QPixmap pixmap() const { return window->preview->pixmap(Qt::ReturnByValue); }
    cv::Point2d shown_middle() const {
        const cv::Rect& part = window->live_panel->shown_part();
        return {part.x + part.width / 2.0, part.y + part.height / 2.0};
    }

    std::shared_ptr<std::atomic<double>> blur = std::make_shared<std::atomic<double>>(0.0);
    std::unique_ptr<MainWindow> window;
    cv::Size frame;
};

// Pins the focus number against the focuser: it rises as the blur falls, for a star field
// (with its stars' diameter) and for a planet (the ranking's score), and its best is the best.
TEST_F(WindowFocusTest, FocusNumberRisesAsTheBlurFalls) {
    for (const bool planet : {false, true}) {
        SCOPED_TRACE(planet ? "planet" : "star field");
        open_window(planet);
        EXPECT_TRUE(row().focus_label->isHidden());
        row().focus_cb->setChecked(true);
        EXPECT_FALSE(row().focus_label->isHidden());
        EXPECT_FALSE(row().focus_trend->isHidden());
        double last = 0.0;
        for (const double sigma : {3.0, 1.5, 0.0}) {
            SCOPED_TRACE(testing::Message() << "blur " << sigma);
            const double score = settled_score(sigma);
            EXPECT_GT(score, last);
            last = score;
            EXPECT_GE(history().best_score(), score);
            const QString line = row().focus_label->text();
            EXPECT_TRUE(line.contains(QStringLiteral("[focus_best]"))) << line.toStdString();
            EXPECT_EQ(line.contains(QStringLiteral(" px")), !planet) << line.toStdString();
            EXPECT_EQ(row().focus_trend->scores().size(),
                      static_cast<int>(history().trend().size()));
        }
        // Defocused again: the best stays the sharpest seen.
        // (A sharp frame or two may still be measured after the change, and count.)
        blur->store(3.0);
        const std::size_t seen = history().trend().size();
        ASSERT_TRUE(wait_until([&] { return history().trend().size() >= seen + 4; }, kBoundMs));
        EXPECT_LT(history().last_score(), history().best_score());
        EXPECT_GE(history().best_score(), last);
        row().focus_cb->setChecked(false);
        EXPECT_TRUE(row().focus_label->isHidden());
        window.reset();
    }
}

// Pins the zoom: Fit draws the whole frame, 1:1 and 2:1 draw it pixel for pixel around the
// object's centre, then around a clicked point, and a right click goes back to the object.
TEST_F(WindowFocusTest, ZoomDrawsPixelForPixelAroundTheObjectOrAClickedPoint) {
    // Frames larger than the view; the disc off the middle, at the top right of the picture,
    // which the camera stretches to its frame.
    write_file("config.json", "{}");
    open_window(true, {480.0, 140.0});
    const cv::Point2d object(480.0 * frame.width / 640.0, 140.0 * frame.height / 480.0);
    ASSERT_TRUE(wait_until([&] { return window->live_panel->shown_part().area() > 0; }));
    // As it is now: a busy machine may still be laying the window out.
    const auto view = [&] { return cv::Size(window->preview->width(), window->preview->height()); };
    ASSERT_GT(frame.width, view().width);
    EXPECT_EQ(window->live_panel->shown_part(), cv::Rect(cv::Point(), frame));
    EXPECT_LE(pixmap().width(), view().width);

    struct Case {
        int index;
        int factor;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.factor << ":1");
        row().zoom_combo->setCurrentIndex(c.index);
        // Centred on the disc (the camera drifts it by a few pixels), as far as the frame allows.
        const LiveZoom zoom = c.index == 1 ? LiveZoom::One : LiveZoom::Two;
        ASSERT_TRUE(wait_until(
            [&] {
                const cv::Rect expected = zoom_window(frame, view(), zoom, object);
                const cv::Rect& part = window->live_panel->shown_part();
                return part.size() == expected.size() && std::abs(part.x - expected.x) <= 16 &&
                       std::abs(part.y - expected.y) <= 16;
            },
            kBoundMs))
            << window->live_panel->shown_part();
        const cv::Rect part = window->live_panel->shown_part();
        EXPECT_EQ(part.width, std::min(frame.width, view().width / c.factor));
        EXPECT_EQ(pixmap().size(), QSize(part.width * c.factor, part.height * c.factor));
        // Every frame pixel is a block of factor x factor screen pixels of its own colour.
        const QImage drawn = pixmap().toImage();
        const cv::Mat& picture = window->live_panel->drawn();
        for (const cv::Point p : {cv::Point(3, 4), cv::Point(part.width / 2, part.height / 2)}) {
            const cv::Vec3b bgr = picture.at<cv::Vec3b>(part.y + p.y, part.x + p.x);
            for (int dy = 0; dy < c.factor; ++dy) {
                for (int dx = 0; dx < c.factor; ++dx) {
                    const QRgb rgb = drawn.pixel(p.x * c.factor + dx, p.y * c.factor + dy);
                    EXPECT_EQ(qRed(rgb), bgr[2]);
                    EXPECT_EQ(qGreen(rgb), bgr[1]);
                    EXPECT_EQ(qBlue(rgb), bgr[0]);
                }
            }
        }
    }

    // A click a quarter of the view from the drawn picture's corner: that frame pixel becomes
    // the middle (at 2:1, within the frame).
    const cv::Rect before = window->live_panel->shown_part();
    const QPoint offset((view().width - pixmap().width()) / 2,
                        (view().height - pixmap().height()) / 2);
    const QPoint at = offset + QPoint(pixmap().width() / 4, pixmap().height() / 4);
    const cv::Point2d clicked(before.x + (at.x() - offset.x()) / 2.0,
                              before.y + (at.y() - offset.y()) / 2.0);
    QTest::mouseClick(window->preview, Qt::LeftButton, Qt::NoModifier, at);
    const cv::Rect expected = zoom_window(frame, view(), LiveZoom::Two, clicked);
    ASSERT_TRUE(wait_until(
        [&] {
            const cv::Rect& part = window->live_panel->shown_part();
            return std::abs(part.x - expected.x) <= 1 && std::abs(part.y - expected.y) <= 1;
        },
        kBoundMs))
        << window->live_panel->shown_part() << " not " << expected;
    // It stays there while the frames come, whatever the disc does.
    EXPECT_FALSE(wait_until(
        [&] {
            const cv::Rect& part = window->live_panel->shown_part();
            return std::abs(part.x - expected.x) > 1 || std::abs(part.y - expected.y) > 1;
        },
        1500));

    QTest::mouseClick(window->preview, Qt::RightButton, Qt::NoModifier, at);
    ASSERT_TRUE(wait_until(
        [&] {
            const cv::Rect& part = window->live_panel->shown_part();
            const cv::Rect near = zoom_window(frame, view(), LiveZoom::Two, object);
            return std::abs(part.x - near.x) <= 16 && std::abs(part.y - near.y) <= 16;
        },
        kBoundMs));

    row().zoom_combo->setCurrentIndex(0);
    EXPECT_EQ(window->live_panel->shown_part(),
              cv::Rect(cv::Point(), window->live_panel->drawn().size()));
    EXPECT_TRUE(row().zoom_combo->toolTip().contains(QStringLiteral("Ctrl+1")));
}

bool reticle_red(const QImage& image, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
        const QRgb rgb = image.pixel(x, y + dy);
        if (qRed(rgb) == 255 && qGreen(rgb) == 48 && qBlue(rgb) == 48) {
            return true;
        }
    }
    return false;
}

// Pins the reticle: drawn over the live view (a cross through its middle) when ticked only.
TEST_F(WindowFocusTest, ReticleIsDrawnOverTheView) {
    open_window(false);
    ASSERT_TRUE(wait_until([&] { return !pixmap().isNull(); }, kBoundMs));
    const auto crossed = [&] {
        const QImage image = pixmap().toImage();
        const int middle = (image.height() - 1) / 2;
        return reticle_red(image, 5, middle) && reticle_red(image, image.width() - 6, middle);
    };
    EXPECT_FALSE(crossed());
    row().reticle_cb->setChecked(true);
    EXPECT_TRUE(crossed()) << "redrawn at once";
    ASSERT_TRUE(wait_until([&] { return window->current_raw_frame.data != nullptr; }));
    EXPECT_TRUE(wait_until(crossed, kBoundMs));
    row().reticle_cb->setChecked(false);
    EXPECT_FALSE(crossed());
}

// Pins the zoom steps' keys, which the zoom list's tooltip names.
TEST_F(WindowFocusTest, ZoomStepsHaveShortcuts) {
    open_window(false);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const struct {
        Qt::Key key;
        LiveZoom zoom;
    } steps[] = {
        {Qt::Key_1, LiveZoom::One}, {Qt::Key_2, LiveZoom::Two}, {Qt::Key_0, LiveZoom::Fit}};
    for (const auto& step : steps) {
        QTest::keyClick(window.get(), step.key, Qt::ControlModifier);
        EXPECT_EQ(row().zoom(), step.zoom);
    }
    for (const char* key : {"Ctrl+0", "Ctrl+1", "Ctrl+2"}) {
        EXPECT_TRUE(row().zoom_combo->toolTip().contains(QString::fromLatin1(key))) << key;
    }
    // Drawing a region maps the whole frame: the view is fitted for it.
    row().set_zoom(LiveZoom::Two);
    QTest::mouseClick(window->camera_page->roi_btn, Qt::LeftButton);
    ASSERT_TRUE(window->camera_page->roi_btn->isChecked());
    EXPECT_EQ(row().zoom(), LiveZoom::Fit);
    QTest::mouseClick(window->camera_page->roi_btn, Qt::LeftButton);
}

}  // namespace
}  // namespace nightcomb::test
