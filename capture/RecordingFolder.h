#pragma once
// Recording folders on disk: their removal (shared by the capture thread's clean-up and the
// control's clean-up of a stacked recording that is no longer the current one), the lock file a
// running Nightcomb holds in the folder it records into, and finding the folders a crash left.

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace nightcomb {

// Held in a recording folder while a Nightcomb records into it or stacks it; hidden, so folder
// listings of frames do not meet it.
constexpr const char* RECORDING_LOCK_NAME = ".nightcomb.lock";

// Removes the folder with everything in it. A failure prints
// "Hiba az ideiglenes mappa törlésekor: {error}"; whatever could not be removed stays.
bool remove_recording_folder(const QString& folder);

// Takes the folder's lock, or null when a running process holds it (or the folder is not
// writable). A lock file left by a process that has died is taken over.
std::unique_ptr<QLockFile> lock_recording_folder(const QString& folder);

// The recorded frames in a folder, in recording order: its "f_*.tiff" frames by counter, or
// its "recording.ser". Empty when it holds neither.
QStringList recorded_frames_in(const QString& folder);

// True when a running process on this machine (or any process on another one) holds the
// folder's lock. Only reads the lock file: asking thousands of folders costs no writes.
bool recording_folder_in_use(const QString& folder);

// The "nightcomb_*" folders directly inside parent that hold recorded frames and whose lock no
// running process holds: recordings a crash or kill cut off. Sorted by name. Any thread; a
// cancelled() that turns true ends the search early with what was found so far.
QStringList find_leftover_recordings(const QString& parent,
                                     const std::function<bool()>& cancelled = {});

}  // namespace nightcomb
