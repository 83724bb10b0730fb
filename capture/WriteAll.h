#pragma once
// Writing a whole buffer to a file descriptor, the one loop every raw POSIX writer of the program
// uses: the recorded TIFF frames and the result files put in place. No Qt, callable from any
// thread.

#include <cstddef>

namespace nightcomb {

// Writes all size bytes, going on after a partial write and after a write a signal interrupted
// (EINTR). False with errno left as the failing write set it (ENOSPC, EIO, EFBIG, ...).
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace nightcomb
