#pragma once
// Reading the small files the program starts from (config.ini, config.json, language files).
// They sit in the working directory where anything may have been put under their names, so a
// file is read only when it is a regular file of a bounded size: a FIFO must not hang the start
// and a link to /dev/zero or a huge file must not exhaust memory.

#include <QByteArray>
#include <QString>

namespace nightcomb {

// Larger than any settings or language file the program writes or ships, by far.
constexpr qint64 STARTUP_FILE_LIMIT = 4 * 1024 * 1024;

enum class StartupFileRead { Missing, Ok, Failed };

// Missing: nothing of that name (a dangling link included). Failed: *error says why (not a regular
// file, too large, cannot be opened or read).
StartupFileRead read_startup_file(const QString& path, QByteArray* bytes, QString* error,
                                  qint64 limit = STARTUP_FILE_LIMIT);

}  // namespace nightcomb
