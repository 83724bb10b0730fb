#pragma once
// Where a job's results go and what they are called: the one home of the result names for the
// window's Stop, a recording opened in the window, the leftovers and nightcomb-stack. Either
// "stacked_<unix time>" of the stacking (the names results have always had) or the UTC of the
// recording's start and the target, "2027-01-02-0808_40-Jupiter", optionally in a folder per
// night. Plain functions; the recording's times are read from its files (any thread).

#include "stacking/settings/StackSettings.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace nightcomb {

struct NamingChoice {
    ResultNaming naming = ResultNaming::UnixTime;
    QString target;              // as the user typed it; made safe where it becomes a name
    bool night_folders = false;  // the results of one night go into a folder named by its date

    bool operator==(const NamingChoice& o) const {
        return naming == o.naming && target == o.target && night_folders == o.night_folders;
    }
};

// The most characters of a target kept in a name.
constexpr int TARGET_NAME_MAX = 64;

// Why a target cannot be part of a file name as typed: a "/" or "\", "..", or a control
// character; empty when it can. The command line refuses such a target.
QString target_name_problem(const QString& target);
// The target as a piece of a file name, whatever was typed: control characters left out,
// separators, the characters other systems refuse (: * ? " < > |) and white space become "_",
// runs of dots one dot, dots and "_" at either end taken off, at most TARGET_NAME_MAX
// characters. Never a path: no separator, never "." or "..". Empty when nothing is left.
QString safe_target_name(const QString& target);

// The target as the FITS header's OBJECT and the capture log say it: control characters left
// out, white space at either end taken off; the rest as typed.
QString object_name_of(const QString& target);

// When the recording was made, in UTC milliseconds since the Unix epoch; each nothing when its
// files do not say.
struct RecordingTimes {
    std::optional<qint64> start_ms;
    std::optional<qint64> end_ms;
};
// The times of a recording given as its frame paths (image files, or SER files): its first and
// last time stamps as the job dates its frames (SER trailer stamps; a recorded frame's name and
// its folder's RECORDING_START_NAME), so a name and the FITS header's DATE-OBS agree. Without
// stamps the start is a SER header's UTC, else the folder's RECORDING_START_NAME, else the first
// file's modification time (another program's frames), never the time of stacking.
RecordingTimes recording_times(const QStringList& frame_paths);

// The night a moment belongs to: the local date of its evening. A night runs from noon to noon
// in `zone`, so a recording at 02:00 belongs to the date before. "2027-01-01".
QString night_folder_name(qint64 utc_ms, const QTimeZone& zone = QTimeZone::systemTimeZone());
// Whether a folder's name is one night_folder_name makes ("2027-01-01").
bool is_night_folder_name(const QString& name);

// The stem of a job's results (no folder, no suffix): "stacked_<unix_now>", or the start's UTC
// as yyyy-MM-dd-HHmm_ss and the safe target after a dash ("2027-01-02-0808_40-Jupiter"; no
// dash without a target). A DateTarget name without a start takes unix_now as its time.
QString result_stem(const NamingChoice& naming, std::optional<qint64> start_ms, qint64 unix_now);

// True for the name of a result file either naming gives (a stem, an optional _k and _sharp or
// _sharp_k, then .png, .tiff or .fits), so a folder of frames that also holds results does not
// offer them as frames.
bool is_result_file_name(const QString& file_name);

// Where a job's results go and the stem of their names (the reservation, reserve_result_base,
// then adds _2, _3, ... when taken).
struct ResultPlace {
    QString folder;  // output_dir, or output_dir/<night> with night folders
    QString stem;
};
ResultPlace result_place(const QString& output_dir, const NamingChoice& naming,
                         std::optional<qint64> start_ms, qint64 unix_now,
                         const QTimeZone& zone = QTimeZone::systemTimeZone());
// The same for a recording given as its frames (recording_times' start); the night folder is
// made when missing (a failure is left to the result writing to report).
ResultPlace result_place_for(const QString& output_dir, const NamingChoice& naming,
                             const QStringList& frame_paths, qint64 unix_now);

}  // namespace nightcomb
