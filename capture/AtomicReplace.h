#pragma once
// Putting a small whole file in place: results, masters, the settings files, the scores and the
// alignment point map. The bytes go to a fresh, exclusively created file in the target's own
// folder; every write and the file's fsync are checked and its size compared with what was
// asked, before it is renamed over the target and the folder is synced. So a reader never sees
// half a file, and a failure (a full disk included, which a buffered writer may only notice at
// a flush nobody checks) leaves any older file whole and removes the temporary one.
//
// An existing name is replaced as a directory entry: a symbolic link planted under the name is
// replaced itself and never written through. Whatever is not a regular file there (a folder, a
// device, a FIFO, a socket, or a link to one of those) is refused and left alone, so naming
// /dev/null or /dev/stdout never replaces a device node. Plain POSIX, callable from any thread;
// the QString form is the same call for Qt's paths.

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>

namespace nightcomb {

// The calls of replace_file that meet the disk's failures; a test puts in its own to make them
// fail or write short. Empty members are the system's write(2) and fsync(2).
struct FileCalls {
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
};

// Why replace_file would refuse path without writing anything, or empty when it would go on:
// "<path>: Is a directory", "<path>: not a regular file (a device)", "<path>: Permission
// denied" for a regular file without write permission. A name that does not exist yet is fine.
std::string replace_refusal(const std::string& path);

// Writes size bytes as the file at path, replacing a regular file or a symbolic link of that
// name; the new file keeps a replaced regular file's permission bits. False with *error set as
// "<path>: <cause>", the cause in the system's own words ("No space left on device",
// "Permission denied", ...) or the refusal above; the target is then as it was. Once the rename
// has happened, only a failing sync of the folder is still reported: the new file is in place
// but may not outlive a power cut. A folder that cannot be opened for reading is not synced.
bool replace_file(const std::string& path, const void* data, std::size_t size, std::string* error,
                  const FileCalls& calls = {});

// The same for a path and an error in Qt's terms (names encoded by QFile::encodeName).
bool replace_file(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace nightcomb
