#pragma once
// The command line of nightcomb-stack, kept apart from its main() so it can be tested:
// option parsing, folder expansion and the natural name order of frame files.

#include "stacking/job/MasterCheck.h"
#include "stacking/results/ResultNaming.h"
#include "stacking/settings/SharpenSettings.h"
#include "stacking/settings/StackSettings.h"

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

namespace nightcomb {

struct StackCommand {
    QStringList frames;  // image or SER files in stacking order; the first readable is the base
    // Result path without extension (one of the results' own taken off), in an existing
    // writable folder.
    QString output_base;
    // --overwrite: results of an earlier run at output_base are replaced; otherwise the run
    // writes to the next free base (reserve_output_base).
    bool overwrite = false;
    // The job's choices; at least one format, PNG when none was asked for. keep_best 1..100.
    StackSettings settings;
    // Where to write the frame scores as CSV; empty: nowhere; "-": standard output.
    QString scores_path;
    // Where to write the reference with the alignment points drawn, as PNG; empty: nowhere;
    // "-": standard output.
    QString ap_map_path;
    // --sharpen: a sharpened copy of each result, "<base>_sharp.<ext>", is written and listed.
    std::optional<SharpenSettings> sharpen;
    // --threads: how many threads prepare the frames; 0: as many as the machine allows.
    int threads = 0;
    // --name-by: -o names the folder the results go into (made when missing), and the results
    // are named as the window names them (result_stem: "stacked_<unix time>", or the
    // recording's first time stamp and the --target). Without it -o is the result base.
    std::optional<ResultNaming> name_by;
};

// The most --threads takes.
constexpr int MAX_THREADS = 1024;

struct StackCommandParse {
    bool ok = false;
    bool help = false;  // --help: print usage_text() and succeed
    QString error;      // what was wrong, for the user, when !ok
    StackCommand command;
};

// Runs of digits compare by value, so "f_1000000" sorts after "f_999999"; equal values fall back
// to the plain text order, which keeps the order total.
bool natural_less(const QString& a, const QString& b);

// The image and SER files directly inside a folder, in natural name order, leaving out the files
// that are one of `skip` (compared by identity, so another spelling of the same path counts too).
// Names are read as bytes (PathBytes.h).
QStringList image_files_in(const QString& folder, const QStringList& skip = {});

// Parses the arguments after the program name, decoded with path_from_bytes so file names keep
// every byte. fits_built tells whether --fits can be honoured. The output base must not end in a
// slash or name a folder, and its folder must exist and be writable; a --scores or --ap-map
// file must not name something that is not a regular file (a device, FIFO, folder or socket,
// or a link to one: never replaced), and at most one of them may be "-": all checked here,
// before any frame is read.
StackCommandParse parse_stack_command(const QStringList& args, bool fits_built);

// The base the run writes its results to. With --overwrite output_base itself; otherwise the
// first of output_base, output_base_2, output_base_3, ... whose ".png", ".tiff" and ".fits" are
// all free (the window's rule for its result names), with --sharpen those of its "_sharp" copy
// too (an earlier run's sharpened copy is kept as its result is), reserved at once by
// placeholders of the requested files (reserve_result_base, requested_result_paths), whose lock
// goes to *lock and must be kept until the job has replaced or released them. Spelled as
// output_base is: only the suffix is added.
QString reserve_output_base(const StackCommand& cmd, std::unique_ptr<QLockFile>* lock);
// The result paths of the formats cmd asks for at the base, PNG, TIFF, FITS, then with
// --sharpen their sharpened copies (sharpened_base) in the same order.
QStringList requested_result_paths(const StackCommand& cmd, const QString& base);

// Why the frames cannot be stacked as files, or empty: the first that exists and is not a
// regular file (a FIFO, device or socket, which opening or reading would block on).
QString frame_file_problem(const QStringList& frames);

// Whether the command's master dark and flat can calibrate its frames. The problem when not: one
// cannot be read, is not an image or is too large, the two differ in size, the flat is out of
// range, or they are not of the first frame's size (read from its SER or image header);
// otherwise the files as read, for the job, which then does not decode them again. Checked
// before stacking, as the options are.
MasterVerdict check_calibration(const StackCommand& cmd);

// Whether --scores or --ap-map writes to standard output ("-"); the saved paths, which go there
// otherwise, then go to standard error.
bool writes_standard_output(const StackCommand& cmd);

// Writes bytes where --scores or --ap-map was told: "-" to the descriptor standard_output
// (nightcomb-stack points descriptor 1 at standard error and keeps the real standard output
// apart), any other name put in place whole by replace_file (capture/AtomicReplace.h). False
// with the cause alone in *error, in the system's words ("No space left on device").
bool write_command_file(const QString& path, const std::string& bytes, int standard_output,
                        QString* error);

// Writes the image as PNG (whatever the name's extension) by write_command_file; false with the
// reason in *error when it could not.
bool write_png_file(const QString& path, const cv::Mat& image, QString* error,
                    int standard_output = 1);

// The value of --sharpen: "auto" (automatic deconvolution, the layers unchanged) or six layer
// amounts in percent, "L1,L2,L3,L4,L5,L6", with ":DENOISE" after them when wanted; nullopt for
// anything else.
std::optional<SharpenSettings> parse_sharpen(const QString& value);

QString usage_text();

}  // namespace nightcomb
