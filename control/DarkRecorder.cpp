/*
 * Gathers copies of camera frames until the wanted number is in, then gives them all to a thread
 * that runs once: it takes the median, judges it, encodes it in memory and writes the file.
 * `_started` is the gate between the two phases; it is never cleared, so one object makes at most
 * one master. The outcome leaves only through finished(), emitted on that thread, with an empty
 * path whenever there is an error text.
 */
#include "control/DarkRecorder.h"

#include "capture/AtomicReplace.h"
#include "stacking/calibration/DarkVerdict.h"
#include "stacking/calibration/MasterFrames.h"

#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb {

DarkRecorder::DarkRecorder(const QString& folder, qint64 unix_time, int frames, QObject* parent)
    : QObject(parent), _folder(folder), _unix_time(unix_time), _wanted(std::max(1, frames)) {
    register_metatypes();
}

// The thread's lambda uses `this` to emit, so the members must outlive it; destroying a joinable
// std::thread would also end the program.
DarkRecorder::~DarkRecorder() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

QString DarkRecorder::free_name(const QString& folder, qint64 unix_time) {
    const QDir dir(folder);
    const QString stem = QStringLiteral("master_dark_%1").arg(unix_time);
    QString name = stem + QStringLiteral(".tiff");
    for (int k = 2; QFile::exists(dir.filePath(name)); ++k) {
        name = QStringLiteral("%1_%2.tiff").arg(stem).arg(k);
    }
    return dir.filePath(name);
}

void DarkRecorder::add(const cv::Mat& frame) {
    if (_started || frame.empty()) {
        return;
    }
    // After a change of size or pixel type this frame becomes the first of a new set, and the next
    // progress reports 1.
    if (!_frames.empty() &&
        (frame.size() != _frames.front().size() || frame.type() != _frames.front().type())) {
        _frames.clear();
    }
    // Assigning a cv::Mat shares its pixels; the clone keeps the set independent of the caller's
    // buffer.
    _frames.push_back(frame.clone());
    emit progress(collected(), _wanted);
    if (collected() < _wanted) {
        return;
    }
    _started = true;
    const QString path = free_name(_folder, _unix_time);
    // The frames move to the thread; nothing here touches them again.
    _thread = std::thread([this, path, frames = std::move(_frames)] {
        QString error;
        std::vector<uchar> bytes;
        const cv::Mat master = median_master(frames);
        const DarkVerdict level = dark_verdict(master, master_white(master));
        if (!master.empty() && !level.measured) {
            // An empty master skips this branch and is reported by the next one, whose first test
            // also keeps it from the encoder.
            error = QStringLiteral("its median cannot be computed (%1)")
                        .arg(QString::fromStdString(level.why));
        } else if (master.empty() || !cv::imencode(".tiff", master, bytes)) {
            error = QStringLiteral("the median could not be encoded as TIFF");
        } else {
            // A master is tens of megabytes: written from the encoder's buffer, not a copy.
            std::string why;
            if (!replace_file(QFile::encodeName(path).toStdString(), bytes.data(), bytes.size(),
                              &why)) {
                error = QString::fromLocal8Bit(why.c_str());
            }
        }
        emit finished(error.isEmpty() ? path : QString(), error, level.looks_dark,
                      level.shown_median, level.shown_white);
    });
    // A moved-from vector has no guaranteed content. Cleared, collected() is 0 from here on, so
    // full() is what tells a finished set from an unstarted one.
    _frames.clear();
}

}  // namespace nightcomb
