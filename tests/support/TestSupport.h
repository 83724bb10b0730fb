#pragma once
// Shared helpers for the tests: a fixture that runs each test in a fresh working directory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QDir>
#include <QHash>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>

// Failed comparisons of texts and text lists print the text, not its bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace nightcomb::test {

// Runs the test body inside a fresh temporary working directory and restores the old one.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    QString path(const QString& relative) const { return dir_->filePath(relative); }
    QString root() const { return dir_->path(); }
    // Writes bytes to a file below the working directory, creating folders as needed.
    void write_file(const QString& relative, const QByteArray& bytes) const;
    QByteArray read_file(const QString& relative) const;

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString old_cwd_;
};

// A TempDirTest whose OpenCV loops run in the calling thread instead of on TBB, which is not
// built for ThreadSanitizer: its hand-overs would be reported, and the threads under test are
// ours. The results are the same.
class SerialOpenCvTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    int opencv_threads_ = 0;
};

// Polls the condition with the event loop running until it holds or bound_ms have passed;
// generous by default, since sanitizer builds run everything at a crawl.
bool wait_until(const std::function<bool()>& condition, int bound_ms = 30000);

// Leaves the folder's recording lock (".nightcomb.lock") as a crash leaves it: naming a process
// that has ended.
void lock_and_die(const QString& folder);

// The repository's own folder, for tests that read the shipped language files.
QString source_dir();

// The table of a shipped language file (lang/<code>.txt), key to text, as the program reads it.
QHash<QString, QString> shipped_language(const char* code);

// Captures what the code under test writes to standard output.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    QString text();  // ends the capture on first call

  private:
    int saved_fd_ = -1;
    QString path_;
    bool done_ = false;
    QString text_;
};

// While it lives, no file of this process may grow beyond `bytes`: a write past it fails with
// EFBIG (SIGXFSZ is ignored meanwhile), as a full disk would, without root or a disk image.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

}  // namespace nightcomb::test
