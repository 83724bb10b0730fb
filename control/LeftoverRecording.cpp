/*
 * Records in a small marker file why a recording's folder was left in place, and later turns such
 * a folder into a summary that can be shown. mark_kept writes a reason's word and kept_reason_of
 * reads it back, both through the REASONS table, which also supplies the key of the text to
 * display. describe_leftover combines that reason with the frame count, recording time and total
 * size, which it works out from the folder's files. The formatting helpers turn byte counts into
 * short texts and show a negative count as unknown.
 */
#include "control/LeftoverRecording.h"

#include "app/Console.h"
#include "capture/RecordingFolder.h"
#include "capture/SerLayout.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <array>

namespace nightcomb {

namespace {

// The word is stored on disk, so changing one makes markers already written with the old word read
// as CutOff.
struct ReasonRow {
    KeptReason reason;
    const char* word;  // in the marker file
    const char* key;   // of the text the window shows
};

constexpr std::array<ReasonRow, 4> REASONS{{
    {KeptReason::CutOff, "cut_off", "leftover_cut_off"},
    {KeptReason::NoFormat, "no_format", "leftover_no_format"},
    {KeptReason::StackFailed, "stack_failed", "leftover_stack_failed"},
    {KeptReason::AtClose, "at_close", "leftover_at_close"},
}};

// A reason without a row falls back to the first one, so CutOff has to stay at the head of the
// table.
const ReasonRow& row_of(KeptReason reason) {
    for (const ReasonRow& row : REASONS) {
        if (row.reason == reason) {
            return row;
        }
    }
    return REASONS[0];
}

qint64 file_size(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// The header of a SER file, or false when it has none that reads.
bool read_ser_header(const QString& path, SerHeader* header) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A file shorter than a header yields fewer bytes, and the size test then stops the decoder
    // from reading past them.
    const QByteArray bytes = file.read(static_cast<qint64>(SER_HEADER_SIZE));
    return bytes.size() == static_cast<int>(SER_HEADER_SIZE) &&
           decode_ser_header(reinterpret_cast<const unsigned char*>(bytes.constData()), header);
}

}  // namespace

const char* kept_reason_key(KeptReason reason) {
    return row_of(reason).key;
}

bool mark_kept(const QString& folder, KeptReason reason) {
    if (folder.isEmpty()) {
        return false;  // a job over frames of no folder of its own
    }
    QFile file(QDir(folder).filePath(QLatin1String(KEPT_REASON_NAME)));
    const QByteArray word(row_of(reason).word);
    // QFile buffers writes, so a full disk may show up only at the flush; without it a lost marker
    // would count as written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(word) != word.size() ||
        !file.flush()) {
        console_line(QStringLiteral("Hiba a felvétel megjelölésekor: %1: %2")
                         .arg(QDir::toNativeSeparators(folder), file.errorString()));
        return false;
    }
    return true;
}

void clear_kept_reason(const QString& folder) {
    QFile::remove(QDir(folder).filePath(QLatin1String(KEPT_REASON_NAME)));
}

// A missing, unreadable or unknown marker gives CutOff, since a process that died had no chance to
// write one.
KeptReason kept_reason_of(const QString& folder) {
    QFile file(QDir(folder).filePath(QLatin1String(KEPT_REASON_NAME)));
    if (!file.open(QIODevice::ReadOnly)) {
        return KeptReason::CutOff;
    }
    const QByteArray word = file.read(64).trimmed();
    for (const ReasonRow& row : REASONS) {
        if (word == row.word) {
            return row.reason;
        }
    }
    return KeptReason::CutOff;
}

LeftoverRecording describe_leftover(const QString& folder, const FileSizeOf& size_of) {
    // A caller's size function replaces the disk's answer for both the SER frame count and the
    // folder total.
    const FileSizeOf size = size_of ? size_of : FileSizeOf(file_size);
    LeftoverRecording leftover;
    leftover.folder = folder;
    leftover.reason = kept_reason_of(folder);

    const QStringList frames = recorded_frames_in(folder);
    const QDir dir(folder);
    const bool ser =
        frames.size() == 1 && frames.first().endsWith(QLatin1String(SER_RECORDING_NAME));
    SerHeader header;
    const bool header_read = ser && read_ser_header(frames.first(), &header);
    if (ser) {
        // A crash leaves the header's count behind the file: count the whole frames on disk.
        const qint64 file_bytes = size(frames.first());
        QFile file(frames.first());
        if (header_read && file_bytes >= static_cast<qint64>(SER_HEADER_SIZE) &&
            file.open(QIODevice::ReadOnly)) {
            // The reader's own reading of the file, trailer and all.
            const SerExtent extent =
                ser_extent(header, file_bytes,
                           [&file](std::int64_t offset, std::int64_t length, unsigned char* out) {
                               // A short read counts as failure, so ser_extent never works on a
                               // partly filled buffer.
                               return file.seek(offset) &&
                                      file.read(reinterpret_cast<char*>(out), length) == length;
                           });
            leftover.frames = extent.problem.empty() ? extent.frames : 0;
        }
    } else {
        leftover.frames = frames.size();
    }

    QFile start(dir.filePath(QLatin1String(RECORDING_START_NAME)));
    if (start.open(QIODevice::ReadOnly)) {
        const std::optional<std::int64_t> ms =
            parse_recording_start(start.read(64).trimmed().toStdString());
        if (ms) {
            leftover.recorded = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        }
    }
    // The start file takes precedence, then the SER header, then the first frame's modification
    // time. header_read must be tested before the date, as header holds nothing decoded otherwise.
    if (!leftover.recorded.isValid() && header_read && header.date_time_utc > SER_TICKS_EARLIEST &&
        header.date_time_utc < SER_TICKS_LATEST) {
        leftover.recorded = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(unix_seconds_from_ser_ticks(header.date_time_utc) * 1000.0),
            Qt::UTC);
    }
    if (!leftover.recorded.isValid() && !frames.isEmpty()) {
        leftover.recorded = QFileInfo(frames.first()).lastModified().toUTC();
    }

    // One file whose size cannot be read makes the whole size unknown, never too small.
    qint64 total = 0;
    // Hidden files and subfolders count towards the size; symbolic links are left out.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const qint64 bytes = size(files.next());
        if (bytes < 0) {
            total = -1;
            break;
        }
        total += bytes;
    }
    leftover.bytes = total;
    return leftover;
}

QString size_text(qint64 bytes) {
    if (bytes < 0) {
        return QStringLiteral("?");
    }
    constexpr double MB = 1048576.0;
    // The unit is chosen before rounding: one byte below 1 GiB reads "1024 MB", while exactly 1
    // GiB reads "1.00 GB".
    if (bytes < qint64{1} << 30) {
        return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / MB, 0, 'f', 0);
    }
    return QStringLiteral("%1 GB").arg(gigabytes_text(bytes));
}

QString gigabytes_text(qint64 bytes) {
    if (bytes < 0) {
        return QStringLiteral("?");
    }
    const double gb = static_cast<double>(bytes) / 1073741824.0;
    // Two decimals below ten, one from there on: 1610612736 bytes give "1.50" and 12 GiB gives
    // "12.0".
    return QString::number(gb, 'f', gb >= 10.0 ? 1 : 2);
}

QStringList folders_of(const QList<LeftoverRecording>& leftovers) {
    QStringList folders;
    for (const LeftoverRecording& leftover : leftovers) {
        folders << leftover.folder;
    }
    return folders;
}

}  // namespace nightcomb
