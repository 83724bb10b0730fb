/*
 * Sizes a job's output from the first recorded frame alone: one frame's 8-bit colour bytes are
 * worked out first, then scaled and summed for the ticked formats, with 0 passed on when that
 * frame gives no size.
 */
#include "control/ResultSpace.h"

#include "capture/SerLayout.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace nightcomb {

namespace {

// A FITS header and the padding of its last block, generously.
constexpr qint64 FITS_OVERHEAD_BYTES = 4 * 2880;

}  // namespace

qint64 stacked_frame_bytes(const QStringList& frames) {
    if (frames.isEmpty()) {
        return 0;
    }
    const QString first = frames.first();
    if (first.endsWith(QLatin1String(".ser"), Qt::CaseInsensitive)) {
        QFile file(first);
        if (!file.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QByteArray bytes = file.read(static_cast<qint64>(SER_HEADER_SIZE));
        SerHeader header;
        // The length test must come first: a truncated file yields a shorter buffer, which the
        // decoder would read past.
        if (static_cast<std::size_t>(bytes.size()) != SER_HEADER_SIZE ||
            !decode_ser_header(reinterpret_cast<const unsigned char*>(bytes.constData()),
                               &header) ||
            header.width <= 0 || header.height <= 0) {
            return 0;
        }
        // Mono and colour alike become a colour result.
        return qint64{header.width} * header.height * 3;
    }
    // QFileInfo reports 0 for a missing file, so that case also ends as 0.
    return std::max<qint64>(0, QFileInfo(first).size());
}

qint64 estimated_result_bytes(const QStringList& frames, const StackSettings& stack) {
    const qint64 frame = stacked_frame_bytes(frames);
    if (frame <= 0) {
        return 0;
    }
    const bool deep = stack.result_depth == RESULT_DEPTH_16;
    // A 1920x1080 SER frame counts 6,220,800 bytes; at 16 bits with all three formats that makes 2
    // + 2 + 4 times as much plus 11,520, or 49,777,920.
    qint64 total = 0;
    if (stack.png) {
        total += frame * (deep ? 2 : 1);
    }
    if (stack.tiff) {
        total += frame * (deep ? 2 : 1);
    }
    if (stack.fits) {
        total += frame * (deep ? 4 : 1) + FITS_OVERHEAD_BYTES;
    }
    return total;
}

}  // namespace nightcomb
