#pragma once
// Removal of a recording's temporary folder, shared by the capture thread's clean-up and the
// window's clean-up of a stacked recording that is no longer the current one.

#include <QString>

namespace nightcomb {

// Removes the folder with everything in it. A failure prints
// "Hiba az ideiglenes mappa törlésekor: {error}"; whatever could not be removed stays.
bool remove_recording_folder(const QString& folder);

}  // namespace nightcomb
