/*
 * Answers what the pages ask for by reading and writing the main window's own fields through a
 * reference. A folder or file choice runs the same way each time: a hook opens the box, an empty
 * answer means cancelled and changes nothing, and a path goes both to its field and to the page
 * that shows it. Camera requests go to the capture thread and are dropped while there is none.
 * stack_choices() merges two pages and the window's folders into one value for a job.
 */
#include "ui/PageRequests.h"

#include "app/Globals.h"
#include "app/Language.h"
#include "capture/CameraThread.h"
#include "control/DarkController.h"
#include "control/MasterCheckController.h"
#include "stacking/results/ResultNaming.h"
#include "ui/CameraPage.h"
#include "ui/ExportPage.h"
#include "ui/MainWindow.h"
#include "ui/StackingPage.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace nightcomb {

PageRequests::PageRequests(MainWindow* window, const WindowHooks* hooks)
    : QObject(window), _w(*window), _hooks(*hooks) {}

void PageRequests::resolution_changed(QSize size) {
    if (_w.cam_thread == nullptr) {
        return;
    }
    _w.cam_thread->change_resolution(size.width(), size.height());
    _w.status_bar->showMessage(QStringLiteral("%1: %2x%3")
                                   .arg(text_of("res_changed"), QString::number(size.width()),
                                        QString::number(size.height())),
                               3000);
}

// Acts only on a name found in detected_devices, so an empty selector or one showing other text
// leaves the running camera alone. The recording control gets the same wording as
// device_description() gives elsewhere.
void PageRequests::camera_changed() {
    const QString name = _w.camera_selector->currentText();
    if (_w.cam_thread != nullptr && _w.detected_devices.contains(name)) {
        _w.cam_thread->change_camera(_w.detected_devices.value(name));
        _w.cam_thread->set_camera_name(name);
        if (_w.recording_control != nullptr) {
            _w.recording_control->watch_camera(device_description(_w.detected_devices.value(name)));
        }
    }
}

// The name comes from the selector's current entry, so camera_index has to belong to that entry.
// Index 2 with the name "Cam" gives "Cam (/dev/video2)"; an empty name, or one that is already the
// device path, gives "/dev/video2" alone.
QString PageRequests::device_description(int camera_index) const {
    const QString name = _w.camera_selector->currentText();
    const QString device = QStringLiteral("/dev/video%1").arg(camera_index);
    return name.isEmpty() || name == device ? device : QStringLiteral("%1 (%2)").arg(name, device);
}

void PageRequests::auto_white_balance() {
    if (_w.current_raw_frame.empty()) {
        return;
    }
    // Multipliers of 1.0 leave the colours as they are, so a channel the hook does not set stays
    // neutral.
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
    _hooks.calculate_auto_wb(_w.current_raw_frame, &r, &g, &b);
    _w.camera_page->set_white_balance(r, g, b);
}

void PageRequests::browse_output_dir() {
    const QString chosen = _hooks.choose_folder(&_w, text_of("folder"), _w.output_dir);
    if (chosen.isEmpty()) {
        return;
    }
    _w.output_dir = chosen;
    _w.export_page->show_output_dir(chosen);
}

void PageRequests::browse_temp_dir() {
    const QString chosen = _hooks.choose_folder(&_w, text_of("temp_folder"), QDir::homePath());
    if (chosen.isEmpty()) {
        return;
    }
    _w.custom_temp_dir = chosen;
    _w.export_page->show_temp_dir(chosen);
    // A capture thread that is already running holds its own copy of the folder, so it is told as
    // well; without one, only the window's field keeps the choice.
    if (_w.cam_thread != nullptr) {
        _w.cam_thread->custom_temp_dir = chosen;
    }
}

void PageRequests::browse_master(bool dark) {
    const QString current = dark ? _w.stacking_page->settings().stack.dark_file
                                 : _w.stacking_page->settings().stack.flat_file;
    // The box opens beside the master now in use, or in the output folder when the field is empty.
    const QString start = current.isEmpty() ? _w.output_dir : QFileInfo(current).path();
    const QString chosen =
        _hooks.choose_file(&_w, text_of(dark ? "choose_dark" : "choose_flat"), start);
    if (chosen.isEmpty()) {
        return;
    }
    if (dark) {
        _w.stacking_page->show_dark_file(chosen);
        _w.dark_control->chosen(chosen);
    } else {
        _w.stacking_page->show_flat_file(chosen);
    }
}

StackChoices PageRequests::stack_choices() const {
    const StackingChoices stacking = _w.stacking_page->settings();
    const ExportChoices results = _w.export_page->settings();
    StackChoices choices;
    choices.frame_limit = stacking.frame_limit;
    choices.output_dir = _w.output_dir;
    choices.temp_parent = _w.custom_temp_dir;
    choices.keep_recording = results.keep_recording;
    choices.stack = stacking.stack;
    // The stacking page leaves the result formats, depth and camera name at their defaults, so
    // these must be filled in after its settings are copied; copying later would wipe them.
    choices.stack.png = results.png;
    choices.stack.tiff = results.tiff;
    choices.stack.fits = results.fits && FITS_AVAILABLE;
    choices.stack.result_depth = results.result_depth;
    choices.stack.camera_name = _w.camera_selector->currentText();
    choices.naming = results.naming;
    choices.stack.object_name = object_name_of(results.naming.target);
    // Null when there is no master control; whoever uses the choices has to expect that.
    choices.masters = _w.master_control != nullptr ? _w.master_control->masters() : nullptr;
    return choices;
}

}  // namespace nightcomb
