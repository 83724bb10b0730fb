#include "control/MasterCheckController.h"

#include "app/Language.h"

namespace nightcomb {

MasterCheckController::MasterCheckController(Services services, QObject* parent)
    : QObject(parent) {
    _checker = services.make_checker ? services.make_checker(this) : new MasterChecker(this);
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
    emit checking();
}

void MasterCheckController::_on_checked(const MasterVerdict& verdict) {
    if (_closed) {
        return;
    }
    emit answered();
    if (!verdict.problem.isEmpty()) {
        emit refused(verdict.problem);
        return;
    }
    _masters = verdict.files;
    emit start_ready();
}

void MasterCheckController::stacking_started() {
    _masters.reset();
}

void MasterCheckController::close() {
    _closed = true;
}

}  // namespace nightcomb
