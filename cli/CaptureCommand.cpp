/*
 * Turns the argument list into a CaptureCommand, or into one error message for the user. The
 * arguments are read left to right: the fixed options are matched first, then the camera settings,
 * then the options that say what to record, and the first bad argument ends the reading. What may
 * be combined is judged only after the last argument, from flags noting which kinds of option
 * appeared, so the order of options does not matter. The helpers share an index, which they leave
 * on the last argument consumed, and an error string that they fill before returning false. The
 * disk is looked at last, and only for a recording.
 */
#include "cli/CaptureCommand.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace nightcomb {

namespace {

// The value after an option, or an error when the arguments end there.
bool take_value(const QStringList& args, int* i, QString* value, QString* error) {
    // Leaves *i on the value, so the caller's ++i goes on to the next option. The value is taken
    // whatever it looks like, which lets a negative number such as "--offset -5" through.
    if (*i + 1 >= args.size()) {
        *error = QStringLiteral("%1 needs a value").arg(args[*i]);
        return false;
    }
    *i += 1;
    *value = args[*i];
    return true;
}

bool parse_number(const QString& option, const QString& text, double* out, QString* error) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        *error = QStringLiteral("%1: not a number: %2").arg(option, text);
        return false;
    }
    *out = v;
    return true;
}

bool parse_whole(const QString& option, const QString& text, int low, int* out, QString* error) {
    bool ok = false;
    const int v = text.toInt(&ok);
    // toInt fails on "2.5" and on numbers too large for an int; low itself is accepted. *out is
    // written only on success.
    if (!ok || v < low) {
        *error = QStringLiteral("%1: expected a whole number of at least %2, got %3")
                     .arg(option)
                     .arg(low)
                     .arg(text);
        return false;
    }
    *out = v;
    return true;
}

bool parse_roi(const QString& text, cv::Rect* out, QString* error) {
    const QStringList parts = text.split(QLatin1Char(','));
    int v[4] = {0, 0, 0, 0};
    // Splitting keeps empty parts, so "1,2,3,4," has five and is refused before any number is
    // read.
    bool ok = parts.size() == 4;
    for (int k = 0; ok && k < 4; ++k) {
        v[k] = parts[k].trimmed().toInt(&ok);
        // X and Y (k 0 and 1) may be 0, W and H (k 2 and 3) must be at least 1. "10,10,0,5" fails
        // at k = 2, and the loop stops there because ok is its condition. Whether the region fits
        // the sensor is not known here.
        ok = ok && v[k] >= (k < 2 ? 0 : 1);
    }
    if (!ok) {
        *error = QStringLiteral(
                     "--roi: expected X,Y,W,H (whole numbers, X and Y from 0, W and H from 1), "
                     "got %1")
                     .arg(text);
        return false;
    }
    *out = cv::Rect(v[0], v[1], v[2], v[3]);
    return true;
}

// Why the recording cannot go to path, or empty.
QString output_problem(const QString& path) {
    if (path.isEmpty()) {
        return QStringLiteral("-o needs a folder to record into");
    }
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well; otherwise a dangling link would pass as a free name.
    if (info.exists() || info.isSymLink()) {
        // A link to a folder is refused too: at the end CaptureRun removes the empty folder at
        // this path and renames the recording to it, which needs a real folder.
        if (!info.isDir() || info.isSymLink()) {
            return QStringLiteral("-o %1: exists and is not a folder").arg(path);
        }
        // Hidden and system entries count, since a folder holding only those looks empty but
        // cannot be removed to make way for the recording.
        if (!QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                QDir::System)) {
            return QStringLiteral("-o %1: the folder is not empty").arg(path);
        }
    }
    // A relative path is resolved against the current directory: "night1" has that directory as
    // its parent.
    const QFileInfo parent(info.absolutePath());
    if (!parent.isDir()) {
        return QStringLiteral("-o %1: no folder %2").arg(path, parent.filePath());
    }
    // CaptureRun records in this parent folder first and renames afterwards, so it must be
    // writable even when the target folder already exists.
    if (!parent.isWritable()) {
        return QStringLiteral("-o %1: %2 is not writable").arg(path, parent.filePath());
    }
    return {};
}

}  // namespace

namespace {

// Which kinds of option a command line gave, for the checks made once it is read whole.
struct SeenOptions {
    bool list = false;
    bool controls = false;
    bool frames = false;
    bool seconds = false;
    // Needed because Ser is also the default: cmd->format alone cannot tell "--format ser" from no
    // option.
    bool format = false;
    bool output = false;
    bool setting = false;  // exposure, gain, offset, binning, region or depth

    // The camera is left out, since --controls needs it as well; settings have their own flag.
    bool recording() const { return frames || seconds || format || output; }
};

// Reads a camera setting at args[*i] (and its value) into cmd; false with error set when the
// value is refused. Returns whether the option was a setting at all through *known.
bool read_setting(const QStringList& args, int* i, CaptureCommand* cmd, bool* known,
                  QString* error) {
    const QString arg = args[*i];
    QString value;
    *known = true;
    if (arg == QLatin1String("--exposure")) {
        double v = 0.0;
        if (!take_value(args, i, &value, error) || !parse_number(arg, value, &v, error)) {
            return false;
        }
        // Tested before cmd is touched, so a refused exposure leaves the optional empty.
        if (v <= 0.0) {
            *error = QStringLiteral("--exposure: milliseconds above 0, got %1").arg(value);
            return false;
        }
        cmd->exposure_ms = v;
    } else if (arg == QLatin1String("--gain") || arg == QLatin1String("--offset")) {
        // Any finite number passes, negative ones included, as the units are the camera's own.
        double v = 0.0;
        if (!take_value(args, i, &value, error) || !parse_number(arg, value, &v, error)) {
            return false;
        }
        (arg == QLatin1String("--gain") ? cmd->gain : cmd->offset) = v;
    } else if (arg == QLatin1String("--binning")) {
        int v = 0;
        if (!take_value(args, i, &value, error) || !parse_whole(arg, value, 1, &v, error)) {
            return false;
        }
        cmd->binning = v;
    } else if (arg == QLatin1String("--roi")) {
        cv::Rect roi;
        if (!take_value(args, i, &value, error) || !parse_roi(value, &roi, error)) {
            return false;
        }
        cmd->roi = roi;
    } else if (arg == QLatin1String("--depth")) {
        if (!take_value(args, i, &value, error)) {
            return false;
        }
        // Compared as text, so "08" and "16.0" are refused and the toInt below cannot fail.
        if (value != QLatin1String("8") && value != QLatin1String("16")) {
            *error = QStringLiteral("--depth: 8 or 16, got %1").arg(value);
            return false;
        }
        cmd->depth = value.toInt();
    } else {
        *known = false;
    }
    // Also reached when the option was no setting, so a caller must look at *known as well as the
    // result.
    return true;
}

// Reads what and how long to record at args[*i]: --frames, --seconds, --format, -o.
bool read_recording_option(const QStringList& args, int* i, CaptureCommand* cmd,
                           SeenOptions* seen, bool* known, QString* error) {
    const QString arg = args[*i];
    QString value;
    *known = true;
    if (arg == QLatin1String("--frames")) {
        // When the option is absent frames stays 0, which CaptureRun reads as a recording limited
        // by seconds.
        if (!take_value(args, i, &value, error) ||
            !parse_whole(arg, value, 1, &cmd->frames, error)) {
            return false;
        }
        seen->frames = true;
    } else if (arg == QLatin1String("--seconds")) {
        if (!take_value(args, i, &value, error) ||
            !parse_number(arg, value, &cmd->seconds, error)) {
            return false;
        }
        if (cmd->seconds <= 0.0) {
            *error = QStringLiteral("--seconds: above 0, got %1").arg(value);
            return false;
        }
        seen->seconds = true;
    } else if (arg == QLatin1String("--format")) {
        if (!take_value(args, i, &value, error)) {
            return false;
        }
        if (value == QLatin1String("ser")) {
            cmd->format = RecordFormat::Ser;
        } else if (value == QLatin1String("tiff")) {
            cmd->format = RecordFormat::TiffFrames;
        } else {
            *error = QStringLiteral("--format: ser or tiff, got %1").arg(value);
            return false;
        }
        seen->format = true;
    } else if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
        // An empty path gets through here and is refused by output_problem.
        if (!take_value(args, i, &cmd->output, error)) {
            return false;
        }
        seen->output = true;
    } else {
        *known = false;
    }
    return true;
}

// Which action the options read make, or the error of a combination that makes none.
bool choose_action(const SeenOptions& seen, CaptureCommand* cmd, QString* error) {
    if (seen.list) {
        // Tested before the camera is asked for, because --list is the one action that needs none.
        if (seen.controls || !cmd->camera.isEmpty() || seen.recording() || seen.setting) {
            *error = QStringLiteral("--list takes no other option");
            return false;
        }
        cmd->action = CaptureAction::List;
        return true;
    }
    if (cmd->camera.isEmpty()) {
        *error = QStringLiteral("--camera NAME is needed (--list shows the names)");
        return false;
    }
    if (seen.controls) {
        if (seen.recording() || seen.setting) {
            *error = QStringLiteral("--controls takes only --camera");
            return false;
        }
        cmd->action = CaptureAction::Controls;
        return true;
    }
    // Equal flags cover both mistakes at once: neither length given, or both.
    if (seen.frames == seen.seconds) {
        *error = QStringLiteral("give one of --frames N and --seconds S");
        return false;
    }
    if (!seen.output) {
        *error = QStringLiteral("-o PATH is needed: the folder to record into");
        return false;
    }
    *error = output_problem(cmd->output);
    // output_problem returns an empty string for a usable path, so error doubles as the verdict.
    if (!error->isEmpty()) {
        return false;
    }
    cmd->action = CaptureAction::Record;
    return true;
}

}  // namespace

// cmd and error refer into parse, so each early return carries what was read so far, with ok still
// false. An empty argument list skips the loop and gets choose_action's message that a camera is
// needed.
CaptureCommandParse parse_capture_command(const QStringList& args) {
    CaptureCommandParse parse;
    CaptureCommand& cmd = parse.command;
    SeenOptions seen;
    QString& error = parse.error;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Ends the parse at once, so later arguments are never checked; a mistake before it has
        // already been reported instead.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            parse.help = true;
            parse.ok = true;
            return parse;
        }
        if (arg == QLatin1String("--version")) {
            parse.version = true;
            parse.ok = true;
            return parse;
        }
        bool known = false;
        if (arg == QLatin1String("--list")) {
            seen.list = true;
        } else if (arg == QLatin1String("--controls")) {
            seen.controls = true;
        } else if (arg == QLatin1String("--camera")) {
            if (!take_value(args, &i, &cmd.camera, &error)) {
                return parse;
            }
            // choose_action takes an empty name to mean that --camera was not given, so it is
            // caught here with a message that fits.
            if (cmd.camera.isEmpty()) {
                error = QStringLiteral("--camera needs a name");
                return parse;
            }
        } else if (!read_setting(args, &i, &cmd, &known, &error)) {
            return parse;
        } else if (known) {
            // known has to be read before the next reader runs, as that one sets it afresh. For
            // "--frames 10", read_setting succeeds with known false, the chain moves on, and
            // read_recording_option consumes both arguments.
            seen.setting = true;
        } else if (!read_recording_option(args, &i, &cmd, &seen, &known, &error)) {
            return parse;
        } else if (!known) {
            error = QStringLiteral("unknown option: %1").arg(arg);
            return parse;
        }
    }
    parse.ok = choose_action(seen, &cmd, &error);
    return parse;
}

// Written by hand, apart from the parser: a changed option, default or limit must be changed here
// too, and the exit statuses must match those CaptureRun gives.
QString capture_usage_text() {
    return QStringLiteral(
        "usage: nightcomb-capture --list\n"
        "       nightcomb-capture --camera NAME --controls\n"
        "       nightcomb-capture --camera NAME [--exposure MS] [--gain G] [--offset O]\n"
        "                         [--binning B] [--roi X,Y,W,H] [--depth 8|16]\n"
        "                         (--frames N | --seconds S) [--format ser|tiff] -o PATH\n"
        "       nightcomb-capture --help | --version\n"
        "\n"
        "  --list          the cameras, one a line: BACKEND<TAB>NAME<TAB>DETAIL\n"
        "  --camera NAME   the camera, as --list prints its name\n"
        "  --controls      the camera's controls with their range, unit and value\n"
        "  --exposure MS   exposure in milliseconds\n"
        "  --gain G, --offset O\n"
        "                  in the camera's own units\n"
        "  --binning B     B x B binning\n"
        "  --roi X,Y,W,H   region of interest in sensor pixels\n"
        "  --depth 8|16    bits per sample of the camera's frames\n"
        "                  (each setting is sent before the recording starts: a value the\n"
        "                  camera changed is said, one it refuses ends with status 2)\n"
        "  --frames N      record N frames\n"
        "  --seconds S     record for S seconds\n"
        "  --format F      ser (one SER video, the default) or tiff (a file a frame)\n"
        "  -o PATH         the recording folder: made, and must not exist yet (or be empty)\n"
        "\n"
        "Progress goes to standard error, the files written to standard output, one a line.\n"
        "Ctrl-C ends the recording cleanly. Exit status: 0 every frame asked for recorded,\n"
        "1 fewer (the count is said), 2 a bad command line, an unknown camera or a setting\n"
        "the camera refuses or does not have.\n");
}

}  // namespace nightcomb
