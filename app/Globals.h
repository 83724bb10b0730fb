#pragma once
// Process-wide values fixed by the start sequence before the Qt application exists and only
// read afterwards (by the GUI thread and the stacking thread), so they need no lock.

#include <QHash>
#include <QString>

namespace nightcomb {

// True when this build carries the FITS writer; tests may set it to exercise both paths.
extern bool FITS_AVAILABLE;
// Path of the window settings file (config.json in the settings folder).
extern QString CONFIG_FILE;
// Style sheet of the main window.
extern QString DARK_STYLE;
// Language code read from config.ini at start, in lower case.
extern QString LANG;
// Translation table of the language in force.
extern QHash<QString, QString> translations;

// Whether the FITS writer was compiled in.
bool fits_writer_built();

// The style sheet of the main window, rule by rule.
QString dark_style_sheet();

struct AppPaths;

// Steps 1 to 5 of the start sequence: everything that happens before the QApplication exists.
// The first form finds the folders itself (AppPaths.h); the second takes them as given.
void run_start_sequence();
void run_start_sequence(const AppPaths& paths);

}  // namespace nightcomb
