/*
 * Puts the master check between a press of Start and the recording: start() either signals
 * start_ready at once or hands the files to the checker, whose verdict returns through
 * _on_checked() as start_ready or an alert.
 */
#include "control/MasterCheckController.h"

#include "app/Language.h"

namespace nightcomb {

MasterCheckController::MasterCheckController(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    if (!_services.idle) {
        _services.idle = [] { return true; };
    }
    _checker = _services.make_checker ? _services.make_checker(this) : new MasterChecker(this);
    connect(_checker, &MasterChecker::checked, this, &MasterCheckController::_on_checked);
}

void MasterCheckController::start(const StackSettings& stack, cv::Size frame_size,
                                  const QString& camera_name) {
    if (stack.dark_file.isEmpty() && stack.flat_file.isEmpty()) {
        emit start_ready();
        return;
    }
    if (!_checker->check(stack, frame_size,
                         QStringLiteral("%1: %2").arg(text_of("camera"), camera_name))) {
        return;  // a check is under way already
    }
    emit start_enabled(false);
    emit status(text_of("status_checking_masters"));
}

void MasterCheckController::_on_checked(const MasterVerdict& verdict) {
    if (_closed) {
        return;
    }
    // Sent before start_ready, so a recording begun by that signal has the last word on the
    // button.
    emit start_enabled(_services.idle());
    if (!verdict.problem.isEmpty()) {
        emit clear_status();
        emit alert(RecordingController::Alert::Warning, text_of("calibration_error_title"),
                   verdict.problem);
        return;
    }
    // Stored before the signal, because a receiver may call masters() from within it.
    _masters = verdict.files;
    emit start_ready();
}

void MasterCheckController::stacking_started() {
    // Drops only this reference; a job that holds the shared pointer keeps its masters.
    _masters.reset();
}

void MasterCheckController::close() {
    _closed = true;
}

}  // namespace nightcomb
