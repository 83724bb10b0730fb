#include "control/ApOverlayController.h"

#include "app/Language.h"

#include <cmath>

namespace nightcomb {

namespace {

// A picture of the result shrunk to the view keeps its shape within a pixel of rounding; a
// picture of another shape is no result of these points.
bool same_shape(const cv::Size& picture, const cv::Size& frame) {
    if (picture.area() <= 0 || frame.area() <= 0) {
        return false;
    }
    const double scale = static_cast<double>(picture.width) / frame.width;
    return std::abs(frame.height * scale - picture.height) <= std::max(1.0, 0.01 * picture.height);
}

}  // namespace

ApOverlayController::ApOverlayController(QObject* parent) : QObject(parent) {
    qRegisterMetaType<ApPlacement>();
}

QString ApOverlayController::line_text(const ApPlacement& placement) {
    if (placement.empty()) {
        return {};
    }
    // One multi-argument arg(): a translated text holding "%1" must not be substituted.
    return QStringLiteral("%1: %2, %3 %4 %")
        .arg(text_of("ap_points"), QString::number(placement.boxes.size()), text_of("ap_refused"),
             QString::number(placement.refused_percent()));
}

void ApOverlayController::job_finished(bool ok, const ApPlacement& placement) {
    _pending = ok ? placement : ApPlacement();
}

void ApOverlayController::result_on_screen(const cv::Size& picture) {
    ApPlacement taken = std::move(_pending);
    _pending = ApPlacement();
    _show(same_shape(picture, taken.frame) ? std::move(taken) : ApPlacement());
}

void ApOverlayController::result_left() {
    _pending = ApPlacement();
    _show(ApPlacement());
}

void ApOverlayController::set_wanted(bool wanted) {
    _wanted = wanted;
    _tell();
}

void ApOverlayController::_show(ApPlacement placement) {
    _shown = std::move(placement);
    emit box_enabled(!_shown.empty());
    emit line(line_text(_shown));
    _tell();
}

void ApOverlayController::_tell() {
    emit overlay(_wanted ? _shown : ApPlacement());
}

}  // namespace nightcomb
