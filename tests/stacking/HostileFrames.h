#pragma once
// Frame files that must not be stacked: cut short, or claiming a size no frame should have.
// Written by hand or through libtiff so that none of them costs the test the memory it guards.

#include <tiffio.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace nightcomb::test {

// Keeps the first `fraction` of a file's bytes, as a copy or a download cut short would.
inline bool truncate_file(const QString& path, double fraction) {
    QFile f(path);
    return f.resize(static_cast<qint64>(static_cast<double>(f.size()) * fraction));
}

// A PNG signature and IHDR chunk claiming width x height; no image data follows.
inline bool write_png_header_only(const QString& path, quint32 width, quint32 height) {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    const char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    bytes.append(ihdr, sizeof ihdr);
    quint32 be[2] = {qToBigEndian(width), qToBigEndian(height)};
    bytes.append(reinterpret_cast<const char*>(be), sizeof be);
    const char rest[] = {8, 2, 0, 0, 0, 0, 0, 0, 0};  // 8-bit RGB, then a (wrong) CRC
    bytes.append(rest, sizeof rest);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A TIFF whose directory claims width x height RGB in one LZW strip of a few bytes: tiny on
// disk, and only a header probe can tell its size without trying to decode it.
inline bool write_tiff_claiming(const QString& path, quint32 width, quint32 height) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) {
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    char data[4] = {0, 0, 0, 0};
    const bool ok = TIFFWriteRawStrip(tiff, 0, data, sizeof data) == sizeof data;
    TIFFClose(tiff);
    return ok;
}

}  // namespace nightcomb::test
