#pragma once
// Writing a whole buffer to a file descriptor, the one loop every raw POSIX writer of the program
// uses: the recorded TIFF frames and every file put in place by replace_file. No Qt, callable
// from any thread.

#include <sys/types.h>
#include <cstddef>
#include <functional>

namespace nightcomb {

// One write(2) call, or a test's stand-in for it.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Writes all size bytes, going on after a partial write and after a write a signal interrupted
// (EINTR). False with errno left as the failing write set it (ENOSPC, EIO, EFBIG, ...); a write
// that takes nothing of a non-empty buffer fails with EIO rather than loop for ever.
bool write_all(int fd, const void* data, std::size_t size);
bool write_all(int fd, const void* data, std::size_t size, const WriteCall& write);

}  // namespace nightcomb
