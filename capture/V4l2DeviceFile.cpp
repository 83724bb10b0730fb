/*
 * Holds one descriptor from construction to destruction and passes ioctl requests through it,
 * turning the -1 and errno convention into a returned error number.
 */
#include "capture/V4l2DeviceFile.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

namespace nightcomb {

V4l2DeviceFile::V4l2DeviceFile(const QString& node) {
    _fd = ::open(QFile::encodeName(node).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

V4l2DeviceFile::~V4l2DeviceFile() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

int V4l2DeviceFile::ioctl(unsigned long request, void* argument) {
    // After a failed open each request answers EBADF without a system call.
    if (_fd < 0) {
        return EBADF;
    }
    int result;
    do {
        result = ::ioctl(_fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

}  // namespace nightcomb
