#include "app/Globals.h"

#include "app/AppPaths.h"
#include "app/Language.h"

#include <QDir>

// Outside any namespace, as Qt's macro requires: the style sheet's pictures live in this static
// library, whose resources are not registered unless asked.
static void register_style_pictures() {
    Q_INIT_RESOURCE(style);
}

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
    register_style_pictures();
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
        "QProgressBar::chunk { background: #4444aa; border-radius: 3px; }\n"
        // Fusion draws a check box's frame a shade darker than the window, which on this dark
        // ground is nothing: a box of its own, a check mark, a dot for a radio button.
        "QCheckBox, QRadioButton { spacing: 6px; }\n"
        // Four tabs side by side in the page column: Fusion's own tab margins leave no room.
        "QTabBar::tab { padding: 6px 7px; }\n"
        "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; "
        "border: 1px solid #8888cc; background: #12122a; }\n"
        "QCheckBox::indicator { border-radius: 3px; }\n"
        "QRadioButton::indicator { border-radius: 8px; }\n"
        "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: #bbbbff; }\n"
        "QCheckBox::indicator:checked { background: #4444aa; border-color: #bbbbff; "
        "image: url(:/nightcomb/check.png); }\n"
        "QRadioButton::indicator:checked { border-color: #bbbbff; background: "
        "qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #f0f0ff, "
        "stop: 0.4 #f0f0ff, stop: 0.55 #4444aa, stop: 1 #4444aa); }\n"
        // A control that cannot be used must not look like one that can: dimmed text, a flat
        // frame, and the two recording buttons lose their colour.
        "QWidget:disabled { color: #5c5c70; }\n"
        "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { "
        "border-color: #3a3a50; background: #1a1a2e; }\n"
        "QCheckBox::indicator:checked:disabled { background: #24243c; "
        "image: url(:/nightcomb/check_disabled.png); }\n"
        "QRadioButton::indicator:checked:disabled { background: qradialgradient(cx: 0.5, "
        "cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #666677, stop: 0.4 #666677, "
        "stop: 0.55 #24243c, stop: 1 #24243c); }\n"
        "QComboBox:disabled, QDoubleSpinBox:disabled, QSpinBox:disabled, QLineEdit:disabled { "
        "background: #16162a; border-color: #2a2a40; color: #5c5c70; }\n"
        "QGroupBox:disabled { color: #4c4c66; }\n"
        "QPushButton#green_btn:disabled, QPushButton#red_btn:disabled { background: #1a1a2e; "
        "color: #444; border-color: #333; }\n");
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
