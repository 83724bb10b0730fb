/*
 * Holds the process-wide values and fills them in one pass. run_start_sequence stores the folders
 * first, then derives the settings path, style sheet, language code and translation table from
 * them and from the build. Running it again replaces the earlier values.
 */
#include "app/Globals.h"

#include "app/AppPaths.h"
#include "app/Language.h"

#include <QDir>

namespace nightcomb {

bool FITS_AVAILABLE = false;
QString CONFIG_FILE;
QString DARK_STYLE;
QString LANG;
QHash<QString, QString> translations;

bool fits_writer_built() {
#ifdef NIGHTCOMB_HAVE_FITS
    return true;
#else
    return false;
#endif
}

QString dark_style_sheet() {
    // The rules with an object name, such as #green_btn, are more specific than the plain
    // QPushButton rules and so win over them for that button.
    return QStringLiteral(
        "QMainWindow, QWidget { background-color: #1a1a2e; color: #e0e0e0; "
        "font-family: 'Segoe UI', sans-serif; font-size: 13px; }\n"
        "QGroupBox { border: 1px solid #2d2d4e; border-radius: 6px; margin-top: 4px; "
        "padding-top: 4px; color: #8888cc; font-weight: bold; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }\n"
        "QComboBox, QDoubleSpinBox, QSpinBox { background: #12122a; border: 1px solid #3a3a6a; "
        "border-radius: 4px; padding: 4px 8px; color: #e0e0e0; }\n"
        "QPushButton { background: #2d2d4e; border: 1px solid #4444aa; border-radius: 6px; "
        "padding: 6px 14px; color: #e0e0e0; font-weight: bold; }\n"
        "QPushButton:disabled { background: #1a1a2e; color: #444; border-color: #333; }\n"
        "QPushButton#green_btn { background: #1a4a1a; border-color: #33aa33; color: #aaffaa; }\n"
        "QPushButton#green_btn:hover { background: #225522; }\n"
        "QPushButton#red_btn { background: #4a1a1a; border-color: #aa3333; color: #ffaaaa; }\n"
        "QPushButton#red_btn:hover { background: #552222; }\n"
        "QProgressBar { border: 1px solid #3a3a6a; border-radius: 4px; text-align: center; "
        "background: #12122a; color: #e0e0e0; height: 16px; }\n"
        "QProgressBar::chunk { background: #4444aa; border-radius: 3px; }\n");
}

void run_start_sequence() {
    run_start_sequence(resolve_app_paths(current_app_paths_input()));
}

void run_start_sequence(const AppPaths& paths) {
    // This must come first: load_config and load_language read APP_PATHS, not the parameter.
    APP_PATHS = paths;
    if (!paths.settings_dir.isEmpty()) {
        // First start of an installed program; should this fail, load_config reports it.
        QDir().mkpath(paths.settings_dir);
    }
    FITS_AVAILABLE = fits_writer_built();
    // With an empty settings folder this is the bare name "config.json".
    CONFIG_FILE = paths.settings_file(QStringLiteral("config.json"));
    DARK_STYLE = dark_style_sheet();
    translations.clear();
    LANG = load_config();
    // Needs the code load_config has just returned. If its file cannot be read, the table stays
    // empty and tr shows each key in brackets.
    load_language(LANG);
}

}  // namespace nightcomb
