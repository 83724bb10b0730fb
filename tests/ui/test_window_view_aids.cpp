// What helps the user read the picture, on the window with the recording stand-in: the
// alignment points drawn over a result at any preview size, the numbers under the histogram,
// the night view on and off, and the window's keys with their tooltips; and the plain functions
// behind them.

#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "control/ApOverlayController.h"
#include "control/PreviewController.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ApOverlayView.h"
#include "ui/HistogramNumbers.h"
#include "ui/HistogramWidget.h"
#include "ui/NightView.h"
#include "ui/Shortcuts.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

namespace nightcomb::test {
namespace {

// ---- Plain functions -------------------------------------------------------------------------

TEST(HistogramNumbers, ClippedShareAndBrightestPerChannelAsTheUserReadsThem) {
    // The letters 'R', 'G' and 'B' lead their channel's text, while a channel named 0, as in the
    // mono rows, gets no letter at all. The words in brackets stand where the user would read a
    // translated text.
    const struct {
        const char* name;
        // Shares of 1, as clipped share and then brightest level: 0.004 clipped reads 0.4 % with
        // one decimal, 0.874 brightest reads 87 % without any. A share above zero that would round
        // to 0.0, such as 0.00001, has to read "< 0.1 %", so that 0.0 % stays reserved for no
        // clipping.
        FrameLevels levels;
        QString text;
    } cases[] = {
        {"nothing measured", {}, QString()},
        {"colour",
         {{{'R', 0.004, 1.0}, {'G', 0.0, 0.874}, {'B', 0.0, 0.5}}},
         "R [histogram_clipped] 0.4 % \u00B7 [histogram_brightest] 100 %   "
         "G [histogram_clipped] 0.0 % \u00B7 [histogram_brightest] 87 %   "
         "B [histogram_clipped] 0.0 % \u00B7 [histogram_brightest] 50 %"},
        {"mono, a few pixels clipped are never none",
         {{{0, 0.00001, 1.0}}},
         "[histogram_clipped] < 0.1 % \u00B7 [histogram_brightest] 100 %"},
        {"mono, all clipped",
         {{{0, 1.0, 1.0}}},
         "[histogram_clipped] 100.0 % \u00B7 [histogram_brightest] 100 %"},
    };
    // No levels at all have to give an empty string rather than a row of zeros.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(histogram_numbers_text(c.levels), c.text);
    }
}

// The expected red is the luma 0.299 R + 0.587 G + 0.114 B, rounded. For #7788cc that is 35.6 +
// 79.8 + 23.3 = 138.7, so 139 or 8b; pure red #ff0000 drops to 76 or 4c. A grey keeps its value,
// and short or upper-case colours come out as six lower-case digits.
TEST(NightView, StyleSheetColoursBecomeRedOfTheirBrightness) {
    const struct {
        const char* sheet;
        const char* night;
    } cases[] = {
        {"color:#aaa;", "color:#aa0000;"},
        {"font-size:11px; color: #7788cc;", "font-size:11px; color: #8b0000;"},
        {"background: #0a0a0a; border: 1px solid #333;",
         "background: #0a0000; border: 1px solid #330000;"},
        {"color: #FFFFFF", "color: #ff0000"},
        {"color: #ff0000;", "color: #4c0000;"},
        // Object names in selectors are no colours.
        {"QPushButton#add_btn { color: #000; }", "QPushButton#add_btn { color: #000000; }"},
        {"font-size:11px;", "font-size:11px;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        // The whole sheet is compared, so everything around the colours, such as sizes, borders
        // and selectors, has to come through untouched.
        EXPECT_EQ(night_colours(QString::fromLatin1(c.sheet)), QString::fromLatin1(c.night));
    }
    // The night sheet itself holds no colour with green or blue in it.
    EXPECT_EQ(night_colours(night_style_sheet()).count(QStringLiteral("#")),
              night_style_sheet().count(QStringLiteral("#")));
    // Finds a colour whose last four digits are not all zero: #8b0000 passes, #8b1000 is caught.
    // The look-behind asks for a colon, space, comma or bracket before the #, which leaves out a
    // selector such as QPushButton#add_btn. A short #f00 is caught as well, so the night sheet has
    // to write its reds with six digits.
    const QRegularExpression non_red(QStringLiteral("(?<=[:\\s,(])#[0-9a-fA-F]{2}(?!0000)"));
    EXPECT_FALSE(night_style_sheet().contains(non_red));
}

// Pictures follow the same luma as the style sheets, but the result goes into the third channel,
// because OpenCV keeps its pixels as blue, green, red. Pure blue gives 0.114 * 255 = 29, white
// stays at 255.
TEST(NightView, APictureBecomesRedOfItsBrightness) {
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(255, 0, 0));  // blue
    bgr.at<cv::Vec3b>(1, 1) = cv::Vec3b(255, 255, 255);
    const cv::Mat red = night_picture(bgr);
    ASSERT_EQ(red.type(), CV_8UC3);
    EXPECT_EQ(red.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 29));  // the luma of pure blue
    EXPECT_EQ(red.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 255));
    // A one-channel picture comes back with three channels, its grey value taken over as the red.
    const cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(77));
    EXPECT_EQ(night_picture(grey).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 77));
    // An empty picture has to give an empty one instead of an exception from a colour conversion.
    EXPECT_TRUE(night_picture(cv::Mat()).empty());
}

// The quarter case by numbers: the 200 x 100 picture leaves (400 - 200) / 2 = 100 pixels on the
// left and 100 on top, and the scale is 200 / 800 = 0.25. The box at 400, 200 therefore starts at
// 100 + 100 = 200 and 100 + 50 = 150, and 80 x 40 shrinks to 20 x 10. Enlarged twice, the margin
// is 0 across and 125 down, so 5 becomes 10 and 125 + 10 = 135.
TEST(ApOverlayView, BoxesOfResultPixelsLieWhereTheFittedPictureShowsThem) {
    const struct {
        const char* name;
        QSize label;
        QSize picture;
        cv::Size frame;
        cv::Rect box;
        QRectF expected;
    } cases[] = {
        {"as large as the result",
         {200, 100},
         {200, 100},
         {200, 100},
         {10, 20, 30, 40},
         {10, 20, 30, 40}},
        {"shrunk to a quarter, centred across",
         {400, 300},
         {200, 100},
         {800, 400},
         {400, 200, 80, 40},
         {200, 150, 20, 10}},
        {"enlarged twice, centred down",
         {100, 300},
         {100, 50},
         {50, 25},
         {5, 5, 10, 10},
         {10, 135, 20, 20}},
        {"nothing drawn", {100, 100}, {0, 0}, {50, 50}, {5, 5, 10, 10}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view_rect_of(c.box, c.label, c.picture, c.frame), c.expected);
    }
}

TEST(Shortcuts, TheKeysFollowTheTip) {
    // Brackets go around the keys only when there is a tip before them; without a tip the keys
    // stand alone, and without keys the tip stays as it is.
    EXPECT_EQ(tip_with_keys(QStringLiteral("Start recording"), START_STOP_KEYS),
              QStringLiteral("Start recording (Ctrl+R)"));
    EXPECT_EQ(tip_with_keys(QString(), BACK_TO_LIVE_KEYS), QStringLiteral("Esc"));
    EXPECT_EQ(tip_with_keys(QStringLiteral("tip"), QKeySequence()), QStringLiteral("tip"));
}

// ---- The window ------------------------------------------------------------------------------

class ViewAidsTest : public WindowTest {
  protected:
    void show_window() {
        // A fixed size makes the preview smaller than the 1600 x 800 result, which the scaling
        // checks depend on.
        window->resize(1150, 750);
        window->show();
        // Geometry and painting are settled only once the window is exposed; a grab taken earlier
        // could show a layout that is still to change.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // A result of 1600 x 800 in dark grey, larger than any preview: drawn shrunk to fit.
    static cv::Mat result_picture(cv::Size size = {1600, 800}) {
        return cv::Mat(size, CV_8UC3, cv::Scalar::all(40));
    }
    // Three points well apart, the second refused.
    static ApPlacement three_points(cv::Size frame = {1600, 800}) {
        // The boxes are in pixels of the result, not of the preview. One refused point out of
        // three is what the label later shows as 33 %.
        ApPlacement p;
        p.frame = frame;
        p.boxes = {{{100, 100, 200, 200}, false},
                   {{700, 300, 200, 200}, true},
                   {{1200, 500, 200, 200}, false}};
        return p;
    }
    // Whether some pixel along the top edge of the box as drawn has the colour.
    bool edge_has(const QImage& shot, const QRectF& r, QRgb colour) const {
        // Two pixels are left out at each end, so that the box's vertical sides do not count as
        // its top edge. One matching pixel is enough, because the refused boxes are dashed and
        // have gaps.
        for (int x = static_cast<int>(r.left()) + 2; x < static_cast<int>(r.right()) - 2; ++x) {
            // A scaled box seldom starts on a whole pixel and its line is drawn half a pixel
            // inside, so the row above and the row below the truncated top are searched too.
            for (int y = static_cast<int>(r.top()) - 1; y <= static_cast<int>(r.top()) + 1; ++y) {
                // A pixel read from an RGB32 image has alpha 0xff, as have the overlay's colour
                // constants, so the two can be compared directly.
                if (shot.pixel(x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    }
    // Which boxes of the placement the preview shows in the kept and the refused colour.
    void expect_boxes_drawn(const ApPlacement& p, QRgb kept, QRgb refused) {
        // Grabbing the label renders its children as well, so the shot holds the picture with the
        // overlay on top.
        const QImage shot = window->preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QSize picture = window->preview->pixmap(Qt::ReturnByValue).size();
        for (const ApBox& b : p.boxes) {
            // A failure is reported with the box's left edge, which tells the points apart: 100,
            // 700 or 1200.
            SCOPED_TRACE(b.box.x);
            // The place to look comes from the same function the overlay paints with. This checks
            // that the painting follows it; the function's own arithmetic is checked against fixed
            // numbers in the ApOverlayView test.
            const QRectF r = view_rect_of(b.box, window->preview->size(), picture, p.frame);
            ASSERT_FALSE(r.isEmpty());
            EXPECT_EQ(edge_has(shot, r, b.refused ? refused : kept), true);
            // The other colour must be missing, or a box painted in both colours would pass.
            EXPECT_EQ(edge_has(shot, r, b.refused ? kept : refused), false);
        }
    }
    // Found by type among the label's children, which works because the overlay takes the preview
    // as its parent.
    ApOverlayView* overlay() { return window->preview->findChild<ApOverlayView*>(); }
};

TEST_F(ViewAidsTest, ThePointsOfAPatchByPatchJobAreDrawnOverItsResultAtAnyPreviewSize) {
    build_window();
    show_window();
    QCheckBox* box = widget<QCheckBox>("ap_overlay_cb");
    QLabel* line = widget<QLabel>("ap_overlay_label");
    ASSERT_NE(overlay(), nullptr);
    EXPECT_FALSE(box->isEnabled()) << "no result yet";
    EXPECT_TRUE(line->isHidden());

    const ApPlacement points = three_points();
    // The points are handed over before the picture they belong to; the check box and the line are
    // looked at once both have arrived.
    window->ap_overlay_control->job_finished(true, points);
    window->preview_control->show_result(result_picture());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QStringLiteral("[ap_points]: 3, [ap_refused] 33 %"));
    EXPECT_TRUE(overlay()->isHidden()) << "drawn only once ticked";

    box->setChecked(true);
    EXPECT_FALSE(overlay()->isHidden());
    EXPECT_EQ(overlay()->placement().boxes.size(), 3U);
    const QSize fitted = window->preview->pixmap(Qt::ReturnByValue).size();
    // At full size the scale would be 1 and a box drawn without any scaling would pass, so the
    // test stops here if the picture was not shrunk.
    ASSERT_LT(fitted.width(), 1600) << "the result is drawn scaled to the view";
    expect_boxes_drawn(points, ApOverlayView::KEPT_DAY, ApOverlayView::REFUSED_DAY);

    // A smaller window draws the result smaller: the boxes follow it.
    window->resize(900, 650);
    // Lets the event loop deliver the resize and redraw the result at its new size before anything
    // is measured.
    QTest::qWait(50);
    // Without a change of size the checks below would merely repeat the ones above.
    ASSERT_NE(window->preview->pixmap(Qt::ReturnByValue).size(), fitted);
    // The overlay follows through its event filter on the label, not through a layout.
    EXPECT_EQ(overlay()->size(), window->preview->size());
    expect_boxes_drawn(points, ApOverlayView::KEPT_DAY, ApOverlayView::REFUSED_DAY);

    // At night in red only, the refused ones darker.
    window->live_panel->night_view_cb->setChecked(true);
    // The result and its points stay on screen while the night view is switched; only the pens
    // change.
    expect_boxes_drawn(points, ApOverlayView::KEPT_NIGHT, ApOverlayView::REFUSED_NIGHT);
    window->live_panel->night_view_cb->setChecked(false);

    // Back to live view: nothing of the result stays drawn.
    QTest::mouseClick(window->live_panel->back_to_live_btn, Qt::LeftButton);
    // Leaving the result has to hide the boxes although the check box is still ticked, or they
    // would lie over the live picture.
    EXPECT_TRUE(overlay()->isHidden());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(line->isHidden());
}

TEST_F(ViewAidsTest, AWholeFrameJobHasNoPointsAndTheBoxStaysDisabled) {
    build_window();
    show_window();
    QCheckBox* box = widget<QCheckBox>("ap_overlay_cb");
    // A disabled check box can still be ticked from code, which sets up the case that matters: the
    // tick is there, yet no points are.
    box->setChecked(true);  // ticked from an earlier result
    // A placement made by default has no boxes, which is how a job without alignment points
    // reports itself.
    window->ap_overlay_control->job_finished(true, ApPlacement());
    window->preview_control->show_result(result_picture());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(overlay()->isHidden());
    EXPECT_TRUE(widget<QLabel>("ap_overlay_label")->isHidden());
}

TEST_F(ViewAidsTest, TheNumbersUnderTheHistogramComeFromTheCaptureThread) {
    build_window();
    QLabel* numbers = widget<QLabel>("histogram_numbers_label");
    EXPECT_TRUE(numbers->text().isEmpty());
    FrameLevels levels;
    levels.channels = {{0, 0.25, 1.0}};
    // Emitted here on the test's own thread, with the label read on the next line, so the slot has
    // to run within the emit; a queued one would leave the label empty.
    emit window->cam_thread->levels_signal(levels);
    EXPECT_EQ(numbers->text(), QStringLiteral("[histogram_clipped] 25.0 % \u00B7 "
                                              "[histogram_brightest] 100 %"));
}

TEST_F(ViewAidsTest, NightViewTurnsTheWindowRedAndBackWithoutChangingThePictures) {
    build_window();
    show_window();
    QCheckBox* night = widget<QCheckBox>("night_view_cb");
    EXPECT_FALSE(night->isChecked()) << "off by default";
    ASSERT_EQ(window->styleSheet(), DARK_STYLE);
    QLabel* fps = window->fps_label;
    const QString fps_day = fps->styleSheet();
    ASSERT_FALSE(fps_day.isEmpty());
    // Mostly green, so the picture cannot pass as red by chance, neither at night nor when the
    // day's colours are checked again.
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 200, 90));
    window->live_panel->show_frame(frame);
    // A copy of its own, since a cv::Mat shares its pixels when assigned and would change along
    // with the frame.
    const cv::Mat handed = frame.clone();

    night->setChecked(true);
    EXPECT_EQ(window->styleSheet(), night_style_sheet());
    EXPECT_EQ(fps->styleSheet(), night_colours(fps_day)) << "a label's own colours too";
    // The free space's warning, set while the night view is on, is red too.
    window->live_panel->show_free_space(1.0, true);
    // The warning's #ff5555 has a luma of 76.2 + 49.9 + 9.7 = 135.8, so at night it has to read
    // #880000.
    EXPECT_EQ(window->disk_space_label->styleSheet(),
              night_colours(QStringLiteral("font-size:11px; color: #ff5555; font-weight: bold;")));
    // Looks at each seventh pixel across and down to keep the check quick. Black passes too, as it
    // has no green or blue either.
    const auto only_red = [](const QImage& image) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); y += 7) {
            for (int x = 0; x < rgb.width(); x += 7) {
                if (qGreen(rgb.pixel(x, y)) != 0 || qBlue(rgb.pixel(x, y)) != 0) {
                    return false;
                }
            }
        }
        return true;
    };
    EXPECT_TRUE(only_red(window->preview->pixmap(Qt::ReturnByValue).toImage()));
    EXPECT_TRUE(only_red(window->histogram->pixmap(Qt::ReturnByValue).toImage()));
    // The infinity norm is the largest difference of any value, so 0 means that the two pictures
    // are identical.
    EXPECT_EQ(cv::norm(window->live_panel->drawn(), handed, cv::NORM_INF), 0.0)
        << "the picture handed in stays as it was";
    // What no style sheet reaches is drawn through a red tint: the widgets that paint their own
    // colours (the quality plot, the focus trend), the tabs' and Start's and Stop's emoji.
    const auto tinted = [](const QWidget* w) {
        // Tells only that an effect is attached; that the tint really comes out red is checked on
        // the pixels of the Start button below.
        return w->graphicsEffect() != nullptr;
    };
    auto* plot = window->findChild<QWidget*>(QStringLiteral("quality_plot"));
    ASSERT_NE(plot, nullptr);
    auto* tabs = window->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const QList<QWidget*> own_colours = {plot, tabs, window->start_btn, window->stop_btn};
    for (QWidget* w : own_colours) {
        EXPECT_TRUE(tinted(w)) << w->metaObject()->className();
    }
    // The button's place in window coordinates, so that a grab of the window can be cut down to
    // it. The same rectangle serves again by day.
    const QRect start(window->start_btn->mapTo(window.get(), QPoint(0, 0)),
                      window->start_btn->size());
    EXPECT_TRUE(only_red(window->grab(start).toImage())) << "the ▶ too";

    night->setChecked(false);
    EXPECT_EQ(window->styleSheet(), DARK_STYLE);
    EXPECT_EQ(fps->styleSheet(), fps_day);
    // The red #880000 holds no trace of the #ff5555 it came from, so the day's sheet has to be
    // kept beside it, even for a sheet that was first set at night.
    EXPECT_EQ(window->disk_space_label->styleSheet(),
              QStringLiteral("font-size:11px; color: #ff5555; font-weight: bold;"))
        << "the sheet its owner set at night, by day";
    EXPECT_FALSE(only_red(window->preview->pixmap(Qt::ReturnByValue).toImage()));
    EXPECT_FALSE(only_red(window->histogram->pixmap(Qt::ReturnByValue).toImage()));
    for (QWidget* w : own_colours) {
        EXPECT_FALSE(tinted(w)) << w->metaObject()->className();
    }
    EXPECT_FALSE(only_red(window->grab(start).toImage()));
}

TEST_F(ViewAidsTest, NightViewIsRememberedAndABadValueLeavesItOff) {
    const struct {
        const char* name;
        const char* json;
        bool on;
        const char* line;  // the console's line, or nullptr for none
    } cases[] = {
        {"on", "{\"night_view\": true}", true, nullptr},
        {"off", "{\"night_view\": false}", false, nullptr},
        {"a word", "{\"night_view\": \"yes\"}", false,
         "Hiba a konfiguráció betöltésekor: night_view = \"yes\": not true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be there before the window is built, because the setting is read while
        // building.
        write_file("config.json", c.json);
        QString console_text;
        {
            StdoutCapture console;  // gtest's own lines too, while it lives
            build_window();
            // The text is taken while the capture is still alive, and the inner block then ends it
            // so that later output goes to the console again.
            console_text = console.text();
        }
        EXPECT_EQ(window->live_panel->night_view_cb->isChecked(), c.on);
        EXPECT_EQ(window->styleSheet(), c.on ? night_style_sheet() : DARK_STYLE);
        // Regression: applied while the window was being built, the sheet left the widgets the
        // building had polished early (the pages, the status bar) in the day's colours.
        show_window();
        int widgets = 0;
        int red_widgets = 0;
        for (const QWidget* w : window->findChildren<QWidget*>()) {
            // Widgets on pages that are not in front count as invisible and are skipped.
            if (!w->isVisible()) {
                continue;
            }
            ++widgets;
            bool red = true;
            // Text and background are judged by the palette the style sheet left on the widget,
            // which shows a widget the sheet did not reach without looking at pixels.
            for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Window}) {
                const QColor colour = w->palette().color(role);
                red = red && colour.green() == 0 && colour.blue() == 0;
            }
            red_widgets += red ? 1 : 0;
            if (c.on) {
                EXPECT_TRUE(red) << w->metaObject()->className() << " "
                                 << w->objectName().toStdString();
            }
        }
        // Keeps the loop above from passing on a window with next to no visible widgets.
        EXPECT_GT(widgets, 50);
        if (!c.on) {
            // Black counts as red in this check, so some widgets may pass by day as well; fewer
            // than half is the bound.
            EXPECT_LT(red_widgets, widgets / 2) << "by day the window keeps its colours";
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(console_text.contains(QString::fromUtf8(c.line)))
                << console_text.toStdString();
        }
        window->close();
        // The expected text ends with a comma and a line break, which none of the files written
        // above contain, so it has to come from the window's own saving on close. The bad word is
        // replaced by false.
        EXPECT_TRUE(read_file("config.json")
                        .contains(c.on ? "\"night_view\": true,\n" : "\"night_view\": false,\n"));
        // The next case needs a window built anew from its own file.
        window.reset();
    }
}

TEST_F(ViewAidsTest, ShortcutsFireTheirButtonsAndAreShownInTheTooltips) {
    build_window();
    show_window();
    window->activateWindow();
    // Qt delivers shortcuts only to the active window, so without this wait the key presses below
    // could go nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(window->start_btn->toolTip(), QStringLiteral("[start_tip] (Ctrl+R)"));
    EXPECT_EQ(window->stop_btn->toolTip(), QStringLiteral("[stop_tip] (Ctrl+R)"));
    QPushButton* back = window->live_panel->back_to_live_btn;
    EXPECT_EQ(back->toolTip(), QStringLiteral("[back_to_live_tip] (Esc)"));

    // The spies count clicks of the buttons themselves, so a shortcut that called the action past
    // its button would not be counted.
    QSignalSpy started(window->start_btn, &QPushButton::clicked);
    QSignalSpy stopped(window->stop_btn, &QPushButton::clicked);
    QSignalSpy went_back(back, &QPushButton::clicked);
    // Stop only while recording: the window's own state says which button the key presses.
    window->start_btn->setEnabled(false);
    // The recording state is set by hand on the two buttons; no recording runs. Both share Ctrl+R,
    // and the enabled one has to receive it.
    window->stop_btn->setEnabled(true);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(stopped.count(), 1);
    window->start_btn->setEnabled(true);
    window->stop_btn->setEnabled(false);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(started.count(), 1);
    // The second press must not reach Stop again, so its count stays at 1.
    EXPECT_EQ(stopped.count(), 1);

    // Esc goes back to live view only from a result.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // In live view the button has nothing to go back from, and Esc must leave it unpressed.
    EXPECT_EQ(went_back.count(), 0);
    window->preview_control->show_result(result_picture({320, 240}));
    // The button has to be on show first, or the check that Esc hides it again would prove
    // nothing.
    ASSERT_FALSE(back->isHidden());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(went_back.count(), 1);
    EXPECT_TRUE(back->isHidden());
}

}  // namespace
}  // namespace nightcomb::test
