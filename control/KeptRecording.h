#pragma once
// Keeping a stacked recording beside its results instead of deleting it: a SER recording
// becomes "recording_<ts>.ser", TIFF frames go into a folder "recording_<ts>/" together with the
// recording's start (RECORDING_START_NAME) that dates them, where <ts> is what follows
// "stacked_" in the result's base name, or the whole base name of a result named by date and
// target ("recording_2027-01-02-0808_40-Jupiter.ser"), so a recording pairs with its results,
// in the same folder (a night's folder too).
// Plain functions, callable from any thread; RecordingKeeper runs a keep on a thread of its own,
// because across file systems it copies gigabytes.

#include <sys/types.h>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <functional>

namespace nightcomb {

// Where a recording of these paths is kept for the result base path (folder/stacked_<ts>):
// folder/recording_<ts>.ser for one SER file, folder/recording_<ts> otherwise; with _2, _3,
// ... when that name is taken.
QString kept_recording_path(const QStringList& recorded_paths, const QString& result_base);

struct KeepResult {
    bool ok = false;
    QString kept;   // the recording's new path, when ok
    QString error;  // why not, when !ok: the cause in words ("No space left on device", ...)
};

// Seams for the thread that runs a keep and for tests and benchmarks; every member is optional.
struct KeepHooks {
    // Polled between blocks of a copy; true abandons the keep, leaving the source whole.
    std::function<bool()> cancelled;
    // Bytes placed so far of all the recording's bytes, after every block.
    std::function<void(qint64 done, qint64 total)> progress;
    // Writes a block of a copy, with the contract of POSIX write(): bytes written, or -1 with
    // errno set. Stands in for a slow or a full disk.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write_block;
    // Whether a rename can carry a file from the first folder into the second. By default the
    // folders' devices are compared (and a rename that still answers EXDEV falls back to a copy).
    std::function<bool(const QString& from_folder, const QString& to_folder)> same_file_system;
    // Free bytes in a folder, or -1 when unknown. By default QStorageInfo's answer.
    std::function<qint64(const QString& folder)> free_bytes;
};

// Moves the recording to kept_recording_path. On one file system that is a rename: of the
// recording's whole folder when the paths are all of its frames (its lock file is then removed
// from the moved folder and its other files travel with it), of each frame (by a link into a
// hidden folder renamed into place), or of the SER file and its time-stamp side file. Across
// file systems the bytes are copied under a hidden ".recording_<ts>...part" name, synced, renamed
// into place, and only then is the source removed. Any failure or cancel removes the partial
// copy: the recording is then whole at its old place and nothing of it is at the new one.
// Once in place, the recording's capture log ("recording_<ts>.txt", results/CaptureLog) is
// written beside it, with target as what was recorded; a log that cannot be written is said on
// the console and costs the keep nothing.
KeepResult keep_recording(const QStringList& recorded_paths, const QString& result_base,
                          const KeepHooks& hooks = {}, const QString& target = {});

// The same, blocking, with the outcome in *kept or *error.
bool keep_recording(const QStringList& recorded_paths, const QString& result_base, QString* kept,
                    QString* error);

// Removes what a keep cut off by a crash or a kill left in a folder: hidden ".recording_*.part"
// copies (never a recording, only a copy of one whose source is still whole) and
// ".recording_*.done" sources whose copy was complete, with their lock files; one a running
// keep holds is left alone. For a window at its start, in the result folder and in the
// recordings' parent folder. Returns the removed paths.
QStringList remove_stale_keep_parts(const QString& result_folder);

}  // namespace nightcomb
