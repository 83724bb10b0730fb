#include "app/StartupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace nightcomb {

namespace {

QString errno_text(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

StartupFileRead read_startup_file(const QString& path, QByteArray* bytes, QString* error,
                                  qint64 limit) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting; the type
    // is then checked on the open descriptor, so nothing can be swapped in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return StartupFileRead::Missing;
        }
        *error = errno_text(code);
        return StartupFileRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = errno_text(errno);
        ::close(fd);
        return StartupFileRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("not a regular file");
        ::close(fd);
        return StartupFileRead::Failed;
    }
    if (st.st_size > limit) {
        *error = QStringLiteral("file too large (%1 bytes, at most %2)")
                     .arg(QString::number(st.st_size), QString::number(limit));
        ::close(fd);
        return StartupFileRead::Failed;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return StartupFileRead::Failed;
    }
    // One byte beyond the limit tells a file that grew after fstat from one that fits.
    QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return StartupFileRead::Failed;
    }
    if (data.size() > limit) {
        *error = QStringLiteral("file too large (more than %1 bytes)").arg(QString::number(limit));
        return StartupFileRead::Failed;
    }
    *bytes = std::move(data);
    return StartupFileRead::Ok;
}

}  // namespace nightcomb
