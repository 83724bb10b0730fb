// The main window's construction, live view and camera-page handlers, with a recording
// stand-in for the capture thread.

#include "app/Globals.h"
#include "control/RecordingController.h"
#include "stacking/results/ResultFiles.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/HistogramWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb::test {
namespace {

using MainWindowTest = WindowTest;

// Checks the state right after construction, before any event or input from a test. Later tests
// rely on these start values: a slider or combo box set to the value it already has emits no
// change signal.
TEST_F(MainWindowTest, BuildsWithInitialStateAndRunsNoHandler) {
    build_window();
    MainWindow& w = *window;

    EXPECT_EQ(w.windowTitle(), QStringLiteral("Kelvane Nightcomb"));
    EXPECT_EQ(w.geometry(), QRect(100, 100, 1150, 750));
    EXPECT_EQ(w.minimumSize(), QSize(800, 620));
    EXPECT_EQ(w.styleSheet(), DARK_STYLE);

    // The camera got the default resolution from the camera start and nothing else: no handler
    // ran while the widgets received their initial values.
    EXPECT_EQ(spy->calls, QStringList{QStringLiteral("change_resolution(1280,720)")});
    EXPECT_EQ(factory_index, 3);  // first discovered camera
    EXPECT_TRUE(spy->ran);
    // A QObject is deleted together with its parent, so the window owns the thread object.
    EXPECT_EQ(spy->parent(), &w);
    // The window's thread and the fixture's spy are the same object. That is why the tests below
    // can emit frames and rates from the spy and see the window react.
    EXPECT_EQ(w.cam_thread, spy);
    EXPECT_TRUE(spy->custom_temp_dir.isEmpty());
    ASSERT_NE(w.counter_timer, nullptr);
    EXPECT_TRUE(w.counter_timer->isActive());
    EXPECT_EQ(w.counter_timer->interval(), 500);
    EXPECT_FALSE(w.counter_timer->isSingleShot());

    EXPECT_EQ(w.output_dir, QDir::homePath());
    EXPECT_TRUE(w.custom_temp_dir.isEmpty());
    ASSERT_NE(w.recording_control, nullptr);
    EXPECT_EQ(w.recording_control->state(), RecordingState::Idle);
    EXPECT_EQ(w.recording_control->job(), nullptr);
    EXPECT_TRUE(w.current_raw_frame.empty());
    ASSERT_EQ(w.statusBar(), w.status_bar);
    EXPECT_TRUE(w.status_bar->currentMessage().isEmpty());

    // A text in brackets is a translation key without a translation;
    // ResolutionMessageKeepsMarkersOfItsTranslation adds one and the brackets go. The frame rate
    // and the free space start as dashes, because nothing has been measured yet.
    struct TextCase {
        const char* field;
        QString text;
    };
    const TextCase labels[] = {
        {"preview", "[init_camera]"},    {"frame_count_label", "[frames]: 0"},
        {"fps_label", "FPS: --"},        {"disk_space_label", "[free_space]: -- GB"},
        {"elapsed_label", ""},           {"gain_label", "0"},
        {"bright_label", "0"},           {"wb_r_label", "R: 1.00x"},
        {"wb_g_label", "G: 1.00x"},      {"wb_b_label", "B: 1.00x"},
        {"dir_label", QDir::homePath()}, {"temp_dir_label", "[default_temp]"},
    };
    for (const TextCase& c : labels) {
        SCOPED_TRACE(c.field);
        QLabel* label = widget<QLabel>(c.field);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.text);
    }
    EXPECT_EQ(w.preview->styleSheet(), QStringLiteral("background:#000; color:#555;"));
    EXPECT_EQ(w.preview->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.preview->minimumSize(), QSize(160, 120));
    EXPECT_EQ(w.fps_label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.disk_space_label->alignment(), Qt::AlignRight);
    EXPECT_EQ(w.elapsed_label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.histogram, widget<HistogramWidget>("histogram"));
    EXPECT_EQ(w.histogram->height(), 50);

    // The recording buttons carry the style sheet's names; the field name rides along.
    QPushButton* start = widget<QPushButton>("green_btn");
    QPushButton* stop = widget<QPushButton>("red_btn");
    ASSERT_EQ(start, w.start_btn);
    ASSERT_EQ(stop, w.stop_btn);
    EXPECT_EQ(start->property("field").toString(), QStringLiteral("start_btn"));
    EXPECT_EQ(stop->property("field").toString(), QStringLiteral("stop_btn"));
    EXPECT_EQ(start->text(), QStringLiteral("\u25B6  [start_recording]"));
    EXPECT_EQ(stop->text(), QStringLiteral("\u23F9  [stop_and_stack]"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(widget<QProgressBar>("progress_bar")->isHidden());

    QComboBox* cameras = widget<QComboBox>("camera_selector");
    ASSERT_EQ(cameras->count(), 2);
    EXPECT_EQ(cameras->itemText(0), QStringLiteral("Cam A"));
    EXPECT_EQ(cameras->itemText(1), QStringLiteral("Cam B"));
    EXPECT_EQ(cameras->currentIndex(), 0);
    // The entry carries no data of its own, so the device number sent on a camera change has to be
    // found by other means than the entry's data.
    EXPECT_FALSE(cameras->itemData(0).isValid());

    auto* tabs = w.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    // Equal minimum and maximum fix the width of the pages, so all spare or missing width goes to
    // the left column.
    EXPECT_EQ(tabs->minimumWidth(), MainWindow::PAGE_COLUMN_WIDTH);
    EXPECT_EQ(tabs->maximumWidth(), MainWindow::PAGE_COLUMN_WIDTH);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("\U0001F4F7 [tab_camera]"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("\U0001F52D [tab_stacking]"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("\U0001F4BE [tab_export]"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("\u2728 [tab_sharpen]"));
    EXPECT_EQ(tabs->widget(3)->objectName(), QStringLiteral("sharpen_page"));

    QComboBox* res = widget<QComboBox>("res_combo");
    // The order is part of the check, since other tests choose a resolution by its index: 3 is 640
    // x 480 and not the largest. The size stored with each entry is compared apart from the text
    // the user reads.
    const struct {
        const char* text;
        QSize size;
    } resolutions[] = {{"1280 x 720 (HD)", {1280, 720}},
                       {"1920 x 1080 (FullHD)", {1920, 1080}},
                       {"3264 x 2448 (8MP Native)", {3264, 2448}},
                       {"640 x 480 (VGA)", {640, 480}}};
    ASSERT_EQ(res->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(res->itemText(i), QString::fromLatin1(resolutions[i].text));
        EXPECT_EQ(res->itemData(i).toSize(), resolutions[i].size);
    }
    // Entry 0 is 1280 x 720, the same size the camera was given at its start, so the page and the
    // camera agree from the beginning.
    EXPECT_EQ(res->currentIndex(), 0);

    QCheckBox* auto_exposure = widget<QCheckBox>("auto_exposure_cb");
    EXPECT_TRUE(auto_exposure->isChecked());
    EXPECT_EQ(auto_exposure->text(), QStringLiteral("[auto]"));
    QDoubleSpinBox* exposure = widget<QDoubleSpinBox>("exposure_spin");
    EXPECT_EQ(exposure->minimum(), -13);
    EXPECT_EQ(exposure->maximum(), 100);
    EXPECT_EQ(exposure->value(), 5);
    // The spin box is locked as long as automatic exposure is checked, which it is at the start.
    EXPECT_FALSE(exposure->isEnabled());

    struct SliderCase {
        const char* field;
        int min, max, value;
    };
    // The white balance sliders count in hundredths because a slider holds whole numbers: 10 to
    // 300 stands for 0.10x to 3.00x, and 100 is the neutral 1.00x shown in the labels above.
    const SliderCase sliders[] = {{"gain_slider", 0, 100, 0},
                                  {"bright_slider", -100, 100, 0},
                                  {"wb_r_slider", 10, 300, 100},
                                  {"wb_g_slider", 10, 300, 100},
                                  {"wb_b_slider", 10, 300, 100}};
    for (const SliderCase& c : sliders) {
        SCOPED_TRACE(c.field);
        QSlider* slider = widget<QSlider>(c.field);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_EQ(slider->minimum(), c.min);
        EXPECT_EQ(slider->maximum(), c.max);
        EXPECT_EQ(slider->value(), c.value);
    }
    QPushButton* auto_wb = widget<QPushButton>("auto_wb_btn");
    EXPECT_EQ(auto_wb->text(), QStringLiteral("\u2728 [auto_wb]"));
    EXPECT_TRUE(auto_wb->isEnabled());
}

// Object names are what the tests find widgets by, so renaming a field's widget breaks every
// lookup that uses the name. findChild() searches all levels below the window, so moving a widget
// to another container does not matter here.
TEST_F(MainWindowTest, EveryFieldIsFoundByItsName) {
    build_window();
    const char* fields[] = {
        "camera_selector",    "preview",
        "histogram",          "frame_count_label",
        "fps_label",          "disk_space_label",
        "elapsed_label",      "progress_bar",
        "status_bar",         "res_combo",
        "auto_exposure_cb",   "exposure_spin",
        "gain_slider",        "gain_label",
        "bright_slider",      "bright_label",
        "wb_r_slider",        "wb_g_slider",
        "wb_b_slider",        "wb_r_label",
        "wb_g_label",         "wb_b_label",
        "auto_wb_btn",        "method_combo",
        "frame_limit_spin",   "az_alt_cb",
        "speed_group_widget", "radio_star",
        "radio_moon",         "hemi_combo",
        "lang_combo",         "dir_label",
        "temp_dir_label",     "save_png_cb",
        "save_tiff_cb",       "save_fits_cb",
        "align_combo",        "record_format_combo",
        "keep_recording_cb",  "depth_combo",
        "sharpen_page",       "layer1_slider",
        "layer2_slider",      "layer3_slider",
        "layer4_slider",      "layer5_slider",
        "layer6_slider",      "denoise_slider",
        "deconv_combo",       "save_sharpened_btn",
        "dark_file_edit",     "dark_browse_btn",
        "flat_file_edit",     "flat_browse_btn",
        "record_darks_btn",
    };
    // EXPECT instead of ASSERT, so one run reports every name that is gone.
    for (const char* field : fields) {
        EXPECT_NE(window->findChild<QWidget*>(QString::fromLatin1(field)), nullptr) << field;
    }
    // These two are looked up as plain QObjects. The timer is not a widget, so the QWidget search
    // above could not find it.
    EXPECT_NE(window->findChild<QObject*>(QStringLiteral("speed_group")), nullptr);
    EXPECT_NE(window->findChild<QObject*>(QStringLiteral("counter_timer")), nullptr);
}

TEST_F(MainWindowTest, CameraStartsOnTheFirstOfSeveralCameras) {
    // The devices are entered against both name order and number order. A map that sorted by
    // either would start the camera on Alpha with device 0 instead of Zeta with device 5.
    devices = DeviceMap();
    devices.set(QStringLiteral("Zeta"), 5);
    devices.set(QStringLiteral("Alpha"), 0);
    build_window();
    EXPECT_EQ(factory_index, 5);
    EXPECT_EQ(window->camera_selector->currentText(), QStringLiteral("Zeta"));
}

TEST_F(MainWindowTest, ChoosingAnotherCameraSwitchesTheThread) {
    build_window();
    // Drops the change_resolution call made at start-up, so the comparisons below see just the
    // calls of their own step.
    take_calls();
    // What is sent is the device number and not the position in the list: entry 1 gives 7, and
    // entry 0 below gives 3.
    window->camera_selector->setCurrentIndex(1);
    EXPECT_EQ(take_calls(), QStringList{QStringLiteral("change_camera(7)")});
    window->camera_selector->setCurrentIndex(0);
    EXPECT_EQ(take_calls(), QStringList{QStringLiteral("change_camera(3)")});
}

TEST_F(MainWindowTest, ResolutionChangeAsksTheThreadAndTellsTheUser) {
    // The rows run from the last entry back to the first because the combo box starts at 0.
    // Setting index 0 first would change nothing, emit no signal and record no call.
    const struct {
        int index;
        const char* call;
        const char* message;
    } cases[] = {
        {3, "change_resolution(640,480)", "[res_changed]: 640x480"},
        {2, "change_resolution(3264,2448)", "[res_changed]: 3264x2448"},
        {1, "change_resolution(1920,1080)", "[res_changed]: 1920x1080"},
        {0, "change_resolution(1280,720)", "[res_changed]: 1280x720"},
    };
    build_window();
    take_calls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        window->camera_page->res_combo->setCurrentIndex(c.index);
        EXPECT_EQ(take_calls(), QStringList{QString::fromLatin1(c.call)});
        EXPECT_EQ(window->status_bar->currentMessage(), QString::fromLatin1(c.message));
    }
}

// A "%1" inside the translation once received the width, and the height landed elsewhere.
TEST_F(MainWindowTest, ResolutionMessageKeepsMarkersOfItsTranslation) {
    // The translation holds both %1 and %2, which QString::arg() would take for its own markers.
    // The expected message keeps them as they are and has the size after a colon, just as with an
    // untranslated key.
    translations.insert(QStringLiteral("res_changed"), QStringLiteral("Felbontás %1 (%2)"));
    build_window();
    window->camera_page->res_combo->setCurrentIndex(3);
    EXPECT_EQ(window->status_bar->currentMessage(), QStringLiteral("Felbontás %1 (%2): 640x480"));
}

TEST_F(MainWindowTest, FrameRateShowsOneDecimal) {
    build_window();
    // One decimal, rounded: 29.97 becomes 30.0 and 120.04 becomes 120.0. A measured rate of zero
    // shows as 0.0, which differs from the dashes shown before any measurement.
    const struct {
        double fps;
        const char* text;
    } cases[] = {
        {7.0, "FPS: 7.0"}, {29.97, "FPS: 30.0"}, {0.0, "FPS: 0.0"}, {120.04, "FPS: 120.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        emit spy->fps_signal(c.fps);
        EXPECT_EQ(window->fps_label->text(), QString::fromLatin1(c.text));
    }
}

// --- live view -------------------------------------------------------------------------------

cv::Mat coloured_frame(int width, int height, int blue, int green, int red) {
    // cv::Mat takes rows before columns, so the height comes first, and the colour is given in the
    // blue, green, red order of camera frames.
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(blue, green, red));
}

TEST_F(MainWindowTest, KeepsEveryFrameButDrawsOnlyFlaggedOnes) {
    build_window();
    MainWindow& w = *window;
    // A pixmap's cache key identifies its content. An unchanged key shows that no new picture was
    // set, without comparing pixels.
    const qint64 blank_histogram = w.histogram->pixmap(Qt::ReturnByValue).cacheKey();

    const cv::Mat unflagged = coloured_frame(64, 48, 0, 0, 255);
    // No event is handled between this signal and the checks, so the window's slot has to run
    // inside the emit.
    emit spy->frame_signal(unflagged, false);
    // Equal data pointers mean that the window holds the very buffer that was sent: copying a
    // cv::Mat shares its pixels, and a deep copy would have another address.
    EXPECT_EQ(w.current_raw_frame.data, unflagged.data);
    EXPECT_EQ(w.preview->text(), QStringLiteral("[init_camera]"));
    EXPECT_TRUE(w.preview->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(w.histogram->pixmap(Qt::ReturnByValue).cacheKey(), blank_histogram);

    // Pure red in blue-green-red order must show as red: the picture is converted, not copied.
    const cv::Mat flagged = coloured_frame(64, 48, 0, 0, 255);
    // The same red again, this time flagged for drawing, so the flag alone accounts for the
    // difference in what is shown.
    emit spy->frame_signal(flagged, true);
    EXPECT_EQ(w.current_raw_frame.data, flagged.data);
    ASSERT_FALSE(w.preview->pixmap(Qt::ReturnByValue).isNull());
    const QImage shown = w.preview->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(255, 0, 0));
    EXPECT_NE(w.histogram->pixmap(Qt::ReturnByValue).cacheKey(), blank_histogram);

    // An empty frame changes nothing.
    emit spy->frame_signal(cv::Mat(), true);
    // The flag was set, yet the frame held is still the last real one.
    EXPECT_EQ(w.current_raw_frame.data, flagged.data);
}

TEST_F(MainWindowTest, PreviewKeepsTheFramesAspectRatioInsideTheLabel) {
    build_window();
    // The preview's minimum of 160 x 120 would otherwise keep resize() from making it this small.
    window->preview->setMinimumSize(0, 0);
    window->preview->resize(100, 30);
    emit spy->frame_signal(coloured_frame(200, 100, 10, 20, 30), true);
    // A 200 x 100 frame in a 100 x 30 label is limited by the height: the factor is 30 / 100,
    // which gives 60 x 30 and leaves the sides free.
    EXPECT_EQ(window->preview->pixmap(Qt::ReturnByValue).size(), QSize(60, 30));
}

TEST_F(MainWindowTest, TinyPreviewKeepsItsPictureButTheHistogramFollows) {
    // Both sides have to exceed 10 pixels for a new picture: 10 is too small even with 200 on the
    // other side, and 11 x 11 is enough. Trying width and height in turn shows that each is
    // checked on its own.
    const struct {
        const char* name;
        QSize label;
        bool redrawn;
    } cases[] = {
        {"narrow", {10, 200}, false},
        {"flat", {200, 10}, false},
        {"just_big_enough", {11, 11}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row builds a new window, because the label's size and the pictures drawn would
        // otherwise carry over from the row before.
        build_window();
        MainWindow& w = *window;
        w.preview->setMinimumSize(0, 0);
        // The first frame is drawn at a comfortable size, so there is a picture whose key can be
        // compared after the label has shrunk.
        w.preview->resize(200, 200);
        emit spy->frame_signal(coloured_frame(32, 32, 255, 0, 0), true);
        const qint64 first_picture = w.preview->pixmap(Qt::ReturnByValue).cacheKey();
        const qint64 first_histogram = w.histogram->pixmap(Qt::ReturnByValue).cacheKey();

        w.preview->resize(c.label);
        const cv::Mat next = coloured_frame(32, 32, 0, 255, 0);
        emit spy->frame_signal(next, true);
        EXPECT_EQ(w.preview->pixmap(Qt::ReturnByValue).cacheKey() != first_picture, c.redrawn);
        EXPECT_NE(w.histogram->pixmap(Qt::ReturnByValue).cacheKey(), first_histogram);
        // The frame is kept even when the preview is too small to draw it.
        EXPECT_EQ(w.current_raw_frame.data, next.data);
        window.reset();
    }
}

// Drawn pictures are scaled to their labels' sizes; they must not keep the window from shrinking
// to its minimum, where the tabs keep their width and the left column takes the rest.
TEST_F(MainWindowTest, WindowStillShrinksToItsMinimumAfterFramesAreDrawn) {
    build_window();
    MainWindow& w = *window;
    w.show();
    // A window on screen gets its final size from the window system, so the sizes are read after
    // it has been exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* tabs = w.findChild<QTabWidget*>();
    // A QLabel derives its size hints from its pixmap. A picture fitted to the label could
    // therefore make the layout grow a little with each frame, and several frames with events
    // handled in between would let that add up.
    for (int i = 0; i < 5; ++i) {
        emit spy->frame_signal(coloured_frame(1280, 720, 40, 80, 120), true);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(w.size(), QSize(1150, 750));

    // 500 x 400 is below the minimum, so the window has to stop at 800 x 620. The new size may
    // arrive later from the window system, hence the wait.
    w.resize(500, 400);
    ASSERT_TRUE(wait_until([&] { return w.size() == QSize(800, 620); }))
        << w.width() << "x" << w.height();
    // Handles what is still queued, so the layout has given the children their new widths before
    // they are measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->width(), MainWindow::PAGE_COLUMN_WIDTH);
    // The left column takes what the tabs leave: 800 - 2 * 6 margin - 6 spacing - the tabs.
    EXPECT_EQ(w.preview->width(), 800 - 12 - 6 - MainWindow::PAGE_COLUMN_WIDTH);
    // The preview and the histogram share the left column, so a difference here would mean that
    // one of the two pictures holds its label wide.
    EXPECT_EQ(w.histogram->width(), w.preview->width());
}

// --- camera page handlers --------------------------------------------------------------------

struct Step {
    const char* name;
    // Receives the window instead of capturing it, because each row runs on a window built after
    // the table.
    std::function<void(MainWindow&)> act;
    // The whole list is compared in order, so a surplus or repeated call fails as much as an
    // absent one.
    QStringList calls;
};

TEST_F(MainWindowTest, ExposureSendsAutomaticOrTheManualValue) {
    // The 5 in the expected calls is the start value of the spin box: unchecking the box sends it
    // at once, before the spin box is touched. Each row then lists one call for each change that
    // reaches the thread.
    const Step cases[] = {
        {"uncheck sends spin value",
         [](MainWindow& w) { w.camera_page->auto_exposure_cb->setChecked(false); },
         {"set_exposure(5)"}},
        {"check again sends -1 whatever the spin shows",
         [](MainWindow& w) {
             // Manual mode has to come first, since the same 7.5 set under automatic exposure
             // would send nothing, as the last row shows.
             w.camera_page->auto_exposure_cb->setChecked(false);
             w.camera_page->exposure_spin->setValue(7.5);
             w.camera_page->auto_exposure_cb->setChecked(true);
         },
         {"set_exposure(5)", "set_exposure(7.5)", "set_exposure(-1)"}},
        {"negative manual values pass unchanged",
         [](MainWindow& w) {
             w.camera_page->auto_exposure_cb->setChecked(false);
             w.camera_page->exposure_spin->setValue(-13);
             // A manual -1 reaches the thread as the same number that checking the box sends, so
             // the call list cannot tell the two apart.
             w.camera_page->exposure_spin->setValue(-1);
         },
         {"set_exposure(5)", "set_exposure(-13)", "set_exposure(-1)"}},
        {"zero is manual exposure zero",
         [](MainWindow& w) {
             w.camera_page->auto_exposure_cb->setChecked(false);
             // Zero has to be sent like any other number and not be taken for "no value".
             w.camera_page->exposure_spin->setValue(0);
         },
         {"set_exposure(5)", "set_exposure(0)"}},
        {"spin changes under automatic exposure send nothing",
         [](MainWindow& w) { w.camera_page->exposure_spin->setValue(20); },
         {}},
    };
    for (const Step& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each row, since both the check box and the spin value would otherwise
        // leak into the next one.
        build_window();
        take_calls();
        c.act(*window);
        EXPECT_EQ(take_calls(), c.calls);
        // Holds after every sequence of steps: the spin box can be edited exactly while automatic
        // exposure is off.
        EXPECT_EQ(window->camera_page->exposure_spin->isEnabled(),
                  !window->camera_page->auto_exposure_cb->isChecked());
        window.reset();
    }
}

TEST_F(MainWindowTest, CheckingAutomaticExposureKeepsTheSpinValue) {
    build_window();
    window->camera_page->auto_exposure_cb->setChecked(false);
    window->camera_page->exposure_spin->setValue(42);
    window->camera_page->auto_exposure_cb->setChecked(true);
    // The -1 for automatic exposure goes to the thread but must not be written into the spin box,
    // so the user's 42 is still there afterwards.
    EXPECT_EQ(window->camera_page->exposure_spin->value(), 42);
    EXPECT_FALSE(window->camera_page->exposure_spin->isEnabled());
}

TEST_F(MainWindowTest, GainAndBrightnessLabelsAndValues) {
    // The rows share one window and their order matters. Both sliders start at 0, so each zero row
    // comes after another value; otherwise the slider would not change and nothing would be sent.
    // Brightness shows a plus sign above zero and none at zero, while gain has no sign.
    const struct {
        const char* slider;
        const char* label;
        int value;
        const char* text;
        const char* call;
    } cases[] = {
        {"gain_slider", "gain_label", 37, "37", "set_gain(37)"},
        {"gain_slider", "gain_label", 0, "0", "set_gain(0)"},
        {"gain_slider", "gain_label", 100, "100", "set_gain(100)"},
        {"bright_slider", "bright_label", 5, "+5", "set_brightness_offset(5)"},
        {"bright_slider", "bright_label", -100, "-100", "set_brightness_offset(-100)"},
        {"bright_slider", "bright_label", 100, "+100", "set_brightness_offset(100)"},
        {"bright_slider", "bright_label", 0, "0", "set_brightness_offset(0)"},
    };
    build_window();
    take_calls();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slider) + " " + c.text);
        widget<QSlider>(c.slider)->setValue(c.value);
        EXPECT_EQ(widget<QLabel>(c.label)->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(take_calls(), QStringList{QString::fromLatin1(c.call)});
    }
}

TEST_F(MainWindowTest, WhiteBalanceSlidersShowTwoDecimalsAndSendAllThree) {
    // Each row builds on the ones before: after the first, red stays at 0.10x until the last row
    // puts it back. Every call carries all three gains, so moving green alone to 300 sends 0.1, 3
    // and 1. Position 123 becomes 1.23.
    const struct {
        const char* slider;
        int value;
        const char *r, *g, *b;
        const char* call;
    } cases[] = {
        {"wb_r_slider", 10, "R: 0.10x", "G: 1.00x", "B: 1.00x", "set_wb_gains(0.1,1,1)"},
        {"wb_g_slider", 300, "R: 0.10x", "G: 3.00x", "B: 1.00x", "set_wb_gains(0.1,3,1)"},
        {"wb_b_slider", 123, "R: 0.10x", "G: 3.00x", "B: 1.23x", "set_wb_gains(0.1,3,1.23)"},
        {"wb_r_slider", 100, "R: 1.00x", "G: 3.00x", "B: 1.23x", "set_wb_gains(1,3,1.23)"},
    };
    build_window();
    take_calls();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slider) + " " + std::to_string(c.value));
        widget<QSlider>(c.slider)->setValue(c.value);
        EXPECT_EQ(window->camera_page->wb_r_label->text(), QString::fromLatin1(c.r));
        EXPECT_EQ(window->camera_page->wb_g_label->text(), QString::fromLatin1(c.g));
        EXPECT_EQ(window->camera_page->wb_b_label->text(), QString::fromLatin1(c.b));
        EXPECT_EQ(take_calls(), QStringList{QString::fromLatin1(c.call)});
    }
}

TEST_F(MainWindowTest, AutoWhiteBalanceBeforeAnyFrameDoesNothing) {
    build_window();
    take_calls();
    QTest::mouseClick(window->camera_page->auto_wb_btn, Qt::LeftButton);
    // The count shows that no measurement was tried at all, which is more than ignoring its
    // result.
    EXPECT_EQ(wb_calls, 0);
    EXPECT_TRUE(take_calls().isEmpty());
    EXPECT_EQ(window->camera_page->wb_r_slider->value(), 100);
}

TEST_F(MainWindowTest, AutoWhiteBalanceTruncatesClampsAndSendsOnce) {
    // A measured gain times 100 gives the slider position, cut to a whole number: 1.239 gives
    // 123.9 and then 123. The slider's range limits the rest, so 0.05 would be 5 and is raised to
    // 10, and 7.5 would be 750 and is lowered to 300. In the last row red goes from 150 to 100,
    // since a measured gain of 1.0 means 1.00x and not "leave as it is".
    const struct {
        const char* name;
        double r, g, b;
        int r_pos, g_pos, b_pos;
        const char *r_text, *b_text;
        const char* call;
    } cases[] = {
        {"truncated not rounded", 1.239, 1.0, 0.8, 123, 100, 80, "R: 1.23x", "B: 0.80x",
         "set_wb_gains(1.23,1,0.8)"},
        {"clamped to the slider minimum", 2.0, 1.0, 0.05, 200, 100, 10, "R: 2.00x", "B: 0.10x",
         "set_wb_gains(2,1,0.1)"},
        {"clamped to the slider maximum", 7.5, 1.0, 1.0, 300, 100, 100, "R: 3.00x", "B: 1.00x",
         "set_wb_gains(3,1,1)"},
        {"replaces rather than multiplies", 1.0, 1.0, 1.0, 100, 100, 100, "R: 1.00x", "B: 1.00x",
         "set_wb_gains(1,1,1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build_window();
        MainWindow& w = *window;
        w.camera_page->wb_r_slider->setValue(150);  // a balance in force before the measurement
        // An unflagged frame is enough, because the window keeps every frame whether or not it is
        // drawn.
        emit spy->frame_signal(coloured_frame(8, 8, 90, 100, 110), false);
        // Clears the start-up call and the one from moving the red slider, leaving room for
        // exactly one call after the click.
        take_calls();
        wb_answer[0] = c.r;
        wb_answer[1] = c.g;
        wb_answer[2] = c.b;
        QTest::mouseClick(w.camera_page->auto_wb_btn, Qt::LeftButton);
        EXPECT_EQ(w.camera_page->wb_r_slider->value(), c.r_pos);
        EXPECT_EQ(w.camera_page->wb_g_slider->value(), c.g_pos);
        EXPECT_EQ(w.camera_page->wb_b_slider->value(), c.b_pos);
        EXPECT_EQ(w.camera_page->wb_r_label->text(), QString::fromLatin1(c.r_text));
        EXPECT_EQ(w.camera_page->wb_b_label->text(), QString::fromLatin1(c.b_text));
        // One hand-over with all three values, never three with stale partners.
        EXPECT_EQ(take_calls(), QStringList{QString::fromLatin1(c.call)});
        window.reset();
    }
}

// A 16-bit result the size of an 8-megapixel stack's, in three bands so a stale one shows.
cv::Mat banded_result(int level) {
    cv::Mat image(1200, 1600, CV_16UC3, cv::Scalar::all(level));
    // rowRange() is a view of the same pixels, so setTo() writes into the image itself. The middle
    // third becomes half the level in blue, the level in green and full red.
    image.rowRange(400, 800).setTo(cv::Scalar(level / 2, level, 65535));
    return image;
}

// Pins the result read back on the GUI thread when a job had finished (up to half a second at
// 8 MP): the finished slot only hands the file on, and the picture comes later, fitted to the
// preview; of two results finished one after the other only the newer is drawn.
TEST_F(MainWindowTest, AFinishedResultIsReadBackOffTheGuiThreadAndFittedToThePreview) {
    build_window();
    MainWindow& w = *window;
    // Lifts the minimum size, so the preview is exactly the 400 x 400 the expected picture is
    // computed for.
    w.preview->setMinimumSize(0, 0);
    w.preview->resize(400, 400);
    const cv::Mat older = banded_result(10000);
    const cv::Mat newer = banded_result(40000);
    // cv::imwrite takes a byte string, and encodeName() converts the path to the encoding the file
    // system uses.
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("older.png")).toStdString(), older));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("newer.png")).toStdString(), newer));
    QPushButton* back = w.live_panel->back_to_live_btn;
    // The two signals follow each other without an event in between, so the second request is made
    // before the first result can be delivered.
    emit w.recording_control->stacking_finished(true, {path("older.png")});
    emit w.recording_control->stacking_finished(true, {path("newer.png")});
    // No event has been handled since: whatever is drawn now was decoded on this thread.
    EXPECT_TRUE(back->isHidden()) << "the result was read on the GUI thread";
    EXPECT_TRUE(w.live_panel->drawn().empty());

    // isHidden() follows the button's own show and hide calls, whereas isVisible() would also need
    // the window to be on screen. Waiting handles events, which is when the decoded picture can
    // arrive.
    ASSERT_TRUE(wait_until([&] { return !back->isHidden(); }));
    cv::Mat expected;
    // 1600 x 1200 fitted into 400 x 400 is a quarter of the size, 400 x 300. INTER_AREA averages
    // the source pixels under each target pixel.
    cv::resize(newer, expected, {400, 300}, 0, 0, cv::INTER_AREA);
    // Maps the full 16-bit range onto 8 bits, a division by 257: 40000 becomes 156, while the
    // older picture's 10000 would be 39.
    expected.convertTo(expected, CV_8UC3, 255.0 / 65535.0);
    const cv::Mat& drawn = w.live_panel->drawn();
    ASSERT_EQ(drawn.size(), cv::Size(400, 300));
    ASSERT_EQ(drawn.type(), CV_8UC3);
    // One level of tolerance covers different rounding on the way to 8 bits. The older picture
    // would be off by more than a hundred.
    EXPECT_LE(cv::norm(drawn, expected, cv::NORM_INF), 1.0);
    // The older picture, sent first, was dropped rather than drawn and replaced.
    EXPECT_EQ(w.status_bar->currentMessage().count(QStringLiteral("[result_shown]")), 1)
        << w.status_bar->currentMessage().toStdString();
    EXPECT_TRUE(w.sharpen_page->save_sharpened_btn->isEnabled());
}

// An unreadable result leaves the preview alone and nothing to sharpen: the result before it
// is not offered under the new one's name.
TEST_F(MainWindowTest, AnUnreadableResultIsNotShownNorOfferedForSharpening) {
    build_window();
    MainWindow& w = *window;
    const cv::Mat good = banded_result(20000);
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("good.png")).toStdString(), good));
    // The file exists and has a picture's ending, but its content cannot be decoded, so it is the
    // reading that fails and not the lookup.
    write_file("broken.png", "not a picture");
    emit w.recording_control->stacking_finished(true, {path("good.png")});
    ASSERT_TRUE(wait_until([&] { return !w.live_panel->back_to_live_btn->isHidden(); }));
    // A plain copy would share its pixels with the panel's picture and could change along with it;
    // clone() keeps the state before the broken result.
    const cv::Mat shown = w.live_panel->drawn().clone();
    emit w.recording_control->stacking_finished(true, {path("broken.png")});
    // A result that cannot be read draws nothing to wait for, so the disabled button is the sign
    // that it has been dealt with.
    ASSERT_TRUE(wait_until([&] { return !w.sharpen_page->save_sharpened_btn->isEnabled(); }));
    EXPECT_FALSE(w.live_panel->back_to_live_btn->isHidden());
    EXPECT_EQ(cv::norm(w.live_panel->drawn(), shown, cv::NORM_INF), 0.0);
}

// A result with detail at the finest scale, which any amount on layer 1 changes, larger than
// the preview so it is drawn shrunk.
cv::Mat grainy_result() {
    cv::Mat image(600, 800, CV_8UC3);
    // A fixed seed gives the same picture on every call and every run.
    cv::RNG rng(7);
    // The upper bound is not included, so the values lie between 40 and 199 and leave room on both
    // sides before 0 and 255.
    rng.fill(image, cv::RNG::UNIFORM, 40, 200);
    return image;
}

// The result as the window draws it: fitted to a 400 x 400 preview.
cv::Mat drawn_as_result(const cv::Mat& result) {
    cv::Mat expected;
    // 800 x 600 halves to 400 x 300 inside the 400 x 400 preview.
    cv::resize(result, expected, {400, 300}, 0, 0, cv::INTER_AREA);
    return expected;
}

// How far a picture drawn is from another, on the 0..255 scale; infinite for another size.
double distance(const cv::Mat& drawn, const cv::Mat& expected) {
    // cv::norm() throws on pictures of different sizes or types. Returning infinity instead lets a
    // wait for a distance of 0 go on polling while another picture is still shown.
    if (drawn.size() != expected.size() || drawn.channels() != expected.channels()) {
        return std::numeric_limits<double>::infinity();
    }
    cv::Mat a;
    cv::Mat b;
    // A result as saved is drawn in 8 bits and a sharpened preview in 32-bit floats. convertTo()
    // without a factor keeps the values, so both can be compared on one scale, and the norm is the
    // largest difference in a single channel.
    drawn.convertTo(a, CV_32F);
    expected.convertTo(b, CV_32F);
    return cv::norm(a, b, cv::NORM_INF);
}

// Pins amounts left on the Sharpen page from an earlier result sharpening the next result on
// screen while its file was not sharpened, with nothing saying so: a new result is drawn as
// saved, the line claims no sharpening, and Apply to this result is offered.
TEST_F(MainWindowTest, ANewResultIsShownAsSavedWhateverAmountsAreLeftOnThePage) {
    build_window();
    MainWindow& w = *window;
    w.preview->setMinimumSize(0, 0);
    w.preview->resize(400, 400);
    SharpenPage& page = *w.sharpen_page;
    // Set for an earlier result, or before any.
    page.layer_sliders[0]->setValue(300);
    page.layer_sliders[1]->setValue(200);
    const cv::Mat result = grainy_result();
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("stacked_1.png")).toStdString(), result));
    emit w.recording_control->stacking_finished(true, {path("stacked_1.png")});
    ASSERT_TRUE(wait_until([&] { return !w.live_panel->back_to_live_btn->isHidden(); }));
    // Checked in the event that drew it: a preview asked for now would say it is busy.
    EXPECT_NE(page.sharpen_status_label->text(), QStringLiteral("[sharpen_busy]"));
    // The file is lossless and 8-bit, so an unsharpened picture has to match exactly. With this
    // grain even a light sharpening would show as a difference.
    EXPECT_EQ(distance(w.live_panel->drawn(), drawn_as_result(result)), 0.0);
    EXPECT_EQ(page.sharpen_result_label->text(), QStringLiteral("[sharpen_result] stacked_1.png"));
    ASSERT_NE(page.apply_sharpen_btn, nullptr);
    EXPECT_EQ(page.apply_sharpen_btn, widget<QPushButton>("apply_sharpen_btn"));
    EXPECT_FALSE(page.apply_sharpen_btn->isHidden());
    EXPECT_EQ(page.apply_sharpen_btn->text(), QStringLiteral("[apply_sharpen]"));
    // The button is offered because the amounts on the page differ from what is drawn.
    EXPECT_TRUE(page.apply_sharpen_btn->isEnabled());

    // Apply to this result: the amounts are drawn, and the line says they are not on disk.
    QTest::mouseClick(page.apply_sharpen_btn, Qt::LeftButton);
    // Two signs together: the float type marks a picture that came out of sharpening, and a
    // distance above 1 shows that the amounts really changed it.
    ASSERT_TRUE(wait_until([&] {
        return w.live_panel->drawn().type() == CV_32FC3 &&
               distance(w.live_panel->drawn(), drawn_as_result(result)) > 1.0;
    })) << "the sharpened preview was never drawn";
    EXPECT_EQ(page.sharpen_result_label->text(),
              QStringLiteral("[sharpen_result] stacked_1.png\n[sharpen_preview_unsaved]"));
    EXPECT_FALSE(page.apply_sharpen_btn->isEnabled()) << "already applied";

    // The next result comes as saved again, whatever was applied to the last.
    const cv::Mat next = grainy_result() * 0.5;
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("stacked_2.png")).toStdString(), next));
    emit w.recording_control->stacking_finished(true, {path("stacked_2.png")});
    // The way back to live is already offered since the first result, so the picture itself has to
    // be waited for. It is the same grain at half the brightness, and the earlier picture cannot
    // come to a distance of 0 from it.
    ASSERT_TRUE(
        wait_until([&] { return distance(w.live_panel->drawn(), drawn_as_result(next)) == 0.0; }));
    EXPECT_NE(page.sharpen_status_label->text(), QStringLiteral("[sharpen_busy]"));
    EXPECT_EQ(page.sharpen_result_label->text(), QStringLiteral("[sharpen_result] stacked_2.png"));
}

// Pins a sharpened preview that nothing called unsaved: moving a slider sharpens the picture
// and the line says "not saved"; all amounts back at 100 % show the result and say nothing.
TEST_F(MainWindowTest, AMovedSliderSharpensThePreviewAndTheLineSaysItIsNotSaved) {
    build_window();
    MainWindow& w = *window;
    w.preview->setMinimumSize(0, 0);
    w.preview->resize(400, 400);
    SharpenPage& page = *w.sharpen_page;
    const cv::Mat result = grainy_result();
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("stacked_1.png")).toStdString(), result));
    emit w.recording_control->stacking_finished(true, {path("stacked_1.png")});
    ASSERT_TRUE(wait_until([&] { return !w.live_panel->back_to_live_btn->isHidden(); }));
    EXPECT_FALSE(page.apply_sharpen_btn->isEnabled()) << "the amounts change nothing";

    // Moving a slider is enough to start a preview here, without Apply, unlike amounts that were
    // already on the page when the result arrived.
    page.layer_sliders[0]->setValue(250);
    ASSERT_TRUE(wait_until([&] {
        return w.live_panel->drawn().type() == CV_32FC3 &&
               distance(w.live_panel->drawn(), drawn_as_result(result)) > 1.0;
    })) << "the sharpened preview was never drawn";
    EXPECT_EQ(page.sharpen_result_label->text(),
              QStringLiteral("[sharpen_result] stacked_1.png\n[sharpen_preview_unsaved]"));

    page.layer_sliders[0]->setValue(100);
    // Checked without waiting: going back to amounts that change nothing has to put the result
    // back within the slider's own signal.
    EXPECT_EQ(distance(w.live_panel->drawn(), drawn_as_result(result)), 0.0);
    EXPECT_EQ(page.sharpen_result_label->text(), QStringLiteral("[sharpen_result] stacked_1.png"));
}

// The bytes of a file, empty when it cannot be read.
QByteArray file_bytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pins Save sharpened writing over the copies an earlier save made: each save takes the next
// free "_sharp", "_sharp_2" with every format of one save under the same suffix, and after it
// the line names what was saved until the picture is changed again.
TEST_F(MainWindowTest, SaveSharpenedNeverReplacesAnEarlierCopy) {
    // Set before the window is built, so its pages are created with the value this build supports.
    FITS_AVAILABLE = fits_writer_in_build();  // put back by the fixture
    build_window();
    MainWindow& w = *window;
    SharpenPage& page = *w.sharpen_page;
    w.export_page->save_png_cb->setChecked(true);
    w.export_page->save_tiff_cb->setChecked(true);
    w.export_page->save_fits_cb->setChecked(FITS_AVAILABLE);
    // The order matters, because the saved line names the files in this order. Without FITS
    // support that format is neither ticked nor expected.
    const QStringList formats =
        FITS_AVAILABLE ? QStringList{".png", ".tiff", ".fits"} : QStringList{".png", ".tiff"};
    const QString base = path("stacked_1700000000");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(base + ".png").toStdString(), grainy_result()));
    emit w.recording_control->stacking_finished(true, {base + ".png"});
    ASSERT_TRUE(wait_until([&] { return page.save_sharpened_btn->isEnabled(); }));
    ASSERT_TRUE(wait_until([&] { return !w.live_panel->back_to_live_btn->isHidden(); }));

    // Each save uses another amount. The copies therefore differ in content, so writing over one
    // would show, and every row really moves the slider.
    const struct {
        int layer1;
        const char* suffix;
    } saves[] = {{250, "_sharp"}, {150, "_sharp_2"}, {300, "_sharp_3"}};
    // Holds each file's bytes as read right after its own save. It grows with every round, and all
    // entries are read again at the end of the round, so the first copy is compared after each
    // later save as well.
    QMap<QString, QByteArray> written;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.suffix);
        page.layer_sliders[0]->setValue(save.layer1);
        QTest::mouseClick(page.save_sharpened_btn, Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] {
            return page.sharpen_status_label->text().startsWith(QStringLiteral("\u2714"));
        })) << page.sharpen_status_label->text().toStdString();
        QStringList names;
        for (const QString& format : formats) {
            const QString file = base + QLatin1String(save.suffix) + format;
            // A size above zero shows that the file was really written and is no empty placeholder
            // for a reserved name.
            EXPECT_TRUE(QFileInfo(file).size() > 0) << file.toStdString();
            names << QFileInfo(file).fileName();
            written[file] = file_bytes(file);
        }
        const QString saved_line =
            QStringLiteral("\u2714 [sharpen_saved] ") + names.join(QStringLiteral(", "));
        EXPECT_EQ(page.sharpen_status_label->text(), saved_line);
        ASSERT_TRUE(wait_until([&] {
            return page.sharpen_result_label->text() ==
                   QStringLiteral("[sharpen_result] stacked_1700000000.png\n") + saved_line;
        })) << page.sharpen_result_label->text().toStdString();
        // Every earlier copy is as its own save wrote it.
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            EXPECT_EQ(file_bytes(it.key()), it.value()) << it.key().toStdString();
        }
    }
    // A change after the save is a preview again, not what was saved.
    page.layer_sliders[0]->setValue(200);
    ASSERT_TRUE(wait_until([&] {
        return page.sharpen_result_label->text().endsWith(
            QStringLiteral("[sharpen_preview_unsaved]"));
    }));
    // No placeholder or lock is left, nothing else written.
    QStringList expected{"stacked_1700000000.png"};
    for (const auto& save : saves) {
        for (const QString& format : formats) {
            expected << QStringLiteral("stacked_1700000000") + QLatin1String(save.suffix) + format;
        }
    }
    // Both lists are sorted the same way before they are compared, because entryList() has its own
    // order. With FITS there are ten names, the result and three copies in three formats; without
    // it there are seven.
    expected.sort();
    QStringList present = QDir(root()).entryList({"stacked_*"}, QDir::Files | QDir::Hidden);
    present.sort();
    EXPECT_EQ(present, expected);
    // Names that start with a dot count as hidden on Unix-like systems, so without QDir::Hidden a
    // lock file left behind would not be listed and the check could not fail.
    EXPECT_TRUE(QDir(root()).entryList({".*.lock"}, QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace nightcomb::test
