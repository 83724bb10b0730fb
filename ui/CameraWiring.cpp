/*
 * Turns the window's parts into callbacks for the camera control and ties both sides together with
 * signals. Commands travel from the page and the camera selector into the control, which acts on
 * the capture thread through the callbacks. The thread's reports come back to the control as
 * signals, and the control passes on what is to be shown. The control is made and filled first and
 * connected second. The callbacks hold a reference to the window and look up its members when they
 * are called, not when they are built.
 */
#include "ui/CameraWiring.h"

#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "capture/IndiServerAddress.h"
#include "ui/CameraPage.h"
#include "ui/LivePanel.h"
#include "ui/MainWindow.h"
#include "ui/PageRequests.h"
#include "ui/RegionDrawer.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <chrono>

namespace nightcomb {

namespace {

CameraController::Services camera_services(MainWindow& w, const WindowHooks& hooks) {
    CameraController::Services s;
    s.list_cameras = hooks.list_cameras;
    s.choose = [&w](const CameraEntry& entry) {
        // An index of 0 or more takes the window's own path and ends there; a negative one, such
        // as -1, is handed to the capture thread and the recorder below.
        if (entry.index >= 0) {
            w.requests()->camera_changed();  // a device of the window's list, as always
            return;
        }
        w.cam_thread->choose_camera(entry);
        w.cam_thread->set_camera_name(entry.name);
        // The two-argument arg() fills both places in one pass, so a camera name that itself
        // contains %2 is left as it is. Name "A" with detail "B" gives "A (B)".
        w.recording_control->watch_camera(QStringLiteral("%1 (%2)").arg(entry.name, entry.detail));
    };
    s.set_control = [&w](const QString& name, double value) {
        w.cam_thread->set_control(name, value);
    };
    s.set_region = [&w](const cv::Rect& region) { w.cam_thread->set_region(region); };
    s.set_facts = [&w](const CameraFacts& facts) { w.cam_thread->set_camera_facts(facts); };
    // Answers false while the window has no recorder, and for every recorder state other than
    // Recording.
    s.recording = [&w] {
        return w.recording_control != nullptr &&
               w.recording_control->state() == RecordingState::Recording;
    };
    s.recorded = [&w] { return w.cam_thread->recorded_frames(); };
    s.in_memory = [&w] { return w.cam_thread->frames_in_memory(); };
    s.dropped = [&w] { return w.cam_thread->dropped_frames(); };
    return s;
}

// The order of the device list is kept, because the control is later told of a choice by its row
// in the selector alone.
std::vector<CameraEntry> offered_cameras(const MainWindow& w) {
    std::vector<CameraEntry> entries;
    for (const auto& [name, index] : w.detected_devices.entries()) {
        CameraEntry entry = camera_entry_for_index(index);
        // Set after the entry is made, so the name from the device list replaces whatever name the
        // entry came with.
        entry.name = name;
        entries.push_back(entry);
    }
    return entries;
}

// These are automatic connections: a signal emitted on another thread is queued and its slot runs
// in the control's own thread, so the slots need no locking against the GUI.
void connect_reports(CameraThread* thread, CameraController* control) {
    QObject::connect(thread, &CameraThread::controls_signal, control,
                     &CameraController::camera_reported);
    QObject::connect(thread, &CameraThread::control_result, control,
                     &CameraController::control_answered);
    QObject::connect(thread, &CameraThread::region_result, control,
                     &CameraController::region_answered);
    QObject::connect(thread, &CameraThread::format_signal, control,
                     &CameraController::format_reported);
    QObject::connect(thread, &CameraThread::camera_lost, control, &CameraController::camera_lost);
    QObject::connect(thread, &CameraThread::fps_signal, control, &CameraController::camera_rate);
}

// The first three connections carry the user's wishes to the control, the rest carry back what the
// page is to show.
void connect_page(CameraPage* page, CameraController* control) {
    QObject::connect(page, &CameraPage::control_changed, control,
                     &CameraController::control_changed);
    QObject::connect(page, &CameraPage::region_requested, control,
                     &CameraController::region_chosen);
    QObject::connect(page, &CameraPage::reconnect_requested, control, &CameraController::reconnect);
    QObject::connect(control, &CameraController::controls_shown, page, &CameraPage::show_controls);
    QObject::connect(control, &CameraController::control_shown, page,
                     &CameraPage::show_control_value);
    QObject::connect(control, &CameraController::region_shown, page, &CameraPage::show_region);
    QObject::connect(control, &CameraController::page_controls_shown, page,
                     &CameraPage::show_page_controls);
    QObject::connect(control, &CameraController::sensor_shown, page, &CameraPage::show_sensor);
    QObject::connect(control, &CameraController::reconnect_offered, page,
                     &CameraPage::offer_reconnect);
}

}  // namespace

// None of the connections of connect_camera exist yet, so a signal the control emits during the
// calls below does not reach the page, the selector or the status bar.
CameraController* make_camera_control(MainWindow& w, const WindowHooks& hooks,
                                      const StoredSettings& stored) {
    auto* control = new CameraController(camera_services(w, hooks), &w);
    // Without stored cameras the control starts from an empty object.
    control->remember(stored.cameras.value_or(QJsonObject()));
    // As nightcomb-capture reads them, so both list the same cameras.
    control->set_servers(indi_servers_from_config(CONFIG_FILE));
    control->offer(offered_cameras(w));
    return control;
}

// Call it once per control: a second call would double the connections, and each report would then
// be handled twice. The thread, page, selector, live panel, status bar and preview must exist by
// now, since their pointers are used at once.
void connect_camera(MainWindow& w, CameraController& control, std::function<double()> clock) {
    connect_reports(w.cam_thread, &control);
    connect_page(w.camera_page, &control);
    QObject::connect(w.camera_selector, qOverload<int>(&QComboBox::currentIndexChanged), &control,
                     &CameraController::choose);
    // When names are added to an empty selector, Qt makes the first one current, and that comes
    // back to the control through the connection above.
    QObject::connect(&control, &CameraController::cameras_added, w.camera_selector,
                     [&w](const QStringList& names) { w.camera_selector->addItems(names); });
    QObject::connect(&control, &CameraController::rates_shown, w.live_panel,
                     &LivePanel::show_rates);
    QObject::connect(&control, &CameraController::status, w.status_bar,
                     [&w](const QString& text) { w.status_bar->showMessage(text); });
    // Beside the status line rather than in it, so the lines that follow leave it in view.
    auto* lost = new QLabel(w.status_bar);
    lost->setObjectName(QStringLiteral("camera_lost_label"));
    lost->hide();
    w.status_bar->addPermanentWidget(lost);
    // An empty text hides the label again, so one signal both raises and clears the notice.
    QObject::connect(&control, &CameraController::lost_shown, lost, [lost](const QString& text) {
        lost->setText(text);
        lost->setVisible(!text.isEmpty());
    });
    // Stopped as Stop stops: every frame the writer holds reaches the disk, then the stack.
    QObject::connect(&control, &CameraController::end_recording, &w,
                     [&w] { w.recording_control->stop(w.requests()->stack_choices()); });
    // The area is asked for through w.camera_control, so the window must have stored the control
    // there before a region is drawn. The frame size is read at each call and is 0 x 0 while no
    // raw frame is held.
    auto* drawer = new RegionDrawer(
        w.preview,
        [&w] {
            const cv::Size frame = w.current_raw_frame.size();
            return w.camera_control->shown_area(QSize(frame.width, frame.height));
        },
        &w);
    QObject::connect(w.camera_page, &CameraPage::region_drawing, drawer, &RegionDrawer::set_armed);
    QObject::connect(drawer, &RegionDrawer::drawn, &control, &CameraController::region_chosen);
    // Unchecking a button that is already up emits nothing, so this does no harm when the user
    // released it.
    QObject::connect(drawer, &RegionDrawer::disarmed, w.camera_page->roi_btn,
                     [&w] { w.camera_page->roi_btn->setChecked(false); });
    // The default is a steady clock in seconds, which does not jump when the system time is set. A
    // clock passed in should count in seconds too.
    if (!clock) {
        clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    // A child of the control, so it is deleted with it and the reference captured below cannot
    // outlive its object.
    auto* rates = new QTimer(&control);
    rates->setObjectName(QStringLiteral("rates_timer"));
    QObject::connect(rates, &QTimer::timeout, &control,
                     [&control, clock = std::move(clock)] { control.tick(clock()); });
    // The period is in milliseconds and only approximate, which is why each tick is given the
    // clock's reading instead of counting as one second.
    rates->start(1000);
}

}  // namespace nightcomb
