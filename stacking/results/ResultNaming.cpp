/*
 * Turns a recording's frames and the user's naming choice into the folder and stem of a job's
 * results. The start time is looked up first, from the frames' own stamps down to a file's
 * modification time; the night folder and the stem are then both built from that one moment, or
 * from the stacking time when none was found. The typed target passes through a cleaning step
 * before it enters a name. Pattern checks recognise the finished folder and file names again, so a
 * change to how names are built must be matched there.
 */
#include "stacking/results/ResultNaming.h"

#include "capture/SerLayout.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/frames/SerReader.h"
#include "stacking/results/ResultFiles.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace nightcomb {

namespace {

bool is_separator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// These characters pass target_name_problem; safe_target_name turns them into "_" instead.
bool refused_elsewhere(QChar c) {
    return QStringLiteral(":*?\"<>|").contains(c);
}

std::optional<qint64> recording_start_file(const QString& folder) {
    QFile file(QDir(folder).filePath(QLatin1String(RECORDING_START_NAME)));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // At most 64 bytes are read, so a large file of that name costs nothing.
    return parse_recording_start(file.read(64).toStdString());
}

// Both limits are exclusive: a header value at or beyond either one counts as no time. Dividing by
// the ticks of one millisecond drops any finer part.
std::optional<qint64> ms_of_ticks(std::int64_t ticks) {
    if (ticks <= SER_TICKS_EARLIEST || ticks >= SER_TICKS_LATEST) {
        return std::nullopt;
    }
    return (ticks - SER_TICKS_AT_UNIX_EPOCH) / (SER_TICKS_PER_SECOND / 1000);
}

// The UTC a SER file's header gives its start; nothing when it is not a SER file or says none.
std::optional<qint64> ser_header_start(const QString& path) {
    // The error text goes unused: a file that does not open just gives no time, and
    // recording_times tries its next source.
    std::string error;
    const std::unique_ptr<SerReader> ser =
        SerReader::open(path_to_bytes(path).toStdString(), &error);
    return ser ? ms_of_ticks(ser->header().date_time_utc) : std::nullopt;
}

}  // namespace

QString target_name_problem(const QString& target) {
    for (const QChar c : target) {
        if (is_separator(c)) {
            return QStringLiteral("a target name cannot hold \"%1\"").arg(c);
        }
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("a target name cannot hold control characters");
        }
    }
    if (target.contains(QLatin1String(".."))) {
        return QStringLiteral("a target name cannot hold \"..\"");
    }
    return {};
}

QString safe_target_name(const QString& target) {
    QString safe;
    for (const QChar c : target) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            continue;
        }
        if (is_separator(c) || refused_elsewhere(c) || c.isSpace()) {
            // For example " ../Jup: 1. " becomes "_._Jup__1._" in this loop, and "Jup__1" once
            // both ends are trimmed.
            safe += QLatin1Char('_');
        } else if (c == QLatin1Char('.') && safe.endsWith(QLatin1Char('.'))) {
            // The test looks at the output, not the input, so two dots with a dropped control
            // character between them still become one.
            continue;
        } else {
            safe += c;
        }
    }
    const auto trimmed = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('_'); };
    while (!safe.isEmpty() && trimmed(safe.front())) {
        safe.remove(0, 1);
    }
    // The cut comes after the front is trimmed, so leading dots and "_" do not use up the length,
    // and before the end is trimmed, because it can leave a new "." or "_" last.
    safe = safe.left(TARGET_NAME_MAX);
    if (!safe.isEmpty() && QChar(safe.back()).isHighSurrogate()) {
        safe.chop(1);  // never half a character
    }
    while (!safe.isEmpty() && trimmed(safe.back())) {
        safe.chop(1);
    }
    return safe;
}

QString object_name_of(const QString& target) {
    QString name;
    for (const QChar c : target) {
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format) {
            name += c;
        }
    }
    return name.trimmed();
}

RecordingTimes recording_times(const QStringList& frame_paths) {
    RecordingTimes times;
    if (frame_paths.isEmpty()) {
        return times;
    }
    // Dated as the job dates the frames, so the name and the FITS header's DATE-OBS agree.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(frame_paths.size()));
    for (const QString& path : frame_paths) {
        paths.push_back(path_to_bytes(path).toStdString());
    }
    std::vector<std::string> errors;
    const std::unique_ptr<FrameList> list = FrameList::open(paths, &errors);
    if (list != nullptr && list->count() > 0) {
        times.start_ms = list->utc_ms(0);
        times.end_ms = list->utc_ms(list->count() - 1);
    }
    const QString& first = frame_paths.first();
    // Each fallback runs only while the start is still unset, so the order of these blocks is
    // their priority. They fill the start alone; the end comes from the frame list or stays empty.
    if (!times.start_ms && FrameList::is_ser_path(paths.front())) {
        times.start_ms = ser_header_start(first);
    }
    if (!times.start_ms) {
        times.start_ms = recording_start_file(QFileInfo(first).path());
    }
    if (!times.start_ms) {
        const QFileInfo info(first);
        if (info.exists()) {
            times.start_ms = info.lastModified().toMSecsSinceEpoch();
        }
    }
    return times;
}

QString night_folder_name(qint64 utc_ms, const QTimeZone& zone) {
    // Noon to noon: twelve hours back on the local clock lands on the evening's date.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utc_ms, zone);
    // The local clock reading is relabelled as UTC so that a daylight saving change within the
    // twelve hours cannot shift the result. 11:59 on 2 January becomes 23:59 on the 1st, while
    // 12:00 becomes 00:00 on the 2nd.
    const QDateTime clock(local.date(), local.time(), Qt::UTC);
    return clock.addSecs(-12 * 3600).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// The length check demands the zero-padded form, and the date must exist: "2027-02-30" is refused.
bool is_night_folder_name(const QString& name) {
    return name.size() == 10 &&
           QDate::fromString(name, QStringLiteral("yyyy-MM-dd")).isValid();
}

QString result_stem(const NamingChoice& naming, std::optional<qint64> start_ms, qint64 unix_now) {
    if (naming.naming == ResultNaming::UnixTime) {
        return QLatin1String(RESULT_NAME_PREFIX) + QString::number(unix_now);
    }
    const qint64 ms = start_ms.value_or(unix_now * 1000);
    QString stem =
        QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd-HHmm_ss"));
    const QString target = safe_target_name(naming.target);
    if (!target.isEmpty()) {
        stem += QLatin1Char('-') + target;
    }
    return stem;
}

bool is_result_file_name(const QString& file_name) {
    // The prefix is spelled out here, so changing RESULT_NAME_PREFIX means changing this pattern
    // too. It is case-sensitive and accepts "stacked_1700000000_2_sharp.png" as well as
    // "2027-01-02-0808_40-Jupiter.fits".
    static const QRegularExpression result(
        QStringLiteral("^(stacked_\\d+|\\d{4}-\\d{2}-\\d{2}-\\d{4}_\\d{2}(-.+)?)(_\\d+)?"
                       "(_sharp(_\\d+)?)?\\.(png|tiff|fits)$"));
    return result.match(file_name).hasMatch();
}

ResultPlace result_place(const QString& output_dir, const NamingChoice& naming,
                         std::optional<qint64> start_ms, qint64 unix_now, const QTimeZone& zone) {
    ResultPlace place;
    place.folder = output_dir;
    if (naming.night_folders) {
        // The folder follows the local night but the stem follows UTC, so their dates may differ:
        // with the zone at UTC, a start at 08:08:40 on 2027-01-02 gives folder "2027-01-01" and
        // stem "2027-01-02-0808_40".
        place.folder =
            QDir(output_dir).filePath(night_folder_name(start_ms.value_or(unix_now * 1000), zone));
    }
    place.stem = result_stem(naming, start_ms, unix_now);
    return place;
}

ResultPlace result_place_for(const QString& output_dir, const NamingChoice& naming,
                             const QStringList& frame_paths, qint64 unix_now) {
    std::optional<qint64> start;
    // The frames are opened only when a name or folder needs their time; a Unix-time stem without
    // night folders never uses the start.
    if (naming.naming == ResultNaming::DateTarget || naming.night_folders) {
        start = recording_times(frame_paths).start_ms;
    }
    const ResultPlace place = result_place(output_dir, naming, start, unix_now);
    if (naming.night_folders) {
        QDir().mkpath(place.folder);
    }
    return place;
}

}  // namespace nightcomb
