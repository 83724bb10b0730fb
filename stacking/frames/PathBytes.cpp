/*
 * Converts file-name bytes to UTF-16 text and back in one pass each way, with no state kept
 * between calls. Decoding asks a strict validator for the sequence at each position; a length of 0
 * makes it escape that one byte and go on. Encoding undoes this by testing for surrogate pairs,
 * then escapes, then ordinary units.
 */
#include "stacking/frames/PathBytes.h"

namespace nightcomb {

namespace {

// Added to the raw byte, so 0xFF becomes U+DCFF; bytes below 0x80 are always valid and never get
// here.
constexpr char32_t ESCAPE_BASE = 0xDC00;

// Length of the valid UTF-8 sequence starting at i and its code point, or 0 when invalid.
int valid_sequence(const QByteArray& b, int i, char32_t* code) {
    const auto at = [&b](int k) { return static_cast<unsigned char>(b[k]); };
    const unsigned char c = at(i);
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid; this must precede the reads of its
    // continuation bytes.
    if (i + length > b.size()) {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = at(i + k);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not valid UTF-8.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return 0;
    }
    *code = value;
    return length;
}

void append_utf8(QByteArray* out, char32_t c) {
    if (c < 0x80) {
        out->append(static_cast<char>(c));
    } else if (c < 0x800) {
        out->append(static_cast<char>(0xC0 | (c >> 6)));
        out->append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->append(static_cast<char>(0xE0 | (c >> 12)));
        out->append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->append(static_cast<char>(0xF0 | (c >> 18)));
        out->append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

QString path_from_bytes(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    int i = 0;
    while (i < bytes.size()) {
        char32_t code = 0;
        const int length = valid_sequence(bytes, i, &code);
        if (length == 0) {
            out.append(
                QChar(static_cast<ushort>(ESCAPE_BASE + static_cast<unsigned char>(bytes[i]))));
            // Skipping just one byte lets a valid character right behind be found: E2 41 gives
            // U+DCE2, then "A".
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(static_cast<ushort>(code)));
        }
        i += length;
    }
    return out;
}

QByteArray path_to_bytes(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    for (int i = 0; i < path.size(); ++i) {
        const ushort u = path[i].unicode();
        // Pairs must be tested before escapes: U+1F480 is D83D DC80, whose second half alone would
        // pass for an escaped byte 0x80.
        if (QChar::isHighSurrogate(u) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode())) {
            append_utf8(&out, QChar::surrogateToUcs4(u, path[i + 1].unicode()));
            ++i;
        } else if (u >= ESCAPE_BASE + 0x80 && u <= ESCAPE_BASE + 0xFF) {
            out.append(static_cast<char>(u - ESCAPE_BASE));
        } else {
            append_utf8(&out, u);
        }
    }
    return out;
}

}  // namespace nightcomb
