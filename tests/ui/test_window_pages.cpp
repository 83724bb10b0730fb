// The stacking and export pages: initial state, the frame limit, the field-rotation switch, the
// language list and the folder choosers.

#include "app/Globals.h"
#include "app/Language.h"
#include "app/Version.h"
#include "tests/ui/WindowTestSupport.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

namespace nightcomb::test {
namespace {

using WindowPagesTest = WindowTest;

// Checks the stacking and export pages through the window's widgets: the values they start with,
// the order Tab walks them, and how a change reaches settings, capture thread, folders or language
// file. A test builds the window after setting whatever must be known at that time, such as
// language files or FITS_AVAILABLE, then finds widgets by object name, by the window's members or
// by button text. Calls to the capture thread are recorded and taken by take_calls(), which also
// empties the record, so each check sees only what came after the previous one.
QPushButton* button_with_text(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    // Callers assert on the result before clicking, so a changed button text fails there and not
    // in a crash.
    return nullptr;
}

// The widgets of a page that Tab visits, in the order it visits them: by object name, a button
// without one by its text (a spin box's own line edit left out).
QStringList tab_order(QWidget* page) {
    QStringList names;
    // The focus chain is a ring through the whole window, so the walk starts behind the page and
    // ends on coming back to it, passing widgets of other pages on the way.
    for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
        // Keeps the page's own descendants that accept Tab. Names starting with qt_ are given by
        // Qt to inner parts, such as a spin box's line edit. Visibility and enabled state are not
        // looked at, so hemi_combo is listed although it starts disabled.
        if (!page->isAncestorOf(w) || (w->focusPolicy() & Qt::TabFocus) == 0 ||
            w->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        const auto* button = qobject_cast<QAbstractButton*>(w);
        // A widget that is neither named nor a button enters as an empty string, which makes the
        // comparison with the expected order fail.
        names << (w->objectName().isEmpty() && button != nullptr ? button->text()
                                                                 : w->objectName());
    }
    return names;
}

// Pins the tab order of the pages built group by group: each group whole, top to bottom.
TEST_F(WindowPagesTest, TabWalksEachPageTopToBottom) {
    build_window();
    const struct {
        const char* name;
        QWidget* page;
        QStringList order;
    } cases[] = {
        {"stacking page",
         window->findChild<StackingPage*>(),
         {"open_recording_btn", "restack_btn", "method_combo", "live_stack_cb", "align_combo",
          "rgb_align_cb", "local_align_combo", "ap_size_spin", "keep_best_spin", "frame_limit_spin",
          "az_alt_cb", "radio_star", "radio_moon", "hemi_combo", "dark_file_edit",
          "dark_browse_btn", "flat_file_edit", "flat_browse_btn", "record_darks_btn"}},
        {"export page",
         window->findChild<ExportPage*>(),
         {"lang_combo", "📁 [folder]…", "📁 [temp_folder]…", "save_png_cb", "save_tiff_cb",
          "save_fits_cb", "depth_combo", "record_format_combo", "keep_recording_cb", "target_edit",
          "naming_combo", "night_folders_cb"}},
        {"live panel",
         window->findChild<LivePanel*>(),
         {"camera_selector", "save_live_btn", "back_to_live_btn", "stretch_combo", "focus_cb",
          "zoom_combo", "reticle_cb", "ap_overlay_cb", "night_view_cb", "histogram_log_cb",
          "green_btn", "red_btn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // tab_order() dereferences the page at once, so a page that was not found must stop the
        // test here.
        ASSERT_NE(c.page, nullptr);
        EXPECT_EQ(tab_order(c.page), c.order);
    }
}

TEST_F(WindowPagesTest, StackingPageStartsWithItsDefaults) {
    build_window();
    // Some widgets are read by object name and others through the window's members, so both ways
    // of reaching them have to work.
    MainWindow& w = *window;

    QComboBox* method = widget<QComboBox>("method_combo");
    // The count is asserted before the entries are read by index; the order matters as much as the
    // texts.
    ASSERT_EQ(method->count(), 4);
    EXPECT_EQ(method->itemText(0), QStringLiteral("[method_average]"));
    EXPECT_EQ(method->itemText(1), QStringLiteral("[method_maximum]"));
    EXPECT_EQ(method->itemText(2), QStringLiteral("[method_median]"));
    EXPECT_EQ(method->itemText(3), QStringLiteral("[method_sigma]"));
    EXPECT_EQ(method->currentIndex(), 0);

    QComboBox* align = widget<QComboBox>("align_combo");
    ASSERT_EQ(align->count(), 4);
    EXPECT_EQ(align->itemText(0), QStringLiteral("[align_auto]"));
    EXPECT_EQ(align->itemText(1), QStringLiteral("[align_features]"));
    EXPECT_EQ(align->itemText(2), QStringLiteral("[align_planet]"));
    EXPECT_EQ(align->itemText(3), QStringLiteral("[align_surface]"));
    EXPECT_EQ(align->currentIndex(), 0);

    // Keep best: every frame by default, and the box cannot leave 1..100.
    QSpinBox* keep = widget<QSpinBox>("keep_best_spin");
    EXPECT_EQ(keep->minimum(), 1);
    EXPECT_EQ(keep->maximum(), 100);
    EXPECT_EQ(keep->value(), 100);
    EXPECT_EQ(keep->suffix(), QStringLiteral(" %"));
    EXPECT_EQ(keep->toolTip(), QStringLiteral("[keep_best_tip]"));
    // Pairs of the value set and the value held: 0 is raised to 1, 150 is lowered to 100, and 30
    // stays.
    for (const auto& typed :
         {std::make_pair(0, 1), std::make_pair(150, 100), std::make_pair(30, 30)}) {
        keep->setValue(typed.first);
        EXPECT_EQ(keep->value(), typed.second) << typed.first;
    }
    keep->setValue(100);

    QSpinBox* limit = widget<QSpinBox>("frame_limit_spin");
    EXPECT_EQ(limit->minimum(), 0);
    EXPECT_EQ(limit->maximum(), 10000);
    // Zero has to be the minimum as well as the default: a spin box shows its special text only at
    // its minimum.
    EXPECT_EQ(limit->value(), 0);
    EXPECT_EQ(limit->suffix(), QStringLiteral(" [frames_suffix]"));
    EXPECT_EQ(limit->specialValueText(), QStringLiteral("[unlimited]"));

    EXPECT_FALSE(widget<QCheckBox>("az_alt_cb")->isChecked());
    EXPECT_EQ(w.az_alt_cb->text(), QStringLiteral("[az_alt_time_comp]"));
    // Target and hemisphere belong to the field-rotation switch, which starts off, so they are
    // disabled while still holding their defaults.
    EXPECT_FALSE(widget<QWidget>("speed_group_widget")->isEnabled());
    EXPECT_TRUE(widget<QRadioButton>("radio_star")->isChecked());
    EXPECT_FALSE(widget<QRadioButton>("radio_moon")->isChecked());
    EXPECT_EQ(w.stacking_page->radio_star->text(), QStringLiteral("[star_speed]"));
    EXPECT_EQ(w.radio_moon->text(), QStringLiteral("[moon_speed]"));
    ASSERT_NE(w.stacking_page->speed_group, nullptr);
    // Exclusive, so checking the moon unchecks the star without further code.
    EXPECT_TRUE(w.stacking_page->speed_group->exclusive());
    EXPECT_EQ(w.stacking_page->speed_group->buttons().size(), 2);
    QComboBox* hemi = widget<QComboBox>("hemi_combo");
    ASSERT_EQ(hemi->count(), 2);
    EXPECT_EQ(hemi->itemText(0), QStringLiteral("[hemi_north]"));
    EXPECT_EQ(hemi->itemText(1), QStringLiteral("[hemi_south]"));
    EXPECT_EQ(hemi->currentIndex(), 0);
    EXPECT_FALSE(hemi->isEnabled());
}

TEST_F(WindowPagesTest, ColourAlignmentStartsAutomaticAndReachesTheSettings) {
    build_window();
    StackingPage& page = *window->stacking_page;
    QCheckBox* rgb = widget<QCheckBox>("rgb_align_cb");
    // The name and the page's member must lead to the same check box, or the checks below would
    // look at two different ones.
    ASSERT_EQ(rgb, page.rgb_align_cb);
    EXPECT_TRUE(rgb->isChecked());
    EXPECT_EQ(rgb->text(), QStringLiteral("[rgb_align]"));
    EXPECT_EQ(page.settings().stack.rgb_align, RgbAlign::Automatic);
    rgb->setChecked(false);
    EXPECT_EQ(page.settings().stack.rgb_align, RgbAlign::Off);
    // Goes the other way round: settings read while the box is off are changed to automatic and
    // applied, which must tick the box again.
    StackingChoices c = page.settings();
    c.stack.rgb_align = RgbAlign::Automatic;
    page.apply(c);
    EXPECT_TRUE(rgb->isChecked());
}

TEST_F(WindowPagesTest, LocalAlignmentChoicesStartAutomaticAndReachTheSettings) {
    build_window();
    StackingPage& page = *window->stacking_page;

    QComboBox* local = widget<QComboBox>("local_align_combo");
    ASSERT_EQ(local, page.local_align_combo);
    ASSERT_EQ(local->count(), 3);
    // Each row ties an entry's text to the enum value stored as its data, in list order.
    const struct {
        const char* text;
        LocalAlign value;
    } rows[] = {{"[local_auto]", LocalAlign::Automatic},
                {"[local_on]", LocalAlign::On},
                {"[local_off]", LocalAlign::Off}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(local->itemText(i), QString::fromLatin1(rows[i].text));
        EXPECT_EQ(local->itemData(i).toInt(), static_cast<int>(rows[i].value));
    }
    EXPECT_EQ(local->currentIndex(), 0);

    // The point size: automatic (0) by default, shown by its text, else 16..256.
    QSpinBox* size = widget<QSpinBox>("ap_size_spin");
    ASSERT_EQ(size, page.ap_size_spin);
    EXPECT_EQ(size->minimum(), 0);
    EXPECT_EQ(size->maximum(), 256);
    EXPECT_EQ(size->value(), 0);
    EXPECT_EQ(size->specialValueText(), QStringLiteral("[ap_size_auto]"));
    // Reads the inner line edit, so it is the displayed text that is checked and not just the
    // property.
    EXPECT_EQ(size->findChild<QLineEdit*>()->text(), QStringLiteral("[ap_size_auto]"));
    EXPECT_EQ(size->toolTip(), QStringLiteral("[ap_size_tip]"));
    EXPECT_EQ(page.settings().stack.local_align, LocalAlign::Automatic);
    EXPECT_EQ(page.settings().stack.ap_size, 0);

    // Each choice reaches the job's settings, and apply() shows what settings() returned.
    const struct {
        // Covers both ends of the size range, a size in between, and automatic size with local
        // alignment switched on.
        const char* name;
        int index;
        int ap_size;
        LocalAlign local;
    } cases[] = {{"on, smallest", 1, 16, LocalAlign::On},
                 {"off, largest", 2, 256, LocalAlign::Off},
                 {"automatic, 64", 0, 64, LocalAlign::Automatic},
                 {"on, automatic size", 1, 0, LocalAlign::On}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local->setCurrentIndex(c.index);
        size->setValue(c.ap_size);
        const StackingChoices chosen = page.settings();
        EXPECT_EQ(chosen.stack.local_align, c.local);
        EXPECT_EQ(chosen.stack.ap_size, c.ap_size);
        // Puts the widgets back to their defaults in between. Without this, the last apply() could
        // do nothing and the checks would still pass.
        page.apply(StackingChoices{});
        EXPECT_EQ(local->currentIndex(), 0);
        EXPECT_EQ(size->value(), 0);
        page.apply(chosen);
        EXPECT_EQ(local->currentIndex(), c.index);
        EXPECT_EQ(size->value(), c.ap_size);
    }
}

TEST_F(WindowPagesTest, PointSizeSkipsTheSizesTooSmallForABox) {
    build_window();
    QSpinBox* size = window->stacking_page->ap_size_spin;
    // Sizes run from 16 to 256 in steps of 8, with 0 for automatic and nothing allowed between 0
    // and 16. A step up from 0 therefore lands on 16, not 8. Down from 20 would give 12, which is
    // in the gap, and stops at 16; only a step from 16 itself goes to 0.
    const struct {
        const char* name;
        int from;
        int steps;
        int to;
    } steps[] = {
        {"up from automatic", 0, 1, 16},        {"down from the smallest", 16, -1, 0},
        {"down near the smallest", 20, -1, 16}, {"up by a step", 16, 1, 24},
        {"down by a step", 64, -1, 56},         {"up at the largest", 256, 1, 256},
        {"down at automatic", 0, -1, 0},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE(c.name);
        size->setValue(c.from);
        // stepBy() is what the arrows, the wheel and the cursor keys of a spin box call.
        size->stepBy(c.steps);
        EXPECT_EQ(size->value(), c.to);
    }
    // A typed size too small for a box becomes the smallest one when the typing ends.
    const struct {
        // 8 and 15 fall in the gap and become 16, while 0 keeps its meaning of automatic and is
        // not raised.
        const char* typed;
        int value;
    } typed[] = {{"8", 16}, {"128", 128}, {"0", 0}, {"15", 16}};
    QLineEdit* edit = size->findChild<QLineEdit*>();
    for (const auto& c : typed) {
        SCOPED_TRACE(c.typed);
        // Starts from a value that no row expects, so an ignored entry cannot pass.
        size->setValue(64);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        // The correction may come only with Return: typing 128 passes through 1 and 12, which must
        // not be turned into 16 on the way.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(size->value(), c.value) << edit->text().toStdString();
    }
}

TEST_F(WindowPagesTest, FrameLimitShowsUnlimitedAtZeroAndReachesTheThread) {
    build_window();
    // Drops the calls made while the window was being built, so that the first case sees only its
    // own.
    take_calls();
    QSpinBox* limit = window->frame_limit_spin;
    // Zero comes last because the box already starts there: setting an unchanged value sends no
    // signal, so there would be no call to find.
    const struct {
        int value;
        const char* shown;
        const char* call;
    } cases[] = {{1, "1 [frames_suffix]", "set_capture_limit(1)"},
                 {100, "100 [frames_suffix]", "set_capture_limit(100)"},
                 {0, "[unlimited]", "set_capture_limit(0)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        limit->setValue(c.value);
        EXPECT_EQ(limit->findChild<QLineEdit*>()->text(), QString::fromLatin1(c.shown));
        // Compares the whole list, so a second call for the same change fails too.
        EXPECT_EQ(take_calls(), QStringList{QString::fromLatin1(c.call)});
    }
}

TEST_F(WindowPagesTest, FieldRotationSwitchEnablesTargetAndHemisphereAndKeepsChoices) {
    build_window();
    MainWindow& w = *window;
    w.az_alt_cb->setChecked(true);
    EXPECT_TRUE(w.stacking_page->speed_group_widget->isEnabled());
    EXPECT_TRUE(w.hemi_combo->isEnabled());
    // Both choices are moved off their defaults, so that a reset to the defaults would show after
    // switching off.
    w.radio_moon->setChecked(true);
    w.hemi_combo->setCurrentIndex(1);
    EXPECT_FALSE(w.stacking_page->radio_star->isChecked());

    // Switching off only disables the controls; the moon and the southern hemisphere stay chosen
    // for the next time.
    w.az_alt_cb->setChecked(false);
    EXPECT_FALSE(w.stacking_page->speed_group_widget->isEnabled());
    EXPECT_FALSE(w.hemi_combo->isEnabled());
    EXPECT_TRUE(w.radio_moon->isChecked());
    EXPECT_EQ(w.hemi_combo->currentIndex(), 1);
}

TEST_F(WindowPagesTest, ExportPageStartsWithItsDefaults) {
    build_window();
    MainWindow& w = *window;
    EXPECT_TRUE(widget<QCheckBox>("save_png_cb")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("save_tiff_cb")->isChecked());
    EXPECT_FALSE(widget<QCheckBox>("save_fits_cb")->isChecked());
    EXPECT_EQ(w.save_png_cb->text(), QStringLiteral("PNG"));
    EXPECT_EQ(w.save_tiff_cb->text(), QStringLiteral("TIFF"));
    EXPECT_EQ(w.save_fits_cb->text(), QStringLiteral("FITS"));
    QComboBox* depth = widget<QComboBox>("depth_combo");
    ASSERT_EQ(depth->count(), 2);
    EXPECT_EQ(depth->itemText(0), QStringLiteral("[depth_8]"));
    EXPECT_EQ(depth->itemText(1), QStringLiteral("[depth_16]"));
    EXPECT_EQ(depth->currentIndex(), 0);
    // The setting holds the bit depth itself, so the first entry gives 8 and not the index 0.
    EXPECT_EQ(w.export_page->settings().result_depth, 8);
    EXPECT_TRUE(w.export_page->dir_label->wordWrap());
    EXPECT_TRUE(w.export_page->temp_dir_label->wordWrap());
    // The text is matched in full, with the folder sign and the single ellipsis character.
    EXPECT_NE(button_with_text(&w, QStringLiteral("\U0001F4C1 [folder]\u2026")), nullptr);
    EXPECT_NE(button_with_text(&w, QStringLiteral("\U0001F4C1 [temp_folder]\u2026")), nullptr);
    EXPECT_EQ(widget<QLabel>("about_label")->text(),
              QStringLiteral("Nightcomb ") + program_version());
}

TEST_F(WindowPagesTest, RecordingChoicesStartAsTiffFramesKeptAndReachTheThread) {
    build_window();
    MainWindow& w = *window;
    auto* format = widget<QComboBox>("record_format_combo");
    ASSERT_EQ(format->count(), 2);
    EXPECT_EQ(format->itemText(0), QStringLiteral("[record_tiff]"));
    EXPECT_EQ(format->itemText(1), QStringLiteral("[record_ser]"));
    EXPECT_EQ(format->currentIndex(), 0);
    // The thread has to agree with the list before anything is chosen, not just after the first
    // change.
    EXPECT_EQ(w.cam_thread->record_format(), RecordFormat::TiffFrames);
    auto* keep = widget<QCheckBox>("keep_recording_cb");
    EXPECT_EQ(keep->text(), QStringLiteral("[keep_recording]"));
    EXPECT_TRUE(keep->isChecked());

    format->setCurrentIndex(1);
    EXPECT_EQ(w.cam_thread->record_format(), RecordFormat::Ser);
    // Going back shows that the thread follows each change and not only the first.
    format->setCurrentIndex(0);
    EXPECT_EQ(w.cam_thread->record_format(), RecordFormat::TiffFrames);
}

TEST_F(WindowPagesTest, FitsBoxFollowsTheWriterAvailability) {
    const struct {
        bool available;
        bool enabled;
        const char* tooltip;
    } cases[] = {{true, true, ""}, {false, false, "[astropy_not_installed]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        // Set before the window is built, because the box takes its enabled state and tooltip from
        // the flag at that time.
        FITS_AVAILABLE = c.available;
        build_window();
        EXPECT_EQ(window->save_fits_cb->isEnabled(), c.enabled);
        EXPECT_FALSE(window->save_fits_cb->isChecked());
        EXPECT_EQ(window->save_fits_cb->toolTip(), QString::fromLatin1(c.tooltip));
        window.reset();
    }
}

// --- folder choosers -------------------------------------------------------------------------

TEST_F(WindowPagesTest, SaveFolderChooserStartsAtTheCurrentFolderAndCancelKeepsIt) {
    build_window();
    QPushButton* button =
        button_with_text(window.get(), QStringLiteral("\U0001F4C1 [folder]\u2026"));
    ASSERT_NE(button, nullptr);
    const QString first = path(QStringLiteral("results"));
    const QString home = QDir::homePath();
    // The rows depend on their order: the first moves the folder from home to results, and the
    // second must then start at results. A null answer means that the chooser was cancelled, which
    // leaves both the folder and its label alone.
    const struct {
        const char* name;
        QString answer;
        QString start_dir;
        QString after;
    } cases[] = {
        {"chosen", first, home, first},
        {"cancelled", QString(), first, first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooser_answers = {c.answer};
        chooser_calls.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        // Asserted before the record is indexed, and it also shows that one click opens one
        // chooser.
        ASSERT_EQ(chooser_calls.size(), 1U);
        EXPECT_EQ(chooser_calls[0].caption, QStringLiteral("[folder]"));
        EXPECT_EQ(chooser_calls[0].start_dir, c.start_dir);
        EXPECT_EQ(window->output_dir, c.after);
        EXPECT_EQ(window->export_page->dir_label->text(), c.after);
    }
}

TEST_F(WindowPagesTest, TemporaryFolderChooserStartsAtHomeAndReachesTheThread) {
    build_window();
    QPushButton* button =
        button_with_text(window.get(), QStringLiteral("\U0001F4C1 [temp_folder]\u2026"));
    ASSERT_NE(button, nullptr);
    const QString first = path(QStringLiteral("scratch"));
    const QString home = QDir::homePath();
    // The rows run in order on one window. Cancelling first leaves the path empty with the default
    // text as its label; cancelling after a choice keeps that choice.
    const struct {
        const char* name;
        QString answer;
        QString chosen;
        QString label;
    } cases[] = {
        {"cancelled before any choice", QString(), QString(), QStringLiteral("[default_temp]")},
        {"chosen", first, first, first},
        {"cancelled keeps the choice", QString(), first, first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooser_answers = {c.answer};
        chooser_calls.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(chooser_calls.size(), 1U);
        EXPECT_EQ(chooser_calls[0].caption, QStringLiteral("[temp_folder]"));
        EXPECT_EQ(chooser_calls[0].start_dir, home);  // never the current choice
        EXPECT_EQ(window->custom_temp_dir, c.chosen);
        EXPECT_EQ(window->export_page->temp_dir_label->text(), c.label);
        // The thread's own copy must match the window's after a cancel as well as after a choice.
        EXPECT_EQ(spy->custom_temp_dir, c.chosen);
    }
}

// --- language list ---------------------------------------------------------------------------

QString display_name(const QString& code) {
    if (code == QLatin1String("hu")) {
        return QStringLiteral("Magyar");
    }
    if (code == QLatin1String("en")) {
        return QStringLiteral("English");
    }
    // Codes without a name of their own are shown in capitals: "de" becomes "DE".
    return code.toUpper();
}

TEST_F(WindowPagesTest, LanguageListShowsDisplayNamesAndTheRunningLanguage) {
    write_file(QStringLiteral("lang/en.txt"), "tab_camera = Camera\n");
    write_file(QStringLiteral("lang/hu.txt"), "tab_camera = Kamera\n");
    write_file(QStringLiteral("lang/de.txt"), "tab_camera = Kamera\n");
    // The expected order is taken from the program's own list, so the test does not depend on how
    // the files are sorted.
    const QStringList codes = get_available_languages();
    ASSERT_EQ(codes.size(), 3);

    // "fr" has no file among the three written above, so the list falls back to its first entry.
    const struct {
        const char* running;
        int current;  // index in codes, or 0 when the running code is not offered
    } cases[] = {{"en", static_cast<int>(codes.indexOf("en"))},
                 {"de", static_cast<int>(codes.indexOf("de"))},
                 {"fr", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        // The list selects the running language while it is being built, so LANG has to be set
        // before.
        LANG = QString::fromLatin1(c.running);
        build_window();
        QComboBox* combo = widget<QComboBox>("lang_combo");
        ASSERT_EQ(combo->count(), codes.size());
        for (int i = 0; i < codes.size(); ++i) {
            EXPECT_EQ(combo->itemText(i), display_name(codes[i]));
            EXPECT_EQ(combo->itemData(i).toString(), codes[i]);
        }
        EXPECT_EQ(combo->currentIndex(), c.current);
        // Selecting the running language during construction must not count as the user's choice,
        // which would save it.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("config.ini"))))
            << "building the page wrote the language setting";
        window.reset();
    }
}

TEST_F(WindowPagesTest, LanguageListWithoutFilesOffersHungarianAndEnglish) {
    build_window();
    QComboBox* combo = window->export_page->lang_combo;
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Magyar"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("English"));
    // Without files the list is the fixed pair, and the running "en" is its second entry.
    EXPECT_EQ(combo->currentIndex(), 1);
}

TEST_F(WindowPagesTest, ChoosingAnotherLanguageWritesOnceAndTellsTheUser) {
    build_window();  // no lang folder: "hu" then "en", running "en"
    QComboBox* combo = window->export_page->lang_combo;
    const QString ini = path(QStringLiteral("config.ini"));
    // Has to exist before the language is changed: the box is modal and would hold up
    // setCurrentIndex() until something closes it.
    ModalBoxCloser closer;

    // Looks the entry up by its code, so the test does not rely on its position.
    combo->setCurrentIndex(combo->findData(QStringLiteral("hu")));
    EXPECT_EQ(closer.seen,
              QStringList{QStringLiteral("[language_changed_title]|[language_changed_msg]")});
    ASSERT_TRUE(QFileInfo::exists(ini));
    EXPECT_TRUE(read_file(QStringLiteral("config.ini")).contains("hu"));
    EXPECT_EQ(LANG, QStringLiteral("en"));  // takes effect at the next start only
    // The texts on screen stay as they were, since the new language is only stored.
    EXPECT_EQ(window->preview->text(), QStringLiteral("[init_camera]"));

    // Back to the running language: no write (the file keeps "hu") and no box.
    const QByteArray written = read_file(QStringLiteral("config.ini"));
    combo->setCurrentIndex(combo->findData(QStringLiteral("en")));
    // Comparing the bytes shows that going back to the running language left the stored "hu" in
    // place.
    EXPECT_EQ(read_file(QStringLiteral("config.ini")), written);
    EXPECT_EQ(closer.seen.size(), 1);
}

// A language change that could not be stored showed the "takes effect at next start" box anyway.
TEST_F(WindowPagesTest, LanguageChangeThatCannotBeSavedWarnsInstead) {
    // A folder in config.ini's place can be neither read as settings nor replaced.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("config.ini/keep"))));
    // The window still has to build with the folder in the way: the list is filled and its entries
    // can be chosen.
    build_window();
    QComboBox* combo = window->export_page->lang_combo;
    ModalBoxCloser closer;
    // Starts capturing before the change, as the message is printed while setCurrentIndex() runs.
    StdoutCapture console;
    combo->setCurrentIndex(combo->findData(QStringLiteral("hu")));
    // Exactly one box: the warning replaces the usual notice and does not come on top of it.
    ASSERT_EQ(closer.seen.size(), 1);
    EXPECT_TRUE(closer.seen[0].startsWith(
        QStringLiteral("[language_save_error_title]|[language_save_error_msg]\n")))
        << closer.seen[0].toStdString();
    // The fixed part ends with a line break, so a longer text means that something follows it.
    EXPECT_GT(closer.seen[0].size(),
              QStringLiteral("[language_save_error_title]|[language_save_error_msg]\n").size())
        << "the box names the cause";
    EXPECT_TRUE(console.text().startsWith(QStringLiteral("Hiba a nyelvi beállítás mentésekor")));
    // The failed save must leave what stands in the file's place untouched, including the folder
    // inside it.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("config.ini/keep"))).isDir());
}

}  // namespace
}  // namespace nightcomb::test
