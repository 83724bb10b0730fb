/*
 * Tests the two directions of config.json. Settings are turned into an exact text and saved, and a
 * file is read into a JSON object whose members are then checked one by one. Reading and checking
 * are separate steps: read_window_settings judges the file as a whole, and check_window_settings
 * takes the good members, drops the wrong ones and adds an error line for those it reports. A
 * StoredSettings member is optional, and an empty one means that the file gave nothing to apply.
 * Most checks here rest on the difference between no value and a value such as false, 0 or an
 * empty text.
 */
#include "app/WindowSettings.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace nightcomb;

class WindowSettingsTest : public test::TempDirTest {};

namespace {

// The members of the choices the window remembers (exposure, formats, method, ...) have no value.
void expect_no_remembered_choices(const StoredSettings& s) {
    // These are optionals, so the test asks whether a value is present. A save_png that holds
    // false would fail here, because false is a value that was read.
    EXPECT_FALSE(s.save_png);
    EXPECT_FALSE(s.save_tiff);
    EXPECT_FALSE(s.save_fits);
    EXPECT_FALSE(s.method);
    EXPECT_FALSE(s.frame_limit);
    EXPECT_FALSE(s.auto_exposure);
    EXPECT_FALSE(s.exposure);
    EXPECT_FALSE(s.gain);
    EXPECT_FALSE(s.brightness);
    EXPECT_FALSE(s.wb_r);
    EXPECT_FALSE(s.wb_g);
    EXPECT_FALSE(s.wb_b);
    EXPECT_FALSE(s.local_align);
    EXPECT_FALSE(s.ap_size);
    EXPECT_FALSE(s.live_stack);
    EXPECT_FALSE(s.rgb_align);
    EXPECT_FALSE(s.display_stretch);
    EXPECT_FALSE(s.histogram_log);
    EXPECT_FALSE(s.result_depth);
    EXPECT_FALSE(s.dark_file);
    EXPECT_FALSE(s.flat_file);
    EXPECT_FALSE(s.sharpen);
}

}  // namespace

TEST_F(WindowSettingsTest, WrittenFormIsExact) {
    WindowSettings s;
    s.output_dir = QStringLiteral("/home/ági/Képek \"csillag\"\\x");
    // No folder is written as null. flat_file below is an empty text instead and is written as "".
    s.custom_temp_dir = std::nullopt;
    s.az_alt_correct = true;
    s.az_target_type = QStringLiteral("Hold");
    s.resolution_index = 2;
    // -1 is written like any other index, without being clamped to the list.
    s.hemisphere_index = -1;
    s.align_mode = QStringLiteral("planet");
    s.keep_best = 30;
    s.record_format = QStringLiteral("ser");
    s.keep_recording = true;
    s.save_png = false;
    s.save_tiff = true;
    s.save_fits = true;
    s.method = QStringLiteral("median");
    s.frame_limit = 250;
    s.auto_exposure = false;
    s.exposure = -7.5;
    s.gain = 42;
    s.brightness = -15;
    // The multipliers are held in whole hundredths and written as numbers: 123 becomes 1.23, 10
    // becomes 0.1 and 300 becomes 3, without trailing zeros.
    s.wb_r = 123;
    s.wb_g = 10;
    s.wb_b = 300;
    s.local_align = QStringLiteral("off");
    s.ap_size = 64;
    s.live_stack = true;
    s.display_stretch = QStringLiteral("auto");
    s.histogram_log = true;
    s.result_depth = 16;
    s.dark_file = QStringLiteral("/data/master_dark_1700000000.tiff");
    s.flat_file = QString();
    // The six entries become layer1 to layer6, so index 0 is layer1. The values differ enough to
    // expose a shifted or swapped layer.
    s.sharpen.layers = {250, 180, 100, 0, 400, 100};
    s.sharpen.denoise = 40;
    s.sharpen.deconvolution = Deconvolution::Automatic;
    // Raw bytes cannot stand in JSON, so they are written in base64: these six bytes give
    // "AdnQywAD".
    s.window_geometry = QByteArray::fromHex("01d9d0cb0003");
    // The list is written on one line. `cameras` is left empty in this test, so the expected text
    // has no such member.
    s.indi_servers =
        QStringList{QStringLiteral("pi.lan:7624"), QStringLiteral("localhost:/run/indi")};
    s.rgb_align = false;
    s.focus_aid = true;
    s.zoom = QStringLiteral("2:1");
    s.reticle = true;
    s.night_view = true;
    s.target_name = QStringLiteral("Jupiter \"GRS\"");
    s.naming = QStringLiteral("date");
    s.night_folders = true;
    // Compared byte for byte, so the order of the members, the indent of four spaces and the
    // missing line break at the end are all part of the format. A new member that is written by
    // default has to be added to this text.
    EXPECT_EQ(format_window_settings(s),
              QStringLiteral("{\n"
                             "    \"output_dir\": \"/home/ági/Képek \\\"csillag\\\"\\\\x\",\n"
                             "    \"custom_temp_dir\": null,\n"
                             "    \"az_alt_correct\": true,\n"
                             "    \"az_target_type\": \"Hold\",\n"
                             "    \"resolution_index\": 2,\n"
                             "    \"hemisphere_index\": -1,\n"
                             "    \"align_mode\": \"planet\",\n"
                             "    \"keep_best\": 30,\n"
                             "    \"record_format\": \"ser\",\n"
                             "    \"keep_recording\": true,\n"
                             "    \"save_png\": false,\n"
                             "    \"save_tiff\": true,\n"
                             "    \"save_fits\": true,\n"
                             "    \"method\": \"median\",\n"
                             "    \"frame_limit\": 250,\n"
                             "    \"auto_exposure\": false,\n"
                             "    \"exposure\": -7.5,\n"
                             "    \"gain\": 42,\n"
                             "    \"brightness\": -15,\n"
                             "    \"wb_r\": 1.23,\n"
                             "    \"wb_g\": 0.1,\n"
                             "    \"wb_b\": 3,\n"
                             "    \"local_align\": \"off\",\n"
                             "    \"ap_size\": 64,\n"
                             "    \"live_stack\": true,\n"
                             "    \"display_stretch\": \"auto\",\n"
                             "    \"histogram_log\": true,\n"
                             "    \"result_depth\": 16,\n"
                             "    \"dark_file\": \"/data/master_dark_1700000000.tiff\",\n"
                             "    \"flat_file\": \"\",\n"
                             "    \"sharpen\": {\n"
                             "        \"layer1\": 250,\n"
                             "        \"layer2\": 180,\n"
                             "        \"layer3\": 100,\n"
                             "        \"layer4\": 0,\n"
                             "        \"layer5\": 400,\n"
                             "        \"layer6\": 100,\n"
                             "        \"denoise\": 40,\n"
                             "        \"deconvolution\": \"auto\"\n"
                             "    },\n"
                             "    \"indi_servers\": [\"pi.lan:7624\", \"localhost:/run/indi\"],\n"
                             "    \"rgb_align\": false,\n"
                             "    \"focus_aid\": true,\n"
                             "    \"zoom\": \"2:1\",\n"
                             "    \"reticle\": true,\n"
                             "    \"night_view\": true,\n"
                             "    \"target_name\": \"Jupiter \\\"GRS\\\"\",\n"
                             "    \"naming\": \"date\",\n"
                             "    \"night_folders\": true,\n"
                             "    \"window_geometry\": \"AdnQywAD\"\n"
                             "}")
                  .toUtf8());
}

TEST_F(WindowSettingsTest, ControlCharactersAreEscaped) {
    EXPECT_EQ(json_quote(QStringLiteral("a\tb\nc\x01")), QStringLiteral("\"a\\tb\\nc\\u0001\""));
}

TEST_F(WindowSettingsTest, RoundTripKeepsAccentedFolders) {
    WindowSettings s;
    s.output_dir = QStringLiteral("/tmp/Éjszakai égbolt (M42) [1]");
    s.custom_temp_dir = QStringLiteral("/tmp/ideiglenes őrzés");
    QString error;
    // Stops the test if the save fails, since reading back would then only repeat the same
    // failure.
    ASSERT_TRUE(save_window_settings("config.json", s, &error)) << error.toStdString();
    QJsonObject o;
    ASSERT_EQ(read_window_settings("config.json", &o, &error), SettingsRead::Ok);
    EXPECT_EQ(o.value("output_dir").toString(), s.output_dir);
    EXPECT_EQ(o.value("custom_temp_dir").toString(), *s.custom_temp_dir);
    // Not set above, so this is the default, the stored word of the star target.
    EXPECT_EQ(o.value("az_target_type").toString(), QStringLiteral("Csillag"));
    // toInt returns -9 if the member is missing or no whole number, which keeps such a file from
    // passing as index 0.
    EXPECT_EQ(o.value("resolution_index").toInt(-9), 0);
}

TEST_F(WindowSettingsTest, MissingFileIsNotAnError) {
    QJsonObject o;
    QString error;
    // Missing is a result of its own, so that a first start can be told apart from a damaged file.
    EXPECT_EQ(read_window_settings("config.json", &o, &error), SettingsRead::Missing);
}

TEST_F(WindowSettingsTest, BadFilesFailWithAReason) {
    // An empty file is listed with the broken ones: it exists but holds no JSON object, so it
    // counts as Failed and not as Missing. Valid JSON with a list at the top is refused too.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut off", "{\n    \"output_dir\": \"/tmp\",\n    \"az_alt"},
        {"not json", "hello"},
        {"not an object", "[1, 2]"},
        {"invalid utf-8", "{\"output_dir\": \"\xff\"}"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so nothing of the previous one is left.
        write_file("config.json", c.bytes);
        QJsonObject o;
        QString error;
        EXPECT_EQ(read_window_settings("config.json", &o, &error), SettingsRead::Failed);
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(WindowSettingsTest, FailedWriteLeavesTheOldFileWhole) {
    write_file("config.json", "{\"old\": true}");
    QString error;
    // A path whose folder does not exist cannot be written.
    EXPECT_FALSE(save_window_settings("missing/config.json", WindowSettings{}, &error));
    EXPECT_FALSE(error.isEmpty());
    // The failed save was for another path. This one must not be touched on the way.
    EXPECT_EQ(read_file("config.json"), QByteArray("{\"old\": true}"));
}

// Pins the empty config.json of a full disk: the write fails with the system's cause and the
// old file is as it was; a folder or FIFO of that name is refused and left alone.
TEST_F(WindowSettingsTest, AWriteThatCannotBeFinishedLeavesTheOldFileAndSaysWhy) {
    const QByteArray old = "{\"old\": true}";
    struct Case {
        const char* name;
        // Puts the wanted kind of entry at config.json, or nothing at all.
        std::function<void()> make;  // what stands at config.json
        rlim_t size_limit;           // 0: none
        // The part of the error after the file name. The first three are the system's own words.
        QString cause;
    };
    // The size limit of 100 bytes plays the full disk, since the default settings take more than
    // that. The folder holds a subfolder, so it could not be replaced by removing an empty
    // directory. The lambdas refer to `old` and the fixture, which both outlive the loop.
    const std::vector<Case> cases = {
        {"full disk", [&] { write_file("config.json", old); }, 100, "File too large"},
        {"full disk, no old file", [] {}, 100, "File too large"},
        {"folder", [&] { QDir().mkpath(path("config.json/keep")); }, 0, "Is a directory"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path("config.json")), 0644), 0); }, 0,
         "not a regular file (a FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two calls, because the entry left by the previous case may be a folder or a file. Each
        // one leaves the other kind alone.
        QDir(path("config.json")).removeRecursively();
        QFile::remove(path("config.json"));
        c.make();
        // Hidden entries are included so that a forgotten temporary file would be noticed, and
        // system entries because a FIFO is listed only with that flag.
        const QStringList before = QDir(root()).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot);
        QString error;
        // Starts as true, so the check fails unless the save really returned false.
        bool saved = true;
        {
            // Held by pointer because some cases have no limit. It still ends with the block,
            // before the folder is examined.
            std::unique_ptr<test::FileSizeLimit> limit;
            if (c.size_limit != 0) {
                limit = std::make_unique<test::FileSizeLimit>(c.size_limit);
            }
            saved = save_window_settings("config.json", WindowSettings{}, &error);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(error, QStringLiteral("config.json: ") + c.cause);
        // The same names as before means that no half-written temporary file stayed behind and
        // that config.json did not appear where there was none.
        EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot),
                  before);
        // Reads only a regular file. In the other cases there is nothing to compare, and opening a
        // FIFO for reading could wait for a writer without end.
        if (QFileInfo(path("config.json")).isFile()) {
            EXPECT_EQ(read_file("config.json"), old);
        }
    }
    // The loop ended with the FIFO case, so this shows that the refused save did not remove the
    // FIFO.
    EXPECT_TRUE(QFileInfo(path("config.json")).exists());
}

// ---- Checking the members of a read file ----

namespace {

QJsonObject parsed(const QString& json) {
    // A text that does not parse becomes an empty object without a message. In the tables below,
    // that would appear as a missing value or a missing error line.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

}  // namespace

TEST_F(WindowSettingsTest, GoodMembersAllHaveValuesAndNoLine) {
    // The folders are made first, because a folder that does not exist is dropped without an error
    // line and the checks on it would fail.
    QDir().mkpath(path("out"));
    QDir().mkpath(path("tmp"));
    QStringList errors;
    // The list lengths 4 and 2 allow resolution indexes 0 to 3 and hemisphere indexes 0 and 1, so
    // both indexes here are the last valid ones. The unknown member "extra" is passed over without
    // a line.
    const StoredSettings s = check_window_settings(
        parsed(QStringLiteral("{\"output_dir\": \"%1\", \"custom_temp_dir\": \"%2\", "
                              "\"az_alt_correct\": true, \"az_target_type\": \"hold\", "
                              "\"resolution_index\": 3, \"hemisphere_index\": 1, \"keep_best\": 1, "
                              "\"extra\": 5}")
                   .arg(path("out"), path("tmp"))),
        4, 2, &errors);
    EXPECT_EQ(errors, QStringList());
    // An optional compared with a plain value is equal only if it holds that value, so these lines
    // also check that the member was taken.
    EXPECT_EQ(s.output_dir, path("out"));
    EXPECT_EQ(s.custom_temp_dir, path("tmp"));
    EXPECT_EQ(s.az_alt_correct, true);
    EXPECT_EQ(s.az_target_type, QStringLiteral("hold")) << "any text is kept as it is";
    EXPECT_EQ(s.resolution_index, 3);
    EXPECT_EQ(s.hemisphere_index, 1);
    EXPECT_EQ(s.keep_best, 1);
}

TEST_F(WindowSettingsTest, MembersWithoutAValueAndWithoutALine) {
    const struct {
        const char* name;
        const char* json;
        // What the hemisphere should read as. An index outside the list is not dropped but becomes
        // -1, while a wrong resolution index is refused with a line.
        std::optional<int> hemisphere;
    } cases[] = {
        {"empty object", "{}", std::nullopt},
        {"null folders", "{\"output_dir\": null, \"custom_temp_dir\": null}", std::nullopt},
        {"empty folder texts", "{\"output_dir\": \"\", \"custom_temp_dir\": \"\"}", std::nullopt},
        {"vanished folders", "{\"output_dir\": \"gone1\", \"custom_temp_dir\": \"gone2\"}",
         std::nullopt},
        {"hemisphere above the list", "{\"hemisphere_index\": 2}", -1},
        {"hemisphere below the list", "{\"hemisphere_index\": -3}", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList errors;
        const StoredSettings s =
            check_window_settings(parsed(QString::fromUtf8(c.json)), 4, 2, &errors);
        // A folder may have vanished since the last run, and null or an empty text means that none
        // was chosen. These are ordinary states and give no message.
        EXPECT_EQ(errors, QStringList());
        EXPECT_FALSE(s.output_dir);
        EXPECT_FALSE(s.custom_temp_dir);
        // Compares two optionals: both must be empty, or both must hold the same number.
        EXPECT_EQ(s.hemisphere_index, c.hemisphere);
    }
}

// What QWidget::saveGeometry writes, of a version and length: the magic, then the version.
QByteArray saved_geometry(quint16 major, int length) {
    // The four magic bytes. A geometry that begins otherwise is refused.
    QByteArray bytes = QByteArray::fromHex("01d9d0cb");
    // The version goes in as two bytes with the high one first, so version 3 is 00 03.
    bytes.append(static_cast<char>(major >> 8)).append(static_cast<char>(major & 0xff));
    // Fills up to the wanted length: magic and version take 6 bytes, so a length of 66 adds 60.
    // The filler is not zero, so it differs from what Qt would read past the end. The length must
    // be at least 6.
    bytes.append(QByteArray(length - bytes.size(), '\x01'));
    return bytes;
}

// Pins bytes cut short being taken as a geometry (Qt then reads zeros past their end).
TEST_F(WindowSettingsTest, WindowGeometryIsTakenOnlyWhole) {
    // The lengths are tested at their limits: 66 bytes are whole for version 3 and 65 are not, 50
    // are whole for version 2, and 45 are too short for version 1. An empty text is the normal
    // state before a geometry has been saved and gives no line.
    const struct {
        const char* name;
        // Kept as JSON source with its own quotes, so that a bare number can be tried as well.
        QString json;  // the member's value
        std::optional<QByteArray> taken;
        // Whether an error line is expected. No value alone does not imply one, as the empty text
        // shows.
        bool line;
    } cases[] = {
        {"version 3, whole",
         QString::fromLatin1(saved_geometry(3, 66).toBase64()).prepend('"') + '"',
         saved_geometry(3, 66), false},
        {"version 2, whole",
         QString::fromLatin1(saved_geometry(2, 50).toBase64()).prepend('"') + '"',
         saved_geometry(2, 50), false},
        {"version 3, cut short",
         QString::fromLatin1(saved_geometry(3, 65).toBase64()).prepend('"') + '"', std::nullopt,
         true},
        {"version 1, cut short",
         QString::fromLatin1(saved_geometry(1, 45).toBase64()).prepend('"') + '"', std::nullopt,
         true},
        {"another magic",
         QStringLiteral("\"") + QString::fromLatin1(QByteArray(66, 'x').toBase64()) +
             QStringLiteral("\""),
         std::nullopt, true},
        {"not base64", QStringLiteral("\"%%%\""), std::nullopt, true},
        {"a number", QStringLiteral("5"), std::nullopt, true},
        {"empty: none saved", QStringLiteral("\"\""), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList errors;
        // keep_best stands beside the geometry to show that a refused geometry does not take the
        // rest of the file with it.
        const StoredSettings s = check_window_settings(
            parsed(QStringLiteral("{\"keep_best\": 40, \"window_geometry\": %1}").arg(c.json)), 4,
            2, &errors);
        // For the whole ones this compares the decoded bytes, so nothing may be lost or added on
        // the way through base64.
        EXPECT_EQ(s.window_geometry, c.taken);
        EXPECT_EQ(errors.size(), c.line ? 1 : 0) << errors.join('\n').toStdString();
        if (c.line) {
            // value(0) gives an empty text if there is no line, so a missing message fails the
            // comparison and does not stop the program.
            EXPECT_EQ(errors.value(0),
                      QStringLiteral("Hiba a konfiguráció betöltésekor: window_geometry = %1: not "
                                     "a saved window geometry in base64")
                          .arg(c.json));
        }
        EXPECT_EQ(s.keep_best, 40);
    }
}

TEST_F(WindowSettingsTest, RecordingChoicesAreReadBack) {
    const struct {
        const char* json;
        const char* format;
        bool keep;
    } cases[] = {
        {"{\"record_format\": \"ser\", \"keep_recording\": true}", "ser", true},
        {"{\"record_format\": \"tiff\", \"keep_recording\": false}", "tiff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        QStringList errors;
        const StoredSettings s =
            check_window_settings(parsed(QString::fromUtf8(c.json)), 4, 2, &errors);
        EXPECT_EQ(errors, QStringList());
        EXPECT_EQ(s.record_format, QString::fromLatin1(c.format));
        // Compares with the expected bool, so a stored false must be present as false. The
        // EXPECT_FALSE further down asks for the opposite, that there is no value at all.
        EXPECT_EQ(s.keep_recording, c.keep);
    }
    // A file of an older version has neither: nothing to apply, nothing to report.
    QStringList errors;
    const StoredSettings s = check_window_settings(parsed(QStringLiteral("{}")), 4, 2, &errors);
    EXPECT_FALSE(s.record_format);
    EXPECT_FALSE(s.keep_recording);
}

TEST_F(WindowSettingsTest, WrongKindsAreSkippedWithTheirLineAndTheOthersStillApply) {
    // The line repeats the member's name and its value as compact JSON, then says what would have
    // been accepted. Text keeps its quotes in it, so "2" and 2 can be told apart. Numbers are
    // tried just outside their range, such as 0 and 101 for a percentage from 1 to 100, and as
    // fractions. Words have to match a stored word exactly: "SER" and the display text "Átlagolás"
    // are both refused. One wrong entry inside `sharpen` refuses the whole object, and its line
    // shows that object.
    const struct {
        const char* name;
        // One member without the outer braces, which is placed between two good ones below.
        const char* json;
        // The expected message without the prefix that the error lines share.
        const char* line;
    } cases[] = {
        {"bool as text", "\"az_alt_correct\": \"yes\"",
         "az_alt_correct = \"yes\": not true or false"},
        {"bool as number", "\"az_alt_correct\": 1", "az_alt_correct = 1: not true or false"},
        {"fractional index", "\"resolution_index\": 1.5",
         "resolution_index = 1.5: not an index of the resolution list"},
        {"text index", "\"resolution_index\": \"2\"",
         "resolution_index = \"2\": not an index of the resolution list"},
        {"index above the list", "\"resolution_index\": 4",
         "resolution_index = 4: not an index of the resolution list"},
        {"negative index", "\"resolution_index\": -1",
         "resolution_index = -1: not an index of the resolution list"},
        {"folder as number", "\"output_dir\": 42", "output_dir = 42: not a text"},
        {"temporary folder as list", "\"custom_temp_dir\": [\"/\"]",
         "custom_temp_dir = [\"/\"]: not a text"},
        {"unknown alignment", "\"align_mode\": \"stars\"",
         "align_mode = \"stars\": not auto, features, planet or surface"},
        {"alignment as index", "\"align_mode\": 2",
         "align_mode = 2: not auto, features, planet or surface"},
        {"keep none", "\"keep_best\": 0", "keep_best = 0: not a whole percentage from 1 to 100"},
        {"keep more than all", "\"keep_best\": 101",
         "keep_best = 101: not a whole percentage from 1 to 100"},
        {"keep a fraction", "\"keep_best\": 30.5",
         "keep_best = 30.5: not a whole percentage from 1 to 100"},
        {"keep as text", "\"keep_best\": \"30\"",
         "keep_best = \"30\": not a whole percentage from 1 to 100"},
        {"keep as null", "\"keep_best\": null",
         "keep_best = null: not a whole percentage from 1 to 100"},
        {"unknown recording format", "\"record_format\": \"avi\"",
         "record_format = \"avi\": not tiff or ser"},
        {"recording format in capitals", "\"record_format\": \"SER\"",
         "record_format = \"SER\": not tiff or ser"},
        {"recording format as bool", "\"record_format\": true",
         "record_format = true: not tiff or ser"},
        {"keep recording as text", "\"keep_recording\": \"true\"",
         "keep_recording = \"true\": not true or false"},
        {"keep recording as number", "\"keep_recording\": 1",
         "keep_recording = 1: not true or false"},
        {"keep recording as null", "\"keep_recording\": null",
         "keep_recording = null: not true or false"},
        {"png as text", "\"save_png\": \"yes\"", "save_png = \"yes\": not true or false"},
        {"tiff as number", "\"save_tiff\": 0", "save_tiff = 0: not true or false"},
        {"fits as null", "\"save_fits\": null", "save_fits = null: not true or false"},
        {"method as display text", "\"method\": \"Átlagolás\"",
         "method = \"Átlagolás\": not average, maximum, median or sigma"},
        {"method as index", "\"method\": 1", "method = 1: not average, maximum, median or sigma"},
        {"frame limit below", "\"frame_limit\": -1",
         "frame_limit = -1: not a whole number from 0 to 10000"},
        {"frame limit above", "\"frame_limit\": 10001",
         "frame_limit = 10001: not a whole number from 0 to 10000"},
        {"frame limit fraction", "\"frame_limit\": 2.5",
         "frame_limit = 2.5: not a whole number from 0 to 10000"},
        {"automatic exposure as text", "\"auto_exposure\": \"false\"",
         "auto_exposure = \"false\": not true or false"},
        {"exposure below", "\"exposure\": -13.5", "exposure = -13.5: not a number from -13 to 100"},
        {"exposure above", "\"exposure\": 101", "exposure = 101: not a number from -13 to 100"},
        {"exposure as text", "\"exposure\": \"5\"",
         "exposure = \"5\": not a number from -13 to 100"},
        {"gain above", "\"gain\": 101", "gain = 101: not a whole number from 0 to 100"},
        {"gain fraction", "\"gain\": 3.5", "gain = 3.5: not a whole number from 0 to 100"},
        {"brightness below", "\"brightness\": -101",
         "brightness = -101: not a whole number from -100 to 100"},
        {"brightness as bool", "\"brightness\": true",
         "brightness = true: not a whole number from -100 to 100"},
        {"red multiplier too small", "\"wb_r\": 0.09",
         "wb_r = 0.09: not a multiplier from 0.1 to 3"},
        {"green multiplier too large", "\"wb_g\": 3.01",
         "wb_g = 3.01: not a multiplier from 0.1 to 3"},
        {"blue multiplier as text", "\"wb_b\": \"1\"",
         "wb_b = \"1\": not a multiplier from 0.1 to 3"},
        {"unknown local alignment", "\"local_align\": \"always\"",
         "local_align = \"always\": not auto, on or off"},
        {"local alignment as display text", "\"local_align\": \"Automatic\"",
         "local_align = \"Automatic\": not auto, on or off"},
        {"local alignment as bool", "\"local_align\": true",
         "local_align = true: not auto, on or off"},
        {"point size below", "\"ap_size\": 15",
         "ap_size = 15: not 0 (automatic) or a whole number from 16 to 256"},
        {"point size above", "\"ap_size\": 257",
         "ap_size = 257: not 0 (automatic) or a whole number from 16 to 256"},
        {"negative point size", "\"ap_size\": -1",
         "ap_size = -1: not 0 (automatic) or a whole number from 16 to 256"},
        {"point size fraction", "\"ap_size\": 32.5",
         "ap_size = 32.5: not 0 (automatic) or a whole number from 16 to 256"},
        {"point size as text", "\"ap_size\": \"64\"",
         "ap_size = \"64\": not 0 (automatic) or a whole number from 16 to 256"},
        {"colour alignment as a word", "\"rgb_align\": \"auto\"",
         "rgb_align = \"auto\": not true or false"},
        {"night view as a word", "\"night_view\": \"on\"",
         "night_view = \"on\": not true or false"},
        {"night view as a number", "\"night_view\": 1", "night_view = 1: not true or false"},
        {"naming by an unknown word", "\"naming\": \"unix\"",
         "naming = \"unix\": not stacked or date"},
        {"naming as the display text", "\"naming\": \"Date, time and target\"",
         "naming = \"Date, time and target\": not stacked or date"},
        {"night folders as a word", "\"night_folders\": \"yes\"",
         "night_folders = \"yes\": not true or false"},
        {"target as a number", "\"target_name\": 5", "target_name = 5: not a text"},
        {"live stack as text", "\"live_stack\": \"true\"",
         "live_stack = \"true\": not true or false"},
        {"unknown stretch", "\"display_stretch\": \"log\"",
         "display_stretch = \"log\": not linear or auto"},
        {"stretch as display text", "\"display_stretch\": \"Auto stretch\"",
         "display_stretch = \"Auto stretch\": not linear or auto"},
        {"histogram scale as number", "\"histogram_log\": 1",
         "histogram_log = 1: not true or false"},
        {"focus aid as text", "\"focus_aid\": \"on\"", "focus_aid = \"on\": not true or false"},
        {"unknown zoom", "\"zoom\": \"4:1\"", "zoom = \"4:1\": not fit, 1:1 or 2:1"},
        {"zoom as number", "\"zoom\": 1", "zoom = 1: not fit, 1:1 or 2:1"},
        {"zoom as display text", "\"zoom\": \"Fit\"", "zoom = \"Fit\": not fit, 1:1 or 2:1"},
        {"reticle as number", "\"reticle\": 0", "reticle = 0: not true or false"},
        {"depth of 12 bits", "\"result_depth\": 12", "result_depth = 12: not 8 or 16"},
        {"depth as text", "\"result_depth\": \"16\"", "result_depth = \"16\": not 8 or 16"},
        {"depth fraction", "\"result_depth\": 16.5", "result_depth = 16.5: not 8 or 16"},
        {"dark file as number", "\"dark_file\": 3", "dark_file = 3: not a text"},
        {"flat file as null", "\"flat_file\": null", "flat_file = null: not a text"},
        {"sharpening as array", "\"sharpen\": [100]",
         "sharpen = [100]: not an object of layer1..layer6 from 0 to 400, denoise from 0 to 100 "
         "and deconvolution off or auto"},
        {"layer above 400", "\"sharpen\": {\"layer3\": 401}",
         "sharpen = {\"layer3\":401}: not an object of layer1..layer6 from 0 to 400, denoise from "
         "0 to 100 and deconvolution off or auto"},
        {"negative layer", "\"sharpen\": {\"layer1\": -1}",
         "sharpen = {\"layer1\":-1}: not an object of layer1..layer6 from 0 to 400, denoise from 0 "
         "to 100 and deconvolution off or auto"},
        {"layer fraction", "\"sharpen\": {\"layer6\": 50.5}",
         "sharpen = {\"layer6\":50.5}: not an object of layer1..layer6 from 0 to 400, denoise from "
         "0 to 100 and deconvolution off or auto"},
        {"denoise above 100", "\"sharpen\": {\"denoise\": 101}",
         "sharpen = {\"denoise\":101}: not an object of layer1..layer6 from 0 to 400, denoise from "
         "0 to 100 and deconvolution off or auto"},
        {"unknown deconvolution", "\"sharpen\": {\"deconvolution\": \"Automatic\"}",
         "sharpen = {\"deconvolution\":\"Automatic\"}: not an object of layer1..layer6 from 0 to "
         "400, denoise from 0 to 100 and deconvolution off or auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList errors;
        // The good members on both sides of the bad one must keep their values.
        const StoredSettings s = check_window_settings(
            parsed(QStringLiteral("{\"az_target_type\": \"Hold\", %1, \"hemisphere_index\": 1}")
                       .arg(QString::fromUtf8(c.json))),
            4, 2, &errors);
        // Comparing the whole list checks the wording and also that the two good members added no
        // line of their own.
        EXPECT_EQ(errors, QStringList{QStringLiteral("Hiba a konfiguráció betöltésekor: ") +
                                      QString::fromUtf8(c.line)});
        // The bad member differs from case to case, so the members are tested together. The ones a
        // case does not mention have no value anyway.
        EXPECT_FALSE(s.output_dir);
        EXPECT_FALSE(s.custom_temp_dir);
        EXPECT_FALSE(s.az_alt_correct);
        EXPECT_FALSE(s.resolution_index);
        EXPECT_FALSE(s.align_mode);
        EXPECT_FALSE(s.keep_best);
        EXPECT_FALSE(s.record_format);
        EXPECT_FALSE(s.keep_recording);
        expect_no_remembered_choices(s);
        // The members before and after the bad one were both taken, so the check went on after the
        // error.
        EXPECT_EQ(s.az_target_type, QStringLiteral("Hold"));
        EXPECT_EQ(s.hemisphere_index, 1);
    }
}

TEST_F(WindowSettingsTest, WrongKindsOfTargetAndHemisphereAreSkippedWithTheirLine) {
    // These two members surround the bad one in the test above and so need a table of their own,
    // with other neighbours.
    const struct {
        const char* name;
        const char* json;
        const char* line;
    } cases[] = {
        {"target as bool", "\"az_target_type\": false", "az_target_type = false: not a text"},
        {"hemisphere as text", "\"hemisphere_index\": \"1\"",
         "hemisphere_index = \"1\": not a whole number"},
        {"fractional hemisphere", "\"hemisphere_index\": 0.5",
         "hemisphere_index = 0.5: not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList errors;
        // az_alt_correct and resolution_index now take the part of the good neighbours.
        const StoredSettings s = check_window_settings(
            parsed(QStringLiteral("{\"az_alt_correct\": true, %1, \"resolution_index\": 2}")
                       .arg(QString::fromUtf8(c.json))),
            4, 2, &errors);
        EXPECT_EQ(errors, QStringList{QStringLiteral("Hiba a konfiguráció betöltésekor: ") +
                                      QString::fromUtf8(c.line)});
        EXPECT_FALSE(s.az_target_type);
        // A wrong kind leaves no value and gives a line. That differs from a whole number outside
        // the list, which becomes -1 silently.
        EXPECT_FALSE(s.hemisphere_index);
        EXPECT_EQ(s.az_alt_correct, true);
        EXPECT_EQ(s.resolution_index, 2);
    }
}

TEST_F(WindowSettingsTest, RememberedChoicesAreReadBackAtTheirEdges) {
    // The counterpart of the refused values: each range is tried at its ends, which must be
    // accepted. -13 is a valid exposure, for example, while -13.5 is refused above.
    const struct {
        const char* name;
        const char* json;
        // Each case examines only the members it sets, because the types differ too much for one
        // expected column.
        std::function<void(const StoredSettings&)> check;
    } cases[] = {
        {"formats", "{\"save_png\": false, \"save_tiff\": true, \"save_fits\": true}",
         [](const StoredSettings& s) {
             // Needs a stored false. A member that was dropped would hold no value and fail the
             // comparison.
             EXPECT_EQ(s.save_png, false);
             EXPECT_EQ(s.save_tiff, true);
             EXPECT_EQ(s.save_fits, true);
         }},
        {"each method word", "{\"method\": \"maximum\"}",
         [](const StoredSettings& s) { EXPECT_EQ(s.method, QStringLiteral("maximum")); }},
        {"median", "{\"method\": \"median\"}",
         [](const StoredSettings& s) { EXPECT_EQ(s.method, QStringLiteral("median")); }},
        {"lowest values",
         "{\"frame_limit\": 0, \"exposure\": -13, \"gain\": 0, "
         "\"brightness\": -100, \"wb_r\": 0.1, \"wb_g\": 0.1, \"wb_b\": 0.1}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.frame_limit, 0);
             EXPECT_EQ(s.exposure, -13.0);
             EXPECT_EQ(s.gain, 0);
             EXPECT_EQ(s.brightness, -100);
             // The file holds the multiplier and the setting holds hundredths, so 0.1 is read as
             // 10, and 3 as 300 in the case below.
             EXPECT_EQ(s.wb_r, 10);
             EXPECT_EQ(s.wb_g, 10);
             EXPECT_EQ(s.wb_b, 10);
         }},
        {"highest values",
         "{\"frame_limit\": 10000, \"exposure\": 100, \"gain\": 100, "
         "\"brightness\": 100, \"wb_r\": 3, \"wb_g\": 3, \"wb_b\": 3}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.frame_limit, 10000);
             EXPECT_EQ(s.exposure, 100.0);
             EXPECT_EQ(s.gain, 100);
             EXPECT_EQ(s.brightness, 100);
             EXPECT_EQ(s.wb_r, 300);
         }},
        // 1.23 * 100 is 122.99999999999999 in binary; truncating would lose a hundredth.
        {"multiplier to the nearest hundredth", "{\"wb_r\": 1.23, \"wb_g\": 0.57}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.wb_r, 123);
             // 0.57 times 100 also falls just under 57 in binary, so cutting off the fraction
             // would give 56.
             EXPECT_EQ(s.wb_g, 57);
         }},
        {"local alignment words and automatic point size",
         "{\"local_align\": \"on\", \"ap_size\": 0}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.local_align, QStringLiteral("on"));
             // 0 means automatic and lies outside the range of 16 to 256, so it is a permitted
             // value of its own. The numbers from 1 to 15 are not.
             EXPECT_EQ(s.ap_size, 0);
         }},
        {"smallest point size", "{\"local_align\": \"off\", \"ap_size\": 16}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.local_align, QStringLiteral("off"));
             EXPECT_EQ(s.ap_size, 16);
         }},
        {"largest point size", "{\"local_align\": \"auto\", \"ap_size\": 256}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.local_align, QStringLiteral("auto"));
             EXPECT_EQ(s.ap_size, 256);
         }},
        {"live stack, auto stretch and logarithmic histogram",
         "{\"live_stack\": true, \"display_stretch\": \"auto\", \"histogram_log\": true}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.live_stack, true);
             EXPECT_EQ(s.display_stretch, QStringLiteral("auto"));
             EXPECT_EQ(s.histogram_log, true);
         }},
        {"focus aid, 1:1 and reticle",
         "{\"focus_aid\": true, \"zoom\": \"1:1\", \"reticle\": true}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.focus_aid, true);
             // The zoom is kept as a word, so 1:1 has to be quoted in the file.
             EXPECT_EQ(s.zoom, QStringLiteral("1:1"));
             EXPECT_EQ(s.reticle, true);
         }},
        {"fitted view without aids",
         "{\"focus_aid\": false, \"zoom\": \"fit\", \"reticle\": false}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.focus_aid, false);
             EXPECT_EQ(s.zoom, QStringLiteral("fit"));
             EXPECT_EQ(s.reticle, false);
         }},
        {"colour channels left as stacked", "{\"rgb_align\": false}",
         [](const StoredSettings& s) { EXPECT_EQ(s.rgb_align, false); }},
        {"colour channels aligned", "{\"rgb_align\": true}",
         [](const StoredSettings& s) { EXPECT_EQ(s.rgb_align, true); }},
        {"night view on", "{\"night_view\": true}",
         [](const StoredSettings& s) { EXPECT_EQ(s.night_view, true); }},
        {"night view off", "{\"night_view\": false}",
         [](const StoredSettings& s) { EXPECT_EQ(s.night_view, false); }},
        {"names by date and target in night folders",
         "{\"target_name\": \"Jupiter\", \"naming\": \"date\", \"night_folders\": true}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.target_name, QStringLiteral("Jupiter"));
             EXPECT_EQ(s.naming, QStringLiteral("date"));
             EXPECT_EQ(s.night_folders, true);
         }},
        {"the names results have always had",
         "{\"target_name\": \"\", \"naming\": \"stacked\", \"night_folders\": false}",
         [](const StoredSettings& s) {
             // An empty target is a value that was read. No value at all would not compare equal
             // to an empty text.
             EXPECT_EQ(s.target_name, QString());
             EXPECT_EQ(s.naming, QStringLiteral("stacked"));
             EXPECT_EQ(s.night_folders, false);
         }},
        // Made safe where it becomes a name, kept as typed here.
        {"a target with a slash", "{\"target_name\": \"../Jupiter\"}",
         [](const StoredSettings& s) { EXPECT_EQ(s.target_name, QStringLiteral("../Jupiter")); }},
        {"16-bit results", "{\"result_depth\": 16}",
         [](const StoredSettings& s) { EXPECT_EQ(s.result_depth, 16); }},
        {"8-bit results", "{\"result_depth\": 8}",
         [](const StoredSettings& s) { EXPECT_EQ(s.result_depth, 8); }},
        {"master dark and flat", "{\"dark_file\": \"/d/dark.tiff\", \"flat_file\": \"\"}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.dark_file, QStringLiteral("/d/dark.tiff"));
             // The empty text says that no flat is chosen and is taken without a line, while null
             // is refused for this member.
             EXPECT_EQ(s.flat_file, QString());
         }},
        {"every sharpening member",
         "{\"sharpen\": {\"layer1\": 0, \"layer2\": 400, \"layer3\": 150, \"layer4\": 100, "
         "\"layer5\": 100, \"layer6\": 90, \"denoise\": 100, \"deconvolution\": \"auto\"}}",
         [](const StoredSettings& s) {
             // Ends the lambda if there is no value, because the lines after it dereference the
             // optional.
             ASSERT_TRUE(s.sharpen);
             EXPECT_EQ(s.sharpen->layers, (std::array<int, 6>{0, 400, 150, 100, 100, 90}));
             EXPECT_EQ(s.sharpen->denoise, 100);
             EXPECT_EQ(s.sharpen->deconvolution, Deconvolution::Automatic);
         }},
        // A member left out keeps its default, so an object of an older version still reads.
        {"sharpening with members left out", "{\"sharpen\": {\"layer2\": 200}}",
         [](const StoredSettings& s) {
             ASSERT_TRUE(s.sharpen);
             // Starts from the defaults and changes one layer: "layer2" in the file is index 1
             // here. Comparing whole objects also covers the members that the file left out.
             SharpenSettings expected;
             expected.layers[1] = 200;
             EXPECT_EQ(*s.sharpen, expected);
         }},
        {"linear stretch", "{\"live_stack\": false, \"display_stretch\": \"linear\"}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.live_stack, false);
             EXPECT_EQ(s.display_stretch, QStringLiteral("linear"));
         }},
        {"manual exposure with a fraction", "{\"auto_exposure\": false, \"exposure\": 7.5}",
         [](const StoredSettings& s) {
             EXPECT_EQ(s.auto_exposure, false);
             EXPECT_EQ(s.exposure, 7.5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList errors;
        // The check runs before the errors are compared, so a case that was wrongly refused
        // reports its missing value and then the line that explains it.
        c.check(check_window_settings(parsed(QString::fromUtf8(c.json)), 4, 2, &errors));
        EXPECT_EQ(errors, QStringList());
    }
}

TEST_F(WindowSettingsTest, FileOfAnOlderVersionReadsAsBeforeWithoutTheNewMembers) {
    // Without this folder output_dir would be dropped silently and the check on it would fail.
    QDir().mkpath(path("out"));
    QStringList errors;
    // This text has the members up to keep_recording and none of the later ones. Their absence
    // must not give an error line, or such a file would fill the console at the next start.
    const StoredSettings s = check_window_settings(
        parsed(QStringLiteral("{\n    \"output_dir\": \"%1\",\n    \"custom_temp_dir\": null,\n"
                              "    \"az_alt_correct\": true,\n    \"az_target_type\": \"Hold\",\n"
                              "    \"resolution_index\": 1,\n    \"hemisphere_index\": 1,\n"
                              "    \"align_mode\": \"planet\",\n    \"keep_best\": 40,\n"
                              "    \"record_format\": \"ser\",\n    \"keep_recording\": true\n}")
                   .arg(path("out"))),
        4, 2, &errors);
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(s.output_dir, path("out"));
    EXPECT_EQ(s.az_alt_correct, true);
    EXPECT_EQ(s.az_target_type, QStringLiteral("Hold"));
    EXPECT_EQ(s.resolution_index, 1);
    EXPECT_EQ(s.hemisphere_index, 1);
    EXPECT_EQ(s.align_mode, QStringLiteral("planet"));
    EXPECT_EQ(s.keep_best, 40);
    EXPECT_EQ(s.record_format, QStringLiteral("ser"));
    EXPECT_EQ(s.keep_recording, true);
    // Members absent from the file stay without a value and are not filled with defaults here, so
    // the caller can tell "not stored" from a stored choice.
    expect_no_remembered_choices(s);
}
