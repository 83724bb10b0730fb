/*
 * Deletes and locks recording folders, lists their frames and finds folders left behind. The
 * search keeps a folder that has frames and that no running process appears to hold. Processes
 * learn of each other through the lock file in the folder, and the in-use check may briefly take
 * that lock itself when its contents cannot be read.
 */
#include "capture/RecordingFolder.h"

#include "app/Console.h"
#include "capture/SerLayout.h"

#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace nightcomb {

bool remove_recording_folder(const QString& folder) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    // A folder that is already gone sets no error, so it counts as removed.
    if (ec) {
        console_line(QStringLiteral("Hiba az ideiglenes mappa törlésekor: %1")
                         .arg(QString::fromLocal8Bit(ec.message().c_str())));
        return false;
    }
    return true;
}

std::unique_ptr<QLockFile> lock_recording_folder(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(RECORDING_LOCK_NAME));
    // Only a dead owner makes a lock stale, never its age: a recording may run for hours.
    lock->setStaleLockTime(0);
    // Does not wait. The lock lasts as long as the returned object, whose destructor releases it
    // and removes the file.
    if (!lock->tryLock(0)) {
        return nullptr;
    }
    return lock;
}

QStringList recorded_frames_in(const QString& folder) {
    const QDir dir(folder);
    const QString ser = dir.filePath(QLatin1String(SER_RECORDING_NAME));
    // A SER file wins: any TIFF frames beside it are not listed.
    if (QFileInfo(ser).isFile()) {
        return {ser};
    }
    std::vector<std::pair<long long, QString>> frames;
    for (const QString& name :
         dir.entryList({QStringLiteral("f_*.tiff")}, QDir::Files | QDir::NoSymLinks)) {
        bool ok = false;
        // "f_000012_0.400.tiff" gives 12; a name without a number there is skipped.
        const long long counter = name.section(QLatin1Char('_'), 1, 1).toLongLong(&ok);
        if (ok) {
            frames.emplace_back(counter, name);
        }
    }
    // By counter, not by text: "f_1000000" comes after "f_999999".
    std::sort(frames.begin(), frames.end());
    QStringList paths;
    for (const auto& frame : frames) {
        paths << dir.filePath(frame.second);
    }
    return paths;
}

bool recording_folder_in_use(const QString& folder) {
    const QString lock_path = QDir(folder).filePath(RECORDING_LOCK_NAME);
    if (!QFileInfo::exists(lock_path)) {
        return false;
    }
    QLockFile lock(lock_path);
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app)) {
        // A lock file we cannot read: let QLockFile decide, taking it and letting go at once.
        return lock_recording_folder(folder) == nullptr;
    }
    if (host != QSysInfo::machineHostName()) {
        return true;  // its owner's life cannot be checked from here
    }
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // belongs to another user. The pid > 0 test matters because kill treats zero and negative
    // values as process groups.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

QStringList find_leftover_recordings(const QString& parent,
                                     const std::function<bool()>& cancelled) {
    QStringList found;
    const QDir dir(parent);
    for (const QString& name :
         dir.entryList({QStringLiteral("nightcomb_*")},
                       QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name)) {
        if (cancelled && cancelled()) {
            break;
        }
        const QString folder = dir.filePath(name);
        // Frames are checked first, so the lock of an empty folder is not examined.
        if (recorded_frames_in(folder).isEmpty() || recording_folder_in_use(folder)) {
            continue;
        }
        found << folder;
    }
    return found;
}

}  // namespace nightcomb
