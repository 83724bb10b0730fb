/*
 * Gives tests controlled surroundings: a temporary working directory, sequential OpenCV, a stale
 * recording lock, captured standard output and a cap on file size. The working directory, thread
 * count, stdout descriptor and file limit belong to the whole process, so the fixtures and guard
 * objects save the old value at the start and put it back at the end. Guards of the same kind that
 * overlap must therefore end in reverse order.
 */
#include "tests/support/TestSupport.h"

#include <opencv2/core/utility.hpp>

#include "capture/RecordingFolder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTest>
#include <csignal>
#include <cstdio>

namespace nightcomb::test {

void lock_and_die(const QString& folder) {
    // The lock file as this process would write it, with the pid of a process that has ended
    // (what a kill leaves behind). The child does nothing but end: in a child of a process with
    // threads only async-signal-safe calls are sound, and a lock taken there could hang it on an
    // allocator lock some other thread held at the fork.
    const QString lock_path = QDir(folder).filePath(QLatin1String(RECORDING_LOCK_NAME));
    QByteArray contents;
    {
        // The contents are read while the lock is held, because QLockFile removes its file when it
        // goes out of scope.
        QLockFile lock(lock_path);
        ASSERT_TRUE(lock.tryLock(0));
        QFile written(lock_path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        contents = written.readAll();
    }
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Reaping the child matters: until then it stays a zombie and its pid still counts as
    // existing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const int line_end = contents.indexOf('\n');
    ASSERT_GT(line_end, 0);
    // The pid is the first line of a QLockFile, so only that line is swapped and the rest stays as
    // Qt wrote it.
    contents.replace(0, line_end, QByteArray::number(static_cast<qint64>(child)));
    QFile file(lock_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(contents), contents.size());
}

bool wait_until(const std::function<bool()>& condition, int bound_ms) {
    return QTest::qWaitFor(condition, bound_ms);
}

void TempDirTest::SetUp() {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    old_cwd_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_->path()));
}

void TempDirTest::TearDown() {
    // Leave the directory before reset() deletes it.
    QDir::setCurrent(old_cwd_);
    dir_.reset();
}

void SerialOpenCvTest::SetUp() {
    TempDirTest::SetUp();
    opencv_threads_ = cv::getNumThreads();
    // 0 makes OpenCV run its parallel loops sequentially in the caller.
    cv::setNumThreads(0);
}

void SerialOpenCvTest::TearDown() {
    cv::setNumThreads(opencv_threads_);
    TempDirTest::TearDown();
}

void TempDirTest::write_file(const QString& relative, const QByteArray& bytes) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    f.write(bytes);
}

QByteArray TempDirTest::read_file(const QString& relative) const {
    QFile f(path(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

QString source_dir() {
    return QStringLiteral(NIGHTCOMB_SOURCE_DIR);
}

QHash<QString, QString> shipped_language(const char* code) {
    QHash<QString, QString> table;
    QFile file(QStringLiteral("%1/lang/%2.txt").arg(source_dir(), QString::fromLatin1(code)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        // Needs a key before the first '=', so blank lines and "=text" are skipped, while "a =
        // b=c" gives key "a" and text "b=c". A repeated key keeps its last text.
        if (!line.startsWith(QLatin1Char('#')) && eq > 0) {
            table.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
    }
    return table;
}

StdoutCapture::StdoutCapture() {
    // Text buffered before the capture must reach the real output, not the temporary file.
    std::fflush(stdout);
    char name[] = "/tmp/nightcomb_stdout_XXXXXX";
    const int fd = mkstemp(name);
    path_ = QString::fromLocal8Bit(name);
    saved_fd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture() {
    text();
}

QString StdoutCapture::text() {
    if (!done_) {
        // Flush while stdout still points at the file, or the buffered tail would miss the
        // capture.
        std::fflush(stdout);
        dup2(saved_fd_, STDOUT_FILENO);
        close(saved_fd_);
        QFile f(path_);
        if (f.open(QIODevice::ReadOnly)) {
            text_ = QString::fromUtf8(f.readAll());
        }
        QFile::remove(path_);
        done_ = true;
    }
    return text_;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // Ignored before the limit drops, since the signal's default action would end the process.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // Only the soft limit changes; the hard one stays, so the destructor can raise it again
    // without privileges.
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
}

}  // namespace nightcomb::test
