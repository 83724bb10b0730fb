#pragma once
// Where the program finds its language files and keeps its two settings files. Started from a
// folder that holds lang/ (the source tree), both are the working directory, as they always
// were. An installed program started from anywhere else reads the language files installed
// beside it (../share/nightcomb/lang seen from the executable's folder) and keeps config.ini and
// config.json in $XDG_CONFIG_HOME/nightcomb (by default ~/.config/nightcomb).

#include <QString>

namespace nightcomb {

struct AppPaths {
    // Folder of the language files as it appears in the paths built from it; relative "lang"
    // keeps the console lines of a source-tree run as they were.
    QString lang_dir = QStringLiteral("lang");
    // Folder of config.ini and config.json; empty means the working directory, where the bare
    // file names are used.
    QString settings_dir;

    QString lang_file(const QString& code) const;
    QString settings_file(const QString& name) const;
};

// Everything the decision depends on, gathered by the caller so the decision itself touches
// only the file system it is pointed at.
struct AppPathsInput {
    QString working_dir;
    QString executable_dir;   // empty when unknown
    QString xdg_config_home;  // the variable's value, possibly empty
    QString home;
};

// lang/ in the working directory wins; otherwise the installed data folder next to the
// executable when it exists (settings then under the XDG folder); otherwise the working
// directory, so a program run from its build folder behaves as it always did.
AppPaths resolve_app_paths(const AppPathsInput& input);

// The input of this process: working directory, the folder of /proc/self/exe (usable before
// any QCoreApplication exists), XDG_CONFIG_HOME and the home folder.
AppPathsInput current_app_paths_input();

// The paths in force, fixed by the start sequence; until then the working directory.
extern AppPaths APP_PATHS;

}  // namespace nightcomb
