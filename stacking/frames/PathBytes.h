#pragma once
// File names as the system stores them: bytes, which need not be valid UTF-8. Qt's own
// conversion (QFile::decodeName, QCoreApplication::arguments) turns invalid bytes into U+FFFD,
// so such a name cannot be opened again. These two functions round-trip every byte string:
// valid UTF-8 decodes as usual, and each byte of an invalid sequence becomes a lone surrogate
// U+DC80..U+DCFF, which valid UTF-8 can never yield and which encodes back to that byte.

#include <QByteArray>
#include <QString>

namespace nightcomb {

QString path_from_bytes(const QByteArray& bytes);
QByteArray path_to_bytes(const QString& path);

}  // namespace nightcomb
