#pragma once
// The last step of a stacking job: writes the result as PNG/TIFF (imencode, format by extension)
// and FITS, and returns the paths actually written in the order PNG, TIFF, FITS. An 8-bit result
// is written as it is; a float result (a 16-bit job's) as 16-bit PNG/TIFF and 32-bit float FITS.
// Failures are console lines (handed to the caller's sink) and failure records, never exceptions.

#include "stacking/settings/StackSettings.h"

#include <QDateTime>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nightcomb {

// Where the console lines of a job and its result writing go, one line per call (no line
// feed); called on the job's thread. Empty: the lines are dropped.
using ConsoleSink = std::function<void(const QString& line)>;

// True when this build has the FITS writer (a build without CFITSIO reports a requested FITS
// file as not written).
bool fits_writer_in_build();

struct ResultRequest {
    QStringList output_paths;  // PNG and TIFF paths, each written with imwrite
    QString output_base;       // the FITS path is result_names::fits_path(output_base)
    // The job's choices: settings.fits asks for the FITS file; the method, the field rotation
    // as applied, its target and hemisphere, the camera name and the object (OBJECT) become its
    // cards.
    StackSettings settings;
    bool fits_available = false;  // whether FITS may be written now (false: reported as failed)
    // For the FITS header.
    int nframes = 0;
    int ncombine = 0;
    int naligned = 0;  // frames after the base frame that were aligned to it
    int nkept = 0;     // frames kept by their sharpness, the reference included
    int naps = 0;      // alignment points of a stack aligned patch by patch; 0: none (no NAPS)
    // Sharpness scores: the range over all frames and the lowest kept one; NaN when unknown.
    double score_min = std::numeric_limits<double>::quiet_NaN();
    double score_max = std::numeric_limits<double>::quiet_NaN();
    double score_cut = std::numeric_limits<double>::quiet_NaN();
    // Known only for some recordings; an invalid time, an empty settings.camera_name (INSTRUME)
    // or no exposure leaves the card out.
    QDateTime first_frame_utc;               // DATE-OBS: the recording's first time stamp
    QDateTime last_frame_utc;                // DATE-END
    std::optional<double> exposure_seconds;  // EXPTIME
    std::optional<double> gain;              // GAIN
    std::optional<int> binning;              // XBINNING, YBINNING
    // A float result's white: 255 for frames of 8-bit data, 65535 for 16-bit. Its PNG and TIFF
    // hold value * 65535 / white; its FITS the values themselves.
    double white = 255.0;
    std::string bayer_pattern;  // BAYERPAT, when the frames were debayered
    // RGBSHFTR, RGBSHFTB: where red and blue stood against green before they were moved onto it.
    std::optional<cv::Point2d> rgb_shift_red;
    std::optional<cv::Point2d> rgb_shift_blue;
};

// A requested result file that could not be written, and why in the system's words ("No space
// left on device", "Permission denied", ...), without the path.
struct ResultFailure {
    QString path;
    QString reason;
};

// Every file is put in place by replace_file (AtomicReplace.h): an existing file or link of the
// same name is replaced whole, never written through. Each requested file that could not be
// written is appended to *failures when failures is given, and named with its cause in a
// console line to `console` either way.
QStringList write_results(const cv::Mat& result, const ResultRequest& request,
                          std::vector<ResultFailure>* failures = nullptr,
                          const ConsoleSink& console = {});

// The job results' base names are this prefix and the Unix time of the Stop, then "_2", "_3", ...
// when taken: "stacked_1700000000", "stacked_1700000000_2".
constexpr const char* RESULT_NAME_PREFIX = "stacked_";

// The result base path folder/stem, or folder/stem_2, stem_3, ... : the first whose ".png",
// ".tiff" and ".fits" names are all free, so no format of a job replaces an earlier result.
QString unique_result_base(const QString& folder, const QString& stem);

// Chooses the base as unique_result_base does and reserves it at once: the file of each given
// extension (".png", ".tiff", ".fits") is created empty, exclusively, so two programs choosing
// in the same moment never get the same name; a name another got first moves on to the next
// suffix. An extension may name a file beside the result ("_sharp.png": its sharpened copy);
// the base is then free only while that file is free in every format too. The job then
// replaces the placeholders. When the folder refuses new files nothing is
// reserved and the unreserved base is returned (the job's writing reports the cause).
// Before the placeholders are made, the hidden lock file ".<name>.lock" beside them is taken; it
// is handed to *lock (null when nothing was reserved), and whoever holds it must keep it until
// the placeholders are replaced or released, so remove_stale_placeholders in another window
// leaves them alone. Without lock the lock is let go at once.
QString reserve_result_base(const QString& folder, const QString& stem,
                            const QStringList& extensions,
                            std::unique_ptr<QLockFile>* lock = nullptr);

// Removes the placeholders a job (or a save of a sharpened copy) killed while writing left in a
// result folder: empty regular files named like a result of either naming (is_result_file_name:
// RESULT_NAME_PREFIX and digits, or a date, time and target; an optional "_k", an optional
// "_sharp" or "_sharp_k", then .png, .tiff or .fits) whose lock no
// running process holds, there and in the folders of its nights (is_night_folder_name). A name
// is only removed while its lock is held here, so a window reserving it meanwhile is never
// undercut. Returns the paths removed.
QStringList remove_stale_placeholders(const QString& result_folder);

// Removes the placeholders of reserve_result_base that are still empty and not in saved, i.e.
// the formats the job could not write.
void release_result_names(const QStringList& reserved_paths, const QStringList& saved);

}  // namespace nightcomb
