// The finishing features' wiring for MainWindow::_connect_sharpening and _connect_darks: the
// sharpening page to its controller (and Save sharpened with the export page's formats), and
// Record darks, the dark field and its checks to theirs; each controller's lines to the status
// bar. GUI thread only; the decisions are the controllers'.

#include "control/DarkController.h"
#include "control/SharpenController.h"
#include "ui/ExportPage.h"
#include "ui/MainWindow.h"
#include "ui/SharpenPage.h"
#include "ui/StackingPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <functional>

namespace nightcomb {

using std::placeholders::_1;
using std::placeholders::_2;

// Wires the sharpening controller both ways: the page's requests go in, its results and notices
// come back. The two services are lambdas that read the preview's size and the page's settings
// when called, so the controller gets current values. preview_control and the widgets connected
// here must exist before this runs.
void MainWindow::_connect_sharpening() {
    SharpenController::Services services;
    services.view_size = [this] { return preview->size(); };
    services.settings = [this] { return sharpen_page->settings(); };
    sharpen_control = new SharpenController(preview_control, services, this);
    SharpenController& control = *sharpen_control;
    // A changed setting and the Apply button enter the same slot, so both take one path through
    // the controller.
    connect(sharpen_page, &SharpenPage::settings_changed, &control, &SharpenController::changed);
    connect(sharpen_page, &SharpenPage::apply_requested, &control, &SharpenController::changed);
    // The formats are read at the click, so the export page's latest choice counts for this save.
    connect(sharpen_page, &SharpenPage::save_requested, &control, [this] {
        const ExportChoices formats = export_page->settings();
        sharpen_control->save({formats.png, formats.tiff, formats.fits, formats.result_depth});
    });
    connect(&control, &SharpenController::result_named, sharpen_page, &SharpenPage::show_result);
    connect(&control, &SharpenController::no_result, sharpen_page, &SharpenPage::show_no_result);
    connect(&control, &SharpenController::page_status, sharpen_page, &SharpenPage::show_status);
    connect(&control, &SharpenController::result_note, sharpen_page,
            &SharpenPage::show_result_note);
    connect(&control, &SharpenController::apply_offered, sharpen_page, &SharpenPage::offer_apply);
    // A lambda, since showMessage also takes a timeout that the signal does not supply; the
    // default of 0 keeps the text until it is replaced or cleared.
    connect(&control, &SharpenController::status, status_bar,
            [this](const QString& text) { status_bar->showMessage(text); });
    connect(&control, &SharpenController::alert, this, &MainWindow::_show_alert);
}

void MainWindow::_connect_darks() {
    DarkController::Services services;
    // bind copies the hook as it is now and fixes this window as its first argument; a hook
    // exchanged later would not reach the controller.
    services.confirm = std::bind(_hooks.confirm, this, _1, _2);
    services.use_dark = std::bind(_hooks.use_dark, this, _1, _2);
    // Spaces around a typed path are dropped, so a field of spaces alone counts as empty.
    services.field = [this] { return stacking_page->dark_file_edit->text().trimmed(); };
    services.frames = _hooks.dark_frames;
    dark_control = new DarkController(services, this);
    DarkController& control = *dark_control;
    // output_dir is read at the click, so a folder chosen after wiring is the one used.
    connect(stacking_page, &StackingPage::record_darks_requested, &control,
            [this] { dark_control->record(output_dir); });
    // Comes on Return or when the field loses focus, not at each keystroke, so half-typed paths
    // are not passed on.
    connect(stacking_page->dark_file_edit, &QLineEdit::editingFinished, &control,
            &DarkController::typed);
    connect(&control, &DarkController::status, status_bar,
            [this](const QString& text) { status_bar->showMessage(text); });
    connect(&control, &DarkController::clear_status, status_bar, &QStatusBar::clearMessage);
    connect(&control, &DarkController::show_file, stacking_page, &StackingPage::show_dark_file);
    connect(&control, &DarkController::alert, this, &MainWindow::_show_alert);
    // Last, so that whatever the controller emits for the stored dark file already finds its
    // connections.
    control.loaded(stacking_page->settings().stack.dark_file);
}

}  // namespace nightcomb
