// Keeping a large SER recording on another disk: the copy runs on the RecordingKeeper's thread,
// paced like a USB disk, while a 10 ms timer on the GUI thread measures how long the event loop
// is ever held up. Reports the longest gap, the total time, and whether the kept file is whole
// and the source gone. Not a test: it reports figures.
//
//   keep_recording [MB=1024] [MB/s=30]
//
// The two folders lie on one disk under /tmp; a hook tells the keep they do not, so it copies.

#include "control/KeptRecording.h"
#include "control/RecordingKeeper.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace nightcomb;

namespace {

constexpr qint64 kMiB = 1 << 20;

// FNV-1a over the bytes: enough to tell a whole copy from a cut or shuffled one.
std::uint64_t fnv(std::uint64_t hash, const char* data, qint64 size) {
    for (qint64 i = 0; i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    return hash;
}

constexpr std::uint64_t FNV_START = 14695981039346656037ull;

// Writes a SER-sized file of changing bytes; returns its hash.
std::uint64_t write_recording(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
    std::vector<char> block(kMiB);
    std::uint64_t hash = FNV_START;
    for (qint64 done = 0, k = 0; done < bytes; ++k) {
        const qint64 n = std::min<qint64>(kMiB, bytes - done);
        for (qint64 i = 0; i < n; ++i) {
            block[i] = static_cast<char>((i * 131 + k * 7) & 0xff);
        }
        file.write(block.data(), n);
        hash = fnv(hash, block.data(), n);
        done += n;
    }
    return hash;
}

std::uint64_t hash_of(const QString& path, qint64* size) {
    QFile file(path);
    *size = -1;
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    std::uint64_t hash = FNV_START;
    *size = 0;
    while (!file.atEnd()) {
        const QByteArray block = file.read(kMiB);
        hash = fnv(hash, block.constData(), block.size());
        *size += block.size();
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 1024;
    const double pace = args.size() > 2 ? args[2].toDouble() : 30.0;  // MB/s
    const qint64 bytes = megabytes * kMiB;

    QTemporaryDir scratch(QStringLiteral("/tmp/keep_recording-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no temporary folder in /tmp\n");
        return 2;
    }
    const QString folder = scratch.filePath(QStringLiteral("temp/nightcomb_bench"));
    QDir().mkpath(folder);
    QDir().mkpath(scratch.filePath(QStringLiteral("out")));
    const QString ser = QDir(folder).filePath(QStringLiteral("recording.ser"));
    std::printf("writing a %lld MB recording...\n", static_cast<long long>(megabytes));
    std::fflush(stdout);
    const std::uint64_t source_hash = write_recording(ser, bytes);
    ::sync();  // the copy should meet the disk, not a write-back queue full of the source

    // The disk's pace: each block waits until the bytes so far are due at `pace` MB/s.
    std::atomic<qint64> written{0};
    QElapsedTimer copy_clock;
    KeepHooks hooks;
    hooks.same_file_system = [](const QString&, const QString&) { return false; };
    hooks.write_block = [&](int fd, const void* data, std::size_t size) -> ssize_t {
        const qint64 due_ms = static_cast<qint64>((written.load() + static_cast<qint64>(size)) /
                                                  (pace * kMiB) * 1000.0);
        const qint64 wait = due_ms - copy_clock.elapsed();
        if (wait > 0) {
            QThread::msleep(static_cast<unsigned long>(wait));
        }
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            written += n;
        }
        return n;
    };

    const QString base = scratch.filePath(QStringLiteral("out/stacked_1700000000"));
    RecordingKeeper keeper({ser}, base, hooks);
    QElapsedTimer total;
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    qint64 longest_gap_at = 0;
    int gaps_over_50 = 0;
    int progress_signals = 0;
    int last_percent = -1;
    bool ok = false;
    QString kept;
    QString error;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = since_tick.restart();
        if (gap > 50) {
            ++gaps_over_50;
        }
        if (gap > longest_gap) {
            longest_gap = gap;
            longest_gap_at = total.elapsed();
        }
    });
    QObject::connect(&keeper, &RecordingKeeper::progress_signal, &app, [&](int percent) {
        ++progress_signals;
        last_percent = percent;
    });
    QObject::connect(&keeper, &RecordingKeeper::finished_signal, &app,
                     [&](bool done, const QString& where, const QString& why) {
                         ok = done;
                         kept = where;
                         error = why;
                         app.quit();
                     });

    ticker.start(10);
    total.start();
    since_tick.start();
    copy_clock.start();
    keeper.start();
    app.exec();
    const qint64 elapsed = total.elapsed();
    ticker.stop();
    keeper.wait();

    qint64 kept_size = -1;
    const std::uint64_t kept_hash = ok ? hash_of(kept, &kept_size) : 0;
    const bool whole = ok && kept_size == bytes && kept_hash == source_hash;
    const bool source_gone = !QFileInfo::exists(ser);
    const QStringList leftovers =
        QDir(scratch.filePath(QStringLiteral("out")))
            .entryList({QStringLiteral(".recording_*")}, QDir::AllEntries | QDir::Hidden);

    std::printf("kept %lld MB through the copy path at %.1f MB/s on the keeper's thread\n",
                static_cast<long long>(megabytes), pace);
    // On a loaded machine the scheduler alone makes gaps of some tens of ms; the time and the
    // count tell such noise from a block on the GUI thread.
    std::printf(
        "longest gap of the GUI event loop (10 ms timer): %lld ms, at %.1f s; %d gaps > 50 ms\n",
        static_cast<long long>(longest_gap), longest_gap_at / 1000.0, gaps_over_50);
    std::printf("total time: %.1f s (%.1f MB/s)\n", elapsed / 1000.0,
                elapsed > 0 ? megabytes * 1000.0 / elapsed : 0.0);
    std::printf("progress signals: %d, last %d %%\n", progress_signals, last_percent);
    std::printf("result: %s%s\n",
                ok ? "kept as " : "failed: ", qPrintable(ok ? QFileInfo(kept).fileName() : error));
    std::printf("target whole: %s (%lld bytes)\n", whole ? "yes" : "NO",
                static_cast<long long>(kept_size));
    std::printf("source gone: %s\n", source_gone ? "yes" : "NO");
    std::printf("hidden copies left: %s\n",
                leftovers.isEmpty() ? "none" : qPrintable(leftovers.join(QLatin1Char(' '))));
    return whole && source_gone && leftovers.isEmpty() ? 0 : 1;
}
