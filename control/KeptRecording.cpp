#include "control/KeptRecording.h"

#include "capture/SerLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nightcomb {

namespace {

bool is_single_ser(const QStringList& paths) {
    return paths.size() == 1 && paths.first().endsWith(QLatin1String(".ser"), Qt::CaseInsensitive);
}

}  // namespace

QString kept_recording_path(const QStringList& recorded_paths, const QString& result_base) {
    const QFileInfo base(result_base);
    QString stamp = base.fileName();
    if (stamp.startsWith(QLatin1String("stacked_"))) {
        stamp = stamp.mid(8);
    }
    const QString stem = QStringLiteral("recording_") + stamp;
    const QString suffix = is_single_ser(recorded_paths) ? QStringLiteral(".ser") : QString();
    const QDir folder = base.dir();
    QString candidate = folder.filePath(stem + suffix);
    for (int k = 2; QFileInfo::exists(candidate); ++k) {
        candidate = folder.filePath(QStringLiteral("%1_%2%3").arg(stem).arg(k).arg(suffix));
    }
    return candidate;
}

bool keep_recording(const QStringList& recorded_paths, const QString& result_base, QString* kept,
                    QString* error) {
    const QString target = kept_recording_path(recorded_paths, result_base);
    if (is_single_ser(recorded_paths)) {
        // QFile::rename copies and removes when the folders lie on different file systems.
        QFile file(recorded_paths.first());
        if (!file.rename(target)) {
            *error = QStringLiteral("%1 -> %2: %3")
                         .arg(recorded_paths.first(), target, file.errorString());
            return false;
        }
        *kept = target;
        return true;
    }
    if (!QDir().mkpath(target)) {
        *error = QStringLiteral("%1: cannot create the folder").arg(target);
        return false;
    }
    const QDir into(target);
    QStringList moving = recorded_paths;
    if (!recorded_paths.isEmpty()) {
        // The frames' names hold only the seconds since the start; the start dates them.
        const QString start =
            QFileInfo(recorded_paths.first()).dir().filePath(QLatin1String(RECORDING_START_NAME));
        if (QFileInfo::exists(start)) {
            moving << start;
        }
    }
    for (const QString& path : moving) {
        if (!QFileInfo::exists(path)) {
            continue;  // a frame whose write failed was never there
        }
        QFile file(path);
        const QString to = into.filePath(QFileInfo(path).fileName());
        if (!file.rename(to)) {
            *error = QStringLiteral("%1 -> %2: %3").arg(path, to, file.errorString());
            return false;
        }
    }
    *kept = target;
    return true;
}

}  // namespace nightcomb
