#include "capture/SerRepair.h"

#include "capture/SerLayout.h"

#include <QFile>
#include <vector>

namespace nightcomb {

namespace {

void set_error(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// n stamps from the file at offset, or false when it holds fewer.
bool read_stamps(QFile& file, qint64 offset, qint64 n, std::vector<std::int64_t>* out) {
    if (n < 0 || !file.seek(offset)) {
        return false;
    }
    const QByteArray bytes = file.read(n * 8);
    if (bytes.size() != n * 8) {
        return false;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    out->resize(static_cast<std::size_t>(n));
    for (qint64 i = 0; i < n; ++i) {
        (*out)[static_cast<std::size_t>(i)] = get_le64(u + 8 * i);
    }
    return true;
}

// The header of the open file; false with the reason when it is no SER file or its frames are
// of a format the stacking side cannot read, so finishing it would give nobody frames.
bool read_header(QFile& file, const QString& path, SerHeader* header, QString* error) {
    const QByteArray head = file.read(static_cast<qint64>(SER_HEADER_SIZE));
    if (head.size() != static_cast<int>(SER_HEADER_SIZE) ||
        !decode_ser_header(reinterpret_cast<const unsigned char*>(head.constData()), header)) {
        set_error(error, QStringLiteral("%1: not a SER file").arg(path));
        return false;
    }
    const std::string unreadable = ser_unreadable_format(*header);
    if (!unreadable.empty()) {
        set_error(error, QStringLiteral("%1: the header gives no frame size: %2")
                             .arg(path, QString::fromStdString(unreadable)));
        return false;
    }
    return true;
}

// The stamps of the side file for n frames, or false when it has fewer (or is not there). A
// stamp is written after its frame, so the side file may lack the last frame's; then there is
// no trailer rather than one with a made-up time.
bool side_stamps(const QString& side_path, qint64 n, std::vector<std::int64_t>* stamps) {
    QFile side(side_path);
    if (n <= 0 || !side.open(QIODevice::ReadOnly)) {
        return false;
    }
    return read_stamps(side, 0, n, stamps);
}

// Ends a file without a trailer after its n frames, followed by the trailer of these stamps
// when there are any (have_stamps).
bool end_after_frames(QFile& file, const QString& path, qint64 size, qint64 frames_end, qint64 n,
                      bool have_stamps, const std::vector<std::int64_t>& stamps, SerRepair* r,
                      QString* error) {
    const qint64 wanted = frames_end + (have_stamps ? n * 8 : 0);
    if (have_stamps && size == wanted) {
        // A repair cut off after its trailer: the same stamps need not be written again.
        std::vector<std::int64_t> on_disk;
        if (read_stamps(file, frames_end, n, &on_disk) && on_disk == stamps) {
            return true;
        }
    }
    r->bytes_cut = size > frames_end ? size - frames_end : 0;
    if (!file.resize(frames_end)) {
        set_error(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    r->changed = r->changed || size != frames_end;
    if (!have_stamps) {
        return true;
    }
    std::vector<unsigned char> trailer(static_cast<std::size_t>(n) * 8);
    for (qint64 i = 0; i < n; ++i) {
        put_le64(trailer.data() + 8 * i, stamps[static_cast<std::size_t>(i)]);
    }
    const qint64 bytes = static_cast<qint64>(trailer.size());
    if (!file.seek(frames_end) ||
        file.write(reinterpret_cast<const char*>(trailer.data()), bytes) != bytes ||
        !file.flush()) {
        const QString reason = file.errorString();
        // Without a whole trailer the file ends after its frames; the side file keeps the
        // stamps for another try.
        file.resize(frames_end);
        set_error(error, QStringLiteral("%1: %2").arg(path, reason));
        return false;
    }
    r->changed = true;
    return true;
}

bool write_header_count(QFile& file, const QString& path, int frames, QString* error) {
    unsigned char count[4];
    put_le32(count, frames);
    if (!file.seek(static_cast<qint64>(SER_FRAME_COUNT_OFFSET)) ||
        file.write(reinterpret_cast<const char*>(count), 4) != 4 || !file.flush()) {
        set_error(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

}  // namespace

bool repair_ser(const QString& path, SerRepair* report, QString* error) {
    SerRepair local;
    SerRepair& r = report != nullptr ? *report : local;
    r = SerRepair();
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        set_error(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    const qint64 size = file.size();
    SerHeader header;
    if (!read_header(file, path, &header, error)) {
        return false;
    }
    r.header_count = header.frame_count;
    // The reader's own reading of the file: what is finished here is what it will read.
    const SerExtent extent = ser_extent(
        header, size, [&file](std::int64_t offset, std::int64_t length, unsigned char* out) {
            return file.seek(offset) && file.read(reinterpret_cast<char*>(out), length) == length;
        });
    if (!extent.problem.empty()) {
        // No whole frame, or more than a header counts: cutting the file would only lose bytes
        // that another tool might still make sense of.
        set_error(error,
                  QStringLiteral("%1: %2").arg(path, QString::fromStdString(extent.problem)));
        return false;
    }
    const std::int64_t frame_bytes = extent.frame_bytes;
    const qint64 header_size = static_cast<qint64>(SER_HEADER_SIZE);
    const qint64 n = extent.frames;
    r.frames = static_cast<int>(n);
    const qint64 frames_end = header_size + n * frame_bytes;

    const QString side_path = path + QLatin1String(SER_TIMES_SUFFIX);
    if (extent.trailer) {
        r.trailer = true;
    } else {
        std::vector<std::int64_t> stamps;
        const bool have_stamps = side_stamps(side_path, n, &stamps);
        if (!end_after_frames(file, path, size, frames_end, n, have_stamps, stamps, &r, error)) {
            return false;
        }
        r.trailer = have_stamps;
    }
    if (header.frame_count != r.frames) {
        if (!write_header_count(file, path, r.frames, error)) {
            return false;
        }
        r.changed = true;
    }
    file.close();
    // The file now says all it can; the side file would only be met by a later reader as a
    // second, possibly different, account of the times.
    QFile side(side_path);
    if (side.exists()) {
        if (!side.remove()) {
            set_error(error, QStringLiteral("%1: %2").arg(side.fileName(), side.errorString()));
            return false;
        }
        r.changed = true;
    }
    return true;
}

}  // namespace nightcomb
