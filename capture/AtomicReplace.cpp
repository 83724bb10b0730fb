#include "capture/AtomicReplace.h"

#include "capture/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace nightcomb {

namespace {

std::string system_error(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file";
}

// A file system that cannot sync (some network and FUSE ones answer so) has not lost anything.
bool cannot_sync(int code) {
    return code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP;
}

int sync_with(const FileCalls& calls, int fd) {
    return calls.fsync ? calls.fsync(fd) : ::fsync(fd);
}

// The refusal of replace_refusal, with what lstat found at path when it found a regular file
// (*existing_regular true), whose permissions the new file takes over.
std::string refusal(const std::string& path, struct stat* existing, bool* existing_regular) {
    *existing_regular = false;
    if (::lstat(path.c_str(), existing) != 0) {
        return errno == ENOENT ? std::string() : system_error(path, errno);
    }
    if (S_ISLNK(existing->st_mode)) {
        // The link itself is replaced; but a link to a device or a folder (/dev/stdout is one)
        // names that, and the user meant it, not a new file.
        struct stat target {};
        if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
            return path + ": not a regular file (a link to " + kind_of(target.st_mode) + ")";
        }
        return {};
    }
    if (S_ISDIR(existing->st_mode)) {
        return system_error(path, EISDIR);
    }
    if (!S_ISREG(existing->st_mode)) {
        return path + ": not a regular file (" + kind_of(existing->st_mode) + ")";
    }
    // A file the user made read-only is kept, whatever the folder's permissions would allow
    // (root's access() says yes to everything).
    if ((existing->st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
        return system_error(path, EACCES);
    }
    *existing_regular = true;
    return {};
}

// Syncs the folder that holds the renamed file, so the new name survives a power cut.
bool sync_folder(const std::string& folder, const std::string& path, const FileCalls& calls,
                 std::string* error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES) {
            return true;  // a folder one may write to but not list: nothing to sync it with
        }
        *error = system_error(path + ": syncing its folder", errno);
        return false;
    }
    bool ok = true;
    if (sync_with(calls, fd) != 0 && !cannot_sync(errno)) {
        *error = system_error(path + ": syncing its folder", errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

// Creates the temporary file beside the target, its name in *temp; the descriptor, or -1 with
// the cause in *code (read at once: the random device's closing may change errno). A short name of
// its own: a temporary name longer than the target's could fail where the target would not. O_EXCL
// creates it fresh (never through a planted link) and, unlike mkstemp, lets the umask give it the
// usual permissions of a new file.
int create_temporary(const std::string& folder, std::string* temp, int* code) {
    std::random_device random;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        *temp = folder + ".nightcomb-" + suffix;
        fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            *code = errno;
            if (*code != EEXIST) {
                break;
            }
        }
    }
    return fd;
}

// Writes the bytes into fd, syncs and closes it; empty when all of them are on the disk, else
// why not (said for path). fd is closed either way.
std::string write_whole(int fd, const std::string& path, const void* data, std::size_t size,
                        const FileCalls& calls) {
    bool ok = calls.write ? write_all(fd, data, size, calls.write) : write_all(fd, data, size);
    int code = ok ? 0 : errno;
    // A full disk or a failing one may only tell at the sync (delayed allocation, NFS).
    if (ok && sync_with(calls, fd) != 0 && !cannot_sync(errno)) {
        ok = false;
        code = errno;
    }
    std::string short_write;
    struct stat written {};
    if (ok && ::fstat(fd, &written) != 0) {
        ok = false;
        code = errno;
    } else if (ok && static_cast<std::size_t>(written.st_size) != size) {
        ok = false;
        short_write = path + ": only " + std::to_string(written.st_size) + " of " +
                      std::to_string(size) + " bytes were written";
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok) {
        return {};
    }
    return short_write.empty() ? system_error(path, code) : short_write;
}

}  // namespace

std::string replace_refusal(const std::string& path) {
    struct stat existing {};
    bool regular = false;
    return refusal(path, &existing, &regular);
}

bool replace_file(const std::string& path, const void* data, std::size_t size, std::string* error,
                  const FileCalls& calls) {
    if (path.empty()) {
        *error = system_error(path, ENOENT);
        return false;
    }
    struct stat existing {};
    bool existing_regular = false;
    const std::string refused = refusal(path, &existing, &existing_regular);
    if (!refused.empty()) {
        *error = refused;
        return false;
    }

    const std::string::size_type slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp;
    int code = 0;
    const int fd = create_temporary(folder, &temp, &code);
    if (fd < 0) {
        *error = system_error(path, code);
        return false;
    }
    if (existing_regular) {
        // Best effort: a file system without permissions (FAT) refuses, and the bytes matter more.
        (void)::fchmod(fd, existing.st_mode & 0777);
    }
    const std::string unwritten = write_whole(fd, path, data, size, calls);
    if (!unwritten.empty()) {
        ::unlink(temp.c_str());
        *error = unwritten;
        return false;
    }
    // Once more just before the rename, which would replace whatever has appeared meanwhile.
    const std::string refused_now = refusal(path, &existing, &existing_regular);
    if (!refused_now.empty()) {
        ::unlink(temp.c_str());
        *error = refused_now;
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        *error = system_error(path, code);
        return false;
    }
    return sync_folder(folder.empty() ? std::string(".") : folder, path, calls, error);
}

bool replace_file(const QString& path, const QByteArray& bytes, QString* error) {
    std::string why;
    if (replace_file(QFile::encodeName(path).toStdString(), bytes.constData(),
                     static_cast<std::size_t>(bytes.size()), &why)) {
        return true;
    }
    *error = QString::fromLocal8Bit(why.c_str());
    return false;
}

}  // namespace nightcomb
