/*
 * Judges master darks one after another on a single worker thread. check() numbers a path and
 * queues it, _run() reads and measures the file, and the queued _done signal carries the verdict
 * back to the GUI thread, where _on_done() passes it on as checked(). The mutex guards only the
 * queue and the finish flag; both counters stay on the GUI thread.
 */
#include "control/DarkChecker.h"

#include "stacking/calibration/DarkVerdict.h"
#include "stacking/frames/MasterFiles.h"
#include "stacking/frames/PathBytes.h"

namespace nightcomb {

DarkChecker::DarkChecker(QObject* parent) : QObject(parent) {
    // Queued: _done is sent from the checking thread, and this object lives on the GUI thread.
    connect(this, &DarkChecker::_done, this, &DarkChecker::_on_done, Qt::QueuedConnection);
    // Started last, once the connection that carries its answers exists.
    _thread = std::thread([this] { _run(); });
}

DarkChecker::~DarkChecker() {
    {
        // Set under the lock, so the worker can't miss it between testing its condition and going
        // to sleep.
        const std::lock_guard<std::mutex> lock(_mutex);
        _finish = true;
    }
    _wake.notify_one();
    _thread.join();
}

int DarkChecker::check(const QString& path) {
    const int number = ++_last;
    ++_unanswered;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _asked.emplace_back(number, path);
    }
    _wake.notify_one();
    return number;
}

void DarkChecker::_run() {
    for (;;) {
        std::pair<int, QString> asked;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _finish || !_asked.empty(); });
            // Tested before the queue is touched, which is what drops the checks not yet begun.
            if (_finish) {
                return;
            }
            // Moved out so the slow reading runs unlocked and check() never waits for it.
            asked = std::move(_asked.front());
            _asked.pop_front();
        }
        const auto& [number, path] = asked;
        const std::string bytes = path_to_bytes(path).toStdString();
        const MasterFiles files = read_master_files(bytes, std::string());
        // A failed read is answered too; otherwise busy() would never come back to 0.
        if (!files.ok) {
            emit _done(number, path, path_from_bytes(QByteArray::fromStdString(files.error)), false,
                       0, 0);
            continue;
        }
        const cv::Mat& image = files.dark.image;
        const DarkVerdict v = dark_verdict(image, master_white(image));
        // Worded as the job words the same refusal.
        const QString problem =
            v.measured ? QString()
                       : QStringLiteral("the master dark %1 cannot be used: its median cannot be "
                                        "computed (%2)")
                             .arg(path, QString::fromStdString(v.why));
        emit _done(number, path, problem, v.looks_dark, v.shown_median, v.shown_white);
    }
}

void DarkChecker::_on_done(int number, const QString& path, const QString& problem, bool looks_dark,
                           int median, int white) {
    // Counted down before the signal, so a slot that asks busy() no longer sees this check.
    --_unanswered;
    emit checked(number, path, problem, looks_dark, median, white);
}

}  // namespace nightcomb
