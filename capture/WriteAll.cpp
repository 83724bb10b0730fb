/*
 * Repeats a write call until the whole buffer is taken; the shorter overload runs the loop on the
 * system's write.
 */
#include "capture/WriteAll.h"

#include <unistd.h>
#include <cerrno>

namespace nightcomb {

bool write_all(int fd, const void* data, std::size_t size) {
    return write_all(fd, data, size, &::write);
}

bool write_all(int fd, const void* data, std::size_t size, const WriteCall& write) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // With 4 of 10 bytes taken, the next call starts 4 bytes further on with size 6.
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace nightcomb
