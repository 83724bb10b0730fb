/*
 * Tests how the program picks its language: the code kept in config.ini, the files under lang/ and
 * the start sequence that joins the two. The paths are relative, so the working directory decides
 * which files a test touches. load_language fills the global table `translations`, which tr reads,
 * and that table outlives a single test. Console output is captured, because a problem must be
 * reported there while the program goes on in English. The last part loads the language files of
 * the source tree and compares them with the keys found in the sources and the words tables.
 */
#include "app/Globals.h"
#include "app/Language.h"
#include "stacking/settings/StackWords.h"
#include "tests/support/TestSupport.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace nightcomb;
using test::StdoutCapture;

namespace {

// The second line break is the empty line that the writer puts after a section.
const QByteArray kFreshIni = "[General]\nlanguage = en\n\n";

// A working directory that no longer exists: nothing can be created in it.
class VanishedCwd {
  public:
    // The old directory is read in the initialiser, before the body changes it. The order of the
    // steps matters too: the folder must exist to be entered, and it is removed while it is
    // current. After that a relative file name cannot be created, whatever the user's rights are,
    // so the tests also work as root.
    explicit VanishedCwd(const QString& parent) : old_(QDir::currentPath()) {
        const QString dir = parent + QStringLiteral("/gone");
        QDir().mkpath(dir);
        QDir::setCurrent(dir);
        QDir().rmdir(dir);
    }
    // Goes back to an existing directory, so that what runs after the test does not start from the
    // removed one.
    ~VanishedCwd() { QDir::setCurrent(old_); }

  private:
    QString old_;
};

}  // namespace

class LoadConfigTest : public test::TempDirTest {};

TEST_F(LoadConfigTest, FirstStartCreatesTheThreeLineFile) {
    StdoutCapture out;
    EXPECT_EQ(load_config(), QStringLiteral("en"));
    EXPECT_EQ(read_file("config.ini"), kFreshIni);
    // Creating the file on a first start is normal and prints nothing.
    EXPECT_EQ(out.text(), QString());
}

struct IniCase {
    const char* name;
    QByteArray content;
    const char* expected_code;
    bool expect_console_line;
};

// The fixture already brings the test base class with it, so the parameter comes in through
// WithParamInterface. TestWithParam would add that base a second time.
class LoadConfigCases : public test::TempDirTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(LoadConfigCases, ReadsTheCodeAndNeverRewritesTheFile) {
    const IniCase& c = GetParam();
    write_file("config.ini", c.content);
    StdoutCapture out;
    EXPECT_EQ(load_config(), QString::fromUtf8(c.expected_code));
    const QString console = out.text();
    // Holds for the broken files too: reading neither repairs them nor adds a missing language
    // option.
    EXPECT_EQ(read_file("config.ini"), c.content) << "the user's file must stay as it was";
    if (c.expect_console_line) {
        EXPECT_TRUE(console.contains(QStringLiteral("config.ini"))) << console.toStdString();
        // One line break means one message, even where the file has something wrong in it.
        EXPECT_EQ(console.count(QLatin1Char('\n')), 1) << console.toStdString();
    } else {
        EXPECT_EQ(console, QString());
    }
}

// Three outcomes are covered. A readable code is returned in lower case, so "HU" gives "hu". A
// well-formed file without a [General] section or language option gives "en" silently. A file that
// breaks the format gives "en" with a console line. Option names ignore case, so `language` and
// `Language` in one section count as the same option twice, while section names do not: [general]
// is not [General].
INSTANTIATE_TEST_SUITE_P(
    Table, LoadConfigCases,
    ::testing::Values(
        IniCase{"OwnFile", "[General]\nlanguage = hu\n\n", "hu", false},
        IniCase{"OptionNameInAnyCaseCodeLowered", "[General]\nLANGUAGE = HU\n", "hu", false},
        IniCase{"WhiteSpaceAroundDelimiter", "[General]\n  Language\t=   De  \n", "de", false},
        IniCase{"CrLfLines", "[General]\r\nlanguage = hu\r\n", "hu", false},
        IniCase{"CommentsAndOtherSections",
                "# mine\n; also mine\n[Other]\nx = 1\n[General]\nlanguage = hu\n", "hu", false},
        IniCase{"SectionNameIsCaseSensitive", "[general]\nlanguage = hu\n", "en", false},
        IniCase{"NoGeneralSection", "[Other]\nlanguage = hu\n", "en", false},
        IniCase{"NoLanguageOption", "[General]\nfoo = bar\n", "en", false},
        IniCase{"EmptyFile", "", "en", false},
        IniCase{"OptionBeforeAnySection", "language = hu\n[General]\n", "en", true},
        IniCase{"SectionTwice", "[General]\nlanguage = hu\n[General]\n", "en", true},
        IniCase{"OptionTwice", "[General]\nlanguage = hu\nLanguage = de\n", "en", true},
        IniCase{"LineThatIsNothing", "[General]\nlanguage = hu\njust words\n", "en", true},
        IniCase{"InvalidUtf8", "[General]\nlanguage = h\xff\xfe\n", "en", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadConfigTest, UnopenableFileGivesEnglishAndStaysUntouched) {
    // A folder in the file's place exists but cannot be opened for reading, even as root.
    ASSERT_TRUE(QDir().mkdir(path("config.ini")));
    // A file that exists but cannot be read is not treated as a first start, so nothing is created
    // in its place.
    EXPECT_EQ(load_config(), QStringLiteral("en"));
    EXPECT_TRUE(QFileInfo(path("config.ini")).isDir());
}

TEST_F(LoadConfigTest, WorkingDirectoryWithoutWriteAccessStillGivesEnglish) {
    VanishedCwd cwd(root());
    StdoutCapture out;
    // The file is missing here, so load_config tries to create it. The failure costs a console
    // line and not the language.
    EXPECT_EQ(load_config(), QStringLiteral("en"));
    EXPECT_TRUE(out.text().contains(QStringLiteral("config.ini")));
}

// The name becomes the test's name, and `after` is compared byte for byte with the file that was
// written.
struct SaveCase {
    const char* name;
    QByteArray before;  // empty: no file
    const char* code;
    QByteArray after;
};

class SaveLanguageCases : public test::TempDirTest,
                          public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveLanguageCases, RewritesTheWholeFile) {
    const SaveCase& c = GetParam();
    // isNull and not isEmpty: a null array means that no file is made, while an empty text would
    // make an empty file.
    if (!c.before.isNull()) {
        write_file("config.ini", c.before);
    }
    EXPECT_TRUE(save_language_config(QString::fromUtf8(c.code)));
    EXPECT_EQ(read_file("config.ini"), c.after);
}

// Saving writes the parsed content anew, so comments vanish, option names become lower case and an
// empty line follows each section. The order of sections and options stays. Values keep their
// case, as the code "DE" shows. In the first table row with a comment, `Key = V` becomes `key =
// V`. An option without a value is written as `empty = `, with the space after the sign.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveLanguageCases,
    ::testing::Values(SaveCase{"NoFile", QByteArray(), "hu", "[General]\nlanguage = hu\n\n"},
                      SaveCase{
                          "KeepsSectionsOrderAndLowersNames",
                          "# comment\n[Other]\nKey = V\n\n[General]\nLanguage = hu\nExtra = 1\n",
                          "DE", "[Other]\nkey = V\n\n[General]\nlanguage = DE\nextra = 1\n\n"},
                      SaveCase{"AddsGeneralAfterTheOthers", "[Other]\na = 1\n", "en",
                               "[Other]\na = 1\n\n[General]\nlanguage = en\n\n"},
                      SaveCase{"NewOptionGoesLast", "[General]\nfoo = bar\n", "hu",
                               "[General]\nfoo = bar\nlanguage = hu\n\n"},
                      SaveCase{"EmptyValueKeepsItsDelimiter", "[General]\nempty =\nlanguage = hu\n",
                               "en", "[General]\nempty = \nlanguage = en\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The option stands before any section, so the file does not parse. Rewriting it from what was
// parsed would drop the user's lines, so the save must refuse before it writes.
TEST_F(LoadConfigTest, SaveOnAFileItCannotParseLosesNothing) {
    const QByteArray mine = "language = hu\n# precious\n";
    write_file("config.ini", mine);
    StdoutCapture out;
    QString error;
    EXPECT_FALSE(save_language_config(QStringLiteral("en"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(out.text().contains(QStringLiteral("config.ini")));
    EXPECT_EQ(read_file("config.ini"), mine);
}

TEST_F(LoadConfigTest, SaveThatCannotWriteReportsFailure) {
    VanishedCwd cwd(root());
    StdoutCapture out;
    QString error;
    // The failure is reported twice, through the return value with its error text and on the
    // console.
    EXPECT_FALSE(save_language_config(QStringLiteral("hu"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(out.text().isEmpty());
}

// Pins the cut-off config.ini of a full disk: the save fails with the system's cause in its
// console line and the old file is kept.
TEST_F(LoadConfigTest, SaveOntoAFullDiskKeepsTheOldFileAndSaysWhy) {
    const QByteArray old = "[General]\nlanguage = hu\n";
    write_file("config.ini", old);
    QString error;
    // Starts as true, so the check below passes only if the save itself returns false.
    bool saved = true;
    {
        // The new text is 25 bytes: 10 for the section line, 14 for the language line and 1 for
        // the empty line. A limit of 10 therefore cuts the write short. The block ends the limit
        // before the file is read back.
        const test::FileSizeLimit limit(10);  // less than the new file
        saved = save_language_config(QStringLiteral("en"), &error);
    }
    EXPECT_FALSE(saved);
    // "File too large" is the system's text for a write past the size limit, which takes the place
    // of a full disk here.
    EXPECT_TRUE(error.endsWith(QStringLiteral("config.ini: File too large")))
        << error.toStdString();
    // The old content survives only if the save does not truncate config.ini before the new text
    // is complete.
    EXPECT_EQ(read_file("config.ini"), old);
}

// The save stores "EN" as given, and the lower case comes from load_config at the next start. Both
// halves are needed for a code typed in capitals to find its file.
TEST_F(LoadConfigTest, StoredCodeIsReadLowerCaseAtTheNextStart) {
    ASSERT_TRUE(save_language_config(QStringLiteral("EN")));
    EXPECT_EQ(load_config(), QStringLiteral("en"));
}

class AvailableLanguagesTest : public test::TempDirTest {};

TEST_F(AvailableLanguagesTest, DefaultsWithoutFolderOrFiles) {
    // The defaults come in this order, and a lang folder without a .txt file counts the same as no
    // folder.
    EXPECT_EQ(get_available_languages(), (QStringList{"hu", "en"}));
    ASSERT_TRUE(QDir().mkdir("lang"));
    write_file("lang/readme.md", "x");
    EXPECT_EQ(get_available_languages(), (QStringList{"hu", "en"}));
}

// The file's content plays no part, and an empty file is offered too. The name keeps its case,
// while the suffix has to be .txt in lower case and hidden files are left out.
TEST_F(AvailableLanguagesTest, EveryTxtFileIsOfferedByItsName) {
    write_file("lang/EN.txt", "");
    write_file("lang/de.txt", "whatever it holds");
    write_file("lang/pt_BR.txt", "");
    write_file("lang/sr-Latn.txt", "");
    write_file("lang/.hidden.txt", "");
    write_file("lang/notes.TXT", "");
    write_file("lang/notes.md", "");
    QStringList codes = get_available_languages();
    // Sorted because the order of a folder listing is not part of the test. The comparison goes by
    // character code, so "EN" comes before "de".
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"EN", "de", "pt_BR", "sr-Latn"}));
}

// A code becomes a file name and a line of config.ini: a name with a line break once wrote a
// second `language` line into config.ini.
TEST_F(AvailableLanguagesTest, OnlyNamesOfLettersDigitsDashAndUnderscoreAreCodes) {
    // These are valid file names on Linux, so the files really exist and it is the name rule that
    // drops them.
    const QStringList refused_names = {"pt.br", "evil\nlanguage = xx", "a b",
                                       QStringLiteral("h\u00FC"), "x=y"};
    for (const QString& name : refused_names) {
        write_file("lang/" + name + ".txt", "");
    }
    write_file("lang/ok_1-2.txt", "");
    EXPECT_EQ(get_available_languages(), QStringList{"ok_1-2"});

    // The empty code is added here because it has no file above. Both ways in must refuse the same
    // texts: the listing by leaving them out, the save by failing.
    for (const QString& code : refused_names + QStringList{QString()}) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_FALSE(is_language_code(code));
        StdoutCapture out;
        QString error;
        EXPECT_FALSE(save_language_config(code, &error));
        EXPECT_FALSE(error.isEmpty());
        out.text();
        // The code is checked before the file is touched, so a refused save does not even create
        // config.ini.
        EXPECT_FALSE(QFileInfo::exists("config.ini"));
    }
    // Capitals, digits, dash and underscore are accepted, so these pass without a language file of
    // that name.
    for (const char* code : {"en", "EN", "pt_BR", "sr-Latn", "x9"}) {
        EXPECT_TRUE(is_language_code(QString::fromLatin1(code))) << code;
    }
}

// A stored code that is not a code is not used as a file name.
TEST_F(LoadConfigTest, StoredCodeThatIsNoCodeGivesEnglishWithALine) {
    // The dots and the slash are outside the permitted characters, so load_config falls back to
    // "en" and does not return the stored text.
    write_file("config.ini", "[General]\nlanguage = ../secret\n");
    StdoutCapture out;
    EXPECT_EQ(load_config(), QStringLiteral("en"));
    EXPECT_TRUE(out.text().startsWith(QStringLiteral("Hiba a config.ini olvasásakor")));
}

class LoadLanguageTest : public test::TempDirTest {};

TEST_F(LoadLanguageTest, MissingFilePrintsTheWarningLine) {
    // A leftover entry shows whether a failed load empties the table. Without that, texts of the
    // previous language would stay visible beside the missing ones.
    translations.insert("stale", "x");
    StdoutCapture out;
    load_language(QStringLiteral("en"));
    EXPECT_EQ(out.text(), QStringLiteral("\u26A0\uFE0F Nyelvi fájl nem található: lang/en.txt\n"));
    EXPECT_TRUE(translations.isEmpty());
    // A key without a text comes back in square brackets, so a gap can be seen in the window.
    EXPECT_EQ(tr(QStringLiteral("start_recording")), QStringLiteral("[start_recording]"));
}

TEST_F(LoadLanguageTest, CodeIsUsedInItsOwnCase) {
    // Only the capital-letter file exists. On a file system that tells case apart, "en" does not
    // find it, and the message names the path that was tried.
    write_file("lang/EN.txt", "a = b\n");
    StdoutCapture out;
    load_language(QStringLiteral("en"));
    EXPECT_TRUE(out.text().contains(QStringLiteral("lang/en.txt")));
}

TEST_F(LoadLanguageTest, LineRules) {
    // The first equals sign splits a line, and both sides are trimmed: `twice = a = b` gives the
    // key "twice" and the text "a = b". A # starts a comment only at the beginning of the trimmed
    // line. A line without a delimiter is skipped. A lone carriage return also ends a line, so
    // `dup` is set twice and the later text wins.
    write_file("lang/xx.txt",
               "# comment\n"
               "   # indented comment = no\n"
               "plain = Text here\n"
               "  spaced   =   padded text  \r\n"
               "empty =\n"
               "twice = a = b\n"
               "hash = has # inside\n"
               "no delimiter here\n"
               "dup = first\rdup = second\n"
               "\n");
    load_language(QStringLiteral("xx"));
    const struct {
        const char* key;
        const char* text;
    } expected[] = {
        {"plain", "Text here"}, {"spaced", "padded text"}, {"empty", ""},
        {"twice", "a = b"},     {"hash", "has # inside"},  {"dup", "second"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        // The key "empty" must give an empty text and not "[empty]", because it is present in the
        // table.
        EXPECT_EQ(tr(QString::fromUtf8(e.key)), QString::fromUtf8(e.text));
    }
    // Six keys remain from the ten lines: two comments, the line without a delimiter and the blank
    // one add nothing, and the second `dup` replaces the first.
    EXPECT_EQ(translations.size(), 6);
    EXPECT_EQ(tr(QStringLiteral("# indented comment")), QStringLiteral("[# indented comment]"));
}

TEST_F(LoadLanguageTest, InvalidUtf8GivesEmptyTableAndOneLine) {
    // The byte e9 followed by a plain letter is not valid UTF-8. The whole file is refused, not
    // just the damaged line.
    write_file("lang/en.txt", "camera = Kam\xe9ra\n");
    StdoutCapture out;
    load_language(QStringLiteral("en"));
    const QString console = out.text();
    EXPECT_TRUE(console.contains(QStringLiteral("lang/en.txt")));
    EXPECT_EQ(console.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(translations.isEmpty());
}

TEST_F(LoadLanguageTest, UnopenableFileGivesEmptyTableAndOneLine) {
    // mkpath creates en.txt itself as a folder, which exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath("lang/en.txt"));
    StdoutCapture out;
    load_language(QStringLiteral("en"));
    EXPECT_TRUE(out.text().contains(QStringLiteral("lang/en.txt")));
    EXPECT_TRUE(translations.isEmpty());
}

class StartSequenceTest : public test::TempDirTest {};

TEST_F(StartSequenceTest, EmptyFolderGivesEnglishBracketsAndTheFile) {
    StdoutCapture out;
    run_start_sequence();
    // The only line printed is about the language file. Creating config.ini on the way stays
    // silent.
    EXPECT_EQ(out.text(), QStringLiteral("\u26A0\uFE0F Nyelvi fájl nem található: lang/en.txt\n"));
    EXPECT_EQ(read_file("config.ini"), kFreshIni);
    EXPECT_EQ(LANG, QStringLiteral("en"));
    EXPECT_EQ(CONFIG_FILE, QStringLiteral("config.json"));
    // Compared with the build's own answer, so the test holds with and without the FITS writer.
    EXPECT_EQ(FITS_AVAILABLE, fits_writer_built());
    EXPECT_TRUE(DARK_STYLE.startsWith(QStringLiteral("QMainWindow, QWidget {")));
    EXPECT_EQ(tr(QStringLiteral("camera")), QStringLiteral("[camera]"));
}

TEST_F(StartSequenceTest, StoredLanguageSelectsItsFile) {
    ASSERT_TRUE(QDir().mkdir("lang"));
    // The folder is made first because QFile::copy does not create it. Using the real Hungarian
    // file lets the last check expect its actual text.
    ASSERT_TRUE(QFile::copy(test::source_dir() + "/lang/hu.txt", "lang/hu.txt"));
    write_file("config.ini", "[General]\nlanguage = HU\n\n");
    StdoutCapture out;
    run_start_sequence();
    EXPECT_EQ(out.text(), QString());
    EXPECT_EQ(LANG, QStringLiteral("hu"));
    EXPECT_EQ(tr(QStringLiteral("method_average")), QStringLiteral("Átlagolás"));
}

// The shipped language files.
class ShippedLanguageFiles : public ::testing::TestWithParam<const char*> {};

namespace {

// load_language looks under lang/ in the working directory, so the source tree is made current for
// the load and the old directory is restored afterwards. The table is returned by value, so a
// later load does not change the caller's copy.
QHash<QString, QString> read_table(const QString& file) {
    const QString old = QDir::currentPath();
    QDir::setCurrent(test::source_dir());
    load_language(file);
    QDir::setCurrent(old);
    return translations;
}

// Every key the program looks up: the fixed list plus whatever the sources pass to tr.
QSet<QString> keys_looked_up() {
    QSet<QString> keys;
    const char* fixed[] = {"progress_align_base",
                           "progress_frame_proc",
                           "progress_final_gen",
                           "progress_done",
                           "camera",
                           "init_camera",
                           "histogram",
                           "frames",
                           "free_space",
                           "start_recording",
                           "stop_and_stack",
                           "tab_camera",
                           "tab_stacking",
                           "tab_export",
                           "resolution",
                           "res_changed",
                           "exposure",
                           "auto",
                           "gain",
                           "brightness",
                           "white_balance",
                           "auto_wb",
                           "stack_method",
                           "method_average",
                           "method_maximum",
                           "method_median",
                           "frame_limit",
                           "frames_suffix",
                           "unlimited",
                           "az_alt_corr",
                           "az_alt_time_comp",
                           "star_speed",
                           "moon_speed",
                           "hemisphere",
                           "hemi_north",
                           "hemi_south",
                           "language",
                           "save_dir",
                           "folder",
                           "temp_dir",
                           "default_temp",
                           "temp_folder",
                           "format",
                           "astropy_not_installed",
                           "language_changed_title",
                           "language_changed_msg",
                           "rec_time",
                           "limit_reached",
                           "stopping",
                           "low_space_warn",
                           "space_error_title",
                           "space_error_msg",
                           "low_space_title",
                           "low_space_msg",
                           "status_streaming",
                           "status_no_frames",
                           "no_fmt_title",
                           "no_fmt_msg",
                           "status_prep_stack",
                           "status_done",
                           "status_err"};
    for (const char* k : fixed) {
        keys.insert(QString::fromUtf8(k));
    }
    // Guards the list above: a key entered twice would collapse in the set and lower the count.
    // Adding or removing an entry means changing this number too.
    EXPECT_EQ(keys.size(), 61);
    // The lists of the stacking page show the display keys of the words tables.
    const auto table_keys = [&keys](const auto& table) {
        for (const auto& row : table) {
            keys.insert(QString::fromLatin1(row.display_key));
        }
    };
    // These keys reach the lookup through a table row and not as a literal in a call, so the
    // search below could not find them.
    table_keys(method_words());
    table_keys(align_words());
    table_keys(target_words());
    table_keys(hemisphere_words());
    table_keys(deconvolution_words());
    // Finds a literal key as the first argument of tr or text_of, plain or inside one of the three
    // string wrappers: tr(QStringLiteral("camera")) gives "camera". The word boundary keeps a name
    // that merely ends in "tr" from matching. A key put together at run time is not found.
    const QRegularExpression call(
        QStringLiteral("\\b(?:tr|text_of)\\(\\s*(?:QStringLiteral\\(|QString\\(|QLatin1String\\()?"
                       "\\s*\"([A-Za-z0-9_]+)\""));
    for (const char* folder : {"app", "capture", "stacking", "ui"}) {
        QDir dir(test::source_dir() + "/" + folder);
        for (const QString& name : dir.entryList({"*.cpp", "*.h"}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QString text = QString::fromUtf8(f.readAll());
            // The whole text is searched at once, so a call whose key stands on the next line is
            // still matched.
            auto it = call.globalMatch(text);
            while (it.hasNext()) {
                keys.insert(it.next().captured(1));
            }
        }
    }
    return keys;
}

}  // namespace

TEST_P(ShippedLanguageFiles, HoldEveryKeyTheCodeLooksUp) {
    const QHash<QString, QString> table = read_table(QString::fromUtf8(GetParam()));
    // A file that could not be loaded gives an empty table. Stopping here reports that once and
    // not for every key.
    ASSERT_FALSE(table.isEmpty());
    for (const QString& key : keys_looked_up()) {
        EXPECT_TRUE(table.contains(key)) << "missing key " << key.toStdString();
        // Catches a key that is present with nothing after its equals sign, which tr would show as
        // a blank label.
        EXPECT_FALSE(table.value(key).isEmpty()) << "empty text for " << key.toStdString();
    }
}

// The lists carry their choice as item data, so a translation may word a choice as it likes;
// but two entries of one list with the same text could not be told apart.
TEST_P(ShippedLanguageFiles, EveryListShowsItsChoicesWithDistinctTexts) {
    const QHash<QString, QString> t = read_table(QString::fromUtf8(GetParam()));
    const auto distinct = [&t](const auto& table, const char* list) {
        SCOPED_TRACE(list);
        QSet<QString> seen;
        for (const auto& row : table) {
            // A key missing from the file gives an empty text, so two missing keys in one list are
            // reported as a repeat as well.
            const QString text = t.value(QString::fromLatin1(row.display_key));
            EXPECT_FALSE(seen.contains(text))
                << row.display_key << " repeats " << text.toStdString();
            seen.insert(text);
        }
    };
    distinct(method_words(), "method");
    distinct(align_words(), "alignment");
    distinct(target_words(), "target");
    distinct(hemisphere_words(), "hemisphere");
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguageFiles, ::testing::Values("en", "hu"),
                         [](const auto& info) { return std::string(info.param); });
