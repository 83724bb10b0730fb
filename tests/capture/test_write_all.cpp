// The whole-buffer write: every byte arrives, an empty buffer writes nothing, and a failing
// write reports the system's own reason through errno.

#include "capture/WriteAll.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

namespace nightcomb {
namespace {

// Checks that write_all passes a whole buffer to a descriptor, or fails with the reason in errno.
// A repeatable byte pattern goes into a file or a pipe and is compared with what comes out. The
// last test hands write_all a write function of its own, to lead the loop through short,
// interrupted, empty and failing writes.
class WriteAllTest : public test::TempDirTest {
  protected:
    // Truncates, so cases that reuse a name do not see each other's bytes. The caller checks for a
    // negative result and closes the descriptor.
    int create(const QString& name) const {
        return ::open(QFile::encodeName(path(name)).constData(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
};

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
// is 7936 + 1, which is 1 in the low eight bits. A piece lost, doubled or moved therefore shows
// up.
std::vector<char> pattern(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 31 + i / 251);
    }
    return bytes;
}

TEST_F(WriteAllTest, FileReceivesEveryByte) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    const Case cases[] = {{"empty", 0}, {"one byte", 1}, {"several megabytes", 5u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = pattern(c.size);
        const int fd = create("out.bin");
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_all(fd, bytes.data(), bytes.size()));
        ASSERT_EQ(::close(fd), 0);
        const QByteArray back = read_file("out.bin");
        EXPECT_EQ(back, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
    }
}

TEST_F(WriteAllTest, PipeReadInSmallPiecesReceivesEveryByte) {
    // More than a pipe holds, so the writer waits for the reader again and again.
    const std::vector<char> bytes = pattern(1u << 20);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<char> received;
    // The reader has to be running before the write starts, or write_all would block for good once
    // the pipe is full.
    std::thread reader([&] {
        char piece[1000];
        for (;;) {
            const ssize_t n = ::read(fds[0], piece, sizeof piece);
            // Zero means the write end was closed and the pipe is drained.
            if (n <= 0) {
                break;
            }
            received.insert(received.end(), piece, piece + n);
        }
    });
    EXPECT_TRUE(write_all(fds[1], bytes.data(), bytes.size()));
    ::close(fds[1]);
    // Join only after the write end is closed; until then the reader never sees the end and would
    // wait for ever.
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(received == bytes);
}

TEST_F(WriteAllTest, FailureLeavesTheReasonInErrno) {
    // A directory opens read-only, which gives a valid descriptor that cannot be written to, hence
    // EBADF.
    const int fd = ::open(QFile::encodeName(root()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char byte = 'x';
    errno = 0;
    EXPECT_FALSE(write_all(fd, &byte, 1));
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
}

// The loop over a write that takes a little at a time, is interrupted, or takes nothing at all:
// a write that takes nothing would loop for ever, so it fails with EIO.
TEST_F(WriteAllTest, ShortInterruptedAndEmptyWritesAreHandled) {
    struct Case {
        const char* name;
        std::function<ssize_t(int call, int fd, const void* data, std::size_t size)> write;
        bool ok;
        int error;  // errno after a failure
    };
    const std::vector<Case> cases = {
        {"seven bytes at a time",
         [](int, int fd, const void* data, std::size_t size) {
             // 1000 bytes take 143 calls: 142 of seven bytes and a last one of six.
             return ::write(fd, data, std::min<std::size_t>(size, 7));
         },
         true, 0},
        {"every other call interrupted",
         [](int call, int fd, const void* data, std::size_t size) -> ssize_t {
             // The very first call is interrupted too. With 100 bytes per successful call, the
             // buffer needs 20 calls, ten of them interrupted.
             if (call % 2 == 0) {
                 errno = EINTR;
                 return -1;
             }
             return ::write(fd, data, std::min<std::size_t>(size, 100));
         },
         true, 0},
        {"nothing taken", [](int, int, const void*, std::size_t) -> ssize_t { return 0; }, false,
         EIO},
        {"disk full after a part",
         [](int call, int fd, const void* data, std::size_t size) -> ssize_t {
             // 500 bytes go through before the error, so success in part must still end as a
             // failure.
             if (call == 0) {
                 return ::write(fd, data, size / 2);
             }
             errno = ENOSPC;
             return -1;
         },
         false, ENOSPC},
    };
    const std::vector<char> bytes = pattern(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = create("out.bin");
        ASSERT_GE(fd, 0);
        int calls = 0;
        errno = 0;
        const bool ok = write_all(fd, bytes.data(), bytes.size(),
                                  [&](int f, const void* data, std::size_t size) {
                                      EXPECT_LT(calls, 10000) << "the loop does not end";
                                      // Stops a loop that would not end. The error must not be
                                      // EINTR, which write_all retries; the limit is far above the
                                      // 143 calls of the longest case.
                                      if (calls >= 10000) {
                                          errno = EDEADLK;
                                          return ssize_t{-1};
                                      }
                                      return c.write(calls++, f, data, size);
                                  });
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(read_file("out.bin"),
                      QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace
}  // namespace nightcomb
