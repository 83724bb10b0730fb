#include "stacking/results/AtomicReplace.h"

#include "capture/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace nightcomb {

namespace {

std::string system_error(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

}  // namespace

bool replace_file(const std::string& path, const void* data, std::size_t size, std::string* error) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            *error = system_error(path, EISDIR);
            return false;
        }
        // A file the user made read-only is kept, whatever the folder's permissions would allow.
        if (S_ISREG(existing.st_mode) &&
            ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
            *error = system_error(path, EACCES);
            return false;
        }
    } else if (errno != ENOENT) {
        *error = system_error(path, errno);
        return false;
    }

    const std::string::size_type slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A short name of its own: a temporary name longer than the target's could fail where the
    // target would not. O_EXCL creates it fresh (never through a planted link) and, unlike
    // mkstemp, lets the umask give it the usual permissions of a new file.
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temp = folder + ".nightcomb-" + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = system_error(path, errno);
        return false;
    }
    bool ok = write_all(fd, data, size);
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        *error = system_error(path, code);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        *error = system_error(path, code);
        return false;
    }
    return true;
}

}  // namespace nightcomb
