#include "control/RecordingKeeper.h"

#include <utility>

namespace nightcomb {

RecordingKeeper::RecordingKeeper(QStringList recorded_paths, QString result_base, KeepHooks hooks,
                                 QObject* parent)
    : QThread(parent),
      _recorded_paths(std::move(recorded_paths)),
      _result_base(std::move(result_base)),
      _hooks(std::move(hooks)) {}

RecordingKeeper::~RecordingKeeper() {
    // A keep cut short removes its partial copy; the recording stays whole where it was.
    requestInterruption();
    wait();
}

void RecordingKeeper::run() {
    KeepHooks hooks = _hooks;
    hooks.cancelled = [this] {
        return isInterruptionRequested() || (_hooks.cancelled && _hooks.cancelled());
    };
    int shown = -1;
    hooks.progress = [this, &shown](qint64 done, qint64 total) {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        // One signal per percent: a block per signal would flood the GUI thread's queue.
        if (percent != shown) {
            shown = percent;
            emit progress_signal(percent);
        }
    };
    _result = keep_recording(_recorded_paths, _result_base, hooks, _target);
    emit finished_signal(_result.ok, _result.kept, _result.error);
}

}  // namespace nightcomb
