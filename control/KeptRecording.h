#pragma once
// Keeping a stacked recording beside its results instead of deleting it: a SER recording
// becomes "recording_<ts>.ser", TIFF frames go into a folder "recording_<ts>/" together with the
// recording's start (RECORDING_START_NAME) that dates them, where <ts> is
// what follows "stacked_" in the result's base name, so a recording pairs with its results.
// Plain functions on the GUI thread; the files are moved, across file systems by copying.

#include <QString>
#include <QStringList>

namespace nightcomb {

// Where a recording of these paths is kept for the result base path (folder/stacked_<ts>):
// folder/recording_<ts>.ser for one SER file, folder/recording_<ts> otherwise; with _2, _3,
// ... when that name is taken.
QString kept_recording_path(const QStringList& recorded_paths, const QString& result_base);

// Moves the recording to kept_recording_path. On success *kept holds the new path; on failure
// *error says what failed, and whatever was not moved stays where it was.
bool keep_recording(const QStringList& recorded_paths, const QString& result_base, QString* kept,
                    QString* error);

}  // namespace nightcomb
