// replace_file, the one writer of small whole files: the bytes arrive exactly, every failing
// write or sync (a full disk) is reported with the system's cause and leaves the old file and
// no temporary one, a target that is not a regular file is refused and left as it was, and the
// file is synced before the rename and its folder after it.
//
// No test here ever hands a node under /dev to replace_file: devices are stood in for by a FIFO,
// a folder and a socket made in the test's own folder, and /dev/null is only asked about.

#include "capture/AtomicReplace.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace nightcomb {
namespace {

class AtomicReplaceTest : public test::TempDirTest {
  protected:
    std::string native(const QString& relative) const {
        return QFile::encodeName(path(relative)).toStdString();
    }
    // The names in a folder of the test, hidden ones included: a temporary file left behind
    // shows here.
    QStringList names_in(const QString& relative = QStringLiteral(".")) const {
        return QDir(path(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
};

mode_t kind_of(const std::string& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

std::string text_of(int code) {
    return std::strerror(code);
}

// A payload whose every byte is known, so a shuffled or cut-off file cannot pass.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 253);
    }
    return bytes;
}

TEST_F(AtomicReplaceTest, TheFileHoldsExactlyTheBytes) {
    struct Case {
        const char* name;
        const char* old_content;  // nullptr: no file there before
        std::size_t size;
    };
    const Case cases[] = {
        {"new file", nullptr, 1000},
        {"empty payload over a file", "old", 0},
        {"shorter than the old file", "a much longer old content", 3},
        {"longer than the old file", "old", 3u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("out.bin"));
        if (c.old_content != nullptr) {
            write_file("out.bin", c.old_content);
        }
        const std::string bytes = pattern(c.size);
        std::string error;
        ASSERT_TRUE(replace_file(native("out.bin"), bytes.data(), bytes.size(), &error)) << error;
        EXPECT_EQ(read_file("out.bin"), QByteArray::fromStdString(bytes));
        EXPECT_EQ(names_in(), QStringList{"out.bin"});
    }
}

// A name without a folder is written in the working directory, whose folder is then synced.
TEST_F(AtomicReplaceTest, ANameWithoutAFolderIsWrittenInTheWorkingDirectory) {
    std::string error;
    ASSERT_TRUE(replace_file("bare.txt", "abc", 3, &error)) << error;
    EXPECT_EQ(read_file("bare.txt"), QByteArray("abc"));
    EXPECT_EQ(names_in(), QStringList{"bare.txt"});
}

// Pins permissions lost on replacement: a settings file the user made private stays private.
TEST_F(AtomicReplaceTest, AReplacedFileKeepsItsPermissions) {
    write_file("private.json", "{}");
    ASSERT_EQ(::chmod(native("private.json").c_str(), 0600), 0);
    std::string error;
    ASSERT_TRUE(replace_file(native("private.json"), "{\"a\": 1}", 8, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(native("private.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link is replaced itself (its target never written through), whether it points at a regular
// file or nowhere.
TEST_F(AtomicReplaceTest, ALinkToAFileOrNowhereIsReplacedItself) {
    struct Case {
        const char* name;
        const char* target;
    };
    const Case cases[] = {{"link to a file", "victim"}, {"dangling link", "nowhere"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("out.txt"));
        write_file("victim", "untouched");
        ASSERT_EQ(::symlink(c.target, native("out.txt").c_str()), 0);
        std::string error;
        ASSERT_TRUE(replace_file(native("out.txt"), "new", 3, &error)) << error;
        EXPECT_EQ(kind_of(native("out.txt")), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(read_file("out.txt"), QByteArray("new"));
        EXPECT_EQ(read_file("victim"), QByteArray("untouched"));
    }
}

// Pins the empty settings file of a full disk: a write or sync that fails, or bytes that do
// not all arrive, fail the call with the system's cause, keep the old file and leave no
// temporary file.
TEST_F(AtomicReplaceTest, AFailingDiskKeepsTheOldFileAndNamesTheCause) {
    struct Case {
        const char* name;
        // Given the call's number (from 0) and the real write; returns what write(2) would.
        std::function<ssize_t(int call, int fd, const void* data, std::size_t size)> write;
        int fsync_error;  // 0: the file's sync succeeds
        bool ok;
        std::string cause;  // after "<path>: "
    };
    auto real = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
    auto unchanged = [real](int, int fd, const void* data, std::size_t size) {
        return real(fd, data, size);
    };
    const std::vector<Case> cases = {
        {"disk full at once",
         [](int, int, const void*, std::size_t) -> ssize_t {
             errno = ENOSPC;
             return -1;
         },
         0, false, text_of(ENOSPC)},
        {"disk full after a short write",
         [real](int call, int fd, const void* data, std::size_t size) -> ssize_t {
             if (call == 0) {
                 return real(fd, data, size / 3);
             }
             errno = ENOSPC;
             return -1;
         },
         0, false, text_of(ENOSPC)},
        {"input/output error",
         [](int, int, const void*, std::size_t) -> ssize_t {
             errno = EIO;
             return -1;
         },
         0, false, text_of(EIO)},
        {"a write that takes nothing",
         [](int, int, const void*, std::size_t) -> ssize_t { return 0; }, 0, false, text_of(EIO)},
        {"a write that claims bytes it never wrote",
         [](int, int, const void*, std::size_t size) -> ssize_t {
             return static_cast<ssize_t>(size);
         },
         0, false, "only 0 of 5000 bytes were written"},
        {"full disk found only by the sync", unchanged, ENOSPC, false, text_of(ENOSPC)},
        {"the sync fails", unchanged, EIO, false, text_of(EIO)},
        {"a file system that cannot sync", unchanged, EINVAL, true, ""},
        {"short writes go on until every byte is written",
         [real](int, int fd, const void* data, std::size_t size) {
             return real(fd, data, std::min<std::size_t>(size, 777));
         },
         0, true, ""},
        {"an interrupted write is tried again",
         [real](int call, int fd, const void* data, std::size_t size) -> ssize_t {
             if (call % 2 == 0) {
                 errno = EINTR;
                 return -1;
             }
             return real(fd, data, std::min<std::size_t>(size, 1000));
         },
         0, true, ""},
    };
    const std::string bytes = pattern(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("settings.json", "old content");
        int calls = 0;
        FileCalls hooks;
        hooks.write = [&](int fd, const void* data, std::size_t size) {
            return c.write(calls++, fd, data, size);
        };
        bool file_synced = false;
        hooks.fsync = [&](int fd) {
            if (!file_synced && c.fsync_error != 0) {
                file_synced = true;
                errno = c.fsync_error;
                return -1;
            }
            file_synced = true;
            return ::fsync(fd);
        };
        std::string error;
        const bool ok =
            replace_file(native("settings.json"), bytes.data(), bytes.size(), &error, hooks);
        EXPECT_EQ(ok, c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(read_file("settings.json"), QByteArray::fromStdString(bytes));
        } else {
            EXPECT_EQ(error, native("settings.json") + ": " + c.cause);
            EXPECT_EQ(read_file("settings.json"), QByteArray("old content"));
        }
        EXPECT_EQ(names_in(), QStringList{"settings.json"});
    }
}

// The kernel's own short write and refusal at a file size limit, as on a disk that fills up
// part-way: the same failure, the same old file.
TEST_F(AtomicReplaceTest, AFileSizeLimitFailsLikeAFullDisk) {
    write_file("scores.csv", "old");
    const std::string bytes = pattern(4000);
    std::string error;
    bool ok = true;
    {
        const test::FileSizeLimit limit(1000);
        ok = replace_file(native("scores.csv"), bytes.data(), bytes.size(), &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, native("scores.csv") + ": " + text_of(EFBIG));
    EXPECT_EQ(read_file("scores.csv"), QByteArray("old"));
    EXPECT_EQ(names_in(), QStringList{"scores.csv"});
}

// Pins device nodes replaced by a regular file (as root, /dev/null was): whatever is not a
// regular file under the name, or a link to such a thing, is refused with what it is and left
// exactly as it was; so is a read-only file.
TEST_F(AtomicReplaceTest, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
    ASSERT_EQ(::mkfifo(native("fifo").c_str(), 0644), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder/inside")));
    ASSERT_TRUE(QDir().mkpath(path("empty folder")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = native("sock");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::symlink("fifo", native("link to fifo").c_str()), 0);
    ASSERT_EQ(::symlink("folder", native("link to folder").c_str()), 0);
    write_file("read-only", "kept");
    ASSERT_EQ(::chmod(native("read-only").c_str(), 0444), 0);

    struct Case {
        const char* name;
        mode_t kind;
        std::string cause;  // after "<path>: "
    };
    const std::vector<Case> cases = {
        {"fifo", S_IFIFO, "not a regular file (a FIFO)"},
        {"folder", S_IFDIR, text_of(EISDIR)},
        {"empty folder", S_IFDIR, text_of(EISDIR)},
        {"sock", S_IFSOCK, "not a regular file (a socket)"},
        {"link to fifo", S_IFLNK, "not a regular file (a link to a FIFO)"},
        {"link to folder", S_IFLNK, "not a regular file (a link to a folder)"},
        {"read-only", S_IFREG, text_of(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = native(QString::fromUtf8(c.name));
        const QStringList before = names_in();
        EXPECT_EQ(replace_refusal(target), target + ": " + c.cause);
        std::string error;
        EXPECT_FALSE(replace_file(target, "new", 3, &error));
        EXPECT_EQ(error, target + ": " + c.cause);
        EXPECT_EQ(kind_of(target), c.kind);
        EXPECT_EQ(names_in(), before) << "a temporary file was left";
    }
    EXPECT_EQ(names_in("folder"), QStringList{"inside"});
    EXPECT_EQ(read_file("read-only"), QByteArray("kept"));
    ::close(sock);
}

// /dev/null is only asked about, never written: the answer is a refusal, and the node is still
// the character device it was.
TEST_F(AtomicReplaceTest, DevNullIsRefusedWithoutBeingTouched) {
    ASSERT_EQ(kind_of("/dev/null"), static_cast<mode_t>(S_IFCHR));
    EXPECT_EQ(replace_refusal("/dev/null"), "/dev/null: not a regular file (a device)");
    EXPECT_EQ(kind_of("/dev/null"), static_cast<mode_t>(S_IFCHR));
    // A name that does not exist yet, or a regular file, is no refusal.
    EXPECT_EQ(replace_refusal(native("not yet")), "");
    write_file("plain", "x");
    EXPECT_EQ(replace_refusal(native("plain")), "");
    // A missing folder is the write's to find; a file in a folder's place is found at once.
    EXPECT_EQ(replace_refusal(native("missing/folder/file")), "");
    EXPECT_EQ(replace_refusal(native("plain/file")),
              native("plain/file") + ": " + text_of(ENOTDIR));
}

// Pins a write that a power cut could lose: the file is synced while the old one is still in
// place, and the folder after the rename, for a name in a folder and a bare name alike; a sync
// of the folder that fails is reported, one the file system cannot do is not.
TEST_F(AtomicReplaceTest, TheFileIsSyncedBeforeTheRenameAndItsFolderAfter) {
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    struct Case {
        const char* name;
        QString target;    // relative to the test folder, which is the working directory
        QString folder;    // the folder that must be synced
        int folder_error;  // what the folder's sync answers; 0: it succeeds
        bool ok;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"in a folder", "sub/out.txt", "sub", 0, true, ""},
        {"bare name", "out.txt", ".", 0, true, ""},
        {"the folder's sync fails", "sub/out.txt", "sub", EIO, false,
         "syncing its folder: " + text_of(EIO)},
        {"the folder cannot be synced", "sub/out.txt", "sub", EINVAL, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.target, "old");
        struct Sync {
            QString what;
            QByteArray target_then;
        };
        std::vector<Sync> syncs;
        FileCalls hooks;
        hooks.fsync = [&](int fd) {
            char link[4096] = {};
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
            syncs.push_back({n > 0 ? QString::fromLocal8Bit(link, static_cast<int>(n)) : QString(),
                             read_file(c.target)});
            if (syncs.size() == 2 && c.folder_error != 0) {
                errno = c.folder_error;
                return -1;
            }
            return ::fsync(fd);
        };
        std::string error;
        const std::string target = c.target.toStdString();  // relative on purpose
        EXPECT_EQ(replace_file(target, "new", 3, &error, hooks), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, target + ": " + c.cause);
        }
        ASSERT_EQ(syncs.size(), 2u);
        const QString folder = QFileInfo(path(c.folder)).canonicalFilePath();
        EXPECT_EQ(QFileInfo(syncs[0].what).absolutePath(), folder);
        EXPECT_TRUE(QFileInfo(syncs[0].what).fileName().startsWith(".nightcomb-"))
            << syncs[0].what.toStdString();
        EXPECT_EQ(syncs[0].target_then, QByteArray("old"));
        EXPECT_EQ(syncs[1].what, folder);
        EXPECT_EQ(syncs[1].target_then, QByteArray("new"));
        EXPECT_EQ(read_file(c.target), QByteArray("new"));
    }
}

// The QString form says the same in Qt's terms.
TEST_F(AtomicReplaceTest, TheQtFormWritesAndReportsTheSame) {
    QString error;
    ASSERT_TRUE(replace_file(path("config.ini"), QByteArray("[General]\n"), &error));
    EXPECT_EQ(read_file("config.ini"), QByteArray("[General]\n"));
    EXPECT_FALSE(replace_file(path("gone/config.ini"), QByteArray("x"), &error));
    EXPECT_EQ(error, path("gone/config.ini") + ": " + QString::fromStdString(text_of(ENOENT)));
}

}  // namespace
}  // namespace nightcomb
