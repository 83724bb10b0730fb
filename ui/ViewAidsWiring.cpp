// MainWindow::_connect_view_aids: what helps the user read the picture, beside the features
// that make it: the alignment points over a result (ApOverlayController, ApOverlayView), the
// numbers under the histogram (the capture thread's levels_signal), the window's keys, and the
// night view (NightView). GUI thread only.

#include "app/Globals.h"
#include "app/Language.h"
#include "capture/CameraThread.h"
#include "control/ApOverlayController.h"
#include "control/PreviewController.h"
#include "stacking/job/StackingWorker.h"
#include "ui/ApOverlayView.h"
#include "ui/LivePanel.h"
#include "ui/MainWindow.h"
#include "ui/NightView.h"
#include "ui/Shortcuts.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace nightcomb {

namespace {

void connect_ap_overlay(MainWindow& w, ApOverlayController* control, ApOverlayView* view) {
    QCheckBox* box = w.live_panel->ap_overlay_cb;
    QObject::connect(box, &QCheckBox::toggled, control, &ApOverlayController::set_wanted);
    control->set_wanted(box->isChecked());
    // After the window's own handler, which has the result read back to be shown: the points
    // wait for it. A result not shown (a recording runs, the window closes) takes none.
    QObject::connect(w.recording_control, &RecordingController::stacking_finished, control,
                     [&w, control](bool ok, const QStringList& /*saved*/) {
                         const StackingWorker* job = w.recording_control->job();
                         const bool shown =
                             ok && job != nullptr && !w.recording_control->closing() &&
                             w.recording_control->state() != RecordingState::Recording;
                         control->job_finished(shown, shown ? job->ap_placement() : ApPlacement());
                     });
    QObject::connect(w.preview_control, &PreviewController::result_on_screen, control,
                     [&w, control] {
                         const cv::Mat& picture = w.preview_control->result_picture();
                         control->result_on_screen(picture.size());
                     });
    QObject::connect(w.preview_control, &PreviewController::result_controls, control,
                     [control](bool shown) {
                         if (!shown) {
                             control->result_left();
                         }
                     });
    QObject::connect(control, &ApOverlayController::box_enabled, box, &QWidget::setEnabled);
    QObject::connect(control, &ApOverlayController::overlay, view, &ApOverlayView::show_points);
    QLabel* label = w.live_panel->ap_overlay_label;
    QObject::connect(control, &ApOverlayController::line, label, [label](const QString& text) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    });
}

void connect_keys(MainWindow& w) {
    // Whichever of the two can be pressed: one key starts and stops.
    add_shortcut(&w, START_STOP_KEYS, [&w] {
        if (w.start_btn->isEnabled()) {
            w.start_btn->click();
        } else if (w.stop_btn->isEnabled()) {
            w.stop_btn->click();
        }
    });
    show_keys(w.start_btn, text_of("start_tip"), START_STOP_KEYS);
    show_keys(w.stop_btn, text_of("stop_tip"), START_STOP_KEYS);
    QPushButton* back = w.live_panel->back_to_live_btn;
    add_shortcut(&w, BACK_TO_LIVE_KEYS, [back] {
        if (!back->isHidden() && back->isEnabled()) {
            back->click();
        }
    });
    show_keys(back, text_of("back_to_live_tip"), BACK_TO_LIVE_KEYS);
}

}  // namespace

void MainWindow::_connect_view_aids() {
    ap_overlay_control = new ApOverlayController(this);
    auto* ap_view = new ApOverlayView(preview);
    connect_ap_overlay(*this, ap_overlay_control, ap_view);
    // Queued from the capture thread: the window only writes the line.
    connect(cam_thread, &CameraThread::levels_signal, live_panel, &LivePanel::show_levels);
    connect_keys(*this);
    night_view = new NightView(this, styleSheet(), this);
    const auto night = [this, ap_view](bool on) {
        night_view->set_on(on);
        live_panel->set_night_view(on);
        ap_view->set_night(on);
    };
    connect(live_panel->night_view_cb, &QCheckBox::toggled, this, night);
    night(live_panel->night_view_cb->isChecked());
}

}  // namespace nightcomb
