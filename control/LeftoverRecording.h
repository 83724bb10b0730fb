#pragma once
// What the window shows of a recording left in the temporary folder: why it is there, when it
// was recorded, its frames and its bytes. The controller writes the reason into the folder
// (KEPT_REASON_NAME) where it keeps frames; a folder without one was cut off by a crash or a
// kill. Plain functions: the reason is written on the GUI thread, a folder is described on the
// leftover scan's thread.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace nightcomb {

// Hidden, so frame listings do not meet it; one word, the reason's stored word.
constexpr const char* KEPT_REASON_NAME = ".nightcomb.kept";

enum class KeptReason {
    CutOff,       // no reason written: the program ended while recording or stacking
    NoFormat,     // stopped with no result format ticked
    StackFailed,  // its stack wrote no result, or not every one
    AtClose,      // the window closed before it was stacked
};

// The language key of the reason's text: "leftover_cut_off", ...
const char* kept_reason_key(KeptReason reason);

// Writes the reason into the folder, replacing an earlier one; a failure prints a console line
// (the frames stay either way, the reason then reads as cut off). No folder: nothing to mark.
bool mark_kept(const QString& folder, KeptReason reason);
// Removes the reason: the folder is being stacked again, and a kill now cuts it off.
void clear_kept_reason(const QString& folder);
// The reason written in the folder; CutOff when there is none or it is not one of ours.
KeptReason kept_reason_of(const QString& folder);

struct LeftoverRecording {
    QString folder;
    KeptReason reason = KeptReason::CutOff;
    QDateTime recorded;  // its start; invalid when nothing in the folder dates it
    qint64 frames = 0;   // whole frames: the TIFF frames, or those a SER file holds
    qint64 bytes = -1;   // everything in the folder; -1 when a size could not be read
};

// The folders of these leftovers, in their order.
QStringList folders_of(const QList<LeftoverRecording>& leftovers);

// Size of one file in bytes, -1 when it cannot be read. The default asks the file system.
using FileSizeOf = std::function<qint64(const QString& path)>;

// Describes a recording folder (which holds frames). The start comes from the recording's
// start file, a SER header's UTC, or else the first frame's modification time.
LeftoverRecording describe_leftover(const QString& folder, const FileSizeOf& size_of = {});

// "3.4 GB", "820 MB", "?" for an unknown size; MB and GB of 2^20 and 2^30 bytes.
QString size_text(qint64 bytes);
// The size in GB with two decimals (one from 10 GB up), "?" when unknown.
QString gigabytes_text(qint64 bytes);

}  // namespace nightcomb

Q_DECLARE_METATYPE(nightcomb::LeftoverRecording)
Q_DECLARE_METATYPE(QList<nightcomb::LeftoverRecording>)
