/*
 * Turns the bytes of a FITS file held in memory into a single-plane 8- or 16-bit image with its
 * sensor layout and, if the header gives one, its exposure time. The header is first read card by
 * card into a key table, then checked for sample type, axes and size, and only after that are the
 * samples converted. Each check relies on the ones before it, so their order matters. Every
 * refusal comes back as a result with an error text, and ok is set only at the very end. No state
 * is kept between calls, apart from constant tables.
 */
#include "capture/FitsFrame.h"

#include <QByteArray>
#include <QHash>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nightcomb {

namespace {

constexpr std::size_t FITS_BLOCK = 2880;
constexpr std::size_t CARD = 80;

FitsFrameResult failed(const QString& why) {
    FitsFrameResult result;
    result.error = why;
    return result;
}

// A card's value: a quoted string without its quotes and padding, or the text before a comment.
QString card_value(const char* card) {
    // Cards without "= " after the eight-character key, such as COMMENT, carry no value and give
    // an empty string.
    if (std::memcmp(card + 8, "= ", 2) != 0) {
        return QString();
    }
    const QByteArray rest = QByteArray(card + 10, CARD - 10).trimmed();
    if (rest.startsWith('\'')) {
        // The search starts at 1 to pass the opening quote. For 'RGGB    ' the closing quote is at
        // 9, so eight characters are taken and trimmed to RGGB. Without a closing quote the rest
        // of the card is the value. A slash inside the quotes stays part of the text.
        const int end = rest.indexOf('\'', 1);
        return QString::fromLatin1(rest.mid(1, end < 0 ? -1 : end - 1)).trimmed();
    }
    const int slash = rest.indexOf('/');
    return QString::fromLatin1(slash < 0 ? rest : rest.left(slash)).trimmed();
}

// The header's keys (the first card of a key wins) and the offset of the data, which starts on
// the block after END; false when the header has no END.
bool read_header(const char* data, std::size_t size, QHash<QString, QString>& keys,
                 std::size_t& data_start) {
    std::size_t pos = 0;
    bool ended = false;
    for (; pos + CARD <= size; pos += CARD) {
        const char* card = data + pos;
        const QString key = QString::fromLatin1(card, 8).trimmed();
        if (key == QLatin1String("END")) {
            ended = true;
            // Stepping past END matters when it is the first card of a block: at 2880, pos becomes
            // 2960 and the data starts at 5760. Without the step, the data would seem to start at
            // END itself.
            pos += CARD;
            break;
        }
        if (!key.isEmpty() && !keys.contains(key)) {
            keys.insert(key, card_value(card));
        }
    }
    // Rounds up to a whole block; a pos already on a boundary stays, so 2880 gives 2880.
    data_start = (pos + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK;
    return ended;
}

// Big-endian 16-bit samples into native unsigned ones.
void copy_16bit_samples(const unsigned char* in, std::size_t count, double bzero,
                        std::uint16_t* out) {
    // Unsigned samples are stored as signed ones less 32768 (BZERO 32768); samples that
    // were signed to begin with (BZERO 0) are clamped at zero.
    if (bzero == 32768.0) {
        for (std::size_t i = 0; i < count; ++i) {
            // Flipping the top bit equals adding 32768 to the signed value: stored 0x8000 (-32768)
            // becomes 0, and 0x7FFF becomes 65535.
            out[i] = static_cast<std::uint16_t>(((in[2 * i] << 8) | in[2 * i + 1]) ^ 0x8000);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // The cast restores the sign before clamping: bytes FF FE are -2 and give 0, not
            // 65534.
            const auto value = static_cast<std::int16_t>((in[2 * i] << 8) | in[2 * i + 1]);
            out[i] = static_cast<std::uint16_t>(std::max<int>(0, value));
        }
    }
}

// The image of `bytes` data bytes at `in`; only the scalings that keep the samples' meaning in
// 8 or 16 unsigned bits are taken, anything else sets the result's error.
FitsFrameResult decode_samples(const unsigned char* in, int bitpix, long long width,
                               long long height, std::size_t bytes, double bscale, double bzero) {
    // Expects a bitpix of 8 or 16, since anything but 8 is handled as 16, and an input holding at
    // least `bytes` bytes.
    FitsFrameResult result;
    if (bitpix == 8) {
        if (bscale != 1.0 || bzero != 0.0) {
            return failed(
                QStringLiteral("8-bit FITS frame with BZERO %1 BSCALE %2").arg(bzero).arg(bscale));
        }
        result.frame.image = cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
        // One copy is enough because a newly allocated Mat has no gaps between its rows.
        std::memcpy(result.frame.image.data, in, bytes);
        result.frame.format.significant_bits = 8;
    } else {
        if (bscale != 1.0 || (bzero != 32768.0 && bzero != 0.0)) {
            return failed(
                QStringLiteral("16-bit FITS frame with BZERO %1 BSCALE %2").arg(bzero).arg(bscale));
        }
        result.frame.image = cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_16UC1);
        copy_16bit_samples(in, bytes / 2, bzero,
                           reinterpret_cast<std::uint16_t*>(result.frame.image.data));
        result.frame.format.significant_bits = 16;
    }
    return result;
}

}  // namespace

SensorLayout bayer_layout_of(const QString& pattern, int x_offset, int y_offset) {
    static const SensorLayout layouts[] = {SensorLayout::BayerRGGB, SensorLayout::BayerGRBG,
                                           SensorLayout::BayerGBRG, SensorLayout::BayerBGGR};
    static const char* names[] = {"RGGB", "GRBG", "GBRG", "BGGR"};
    const QString upper = pattern.trimmed().toUpper();
    for (int i = 0; i < 4; ++i) {
        if (upper == QLatin1String(names[i])) {
            // Index bit 0 is a shift by one column, bit 1 by one row (RGGB -> GRBG -> ...).
            const int shifted = i ^ ((x_offset & 1) ? 1 : 0) ^ ((y_offset & 1) ? 2 : 0);
            // GRBG is index 1: an odd x offset gives 0, RGGB, and an odd y offset gives 3, BGGR.
            // Even offsets change nothing, as the pattern repeats every two pixels.
            return layouts[shifted];
        }
    }
    // A missing or unknown pattern is treated as a frame without a colour mosaic.
    return SensorLayout::Mono;
}

FitsFrameResult decode_fits_frame(const char* data, std::size_t size) {
    // The size is tested first so that the comparison never reads past a short buffer.
    if (size < FITS_BLOCK || std::memcmp(data, "SIMPLE  =", 9) != 0) {
        return failed(QStringLiteral("not a FITS file"));
    }
    QHash<QString, QString> keys;
    std::size_t data_start = 0;
    if (!read_header(data, size, keys, data_start)) {
        return failed(QStringLiteral("FITS header without END"));
    }

    bool ok = false;
    const int bitpix = keys.value(QStringLiteral("BITPIX")).toInt(&ok);
    if (!ok || (bitpix != 8 && bitpix != 16)) {
        return failed(QStringLiteral("FITS frame of BITPIX %1, not 8 or 16")
                          .arg(keys.value(QStringLiteral("BITPIX"))));
    }
    const int naxis = keys.value(QStringLiteral("NAXIS")).toInt();
    const long long width = keys.value(QStringLiteral("NAXIS1")).toLongLong();
    const long long height = keys.value(QStringLiteral("NAXIS2")).toLongLong();
    // A third axis is accepted only with length 1; if NAXIS3 is missing it reads as 0 and the
    // frame is refused.
    const long long planes = naxis >= 3 ? keys.value(QStringLiteral("NAXIS3")).toLongLong() : 1;
    if (naxis < 2 || naxis > 3 || planes != 1) {
        return failed(QStringLiteral("FITS frame with %1 axes, not one plane").arg(naxis));
    }
    if (width <= 0 || height <= 0 || width * height > MAX_FITS_FRAME_PIXELS) {
        return failed(QStringLiteral("FITS frame of %1x%2 pixels").arg(width).arg(height));
    }
    const std::size_t sample = bitpix / 8;
    const std::size_t bytes = static_cast<std::size_t>(width * height) * sample;
    // Rounding up to a block can put data_start beyond the end, and the unsigned subtraction would
    // then wrap, so that case is tested first. Extra bytes after the samples are allowed.
    if (data_start > size || size - data_start < bytes) {
        return failed(QStringLiteral("FITS frame cut short: %1 of %2 data bytes")
                          .arg(size > data_start ? size - data_start : 0)
                          .arg(bytes));
    }
    // A missing key would convert to 0, which decode_samples refuses, so BSCALE needs its default
    // of 1. For BZERO, 0 is already the right default.
    const double bscale = keys.contains(QStringLiteral("BSCALE"))
                              ? keys.value(QStringLiteral("BSCALE")).toDouble()
                              : 1.0;
    const double bzero = keys.value(QStringLiteral("BZERO")).toDouble();
    FitsFrameResult result =
        decode_samples(reinterpret_cast<const unsigned char*>(data + data_start), bitpix, width,
                       height, bytes, bscale, bzero);
    if (!result.error.isEmpty()) {
        return result;
    }
    result.frame.format.layout = bayer_layout_of(keys.value(QStringLiteral("BAYERPAT")),
                                                 keys.value(QStringLiteral("XBAYROFF")).toInt(),
                                                 keys.value(QStringLiteral("YBAYROFF")).toInt());
    // Without EXPTIME, exposure_s keeps its initial value, so an absent exposure isn't written as
    // a 0 read from the header.
    if (keys.contains(QStringLiteral("EXPTIME"))) {
        result.exposure_s = keys.value(QStringLiteral("EXPTIME")).toDouble();
    }
    result.ok = true;
    return result;
}

}  // namespace nightcomb
