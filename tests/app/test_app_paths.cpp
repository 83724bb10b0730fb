// Where the language files and the settings files are found: the working directory for a
// source-tree run, the installed data folder and the XDG settings folder for an installed one.

#include "app/AppPaths.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <string>
#include <vector>

using namespace nightcomb;
using test::StdoutCapture;

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    // Members are initialised in declaration order, all before the test changes the variable. had_
    // is kept apart from old_ because qgetenv gives an empty array both for an unset variable and
    // for one set to nothing. Only the pointer to the name is kept, so the name must outlive the
    // guard, as a string literal does.
    explicit EnvGuard(const char* name)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~EnvGuard() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            // A variable that was absent is removed again; putting back the empty old_ would leave
            // it set but empty.
            qunsetenv(name_);
        }
    }

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace

class AppPathsTest : public test::TempDirTest {
  protected:
    // A failed ASSERT in here keeps the test body from running, so the cases below never work on a
    // half-built tree.
    void SetUp() override {
        TempDirTest::SetUp();
        // A source tree, an installed prefix, a build folder without installed data, a folder
        // with nothing, and one where "lang" is a plain file.
        write_file("tree/lang/en.txt", "");
        // The installed layout: for a program in prefix/bin the language folder is
        // ../share/nightcomb/lang.
        write_file("prefix/share/nightcomb/lang/en.txt", "");
        ASSERT_TRUE(QDir().mkpath(path("prefix/bin")));
        ASSERT_TRUE(QDir().mkpath(path("build")));
        ASSERT_TRUE(QDir().mkpath(path("empty")));
        write_file("filed/lang", "not a folder");
    }
};

TEST_F(AppPathsTest, ResolutionTable) {
    const QString installed_lang = path("prefix/share/nightcomb/lang");
    // The first four paths are the input and the last two the expected result. "lang" with an
    // empty settings_dir stands for staying in the working directory.
    struct Case {
        std::string name;
        QString working, exe, xdg, home;
        QString lang_dir, settings_dir;
    };
    // For example, with working folder "empty" and program folder prefix/bin, the data is found
    // under prefix/share, so settings go to xdg/nightcomb. With program folder "build" there is no
    // such data, and both results fall back to the working directory even though xdg is given.
    const std::vector<Case> cases = {
        {"source tree wins over an installed copy", path("tree"), path("prefix/bin"), path("xdg"),
         path("home"), "lang", ""},
        {"installed program from an empty folder", path("empty"), path("prefix/bin"), path("xdg"),
         path("home"), installed_lang, path("xdg/nightcomb")},
        {"no XDG_CONFIG_HOME: ~/.config", path("empty"), path("prefix/bin"), "", path("home"),
         installed_lang, path("home/.config/nightcomb")},
        {"relative XDG_CONFIG_HOME is ignored", path("empty"), path("prefix/bin"), "rel/cfg",
         path("home"), installed_lang, path("home/.config/nightcomb")},
        {"executable path with dots", path("empty"), path("prefix/bin/../bin"), path("xdg"),
         path("home"), installed_lang, path("xdg/nightcomb")},
        {"a file named lang is no language folder", path("filed"), path("prefix/bin"), path("xdg"),
         path("home"), installed_lang, path("xdg/nightcomb")},
        {"build folder run elsewhere stays in the working directory", path("empty"), path("build"),
         path("xdg"), path("home"), "lang", ""},
        {"unknown executable folder", path("empty"), "", path("xdg"), path("home"), "lang", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces fill the input by position: working directory, executable folder,
        // XDG_CONFIG_HOME, HOME.
        const AppPaths p = resolve_app_paths({c.working, c.exe, c.xdg, c.home});
        EXPECT_EQ(p.lang_dir, c.lang_dir);
        EXPECT_EQ(p.settings_dir, c.settings_dir);
    }
}

TEST(AppPaths, FileNamesKeepTheirFormInTheWorkingDirectory) {
    // A default AppPaths describes the working directory. Its empty settings folder must give the
    // bare "config.ini"; a slash put in front would point to the file system root.
    const AppPaths here;
    EXPECT_EQ(here.lang_file("en"), QStringLiteral("lang/en.txt"));
    EXPECT_EQ(here.settings_file("config.ini"), QStringLiteral("config.ini"));
    AppPaths installed;
    installed.lang_dir = "/usr/share/nightcomb/lang";
    installed.settings_dir = "/home/u/.config/nightcomb";
    EXPECT_EQ(installed.lang_file("hu"), QStringLiteral("/usr/share/nightcomb/lang/hu.txt"));
    EXPECT_EQ(installed.settings_file("config.json"),
              QStringLiteral("/home/u/.config/nightcomb/config.json"));
}

TEST_F(AppPathsTest, InputComesFromTheProcess) {
    // Both guards are made before the qputenv calls, so they hold the values from outside the
    // test.
    EnvGuard xdg("XDG_CONFIG_HOME");
    EnvGuard home("HOME");
    qputenv("XDG_CONFIG_HOME", path("xdg").toUtf8());
    qputenv("HOME", path("home").toUtf8());
    QDir::setCurrent(path("empty"));
    const AppPathsInput in = current_app_paths_input();
    // The input is already a snapshot, so the working directory can be changed back before it is
    // checked.
    QDir::setCurrent(root());
    EXPECT_EQ(in.working_dir, path("empty"));
    EXPECT_EQ(in.executable_dir, QCoreApplication::applicationDirPath());
    EXPECT_EQ(in.xdg_config_home, path("xdg"));
    EXPECT_EQ(in.home, path("home"));
}

TEST_F(AppPathsTest, InstalledStartUsesTheDataAndSettingsFolders) {
    write_file("prefix/share/nightcomb/lang/en.txt", "camera = Camera\n");
    write_file("prefix/share/nightcomb/lang/hu.txt", "camera = Kamera\n");
    QDir::setCurrent(path("empty"));
    // HOME may be empty here because the absolute XDG folder decides the settings folder.
    const AppPaths paths = resolve_app_paths({path("empty"), path("prefix/bin"), path("xdg"), ""});
    StdoutCapture out;
    run_start_sequence(paths);
    EXPECT_EQ(out.text(), QString());

    // Created on first start, with the usual three-line file.
    EXPECT_EQ(read_file("xdg/nightcomb/config.ini"), QByteArray("[General]\nlanguage = en\n\n"));
    // The start sequence also sets this global, so config.json ends up beside config.ini.
    EXPECT_EQ(CONFIG_FILE, path("xdg/nightcomb/config.json"));
    EXPECT_EQ(tr(QStringLiteral("camera")), QStringLiteral("Camera"));
    QStringList codes = get_available_languages();
    // Sorted so that the check does not depend on the order in which the files are listed.
    codes.sort();
    EXPECT_EQ(codes, QStringList({"en", "hu"}));
    // No path is passed, yet the file in the XDG folder changes: the paths given to
    // run_start_sequence stay in force for later calls, so it has to run first.
    EXPECT_TRUE(save_language_config(QStringLiteral("hu")));
    EXPECT_EQ(read_file("xdg/nightcomb/config.ini"), QByteArray("[General]\nlanguage = hu\n\n"));
    // Nothing lands in the folder the program was started from.
    EXPECT_TRUE(QDir(path("empty")).isEmpty());
    QDir::setCurrent(root());
}
