#include "capture/SerRepair.h"

#include "capture/SerLayout.h"

#include <QFile>
#include <climits>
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
    const QByteArray head = file.read(static_cast<qint64>(SER_HEADER_SIZE));
    SerHeader header;
    if (head.size() != static_cast<int>(SER_HEADER_SIZE) ||
        !decode_ser_header(reinterpret_cast<const unsigned char*>(head.constData()), &header)) {
        set_error(error, QStringLiteral("%1: not a SER file").arg(path));
        return false;
    }
    const std::int64_t frame_bytes = ser_frame_bytes(header);
    if (frame_bytes <= 0) {
        set_error(error, QStringLiteral("%1: the header gives no frame size").arg(path));
        return false;
    }
    r.header_count = header.frame_count;
    const qint64 header_size = static_cast<qint64>(SER_HEADER_SIZE);
    const SerExtent extent =
        ser_extent(header.frame_count, size - header_size, frame_bytes, [&](std::int64_t n) {
            std::vector<std::int64_t> ticks;
            return read_stamps(file, size - n * 8, n, &ticks) && ser_stamps_problem(ticks).empty();
        });
    if (extent.frames > INT32_MAX) {
        set_error(error, QStringLiteral("%1: more frames than a SER header can count").arg(path));
        return false;
    }
    const qint64 n = extent.frames;
    r.frames = static_cast<int>(n);
    const qint64 frames_end = header_size + n * frame_bytes;

    QFile side(path + QLatin1String(SER_TIMES_SUFFIX));
    std::vector<std::int64_t> stamps;
    bool have_stamps = false;
    if (extent.trailer) {
        r.trailer = true;
    } else if (n > 0 && side.open(QIODevice::ReadOnly)) {
        // A stamp is written after its frame, so the side file may lack the last frame's; then
        // there is no trailer rather than one with a made-up time.
        have_stamps = read_stamps(side, 0, n, &stamps);
        side.close();
    }

    if (!extent.trailer) {
        const qint64 wanted = frames_end + (have_stamps ? n * 8 : 0);
        bool trailer_there = false;
        if (have_stamps && size == wanted) {
            // A repair cut off after its trailer: the same stamps need not be written again.
            std::vector<std::int64_t> on_disk;
            trailer_there = read_stamps(file, frames_end, n, &on_disk) && on_disk == stamps;
        }
        if (!trailer_there) {
            r.bytes_cut = size > frames_end ? size - frames_end : 0;
            if (!file.resize(frames_end)) {
                set_error(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
                return false;
            }
            r.changed = r.changed || size != frames_end;
            if (have_stamps) {
                std::vector<unsigned char> trailer(static_cast<std::size_t>(n) * 8);
                for (qint64 i = 0; i < n; ++i) {
                    put_le64(trailer.data() + 8 * i, stamps[static_cast<std::size_t>(i)]);
                }
                const qint64 bytes = static_cast<qint64>(trailer.size());
                if (!file.seek(frames_end) ||
                    file.write(reinterpret_cast<const char*>(trailer.data()), bytes) != bytes ||
                    !file.flush()) {
                    const QString reason = file.errorString();
                    // Without a whole trailer the file ends after its frames; the side file
                    // keeps the stamps for another try.
                    file.resize(frames_end);
                    set_error(error, QStringLiteral("%1: %2").arg(path, reason));
                    return false;
                }
                r.changed = true;
            }
        }
        r.trailer = have_stamps;
    }

    if (header.frame_count != r.frames) {
        unsigned char count[4];
        put_le32(count, r.frames);
        if (!file.seek(static_cast<qint64>(SER_FRAME_COUNT_OFFSET)) ||
            file.write(reinterpret_cast<const char*>(count), 4) != 4 || !file.flush()) {
            set_error(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
            return false;
        }
        r.changed = true;
    }
    file.close();
    // The file now says all it can; the side file would only be met by a later reader as a
    // second, possibly different, account of the times.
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
