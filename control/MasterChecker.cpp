#include "control/MasterChecker.h"

#include <utility>

namespace nightcomb {

MasterChecker::MasterChecker(QObject* parent) : QObject(parent) {
    qRegisterMetaType<MasterVerdict>();
    // Queued: _done is sent from the checking thread, and this object lives on the GUI thread.
    connect(this, &MasterChecker::_done, this, &MasterChecker::_on_done, Qt::QueuedConnection);
}

MasterChecker::~MasterChecker() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

bool MasterChecker::check(const StackSettings& settings, cv::Size frame_size,
                          const QString& where) {
    if (_busy) {
        return false;
    }
    // The last check's thread has sent its verdict and is ending or ended.
    if (_thread.joinable()) {
        _thread.join();
    }
    _busy = true;
    _thread = std::thread([this, settings, frame_size, where] {
        emit _done(check_masters(settings, frame_size, where));
    });
    return true;
}

void MasterChecker::_on_done(const MasterVerdict& verdict) {
    _thread.join();
    _busy = false;
    emit checked(verdict);
}

}  // namespace nightcomb
