// The focus aid's wiring for MainWindow::_connect_focus: the live frames drawn to the focus
// controller's worker, the focusing row and the preview's clicks to the controller, and
// its line, trend and the view's centre back to the live column. GUI thread only.

#include "app/Globals.h"
#include "control/CameraController.h"
#include "control/FocusController.h"
#include "control/PreviewController.h"
#include "ui/CameraPage.h"
#include "ui/FocusRow.h"
#include "ui/FocusTrend.h"
#include "ui/LivePanel.h"
#include "ui/MainWindow.h"
#include "ui/RegionDrawer.h"
#include "ui/StackingPage.h"
#include "ui/ViewClicks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>

namespace nightcomb {

namespace {

// Ctrl+0, Ctrl+1 and Ctrl+2 choose Fit, 1:1 and 2:1 (the zoom list's tooltip says so).
void add_zoom_shortcuts(QWidget* window, QComboBox* zoom_combo) {
    const LiveZoom zooms[] = {LiveZoom::Fit, LiveZoom::One, LiveZoom::Two};
    for (int i = 0; i < 3; ++i) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + i)), window);
        shortcut->setObjectName(QStringLiteral("zoom_shortcut_%1").arg(i));
        QObject::connect(
            shortcut, &QShortcut::activated, zoom_combo, [zoom_combo, zoom = zooms[i]] {
                zoom_combo->setCurrentIndex(zoom_combo->findData(static_cast<int>(zoom)));
            });
    }
}

}  // namespace

void MainWindow::_connect_focus() {
    FocusController::Services services;
    services.clock = _hooks.monotonic_seconds;
    focus_control = new FocusController(services, this);
    FocusController& control = *focus_control;
    FocusRow& row = *live_panel->focus_row;
    // The camera's frames as the preview draws them, into the worker's one-frame inbox: the
    // capture thread's own connections are all made before it starts, and the focus needs no
    // more frames than are drawn.
    connect(preview_control, &PreviewController::draw, &control,
            [this, input = control.frame_input()](const cv::Mat& picture) {
                if (preview_control->source() == PreviewController::Source::Live) {
                    input(picture);
                }
            });
    const auto zoomed = [&row] { return row.zoom() != LiveZoom::Fit; };
    control.set_align(stacking_page->settings().stack.align);
    control.set_zoomed(zoomed());
    control.set_enabled(row.focus_cb->isChecked());
    connect(row.focus_cb, &QCheckBox::toggled, &control, &FocusController::set_enabled);
    connect(row.zoom_combo, qOverload<int>(&QComboBox::currentIndexChanged), &control,
            [this, zoomed] { focus_control->set_zoomed(zoomed()); });
    connect(align_combo, qOverload<int>(&QComboBox::currentIndexChanged), &control,
            [this] { focus_control->set_align(stacking_page->settings().stack.align); });
    connect(preview_control, &PreviewController::result_controls, &control,
            &FocusController::set_result_shown);
    connect(camera_selector, qOverload<int>(&QComboBox::currentIndexChanged), &control,
            &FocusController::reset);
    connect(camera_control, &CameraController::region_shown, &control, &FocusController::reset);
    connect(&control, &FocusController::shown, &row, &FocusRow::show_focus);
    connect(&control, &FocusController::line, &row, &FocusRow::show_line);
    connect(&control, &FocusController::trend, row.focus_trend, &FocusTrend::set_scores);
    connect(&control, &FocusController::view_centre, live_panel, &LivePanel::set_view_centre);
    // Only the camera's own frames are zoomed: a result or the live stack's mean is fitted.
    live_panel->set_zoomable(
        [this] { return preview_control->source() == PreviewController::Source::Live; });
    auto* clicks = new ViewClicks(
        preview,
        [this] {
            const auto* drawer = findChild<RegionDrawer*>();
            return (drawer != nullptr && drawer->armed()) || preview_control->result_shown();
        },
        this);
    connect(clicks, &ViewClicks::clicked, &control, [this](const QPoint& at) {
        focus_control->point_chosen(live_panel->picture_point_at(at));
    });
    connect(clicks, &ViewClicks::cleared, &control, &FocusController::point_cleared);
    // A region is drawn on the whole frame, as the region drawer maps the view.
    connect(camera_page, &CameraPage::region_drawing, row.zoom_combo, [&row](bool drawing) {
        if (drawing) {
            row.set_zoom(LiveZoom::Fit);
        }
    });
    add_zoom_shortcuts(this, row.zoom_combo);
}

}  // namespace nightcomb
