// The window settings file as the window reads and writes it, and the free-space guard, with the
// recording stand-in for the capture thread.

#include "app/Globals.h"
#include "control/RecordingController.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/ExportPage.h"
#include "ui/FocusRow.h"
#include "ui/NightView.h"
#include "ui/PageRequests.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QWidget>
#include <functional>

namespace nightcomb::test {
namespace {

constexpr qint64 kGB = 1073741824;

// Adds nothing to WindowTest. It gives these tests a suite name of their own, so they can be
// filtered apart from the free-space ones.
class SettingsFileTest : public WindowTest {};

// With no file present the window falls back to its built-in values, and the close must still
// write a complete file. The comparison covers the whole text, so a new, renamed or moved member,
// a changed default or a different indent fails here and the expected text has to be updated with
// it. The closing brace is the last byte; there is no newline after it.
TEST_F(SettingsFileTest, FirstStartWithoutFileUsesDefaultsAndCloseWritesEveryMember) {
    build_window();
    EXPECT_EQ(window->output_dir, QDir::homePath());
    EXPECT_EQ(window->camera_page->res_combo->currentIndex(), 0);
    window->close();
    // Two parts of the text depend on the machine: the home folder and the window geometry. Both
    // go in through one arg() call with two arguments, which fills the markers in a single pass,
    // so a home path that itself holds "%2" is not replaced a second time. The geometry is read
    // from the window after its close, which works because close() leaves the object alive.
    EXPECT_EQ(read_file("config.json"),
              QStringLiteral("{\n"
                             "    \"output_dir\": \"%1\",\n"
                             "    \"custom_temp_dir\": null,\n"
                             "    \"az_alt_correct\": false,\n"
                             "    \"az_target_type\": \"Csillag\",\n"
                             "    \"resolution_index\": 0,\n"
                             "    \"hemisphere_index\": 0,\n"
                             "    \"align_mode\": \"auto\",\n"
                             "    \"keep_best\": 100,\n"
                             "    \"record_format\": \"tiff\",\n"
                             "    \"keep_recording\": true,\n"
                             "    \"save_png\": true,\n"
                             "    \"save_tiff\": false,\n"
                             "    \"save_fits\": false,\n"
                             "    \"method\": \"average\",\n"
                             "    \"frame_limit\": 0,\n"
                             "    \"auto_exposure\": true,\n"
                             "    \"exposure\": 5,\n"
                             "    \"gain\": 0,\n"
                             "    \"brightness\": 0,\n"
                             "    \"wb_r\": 1,\n"
                             "    \"wb_g\": 1,\n"
                             "    \"wb_b\": 1,\n"
                             "    \"local_align\": \"auto\",\n"
                             "    \"ap_size\": 0,\n"
                             "    \"live_stack\": false,\n"
                             "    \"display_stretch\": \"linear\",\n"
                             "    \"histogram_log\": false,\n"
                             "    \"result_depth\": 8,\n"
                             "    \"dark_file\": \"\",\n"
                             "    \"flat_file\": \"\",\n"
                             "    \"sharpen\": {\n"
                             "        \"layer1\": 100,\n"
                             "        \"layer2\": 100,\n"
                             "        \"layer3\": 100,\n"
                             "        \"layer4\": 100,\n"
                             "        \"layer5\": 100,\n"
                             "        \"layer6\": 100,\n"
                             "        \"denoise\": 0,\n"
                             "        \"deconvolution\": \"off\"\n"
                             "    },\n"
                             "    \"indi_servers\": [\"localhost:7624\"],\n"
                             "    \"rgb_align\": true,\n"
                             "    \"focus_aid\": false,\n"
                             "    \"zoom\": \"fit\",\n"
                             "    \"reticle\": false,\n"
                             "    \"night_view\": false,\n"
                             "    \"target_name\": \"\",\n"
                             "    \"naming\": \"stacked\",\n"
                             "    \"night_folders\": false,\n"
                             "    \"window_geometry\": \"%2\"\n"
                             "}")
                  .arg(QDir::homePath(), QString::fromLatin1(window->saveGeometry().toBase64()))
                  .toUtf8());
}

// Pins the window's close dropping a hand-written indi_servers list: no page holds it, so it is
// written back as the file had it.
TEST_F(SettingsFileTest, IndiServersAreWrittenBackAsTheFileHadThem) {
    // The two entries differ in kind, one with a port number and one with a path after the colon,
    // so a writer that rebuilt the entries as host and number would change the second one.
    write_file("config.json",
               "{\"keep_best\": 40, \"indi_servers\": [\"127.0.0.1:7699\", \"localhost:/run/i\"]}");
    build_window();
    window->close();
    // The expected line includes the indent, the comma and the newline, so the list must also stay
    // on one line and keep another member after it.
    EXPECT_TRUE(
        read_file("config.json")
            .contains("    \"indi_servers\": [\"127.0.0.1:7699\", \"localhost:/run/i\"],\n"));
}

// A full set of non-default choices has to be in the widgets, in the capture thread and in the
// first camera call as soon as the window is built, and has to survive the close. The folder names
// hold spaces, accents, brackets and parentheses so that a loss of encoding on the way in or out
// shows.
TEST_F(SettingsFileTest, StoredChoicesAreAppliedBeforeTheCameraStarts) {
    const QString out = path("Éjszaka (M42) [1]");
    const QString tmp = path("ideiglenes őrzés");
    // Both folders must exist before the window is built, because a stored folder that is missing
    // gets ignored and the defaults would show instead.
    QDir().mkpath(out);
    QDir().mkpath(tmp);
    write_file("config.json",
               QStringLiteral("{\"output_dir\": \"%1\", \"custom_temp_dir\": \"%2\", "
                              "\"az_alt_correct\": true, \"az_target_type\": \"Hold\", "
                              "\"resolution_index\": 2, \"hemisphere_index\": 1, "
                              "\"align_mode\": \"surface\", \"keep_best\": 30, "
                              "\"record_format\": \"ser\", \"keep_recording\": true, "
                              "\"extra\": 5}")
                   .arg(out, tmp)
                   .toUtf8());
    // Opened before the window is built, since the load errors are printed during the build. Empty
    // output also proves that the unknown member "extra" is passed over without a line.
    StdoutCapture console;
    build_window();
    EXPECT_EQ(console.text(), QString());
    EXPECT_EQ(window->output_dir, out);
    EXPECT_EQ(window->export_page->dir_label->text(), out);
    EXPECT_EQ(window->custom_temp_dir, tmp);
    EXPECT_EQ(window->export_page->temp_dir_label->text(), tmp);
    // The temporary folder is held in two places, the window and the capture thread. Recording
    // folders are made from the thread's copy, so restoring the window's alone would leave
    // recordings in the wrong place.
    EXPECT_EQ(window->cam_thread->custom_temp_dir, tmp);
    EXPECT_TRUE(window->az_alt_cb->isChecked());
    // The speed group and the hemisphere list are usable here because az_alt_correct is stored as
    // true; restoring the tick must also switch on the widgets that depend on it.
    EXPECT_TRUE(window->stacking_page->speed_group_widget->isEnabled());
    EXPECT_TRUE(window->hemi_combo->isEnabled());
    EXPECT_TRUE(window->radio_moon->isChecked());
    EXPECT_FALSE(window->stacking_page->radio_star->isChecked());
    EXPECT_EQ(window->hemi_combo->currentIndex(), 1);
    // The file holds words and the list holds positions: "surface" is entry 3, "auto" entry 0 and
    // "planet" entry 2. Reordering the list without its word table breaks the restore.
    EXPECT_EQ(window->align_combo->currentIndex(), 3);
    EXPECT_EQ(window->keep_best_spin->value(), 30);
    EXPECT_EQ(window->export_page->record_format_combo->currentIndex(), 1);
    EXPECT_EQ(window->cam_thread->record_format(), RecordFormat::Ser);
    EXPECT_TRUE(window->keep_recording_cb->isChecked());
    // The camera is first asked for the stored size, and no resolution message is shown.
    EXPECT_EQ(spy->calls.value(0), QStringLiteral("change_resolution(3264,2448)"));
    EXPECT_EQ(window->status_bar->currentMessage(), QString());

    window->close();
    // Read only after the close, which is what writes the file. Until then it still holds the text
    // this test put there, "extra" included.
    const QByteArray written = read_file("config.json");
    EXPECT_TRUE(written.contains(QStringLiteral("\"output_dir\": \"%1\"").arg(out).toUtf8()));
    EXPECT_TRUE(written.contains(QStringLiteral("\"custom_temp_dir\": \"%1\"").arg(tmp).toUtf8()));
    EXPECT_TRUE(written.contains("\"az_target_type\": \"Hold\""));
    EXPECT_TRUE(written.contains("\"align_mode\": \"surface\""));
    EXPECT_TRUE(written.contains("\"keep_best\": 30"));
    EXPECT_TRUE(written.contains("\"record_format\": \"ser\""));
    EXPECT_TRUE(written.contains("\"keep_recording\": true"));
    EXPECT_FALSE(written.contains("extra")) << "other members are not written back";
}

// Pins the recording that was deleted after its stack because keeping it was off by default.
TEST_F(SettingsFileTest, KeepTheRecordingIsTickedUnlessTheFileSaysFalse) {
    // The table separates the ways the member can be absent or unusable from a real false. Four of
    // the five rows end ticked; a reader that took a missing or refused value for false would fail
    // the first three.
    const struct {
        const char* name;
        const char* json;  // null: no file at all
        bool ticked;
    } cases[] = {
        {"no file", nullptr, true},
        {"file without the member", "{\"record_format\": \"ser\"}", true},
        {"refused member", "{\"keep_recording\": \"no\"}", true},
        {"stored false", "{\"keep_recording\": false}", false},
        {"stored true", "{\"keep_recording\": true}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round's close has written a complete file, so it must go, or the "no file"
        // row would find one. In the first round there is nothing to remove, and the failed
        // removal does no harm.
        QFile::remove(path("config.json"));
        if (c.json != nullptr) {
            write_file("config.json", c.json);
        }
        // Keeps the refused row's error line out of the test output. Its text is not checked here,
        // as this test is about the resulting tick.
        StdoutCapture console;
        build_window();
        EXPECT_EQ(window->keep_recording_cb->isChecked(), c.ticked);
        window->close();
        // The effective value is written back, so a file that lacked the member or held "no"
        // contains a plain true after one open and close.
        EXPECT_TRUE(read_file("config.json")
                        .contains(c.ticked ? "\"keep_recording\": true,\n"
                                           : "\"keep_recording\": false,\n"));
        // The window is destroyed before the next round changes the file and builds another one.
        window.reset();
    }
}

TEST_F(SettingsFileTest, CutOffFileAppliesNothingAndTheNextCloseWritesItWhole) {
    // The text breaks off inside a member name, but output_dir before it is complete and names a
    // folder that exists. If the reader applied members as it met them, the window would open with
    // "/"; the check for the home folder shows that a file which does not parse is dropped as a
    // whole.
    write_file("config.json", "{\n    \"output_dir\": \"/\",\n    \"az_alt_cor");
    StdoutCapture console;
    build_window();
    // Only the start of the line is compared, because the rest is the parser's own description of
    // the error.
    EXPECT_TRUE(console.text().startsWith(QStringLiteral("Hiba a konfiguráció betöltésekor: ")));
    EXPECT_EQ(window->output_dir, QDir::homePath());
    window->close();
    const QByteArray written = read_file("config.json");
    // These samples are taken from the start, the middle and the nested sharpen block of the file,
    // and the last check pins its end. Together they show that the close replaced the broken text
    // with a full set of defaults.
    EXPECT_TRUE(written.contains("\"keep_recording\": true,\n"));
    EXPECT_TRUE(written.contains("\"wb_b\": 1,\n"));
    EXPECT_TRUE(written.contains("\"local_align\": \"auto\",\n    \"ap_size\": 0,\n"));
    EXPECT_TRUE(written.contains("\"histogram_log\": false,\n    \"result_depth\": 8,\n"));
    EXPECT_TRUE(written.contains("        \"deconvolution\": \"off\"\n    },\n"));
    EXPECT_TRUE(written.endsWith("    \"window_geometry\": \"" + window->saveGeometry().toBase64() +
                                 "\"\n}"));
}

TEST_F(SettingsFileTest, BadMemberIsSkippedWithItsLineAndTheOthersStillApply) {
    // Each kind of bad member is checked without a window in the settings tests; here the
    // window prints the line and applies the good members around it.
    write_file("config.json",
               "{\"az_target_type\": \"Hold\", \"resolution_index\": 1.5, "
               "\"hemisphere_index\": 1}");
    StdoutCapture console;
    build_window();
    // The line names the member, repeats the value as it was read and gives the reason. Whole
    // equality means that just one line is printed, so the two good members cause none.
    EXPECT_EQ(console.text(),
              QStringLiteral("Hiba a konfiguráció betöltésekor: resolution_index = 1.5: not an "
                             "index of the resolution list\n"));
    EXPECT_TRUE(window->radio_moon->isChecked());
    EXPECT_EQ(window->hemi_combo->currentIndex(), 1);
    // The refused 1.5 is neither rounded nor cut to 1. The list stays at entry 0, and the camera
    // is therefore asked for 1280x720 below.
    EXPECT_EQ(window->camera_page->res_combo->currentIndex(), 0);
    EXPECT_EQ(spy->calls.value(0), QStringLiteral("change_resolution(1280,720)"));
    EXPECT_FALSE(window->az_alt_cb->isChecked());
    EXPECT_EQ(window->output_dir, QDir::homePath());
    EXPECT_EQ(window->align_combo->currentIndex(), 0);
    EXPECT_EQ(window->keep_best_spin->value(), 100);
}

// Unlike a refused member, an index beyond the list is passed on and leaves the list with no
// selection. The close then writes that state as -1, so the 5 is not kept. The lowercase "hold"
// shows that the target type is compared with regard to case and otherwise falls back to the star.
TEST_F(SettingsFileTest, HemisphereOutsideTheListLeavesNoEntryAndIsWrittenAsMinusOne) {
    write_file("config.json", "{\"hemisphere_index\": 5, \"az_target_type\": \"hold\"}");
    build_window();
    EXPECT_EQ(window->hemi_combo->currentIndex(), -1);
    EXPECT_TRUE(window->stacking_page->radio_star->isChecked())
        << "only \"Hold\" exactly selects the Moon";
    window->close();
    EXPECT_TRUE(read_file("config.json").contains("\"hemisphere_index\": -1"));
}

// Both paths are well-formed text but name folders that were never made. The window drops them
// without printing a line, unlike a value of the wrong kind, and goes back to the home folder and
// the default temporary folder.
TEST_F(SettingsFileTest, VanishedFoldersAreIgnored) {
    write_file("config.json",
               QStringLiteral("{\"output_dir\": \"%1\", \"custom_temp_dir\": \"%2\"}")
                   .arg(path("gone1"), path("gone2"))
                   .toUtf8());
    StdoutCapture console;
    build_window();
    EXPECT_EQ(console.text(), QString());
    EXPECT_EQ(window->output_dir, QDir::homePath());
    EXPECT_EQ(window->custom_temp_dir, QString());
    EXPECT_EQ(window->export_page->temp_dir_label->text(), QStringLiteral("[default_temp]"));
}

// A close that cannot save must print why, leave what is on the disk alone and still stop the
// capture thread, so a save error cannot keep the application open.
TEST_F(SettingsFileTest, WriteFailureAtCloseLeavesTheOldFileAndStillCloses) {
    // A folder in the file's place cannot be replaced by the rename.
    ASSERT_TRUE(QDir().mkpath(path("config.json/keep")));
    build_window();
    // Opened after the build, so whatever the window prints when it meets a folder instead of a
    // file at load time stays out of the text checked below.
    StdoutCapture console;
    window->close();
    EXPECT_TRUE(console.text().startsWith(QStringLiteral("Hiba a konfiguráció mentésekor: ")));
    EXPECT_TRUE(QFileInfo(path("config.json/keep")).isDir());
    EXPECT_FALSE(window->cam_thread->isRunning());
}

// Pins the close onto a full disk that emptied config.json without a word: the save error line
// names the system's cause, the old file is whole and the window still closes.
TEST_F(SettingsFileTest, CloseOntoAFullDiskKeepsTheOldFileAndNamesTheCause) {
    // Kept in a variable so that the file can be compared byte for byte afterwards. It is far
    // shorter than the limit below and is written before the limit applies.
    const QByteArray old = "{\n    \"resolution_index\": 1\n}";
    write_file("config.json", old);
    build_window();
    StdoutCapture console;  // opened before the limit: its one line stays below it
    {
        // Stands in for the full disk: a write past 300 bytes fails, and a complete settings file
        // is longer than that. The inner block ends the limit before the checks run, so reading
        // back and reporting work as usual.
        const FileSizeLimit limit(300);  // the new file is longer than that
        window->close();
    }
    EXPECT_EQ(console.text(), QStringLiteral("Hiba a konfiguráció mentésekor: config.json: File "
                                             "too large\n"));
    EXPECT_EQ(read_file("config.json"), old);
    // Hidden files are listed too, so a half-written temporary file left behind by the failed save
    // would show up beside config.json.
    EXPECT_EQ(QDir(root()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    EXPECT_FALSE(window->cam_thread->isRunning());
}

// ---- Remembered choices ----

struct RememberedCase {
    // Shown by SCOPED_TRACE when a check fails; without it a failure inside one of the lambdas
    // would not say which row it belongs to.
    const char* name;
    // Runs on the first window, which started without a settings file, so a row sets just what
    // differs from the defaults.
    std::function<void(MainWindow&)> choose;
    // Runs on a second window built from the file that the first one wrote, so what it sees has
    // gone through the file and not through memory.
    std::function<void(MainWindow&)> check;
    // Empty for choices that do not concern the camera, and also for camera values that need no
    // call of their own when the window opens.
    QStringList camera_calls;  // what the reopened window sends after the resolution
};

// A full round trip for the remembered choices: choose, close, reopen, check. To remember another
// choice, add a row with a value that differs from the default; a row that sets the default value
// would pass even if nothing were stored.
TEST_F(SettingsFileTest, WindowClosedWithAChoiceOpensWithTheSameChoice) {
    const RememberedCase cases[] = {
        {"output formats",
         [](MainWindow& w) {
             w.save_png_cb->setChecked(false);
             w.save_tiff_cb->setChecked(true);
         },
         [](MainWindow& w) {
             EXPECT_FALSE(w.save_png_cb->isChecked());
             EXPECT_TRUE(w.save_tiff_cb->isChecked());
         },
         {}},
        {"16-bit results and the sigma-clipped average",
         [](MainWindow& w) {
             w.export_page->depth_combo->setCurrentIndex(1);
             // Entry 3 is the sigma-clipped average. The check reads it back through settings(),
             // which is what stacking works from, so the list position and the method it stands
             // for are tested together.
             w.method_combo->setCurrentIndex(3);
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.export_page->depth_combo->currentIndex(), 1);
             EXPECT_EQ(w.export_page->settings().result_depth, 16);
             EXPECT_EQ(w.stacking_page->settings().stack.method, StackMethod::SigmaClipped);
         },
         {}},
        {"master dark and flat",
         [](MainWindow& w) {
             w.stacking_page->dark_file_edit->setText(QStringLiteral("/data/dark é.tiff"));
             w.stacking_page->flat_file_edit->setText(QStringLiteral("/data/flat.png"));
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.stacking_page->dark_file_edit->text(),
                       QStringLiteral("/data/dark é.tiff"));
             EXPECT_EQ(w.stacking_page->settings().stack.dark_file,
                       QStringLiteral("/data/dark é.tiff"));
             EXPECT_EQ(w.stacking_page->settings().stack.flat_file,
                       QStringLiteral("/data/flat.png"));
         },
         {}},
        {"sharpening amounts, denoise and deconvolution",
         [](MainWindow& w) {
             // The first and the last slider are changed and the four between stay at 100, so a
             // shifted or reversed order of the layers in the file shows up at once.
             w.sharpen_page->layer_sliders[0]->setValue(250);
             w.sharpen_page->layer_sliders[5]->setValue(0);
             w.sharpen_page->denoise_slider->setValue(60);
             w.sharpen_page->deconv_combo->setCurrentIndex(1);
         },
         [](MainWindow& w) {
             const SharpenSettings s = w.sharpen_page->settings();
             EXPECT_EQ(s.layers, (std::array<int, 6>{250, 100, 100, 100, 100, 0}));
             EXPECT_EQ(s.denoise, 60);
             EXPECT_EQ(s.deconvolution, Deconvolution::Automatic);
             // Finds the slider by its object name and thereby ties "layer1_slider" to position 0
             // of the array, the names counting from 1 and the array from 0.
             EXPECT_EQ(w.findChild<QSlider*>(QStringLiteral("layer1_slider"))->value(), 250);
         },
         {}},
        {"method",
         [](MainWindow& w) { w.method_combo->setCurrentIndex(2); },
         [](MainWindow& w) {
             EXPECT_EQ(w.method_combo->currentIndex(), 2);
             EXPECT_EQ(w.stacking_page->settings().stack.method, StackMethod::Median);
         },
         {}},
        {"local alignment and point size",
         [](MainWindow& w) {
             w.stacking_page->local_align_combo->setCurrentIndex(2);
             w.stacking_page->ap_size_spin->setValue(96);
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.stacking_page->local_align_combo->currentIndex(), 2);
             EXPECT_EQ(w.stacking_page->ap_size_spin->value(), 96);
             EXPECT_EQ(w.stacking_page->settings().stack.local_align, LocalAlign::Off);
             EXPECT_EQ(w.stacking_page->settings().stack.ap_size, 96);
         },
         {}},
        {"local alignment on, smallest point size",
         [](MainWindow& w) {
             w.stacking_page->local_align_combo->setCurrentIndex(1);
             // 16 is the smallest size accepted apart from 0, which means automatic, so this row
             // pins the lower edge of the range as the 96 above pins the middle.
             w.stacking_page->ap_size_spin->setValue(16);
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.stacking_page->settings().stack.local_align, LocalAlign::On);
             EXPECT_EQ(w.stacking_page->ap_size_spin->value(), 16);
         },
         {}},
        {"night view",
         [](MainWindow& w) { w.live_panel->night_view_cb->setChecked(true); },
         [](MainWindow& w) {
             EXPECT_TRUE(w.live_panel->night_view_cb->isChecked());
             // The tick alone is not enough: the style sheet must already be in place when the
             // window opens, without the user touching the box.
             EXPECT_EQ(w.styleSheet(), night_style_sheet()) << "the window opens red on black";
         },
         {}},
        {"colour channels left as stacked",
         [](MainWindow& w) { w.stacking_page->rgb_align_cb->setChecked(false); },
         [](MainWindow& w) {
             EXPECT_FALSE(w.stacking_page->rgb_align_cb->isChecked());
             EXPECT_EQ(w.stacking_page->settings().stack.rgb_align, RgbAlign::Off);
         },
         {}},
        {"live stack, auto stretch and logarithmic histogram",
         [](MainWindow& w) {
             w.live_stack_cb->setChecked(true);
             w.live_panel->stretch_combo->setCurrentIndex(1);
             w.live_panel->histogram_log_cb->setChecked(true);
         },
         [](MainWindow& w) {
             EXPECT_TRUE(w.live_stack_cb->isChecked());
             EXPECT_EQ(w.live_panel->settings().stretch, DisplayStretch::Auto);
             EXPECT_TRUE(w.live_panel->histogram_log_cb->isChecked());
         },
         {}},
        {"focus aid, 2:1 and the reticle",
         [](MainWindow& w) {
             w.live_panel->focus_row->focus_cb->setChecked(true);
             w.live_panel->focus_row->zoom_combo->setCurrentIndex(2);
             w.live_panel->focus_row->reticle_cb->setChecked(true);
         },
         [](MainWindow& w) {
             EXPECT_TRUE(w.live_panel->focus_row->focus_cb->isChecked());
             EXPECT_EQ(w.live_panel->settings().zoom, LiveZoom::Two);
             EXPECT_TRUE(w.live_panel->focus_row->reticle_cb->isChecked());
         },
         {}},
        {"zoom 1:1",
         [](MainWindow& w) { w.live_panel->focus_row->zoom_combo->setCurrentIndex(1); },
         [](MainWindow& w) { EXPECT_EQ(w.live_panel->settings().zoom, LiveZoom::One); },
         {}},
        {"frame limit",
         [](MainWindow& w) { w.frame_limit_spin->setValue(1500); },
         [](MainWindow& w) { EXPECT_EQ(w.frame_limit_spin->value(), 1500); },
         {}},
        {"manual exposure",
         [](MainWindow& w) {
             w.camera_page->auto_exposure_cb->setChecked(false);
             // A value of -7.5 has an exact binary form, so the comparison after the trip through
             // the text file can be for equality.
             w.camera_page->exposure_spin->setValue(-7.5);
         },
         [](MainWindow& w) {
             EXPECT_FALSE(w.camera_page->auto_exposure_cb->isChecked());
             EXPECT_TRUE(w.camera_page->exposure_spin->isEnabled());
             EXPECT_EQ(w.camera_page->exposure_spin->value(), -7.5);
         },
         {"set_exposure(-7.5)"}},
        {"manual value kept under automatic exposure",
         [](MainWindow& w) {
             // The value is entered under manual exposure and automatic is then switched back on.
             // After reopening, the box is disabled but still shows 20, and no set_exposure call
             // is expected, since under automatic exposure the stored value is only remembered.
             w.camera_page->auto_exposure_cb->setChecked(false);
             w.camera_page->exposure_spin->setValue(20);
             w.camera_page->auto_exposure_cb->setChecked(true);
         },
         [](MainWindow& w) {
             EXPECT_TRUE(w.camera_page->auto_exposure_cb->isChecked());
             EXPECT_FALSE(w.camera_page->exposure_spin->isEnabled());
             EXPECT_EQ(w.camera_page->exposure_spin->value(), 20);
         },
         {}},
        {"gain and brightness",
         [](MainWindow& w) {
             // Neither value is the default 0, so both are sent to the camera at start, the gain
             // before the brightness. The labels are checked as well, because they must follow the
             // restored sliders.
             w.camera_page->gain_slider->setValue(37);
             w.camera_page->bright_slider->setValue(-12);
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.camera_page->gain_slider->value(), 37);
             EXPECT_EQ(w.camera_page->gain_label->text(), QStringLiteral("37"));
             EXPECT_EQ(w.camera_page->bright_slider->value(), -12);
             EXPECT_EQ(w.camera_page->bright_label->text(), QStringLiteral("-12"));
         },
         {"set_gain(37)", "set_brightness_offset(-12)"}},
        {"white balance",
         [](MainWindow& w) {
             // The sliders count in hundredths, so 123 means a multiplier of 1.23 and 57 means
             // 0.57. Green is left at 100 and must arrive as 1.
             w.camera_page->wb_r_slider->setValue(123);
             w.camera_page->wb_b_slider->setValue(57);
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.camera_page->wb_r_slider->value(), 123);
             EXPECT_EQ(w.camera_page->wb_g_slider->value(), 100);
             EXPECT_EQ(w.camera_page->wb_b_slider->value(), 57);
             EXPECT_EQ(w.camera_page->wb_r_label->text(), QStringLiteral("R: 1.23x"));
             EXPECT_EQ(w.camera_page->wb_b_label->text(), QStringLiteral("B: 0.57x"));
         },
         // One hand-over with the three final multipliers.
         {"set_wb_gains(1.23,1,0.57)"}},
        {"target, names by date and night folders",
         [](MainWindow& w) {
             auto* target = w.findChild<QLineEdit*>("target_edit");
             auto* naming = w.findChild<QComboBox*>("naming_combo");
             auto* nights = w.findChild<QCheckBox*>("night_folders_cb");
             // ASSERT_TRUE inside a lambda returns from the lambda and not from the test. It
             // protects the lines below from a null pointer, while the loop goes on and reopens
             // the window.
             ASSERT_TRUE(target != nullptr && naming != nullptr && nights != nullptr);
             EXPECT_EQ(naming->currentText(), QStringLiteral("[naming_stacked]"));
             // The spaces around the name and the slash within it are deliberate. The edit field
             // and the naming choice must keep the text exactly as typed, while object_name is
             // expected with the outer spaces removed and the slash still there.
             target->setText(QStringLiteral(" Jupiter/GRS "));
             naming->setCurrentIndex(1);
             nights->setChecked(true);
         },
         [](MainWindow& w) {
             EXPECT_EQ(w.export_page->target_edit->text(), QStringLiteral(" Jupiter/GRS "));
             EXPECT_EQ(w.export_page->naming_combo->currentIndex(), 1);
             EXPECT_TRUE(w.export_page->night_folders_cb->isChecked());
             // What Stop hands the control: the choice, and the target for OBJECT and the log.
             const StackChoices choices = w.requests()->stack_choices();
             EXPECT_EQ(choices.naming.naming, ResultNaming::DateTarget);
             EXPECT_EQ(choices.naming.target, QStringLiteral(" Jupiter/GRS "));
             EXPECT_TRUE(choices.naming.night_folders);
             EXPECT_EQ(choices.stack.object_name, QStringLiteral("Jupiter/GRS"));
         },
         {}},
    };
    for (const RememberedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts without a file, so a choice from the row before cannot leak into this
        // one.
        QFile::remove(path("config.json"));
        build_window();
        c.choose(*window);
        window->close();
        window.reset();
        build_window();
        c.check(*window);
        // No row changes the resolution, so the reopened window starts with entry 0, 1280x720. The
        // call comes before the restored camera values, and the list comparison pins that order.
        QStringList expected{QStringLiteral("change_resolution(1280,720)")};
        expected += c.camera_calls;
        // The complete list is compared, so a value sent twice fails as well. With three white
        // balance sliders, for example, a hand-over per slider would give up to three calls where
        // one is expected.
        EXPECT_EQ(spy->calls, expected) << "restored camera values reach the thread once";
        window.reset();
    }
}

// The stored wish is true in both rounds; what changes is whether FITS can be written. Without the
// writer the box must be both unticked and disabled, and settings() must report false, so the
// stored value cannot ask for a format that is unavailable.
TEST_F(SettingsFileTest, StoredFitsChoiceFollowsTheWriterAvailability) {
    write_file("config.json", "{\"save_fits\": true}");
    const struct {
        bool available;
        bool checked;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        // Set before the window is built, because the state of the box is checked straight after
        // the build.
        FITS_AVAILABLE = c.available;
        build_window();
        EXPECT_EQ(window->save_fits_cb->isChecked(), c.checked);
        EXPECT_EQ(window->save_fits_cb->isEnabled(), c.available);
        EXPECT_EQ(window->export_page->settings().fits, c.checked);
        window.reset();
    }
}

// Nine of the ten members are refused for different reasons: wrong type, unknown word, out of
// range, not a whole number and null. Each gets its own line and keeps its default, and the tenth
// still applies.
TEST_F(SettingsFileTest, RefusedRememberedChoicesKeepTheirDefaultsWithTheirLines) {
    write_file("config.json",
               "{\"save_png\": \"no\", \"method\": \"Median\", \"frame_limit\": 20000, "
               "\"auto_exposure\": 0, \"exposure\": 500, \"gain\": -1, \"brightness\": 1.5, "
               "\"wb_r\": 5, \"wb_g\": null, \"wb_b\": 0.5, \"save_tiff\": true}");
    StdoutCapture console;
    build_window();
    const QString prefix = QStringLiteral("Hiba a konfiguráció betöltésekor: ");
    // Compared as one text, so the order of the lines is pinned along with their wording.
    EXPECT_EQ(console.text(), prefix + "save_png = \"no\": not true or false\n" + prefix +
                                  "method = \"Median\": not average, maximum, median or sigma\n" +
                                  prefix +
                                  "frame_limit = 20000: not a whole number from 0 to 10000\n" +
                                  prefix + "auto_exposure = 0: not true or false\n" + prefix +
                                  "exposure = 500: not a number from -13 to 100\n" + prefix +
                                  "gain = -1: not a whole number from 0 to 100\n" + prefix +
                                  "brightness = 1.5: not a whole number from -100 to 100\n" +
                                  prefix + "wb_r = 5: not a multiplier from 0.1 to 3\n" + prefix +
                                  "wb_g = null: not a multiplier from 0.1 to 3\n");
    MainWindow& w = *window;
    EXPECT_TRUE(w.save_png_cb->isChecked());
    EXPECT_TRUE(w.save_tiff_cb->isChecked()) << "the good members around still apply";
    EXPECT_EQ(w.method_combo->currentIndex(), 0);
    EXPECT_EQ(w.frame_limit_spin->value(), 0);
    EXPECT_TRUE(w.camera_page->auto_exposure_cb->isChecked());
    EXPECT_EQ(w.camera_page->exposure_spin->value(), 5);
    EXPECT_EQ(w.camera_page->gain_slider->value(), 0);
    EXPECT_EQ(w.camera_page->bright_slider->value(), 0);
    EXPECT_EQ(w.camera_page->wb_r_slider->value(), 100);
    EXPECT_EQ(w.camera_page->wb_g_slider->value(), 100);
    // The stored multiplier 0.5 becomes slider position 50. Red and green were refused and stay at
    // 100, which is why the camera call below carries 1, 1 and 0.5.
    EXPECT_EQ(w.camera_page->wb_b_slider->value(), 50);
    // Gain, brightness and exposure have fallen back to their defaults and cause no call; white
    // balance does, because one of its three multipliers differs from 1.
    EXPECT_EQ(spy->calls, (QStringList{QStringLiteral("change_resolution(1280,720)"),
                                       QStringLiteral("set_wb_gains(1,1,0.5)")}));
}

// The file stores the words auto, on and off, not the text shown in the list, so "On" is refused.
// The sizes 300 and 8 lie on either side of the range from 16 to 256.
TEST_F(SettingsFileTest, RefusedLocalAlignmentChoicesKeepTheirDefaultsWithTheirLines) {
    const struct {
        const char* name;
        const char* json;
        const char* lines;
    } cases[] = {
        {"unknown word and too large",
         "{\"local_align\": \"sometimes\", \"ap_size\": 300, \"keep_best\": 30}",
         "local_align = \"sometimes\": not auto, on or off\n"
         "ap_size = 300: not 0 (automatic) or a whole number from 16 to 256\n"},
        {"display text and too small",
         "{\"local_align\": \"On\", \"ap_size\": 8, \"keep_best\": 30}",
         "local_align = \"On\": not auto, on or off\n"
         "ap_size = 8: not 0 (automatic) or a whole number from 16 to 256\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("config.json", c.json);
        QString expected;
        // The table holds the reasons without the common prefix, which is added per line here.
        // Each text ends in a newline, and SkipEmptyParts drops the empty piece after it;
        // otherwise a prefix with nothing behind it would be expected.
        for (const QString& line : QString::fromUtf8(c.lines).split('\n', Qt::SkipEmptyParts)) {
            expected += QStringLiteral("Hiba a konfiguráció betöltésekor: ") + line + '\n';
        }
        StdoutCapture console;
        build_window();
        EXPECT_EQ(console.text(), expected);
        const StackSettings stack = window->stacking_page->settings().stack;
        EXPECT_EQ(stack.local_align, LocalAlign::Automatic);
        EXPECT_EQ(stack.ap_size, 0);
        EXPECT_EQ(stack.keep_best, 30) << "the good member beside them still applies";
        EXPECT_EQ(window->stacking_page->local_align_combo->currentIndex(), 0);
        window.reset();
    }
}

// Members that are absent are no error: nothing is printed and they take their defaults, while
// those present apply as usual. This is what allows a member to be added without existing files
// starting to complain.
TEST_F(SettingsFileTest, FileOfAnOlderVersionLeavesTheRememberedChoicesAtTheirDefaults) {
    write_file("config.json",
               "{\"az_alt_correct\": true, \"az_target_type\": \"Hold\", \"resolution_index\": 1, "
               "\"hemisphere_index\": 1, \"align_mode\": \"planet\", \"keep_best\": 40, "
               "\"record_format\": \"ser\", \"keep_recording\": true}");
    StdoutCapture console;
    build_window();
    EXPECT_EQ(console.text(), QString());
    MainWindow& w = *window;
    EXPECT_TRUE(w.az_alt_cb->isChecked());
    EXPECT_TRUE(w.radio_moon->isChecked());
    EXPECT_EQ(w.hemi_combo->currentIndex(), 1);
    EXPECT_EQ(w.align_combo->currentIndex(), 2);
    EXPECT_EQ(w.keep_best_spin->value(), 40);
    EXPECT_TRUE(w.keep_recording_cb->isChecked());
    EXPECT_TRUE(w.save_png_cb->isChecked());
    EXPECT_FALSE(w.save_tiff_cb->isChecked());
    EXPECT_FALSE(w.save_fits_cb->isChecked());
    EXPECT_EQ(w.method_combo->currentIndex(), 0);
    EXPECT_EQ(w.frame_limit_spin->value(), 0);
    EXPECT_EQ(w.stacking_page->settings().stack.local_align, LocalAlign::Automatic);
    EXPECT_EQ(w.stacking_page->settings().stack.ap_size, 0);
    const CameraChoices camera = w.camera_page->settings();
    // The expected camera values come from a default-built CameraChoices instead of written-out
    // numbers, so the page's starting values and the defaults in the structure cannot drift apart
    // unnoticed.
    const CameraChoices defaults;
    EXPECT_EQ(camera.resolution_index, 1);
    EXPECT_EQ(camera.auto_exposure, defaults.auto_exposure);
    EXPECT_EQ(camera.exposure, defaults.exposure);
    EXPECT_EQ(camera.gain, defaults.gain);
    EXPECT_EQ(camera.brightness, defaults.brightness);
    EXPECT_EQ(camera.wb_r, defaults.wb_r);
    EXPECT_EQ(camera.wb_g, defaults.wb_g);
    EXPECT_EQ(camera.wb_b, defaults.wb_b);
    // Nothing but the stored size reaches the camera, as before the window remembered more.
    EXPECT_EQ(spy->calls, QStringList{QStringLiteral("change_resolution(1920,1080)")});
}

// ---- Free space ----

class FreeSpaceTest : public WindowTest {
  protected:
    // Used in place of build_window() by the tests of this suite. Only the thread's folder is
    // changed, after the build and before Start is pressed, since the thread's value decides where
    // a recording goes.
    void build() {
        build_window();
        // Recording folders go below this test's directory, not the system's.
        window->cam_thread->custom_temp_dir = root();
    }
    QString disk_label() const { return window->disk_space_label->text(); }
    // Writes a marker into the free-space label and waits until the window overwrites it. This
    // proves that a refresh ran after the call, which a check of the text alone could not, as the
    // figure may be the same as before. Returns false if no refresh comes in time, so callers
    // assert on it.
    bool wait_for_tick() {
        const QString before = QStringLiteral("sentinel");
        window->disk_space_label->setText(before);
        return wait_until([&] { return window->disk_space_label->text() != before; });
    }
};

// Start needs at least 5 GB, the limit itself included. The label style, the button and the
// message box must agree on which side of the limit a figure lies.
TEST_F(FreeSpaceTest, StartThresholdAndLabelStyles) {
    const struct {
        const char* name;
        qint64 bytes;
        bool start_allowed;
        const char* label;
        bool warning_style;
    } cases[] = {
        {"exactly 5.0 GB", 5 * kGB, true, "[free_space]: 5.00 GB", false},
        {"just below 5.0 GB", 5 * kGB - 1, false, "[free_space]: 5.00 GB", true},
        {"3 GB", 3 * kGB, false, "[free_space]: 3.00 GB", true},
        {"query failure", -1, true, "[free_space]: 999.00 GB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        free_bytes = c.bytes;
        build();
        ASSERT_TRUE(wait_for_tick());
        EXPECT_EQ(disk_label(), QString::fromUtf8(c.label));
        EXPECT_EQ(window->disk_space_label->styleSheet().contains(QStringLiteral("#ff5555")),
                  c.warning_style);
        // Created before the click because a modal box holds up the click until it is closed. It
        // notes title and text of what it closed, joined by a bar.
        ModalBoxCloser closer;
        QTest::mouseClick(window->start_btn, Qt::LeftButton);
        EXPECT_EQ(window->stop_btn->isEnabled(), c.start_allowed);
        EXPECT_EQ(window->cam_thread->is_capturing.load(), c.start_allowed);
        EXPECT_EQ(closer.seen, c.start_allowed ? QStringList()
                                               : QStringList{"[low_space_title]|[low_space_msg]"});
        // In the rows where the start is allowed the window is still recording at this point;
        // dropping it lets the next row begin with an idle one.
        window.reset();
    }
}

// The limit for a running recording is lower than the one for starting, 2 GB against 5 GB, and it
// is exclusive: 2147483648 bytes free is still enough.
TEST_F(FreeSpaceTest, ExactlyTwoGigabytesKeepsRecording) {
    build();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(window->cam_thread->is_capturing.load());
    free_bytes = 2 * kGB;
    // Two refreshes are awaited, so a stop that followed the first label update would have taken
    // effect before the checks.
    ASSERT_TRUE(wait_for_tick());
    ASSERT_TRUE(wait_for_tick());
    EXPECT_TRUE(window->cam_thread->is_capturing.load());
    EXPECT_TRUE(window->stop_btn->isEnabled());
}

// One byte under 2 GB ends the recording. The free space stays low afterwards, so the test also
// covers that the warning does not come back at every refresh.
TEST_F(FreeSpaceTest, BelowTwoGigabytesStopsWithOneCriticalBox) {
    build();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(window->cam_thread->is_capturing.load());
    // Must be in place before the figure drops, because the box can appear at the next refresh,
    // while the test is waiting.
    ModalBoxCloser closer;
    free_bytes = 2 * kGB - 1;
    // Waits for the box and not for a refresh, as the box is the event under test. The two
    // refreshes after it give a second box the time to appear, and the exact list comparison would
    // catch it.
    ASSERT_TRUE(wait_until([&] { return !closer.seen.isEmpty(); }));
    ASSERT_TRUE(wait_for_tick());
    ASSERT_TRUE(wait_for_tick());
    EXPECT_EQ(closer.seen, QStringList{"[space_error_title]|[space_error_msg]"});
    EXPECT_FALSE(window->cam_thread->is_capturing.load());
    EXPECT_FALSE(window->stop_btn->isEnabled());
    // Nothing was recorded by the stand-in, so the stop reports no frames.
    EXPECT_EQ(window->status_bar->currentMessage(), QStringLiteral("[status_no_frames]"));
}

// Seconds are cut and not rounded, so 9.99 shows as 00:09. Minutes run on past an hour without an
// hours field: 4503.5 seconds are 75 full minutes, or 4500 seconds, plus 3, which gives 75:03.
TEST_F(FreeSpaceTest, ElapsedTimeShowsWholeMinutesAndSeconds) {
    build();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {{9.99, "00:09"}, {59.0, "00:59"}, {60.0, "01:00"}, {4503.5, "75:03"}};
    // Taken after Start was pressed. The test clock moves only when the test sets it, so this is
    // also the moment from which the recording counts.
    const double start = clock_seconds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        clock_seconds = start + c.seconds;
        // The label changes at the next refresh and not when the clock is set, hence the wait. On
        // a timeout the text last shown is printed.
        ASSERT_TRUE(wait_until([&] {
            return window->elapsed_label->text() ==
                   QStringLiteral("\u23F1 [rec_time]: ") + QString::fromLatin1(c.shown);
        })) << window->elapsed_label->text().toStdString();
    }
}

// Chained arg() calls filled the values into "%1"-style markers inside a translated text.
TEST_F(FreeSpaceTest, TranslationsHoldingMarkersArriveUnchanged) {
    // The translations are inserted before the window is built, so its labels use them from the
    // start. They hold markers in odd numbers and orders, and with chained arg() calls the frame
    // count 0 would land inside "Képek %1" instead of after the colon.
    translations.insert(QStringLiteral("frames"), QStringLiteral("Képek %1"));
    translations.insert(QStringLiteral("rec_time"), QStringLiteral("Idő %2 %1"));
    translations.insert(QStringLiteral("free_space"), QStringLiteral("Hely %1%2%3"));
    build();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_for_tick());
    EXPECT_EQ(window->frame_count_label->text(), QStringLiteral("Képek %1: 0"));
    EXPECT_EQ(window->elapsed_label->text(), QStringLiteral("\u23F1 Idő %2 %1: 00:00"));
    // 100.00 GB is the free space the fixture reports when a test does not set its own.
    EXPECT_EQ(disk_label(), QStringLiteral("Hely %1%2%3: 100.00 GB"));
}

TEST_F(FreeSpaceTest, StartAndStopSwitchTheWindowState) {
    build();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    EXPECT_EQ(window->elapsed_label->text(), QStringLiteral("\u23F1 [rec_time]: 00:00"));
    EXPECT_EQ(window->frame_count_label->text(), QStringLiteral("[frames]: 0"));
    EXPECT_EQ(window->status_bar->currentMessage(), QStringLiteral("[status_streaming]"));
    EXPECT_FALSE(window->camera_selector->isEnabled());
    EXPECT_FALSE(window->camera_page->res_combo->isEnabled());
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    EXPECT_EQ(window->elapsed_label->text(), QString());
    EXPECT_TRUE(window->start_btn->isEnabled());
    EXPECT_TRUE(window->camera_selector->isEnabled());
    EXPECT_EQ(window->status_bar->currentMessage(), QStringLiteral("[status_no_frames]"));
}

// A start that fails must leave the window as if Start had not been pressed: the controls stay
// usable, nothing is captured and the status bar stays empty.
TEST_F(FreeSpaceTest, StartIntoARemovedTemporaryFolderWarnsAndStaysIdle) {
    build();
    const QString gone = path("gone");
    // Replaces the folder set by build() with one that was never made, so creating the recording
    // folder fails when Start is pressed.
    window->cam_thread->custom_temp_dir = gone;
    ModalBoxCloser closer;
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    // Asserted before the entry is read, because indexing an empty list would bring the test
    // program down instead of reporting a failure.
    ASSERT_EQ(closer.seen.size(), 1);
    EXPECT_TRUE(closer.seen[0].startsWith(QStringLiteral("[start_error_title]|")));
    // The message must name the folder, so the user can see which setting to correct. The rest of
    // the text is left open.
    EXPECT_TRUE(closer.seen[0].contains(gone)) << closer.seen[0].toStdString();
    EXPECT_FALSE(window->stop_btn->isEnabled());
    EXPECT_TRUE(window->start_btn->isEnabled());
    EXPECT_TRUE(window->camera_selector->isEnabled());
    EXPECT_TRUE(window->camera_page->res_combo->isEnabled());
    EXPECT_FALSE(window->cam_thread->is_capturing.load());
    EXPECT_TRUE(window->status_bar->currentMessage().isEmpty());
}

}  // namespace
}  // namespace nightcomb::test
