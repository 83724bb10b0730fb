// Keeping a recording beside its results, over synthetic SER and TIFF recordings: by rename on
// one file system, by a copy where a hook says the folders lie on two (tests cannot mount), with
// a disk that fills up or a cancel in the middle, a kill, and the keeper thread. After each the
// recording is whole in exactly one place.

#include "capture/CameraFacts.h"
#include "capture/RecordingFolder.h"
#include "capture/SerLayout.h"
#include "control/KeptRecording.h"
#include "control/RecordingKeeper.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace nightcomb::test {
namespace {

constexpr qint64 kMiB = 1 << 20;

// Bytes that differ from file to file, so a frame swapped or cut short is seen.
QByteArray noise(int seed, qint64 size) {
    std::mt19937 random(static_cast<unsigned>(seed));
    QByteArray bytes(static_cast<int>(size), '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

// Name -> content of every file below a path (a file alone maps its own name).
using Snapshot = QMap<QString, QByteArray>;

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Snapshot snapshot(const QString& path) {
    Snapshot files;
    const QFileInfo info(path);
    if (info.isFile()) {
        files[info.fileName()] = read_all(path);
        return files;
    }
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files[QDir(path).relativeFilePath(file)] = read_all(file);
    }
    return files;
}

// Every entry of a folder whose name says it is, or was about to become, a kept recording.
QStringList keep_entries(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("recording_*"), QStringLiteral(".recording_*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

enum class Format { Ser, Tiff };
enum class Outcome { Kept, DiskFull, Cancelled };

class KeptRecordingTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        QDir().mkpath(path("out"));
        write_file("out/stacked_17.png", "a result");  // a bystander the keep must not touch
    }

    // A recording as the capture thread leaves it in its folder; returns the recorded paths.
    QStringList record(Format format, const QString& folder = QStringLiteral("temp/nightcomb_a")) {
        QDir().mkpath(path(folder));
        lock_and_die(path(folder));
        if (format == Format::Ser) {
            write_file(folder + "/recording.ser", noise(1, 3 * kMiB + 123));
            write_file(folder + "/recording.ser" + SER_TIMES_SUFFIX, noise(2, 800));
            return {path(folder + "/recording.ser")};
        }
        write_file(folder + "/started.txt", "2024-05-01T21:00:00");
        QStringList frames;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("f_%1_0.%2.tiff")
                                     .arg(i, 6, 10, QLatin1Char('0'))
                                     .arg(i * 33, 3, 10, QLatin1Char('0'));
            write_file(folder + "/" + name, noise(10 + i, kMiB + 1000 * i));
            frames << path(folder + "/" + name);
        }
        return frames;
    }

    QString base() const { return path("out/stacked_17"); }
};

// What the recording's source is: the SER file and its side file, or the frames' folder.
Snapshot source_of(Format format, const QString& folder) {
    if (format == Format::Tiff) {
        return snapshot(folder);
    }
    Snapshot files;
    for (const QString& name :
         {QStringLiteral("recording.ser"), QStringLiteral("recording.ser") + SER_TIMES_SUFFIX}) {
        const QString file = QDir(folder).filePath(name);
        if (QFileInfo::exists(file)) {
            files[name] = read_all(file);
        }
    }
    return files;
}

// What a keep should leave at the target: the same files, under the kept names, without the lock.
Snapshot kept_form(Format format, Snapshot source) {
    if (format == Format::Tiff) {
        source.remove(QLatin1String(RECORDING_LOCK_NAME));
        return source;
    }
    Snapshot kept;
    kept[QStringLiteral("recording_17.ser")] = source.value(QStringLiteral("recording.ser"));
    kept[QStringLiteral("recording_17.ser") + SER_TIMES_SUFFIX] =
        source.value(QStringLiteral("recording.ser") + SER_TIMES_SUFFIX);
    return kept;
}

Snapshot at_target(Format format, const QString& out) {
    if (format == Format::Tiff) {
        return snapshot(QDir(out).filePath(QStringLiteral("recording_17")));
    }
    Snapshot files;
    for (const QString& name : QDir(out).entryList({QStringLiteral("recording_17.ser*")})) {
        files[name] = read_all(QDir(out).filePath(name));
    }
    return files;
}

TEST_F(KeptRecordingTest, RecordingEndsWholeInExactlyOnePlace) {
    const struct {
        const char* name;
        Format format;
        bool other_file_system;
        Outcome outcome;
    } cases[] = {
        {"SER, one file system", Format::Ser, false, Outcome::Kept},
        {"SER, one file system, full disk (a rename writes nothing)", Format::Ser, false,
         Outcome::DiskFull},
        {"SER, one file system, cancelled", Format::Ser, false, Outcome::Cancelled},
        {"SER, two file systems", Format::Ser, true, Outcome::Kept},
        {"SER, two file systems, disk full midway", Format::Ser, true, Outcome::DiskFull},
        {"SER, two file systems, cancelled midway", Format::Ser, true, Outcome::Cancelled},
        {"TIFF, one file system", Format::Tiff, false, Outcome::Kept},
        {"TIFF, one file system, full disk (a rename writes nothing)", Format::Tiff, false,
         Outcome::DiskFull},
        {"TIFF, one file system, cancelled", Format::Tiff, false, Outcome::Cancelled},
        {"TIFF, two file systems", Format::Tiff, true, Outcome::Kept},
        {"TIFF, two file systems, disk full midway", Format::Tiff, true, Outcome::DiskFull},
        {"TIFF, two file systems, cancelled midway", Format::Tiff, true, Outcome::Cancelled},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("temp/nightcomb_%1").arg(++run);
        const QStringList recorded = record(c.format, folder);
        const Snapshot before = source_of(c.format, path(folder));
        qint64 written = 0;
        qint64 placed = 0;
        int polls = 0;
        KeepHooks hooks;
        hooks.same_file_system = [&](const QString&, const QString&) {
            return !c.other_file_system;
        };
        hooks.progress = [&](qint64 done, qint64 total) {
            EXPECT_GE(done, placed);
            EXPECT_LE(done, total);
            placed = done;
        };
        if (c.outcome == Outcome::DiskFull) {
            // 1.5 MiB fit; the write that crosses it takes what fits, the next one fails.
            hooks.write_block = [&](int fd, const void* data, std::size_t size) -> ssize_t {
                const qint64 room = 3 * kMiB / 2 - written;
                if (room <= 0) {
                    errno = ENOSPC;
                    return -1;
                }
                const ssize_t n = ::write(fd, data, std::min<qint64>(room, size));
                written += n > 0 ? n : 0;
                return n;
            };
        }
        if (c.outcome == Outcome::Cancelled) {
            // Once something is placed on two file systems; at once on one, where a rename
            // is a single step.
            hooks.cancelled = [&] {
                ++polls;
                return !c.other_file_system || placed > kMiB;
            };
        }
        const KeepResult result = keep_recording(recorded, base(), hooks);

        const bool kept =
            c.outcome == Outcome::Kept || (c.outcome == Outcome::DiskFull && !c.other_file_system);
        const Snapshot source_after = source_of(c.format, path(folder));
        const Snapshot target_after = at_target(c.format, path("out"));
        EXPECT_EQ(result.ok, kept) << result.error.toStdString();
        if (kept) {
            const QString name =
                c.format == Format::Ser ? QStringLiteral("recording_17.ser") : "recording_17";
            EXPECT_EQ(result.kept, path("out/" + name));
            EXPECT_EQ(target_after, kept_form(c.format, before));
            EXPECT_TRUE(source_after.isEmpty()) << source_after.keys().join(' ').toStdString();
            // The capture log is written beside the kept recording.
            const QStringList entries =
                c.format == Format::Ser
                    ? QStringList{name, name + SER_TIMES_SUFFIX, "recording_17.txt"}
                    : QStringList{name, "recording_17.txt"};
            EXPECT_EQ(keep_entries(path("out")), entries);
            EXPECT_EQ(placed, 3 * kMiB + (c.format == Format::Ser ? 123 + 800 : 3000 + 19));
        } else {
            EXPECT_EQ(source_after, before);
            EXPECT_TRUE(keep_entries(path("out")).isEmpty())
                << keep_entries(path("out")).join(' ').toStdString();
            EXPECT_FALSE(result.error.contains(QLatin1String("Unknown error")));
            if (c.outcome == Outcome::DiskFull) {
                EXPECT_EQ(result.error, path("out/recording_17") +
                                            (c.format == Format::Ser ? ".ser" : "") + ": " +
                                            QString::fromLocal8Bit(std::strerror(ENOSPC)));
                EXPECT_GE(written, 3 * kMiB / 2);  // it did fail midway
            } else {
                EXPECT_EQ(result.error, "[keep_cancelled] " + path(folder));
                EXPECT_GE(polls, 1);
            }
        }
        // Nothing of a keep lingers beside the recording's folder either.
        EXPECT_TRUE(QDir(path("temp"))
                        .entryList({".recording_*"}, QDir::AllEntries | QDir::Hidden)
                        .isEmpty());
        EXPECT_EQ(read_file("out/stacked_17.png"), QByteArray("a result"));
        // Each case starts from an empty result folder but for the bystander.
        QDir(path("out/recording_17")).removeRecursively();
        for (const QString& name :
             QDir(path("out")).entryList({"recording_17.ser*", "recording_17.txt"})) {
            QFile::remove(path("out/" + name));
        }
    }
}

// Pins the fault where a truncated recording_*.ser filled the result disk and the message
// ended in "Unknown error": the system's own refusal of a write is named, and nothing is left.
TEST_F(KeptRecordingTest, AWriteTheSystemRefusesIsNamedAndLeavesNothing) {
    const QStringList recorded = record(Format::Ser);
    const Snapshot before = source_of(Format::Ser, path("temp/nightcomb_a"));
    KeepHooks hooks;
    hooks.same_file_system = [](const QString&, const QString&) { return false; };
    KeepResult result;
    {
        const FileSizeLimit limit(2 * kMiB);
        result = keep_recording(recorded, base(), hooks);
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              path("out/recording_17.ser: ") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_TRUE(keep_entries(path("out")).isEmpty());
    EXPECT_EQ(source_of(Format::Ser, path("temp/nightcomb_a")), before);
}

// Refused before a byte is written when the other disk is too small, naming both sizes.
TEST_F(KeptRecordingTest, TooLittleFreeSpaceIsRefusedUpFront) {
    for (const Format format : {Format::Ser, Format::Tiff}) {
        SCOPED_TRACE(format == Format::Ser ? "SER" : "TIFF");
        const QString folder = format == Format::Ser ? "temp/ser" : "temp/tiff";
        const QStringList recorded = record(format, folder);
        const Snapshot before = source_of(format, path(folder));
        bool wrote = false;
        QString asked;
        KeepHooks hooks;
        hooks.same_file_system = [](const QString&, const QString&) { return false; };
        hooks.free_bytes = [&](const QString& where) -> qint64 {
            asked = where;
            return kMiB;
        };
        hooks.write_block = [&](int fd, const void* data, std::size_t size) {
            wrote = true;
            return ::write(fd, data, size);
        };
        const KeepResult result = keep_recording(recorded, base(), hooks);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(wrote);
        EXPECT_EQ(asked, path("out"));
        // Whole 4 KiB blocks per file: 3 MiB + 123 and 800 bytes; 1 MiB + 0/1000/2000 bytes
        // and the start-time file.
        EXPECT_EQ(result.error, "[keep_no_space] " + path("out") + ": [keep_needed] 3.0 MB" +
                                    ", [keep_free] 1.0 MB");
        EXPECT_TRUE(keep_entries(path("out")).isEmpty());
        EXPECT_EQ(source_of(format, path(folder)), before);
    }
}

// A result folder that has gone (a USB disk pulled) is named; the recording stays where it was.
TEST_F(KeptRecordingTest, AMissingResultFolderIsNamed) {
    for (const Format format : {Format::Ser, Format::Tiff}) {
        SCOPED_TRACE(format == Format::Ser ? "SER" : "TIFF");
        const QString folder = format == Format::Ser ? "temp/ser" : "temp/tiff";
        const QStringList recorded = record(format, folder);
        const Snapshot before = source_of(format, path(folder));
        const KeepResult result = keep_recording(recorded, path("gone/stacked_17"));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error,
                  path("gone") + ": " + QString::fromLocal8Bit(std::strerror(ENOENT)));
        EXPECT_EQ(source_of(format, path(folder)), before);
        EXPECT_FALSE(QFileInfo::exists(path("gone")));
    }
}

// Frames picked from a folder that holds more than them move alone; the folder keeps the rest.
TEST_F(KeptRecordingTest, FramesPickedFromABiggerFolderMoveAlone) {
    for (const bool other_file_system : {false, true}) {
        SCOPED_TRACE(other_file_system ? "two file systems" : "one file system");
        const QString folder = other_file_system ? "temp/b" : "temp/a";
        QStringList recorded = record(Format::Tiff, folder);
        const QString left_out = recorded.takeLast();
        const QByteArray left_bytes = read_all(left_out);
        Snapshot expected;
        for (const QString& frame : recorded) {
            expected[QFileInfo(frame).fileName()] = read_all(frame);
        }
        KeepHooks hooks;
        hooks.same_file_system = [&](const QString&, const QString&) { return !other_file_system; };
        const KeepResult result = keep_recording(recorded, base(), hooks);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(snapshot(result.kept), expected);
        EXPECT_EQ(recorded_frames_in(path(folder)), QStringList{left_out});
        EXPECT_EQ(read_all(left_out), left_bytes);
        EXPECT_TRUE(QFileInfo::exists(path(folder + "/started.txt")));
        EXPECT_EQ(keep_entries(path("out")), (QStringList{"recording_17", "recording_17.txt"}));
        QDir(result.kept).removeRecursively();
        QFile::remove(path("out/recording_17.txt"));
    }
}

// A name already taken gets _2, and a live recording lock travels no further than the old place.
TEST_F(KeptRecordingTest, TakenNameGetsTheNextNumber) {
    QDir().mkpath(path("out/recording_17"));
    const QStringList recorded = record(Format::Tiff);
    const KeepResult result = keep_recording(recorded, base());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.kept, path("out/recording_17_2"));
    EXPECT_EQ(recorded_frames_in(result.kept).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(path("out/recording_17_2/") + RECORDING_LOCK_NAME));
    EXPECT_TRUE(QFileInfo::exists(path("out/recording_17_2/started.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("temp/nightcomb_a")));
}

// The folder's lock, held by this process as the recorder and the control hold it, stays behind:
// the kept folder is a plain folder of frames.
TEST_F(KeptRecordingTest, AHeldRecordingLockDoesNotTravel) {
    for (const bool other_file_system : {false, true}) {
        SCOPED_TRACE(other_file_system ? "two file systems" : "one file system");
        const QString folder = other_file_system ? "temp/nightcomb_b" : "temp/nightcomb_a";
        const QStringList recorded = record(Format::Tiff, folder);
        auto held = lock_recording_folder(path(folder));
        ASSERT_NE(held, nullptr);
        KeepHooks hooks;
        hooks.same_file_system = [&](const QString&, const QString&) { return !other_file_system; };
        const KeepResult result = keep_recording(recorded, base(), hooks);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(QDir(result.kept).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{"f_000000_0.000.tiff", "f_000001_0.033.tiff", "f_000002_0.066.tiff",
                               "started.txt"}));
        EXPECT_FALSE(QFileInfo::exists(path(folder)));
        QDir(result.kept).removeRecursively();
    }
}

// Pins the fault where a kill during a TIFF move left the recording split between two folders
// and the next start took the part for a recording: the source stays whole and offered, and
// the hidden copy is removed at the next start.
TEST_F(KeptRecordingTest, AKillMidwayLeavesTheSourceWholeAndOnlyAHiddenCopy) {
    for (const Format format : {Format::Ser, Format::Tiff}) {
        SCOPED_TRACE(format == Format::Ser ? "SER" : "TIFF");
        const QString folder = format == Format::Ser ? "temp/nightcomb_s" : "temp/nightcomb_t";
        const QStringList recorded = record(format, folder);
        const Snapshot before = source_of(format, path(folder));
        const pid_t child = fork();
        if (child == 0) {
            qint64 written = 0;
            KeepHooks hooks;
            hooks.same_file_system = [](const QString&, const QString&) { return false; };
            hooks.free_bytes = [](const QString&) -> qint64 { return -1; };
            hooks.write_block = [&](int fd, const void* data, std::size_t size) -> ssize_t {
                if (written > kMiB) {
                    _exit(0);  // killed in the middle of the copy
                }
                const ssize_t n = ::write(fd, data, size);
                written += n;
                return n;
            };
            keep_recording(recorded, base(), hooks);
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        EXPECT_EQ(source_of(format, path(folder)), before);
        const QString part =
            format == Format::Ser ? ".recording_17.ser.part" : ".recording_17.part";
        EXPECT_EQ(keep_entries(path("out")), (QStringList{part, part + ".lock"}))
            << "only the hidden copy";
        EXPECT_EQ(find_leftover_recordings(path("temp")), QStringList{path(folder)});

        EXPECT_EQ(remove_stale_keep_parts(path("out")), QStringList{path("out/" + part)});
        EXPECT_TRUE(
            QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
            QStringList{"stacked_17.png"})
            << QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
        // Kept after all, at the next try.
        const KeepResult again = keep_recording(recorded, base());
        ASSERT_TRUE(again.ok) << again.error.toStdString();
        EXPECT_EQ(at_target(format, path("out")), kept_form(format, before));
        QDir(path("out/recording_17")).removeRecursively();
        for (const QString& name :
             QDir(path("out")).entryList({"recording_17.ser*", "recording_17.txt"})) {
            QFile::remove(path("out/" + name));
        }
    }
}

TEST_F(KeptRecordingTest, StaleKeepLeftoversAreRemovedAndNothingElse) {
    const struct {
        const char* name;
        bool folder;
        bool removed;
    } entries[] = {
        {".recording_1.part", true, true},  {".recording_2.ser.part", true, true},
        {".recording_3.done", true, true},  {".recording_4.part", false, true},
        {".recording_5.part", true, false},  // a keep that is running: its lock is held
        {"recording_6", true, false},       {"recording_7.ser", false, false},
        {".recording_8", true, false},      {".notes.part", true, false},
        {"recording_9.part", true, false},
    };
    for (const auto& e : entries) {
        if (e.folder) {
            write_file(QStringLiteral("out/%1/f_000000_0.000.tiff").arg(e.name), "frame");
        } else {
            write_file(QStringLiteral("out/%1").arg(e.name), "bytes");
        }
    }
    QLockFile running(path("out/.recording_5.part.lock"));
    running.setStaleLockTime(0);
    ASSERT_TRUE(running.tryLock(0));
    // A lock left by a keep killed after its copy was placed.
    const pid_t child = fork();
    if (child == 0) {
        QLockFile lock(path("out/.recording_10.part.lock"));
        _exit(lock.tryLock(0) ? 0 : 1);  // dies holding it
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QStringList expected;
    for (const auto& e : entries) {
        if (e.removed) {
            expected << path("out/") + e.name;
        }
    }
    QStringList removed = remove_stale_keep_parts(path("out"));
    removed.sort();
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(QFileInfo::exists(path("out/") + e.name), !e.removed);
    }
    EXPECT_FALSE(QFileInfo::exists(path("out/.recording_10.part.lock")));
    EXPECT_TRUE(QFileInfo::exists(path("out/.recording_5.part.lock")));
    EXPECT_TRUE(remove_stale_keep_parts(path("missing")).isEmpty());
}

TEST_F(KeptRecordingTest, KeeperReportsOnTheGuiThreadWhileTheLoopTurns) {
    const QStringList recorded = record(Format::Ser);
    const Snapshot before = source_of(Format::Ser, path("temp/nightcomb_a"));
    std::atomic<QThread*> worker{nullptr};
    KeepHooks hooks;
    hooks.same_file_system = [](const QString&, const QString&) { return false; };
    hooks.write_block = [&](int fd, const void* data, std::size_t size) {
        worker.store(QThread::currentThread());
        return ::write(fd, data, size);
    };
    RecordingKeeper keeper(recorded, base(), hooks);
    QObject gui;  // the receiver on the GUI thread, as the control is
    QList<int> percents;
    QList<QThread*> progress_threads;
    QObject::connect(&keeper, &RecordingKeeper::progress_signal, &gui, [&](int percent) {
        percents << percent;
        progress_threads << QThread::currentThread();
    });
    // Received on the GUI thread too (a spy would take it on the keeper's thread, ahead of the
    // progress still queued), as the control receives it.
    QList<QList<QVariant>> finished;
    QObject::connect(&keeper, &RecordingKeeper::finished_signal, &gui,
                     [&](bool ok, const QString& kept, const QString& error) {
                         finished << QList<QVariant>{ok, kept, error};
                     });
    int ticks = 0;
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&] { ++ticks; });
    loop.start(0);
    keeper.start();
    ASSERT_TRUE(wait_until([&] { return finished.size() == 1; }));
    loop.stop();

    const QList<QVariant> args = finished.first();
    EXPECT_TRUE(args[0].toBool()) << args[2].toString().toStdString();
    EXPECT_EQ(args[1].toString(), path("out/recording_17.ser"));
    EXPECT_TRUE(args[2].toString().isEmpty());
    EXPECT_EQ(keeper.result().kept, path("out/recording_17.ser"));
    EXPECT_EQ(at_target(Format::Ser, path("out")), kept_form(Format::Ser, before));
    EXPECT_TRUE(source_of(Format::Ser, path("temp/nightcomb_a")).isEmpty());
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GT(ticks, 0);
    EXPECT_NE(worker.load(), nullptr);
    EXPECT_NE(worker.load(), QThread::currentThread());
    for (QThread* thread : progress_threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }
}

TEST_F(KeptRecordingTest, InterruptingTheKeeperLeavesTheRecordingWhole) {
    const QStringList recorded = record(Format::Tiff);
    const Snapshot before = source_of(Format::Tiff, path("temp/nightcomb_a"));
    std::atomic<bool> started{false};
    std::atomic<QThread*> self{nullptr};
    KeepHooks hooks;
    hooks.same_file_system = [](const QString&, const QString&) { return false; };
    // The first block is held until the interruption is asked for, so it lands mid-copy.
    hooks.write_block = [&](int fd, const void* data, std::size_t size) {
        started.store(true);
        while (!self.load()->isInterruptionRequested()) {
            QThread::msleep(1);
        }
        return ::write(fd, data, size);
    };
    auto keeper = std::make_unique<RecordingKeeper>(recorded, base(), hooks);
    self.store(keeper.get());
    QSignalSpy finished(keeper.get(), &RecordingKeeper::finished_signal);
    keeper->start();
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    keeper->requestInterruption();
    // The spy takes the signal on the keeper's thread: read once that thread has ended.
    ASSERT_TRUE(keeper->wait(60000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.first()[0].toBool());
    EXPECT_EQ(finished.first()[2].toString(), "[keep_cancelled] " + path("temp/nightcomb_a"));
    keeper.reset();
    EXPECT_EQ(source_of(Format::Tiff, path("temp/nightcomb_a")), before);
    EXPECT_TRUE(keep_entries(path("out")).isEmpty());
}

// The destructor of a keeper still copying cancels it: closing the window mid-keep loses nothing.
TEST_F(KeptRecordingTest, DestroyingARunningKeeperLeavesTheRecordingWhole) {
    const QStringList recorded = record(Format::Ser);
    const Snapshot before = source_of(Format::Ser, path("temp/nightcomb_a"));
    std::atomic<bool> started{false};
    std::atomic<QThread*> self{nullptr};
    KeepHooks hooks;
    hooks.same_file_system = [](const QString&, const QString&) { return false; };
    // Held in its first block until the destructor asks it to stop.
    hooks.write_block = [&](int fd, const void* data, std::size_t size) {
        started.store(true);
        while (!self.load()->isInterruptionRequested()) {
            QThread::msleep(1);
        }
        return ::write(fd, data, size);
    };
    auto keeper = std::make_unique<RecordingKeeper>(recorded, base(), hooks);
    self.store(keeper.get());
    keeper->start();
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    keeper.reset();
    EXPECT_EQ(source_of(Format::Ser, path("temp/nightcomb_a")), before);
    EXPECT_TRUE(keep_entries(path("out")).isEmpty());
}

// A kept recording says beside it how it was taken: the camera's facts its recorder left (which
// stay behind in the folder a kept SER file leaves), its start and the target.
TEST_F(KeptRecordingTest, AKeptRecordingHasItsCaptureLogBesideIt) {
    for (const Format format : {Format::Ser, Format::Tiff}) {
        SCOPED_TRACE(format == Format::Ser ? "SER" : "TIFF");
        const QString folder = format == Format::Ser ? "temp/ser" : "temp/tiff";
        const QStringList recorded = record(format, folder);
        CameraFacts facts;
        facts.camera = "ZWO ASI462MC";
        facts.backend = "indi";
        facts.exposure_ms = 8;
        facts.gain = 250;
        facts.offset = 12;
        facts.bayer_pattern = "RGGB";
        facts.significant_bits = 12;
        write_file(folder + "/" + CAMERA_FACTS_NAME,
                   QByteArray::fromStdString(format_camera_facts(facts)));
        write_file(folder + "/" + RECORDING_START_NAME,
                   QByteArray::fromStdString(format_recording_start(1798877320250LL)));
        const KeepResult result = keep_recording(recorded, base(), {}, "Saturn");
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        const QStringList lines =
            QString::fromUtf8(read_file("out/recording_17.txt")).split('\n', Qt::SkipEmptyParts);
        for (const char* expected : {"camera: ZWO ASI462MC", "backend: indi", "bit_depth: 12",
                                     "bayer: RGGB", "exposure_ms: 8", "gain: 250", "offset: 12",
                                     "start_utc: 2027-01-02T08:08:40.250Z", "target: Saturn"}) {
            EXPECT_TRUE(lines.contains(QString::fromUtf8(expected)))
                << expected << "\n"
                << lines.join('\n').toStdString();
        }
        EXPECT_TRUE(lines.first().startsWith("program: Nightcomb ")) << lines.first().toStdString();
        // A recording's log holds no stacking choices: those are the result's.
        EXPECT_FALSE(lines.join('\n').contains("method:"));
        QDir(path("out/recording_17")).removeRecursively();
        for (const QString& name :
             QDir(path("out")).entryList({"recording_17.ser*", "recording_17.txt"})) {
            QFile::remove(path("out/" + name));
        }
    }
}

// Kept recordings follow the results' naming: beside a result named by date and target, in its
// night's folder.
TEST_F(KeptRecordingTest, AKeptRecordingIsNamedLikeItsResult) {
    QDir().mkpath(path("out/2027-01-01"));
    const QString result = path("out/2027-01-01/2027-01-02-0108_40-Jupiter");
    EXPECT_EQ(kept_recording_path({path("temp/a/recording.ser")}, result),
              path("out/2027-01-01/recording_2027-01-02-0108_40-Jupiter.ser"));
    const QStringList recorded = record(Format::Tiff, "temp/nightcomb_b");
    const KeepResult kept = keep_recording(recorded, result);
    ASSERT_TRUE(kept.ok) << kept.error.toStdString();
    EXPECT_EQ(kept.kept, path("out/2027-01-01/recording_2027-01-02-0108_40-Jupiter"));
    EXPECT_TRUE(QFileInfo::exists(path("out/2027-01-01/recording_2027-01-02-0108_40-Jupiter.txt")));
}

}  // namespace
}  // namespace nightcomb::test
