#pragma once
// Console lines on standard output: the program's only log.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nightcomb {

// Writes one UTF-8 line to standard output and flushes it; safe from any thread.
void console_line(const QString& text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(const QByteArray& bytes);

// The lines of a text; a line feed, a carriage return with a line feed and a lone carriage
// return each end a line.
QStringList split_lines(QString text);

}  // namespace nightcomb
