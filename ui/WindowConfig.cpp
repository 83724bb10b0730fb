/*
 * Carries the user's choices between config.json and the window, in both directions. Saving
 * collects the folders, the pages' settings and the window's own state into one WindowSettings and
 * writes it. Loading works on optional members: a value the file lacks leaves what the window or
 * page already has.
 */
#include "ui/WindowConfig.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "capture/IndiServerAddress.h"
#include "control/CameraController.h"
#include "ui/CameraPage.h"
#include "ui/ExportPage.h"
#include "ui/LivePanel.h"
#include "ui/MainWindow.h"
#include "ui/SharpenPage.h"
#include "ui/StackingPage.h"
#include "ui/StoredChoices.h"

#include <QCheckBox>
#include <QComboBox>

namespace nightcomb {

void save_window_choices(const MainWindow& window) {
    // Covers the folders and pages only; the four members set below must be filled in before the
    // write.
    WindowSettings settings =
        window_settings(window.output_dir, window.custom_temp_dir, window.camera_page->settings(),
                        window.stacking_page->settings(), window.export_page->settings(),
                        window.live_panel->settings(), window.sharpen_page->settings());
    settings.window_geometry = window.saveGeometry();
    settings.night_view = window.live_panel->night_view_cb->isChecked();
    // Not on any page: kept as the file has it (as discovery read it at the start).
    settings.indi_servers = indi_servers_from_config(CONFIG_FILE);
    settings.cameras = window.camera_control->remembered();
    save_window_config(CONFIG_FILE, settings);
}

StoredSettings load_window_choices(MainWindow& window) {
    const StoredSettings stored =
        load_window_config(CONFIG_FILE, window.camera_page->resolution_count(),
                           window.stacking_page->hemisphere_count());
    // The window's member and the page's display are set together: saving reads output_dir from
    // the window, not from the page.
    if (stored.output_dir) {
        window.output_dir = *stored.output_dir;
        window.export_page->show_output_dir(window.output_dir);
    }
    if (stored.custom_temp_dir) {
        window.custom_temp_dir = *stored.custom_temp_dir;
        window.export_page->show_temp_dir(window.custom_temp_dir);
    }
    if (stored.resolution_index) {
        window.camera_page->res_combo->setCurrentIndex(*stored.resolution_index);
    }
    // Stored values are laid over the page's present settings, so apply() gets a complete set even
    // when the file holds only a few of them.
    window.stacking_page->apply(restored(window.stacking_page->settings(), stored));
    window.export_page->apply(restored(window.export_page->settings(), stored));
    window.live_panel->apply(restored(window.live_panel->settings(), stored));
    window.sharpen_page->apply(restored(window.sharpen_page->settings(), stored));
    // Works before or after _connect_view_aids: the wiring reads the box once itself, and a later
    // change reaches it through toggled.
    if (stored.night_view) {
        window.live_panel->night_view_cb->setChecked(*stored.night_view);
    }
    // The condition also does the restoring: restoreGeometry runs only when bytes were stored, and
    // its false result leads to the default place.
    if (stored.window_geometry && !window.restoreGeometry(*stored.window_geometry)) {
        // Bytes Qt does not take (another version's, cut short): the first start's place stays.
        window.setGeometry(MainWindow::DEFAULT_GEOMETRY);
        console_line(QStringLiteral("Hiba a konfiguráció betöltésekor: window_geometry: %1")
                         .arg(QStringLiteral("not a saved window geometry")));
    }
    return stored;
}

}  // namespace nightcomb
