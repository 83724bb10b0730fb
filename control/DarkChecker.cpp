#include "control/DarkChecker.h"

#include "stacking/calibration/DarkVerdict.h"
#include "stacking/frames/MasterFiles.h"
#include "stacking/frames/PathBytes.h"

namespace nightcomb {

DarkChecker::DarkChecker(QObject* parent) : QObject(parent) {
    // Queued: _done is sent from a checking thread, and this object lives on the GUI thread.
    connect(this, &DarkChecker::_done, this, &DarkChecker::_on_done, Qt::QueuedConnection);
}

DarkChecker::~DarkChecker() {
    for (auto& [number, thread] : _threads) {
        thread.join();
    }
}

int DarkChecker::check(const QString& path) {
    const int number = ++_last;
    _threads.emplace(
        number, std::thread([this, number, path] {
            const std::string bytes = path_to_bytes(path).toStdString();
            const MasterFiles files = read_master_files(bytes, std::string());
            if (!files.ok) {
                emit _done(number, path, path_from_bytes(QByteArray::fromStdString(files.error)),
                           false, 0, 0);
                return;
            }
            const cv::Mat& image = files.dark.image;
            const DarkVerdict v = dark_verdict(image, master_white(image));
            // Worded as the job words the same refusal.
            const QString problem = v.measured ? QString()
                                               : QStringLiteral(
                                                     "the master dark %1 cannot be used: its "
                                                     "median cannot be computed (%2)")
                                                     .arg(path, QString::fromStdString(v.why));
            emit _done(number, path, problem, v.looks_dark, v.shown_median, v.shown_white);
        }));
    return number;
}

void DarkChecker::_on_done(int number, const QString& path, const QString& problem, bool looks_dark,
                           int median, int white) {
    // Its thread has sent its last word and is ending or ended.
    const auto found = _threads.find(number);
    if (found != _threads.end()) {
        found->second.join();
        _threads.erase(found);
    }
    emit checked(number, path, problem, looks_dark, median, white);
}

}  // namespace nightcomb
