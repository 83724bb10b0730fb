/*
 * Hides a folder by renaming it, then queues the hidden path for a single worker thread that
 * deletes one folder at a time. _mutex guards the queue and the stopping flag, and _wake tells the
 * worker that one of them changed.
 */
#include "control/FolderRemover.h"

#include "capture/RecordingFolder.h"
#include "stacking/frames/PathBytes.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace nightcomb {

namespace {

constexpr const char* HIDDEN_SUFFIX = ".removing";

}  // namespace

FolderRemover::FolderRemover() : _thread([this] { _run(); }) {}

FolderRemover::~FolderRemover() {
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _thread.join();
}

QString FolderRemover::hidden_name_of(const QString& folder) {
    const QFileInfo info(folder);
    // /r/nightcomb_5 becomes /r/.nightcomb_5.removing, a form that remove_stale() finds by its
    // pattern.
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(HIDDEN_SUFFIX));
}

void FolderRemover::remove(const QString& folder) {
    const QString hidden = hidden_name_of(folder);
    const QByteArray from = path_to_bytes(folder);
    const QByteArray to = path_to_bytes(hidden);
    if (std::rename(from.constData(), to.constData()) != 0) {
        remove_recording_folder(folder);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push_back(hidden);
    }
    _wake.notify_one();
}

void FolderRemover::remove_stale(const QString& parent) {
    const QDir dir(parent);
    // Without QDir::Hidden the names starting with a dot would not be listed.
    for (const QString& name :
         dir.entryList({QStringLiteral(".nightcomb_*") + QLatin1String(HIDDEN_SUFFIX)},
                       QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        remove_recording_folder(dir.filePath(name));
    }
}

void FolderRemover::_run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_queue.empty()) {
            return;  // stopping, and everything queued is done
        }
        const QString folder = _queue.front();
        _queue.pop_front();
        // Unlocked while deleting, so remove() can queue another folder without waiting for the
        // disk.
        lock.unlock();
        remove_recording_folder(folder);
        lock.lock();
    }
}

}  // namespace nightcomb
