#include "cli/CaptureCommand.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace nightcomb {

namespace {

// The value after an option, or an error when the arguments end there.
bool take_value(const QStringList& args, int* i, QString* value, QString* error) {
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
    bool ok = parts.size() == 4;
    for (int k = 0; ok && k < 4; ++k) {
        v[k] = parts[k].trimmed().toInt(&ok);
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
    if (info.exists() || info.isSymLink()) {
        if (!info.isDir() || info.isSymLink()) {
            return QStringLiteral("-o %1: exists and is not a folder").arg(path);
        }
        if (!QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                QDir::System)) {
            return QStringLiteral("-o %1: the folder is not empty").arg(path);
        }
    }
    const QFileInfo parent(info.absolutePath());
    if (!parent.isDir()) {
        return QStringLiteral("-o %1: no folder %2").arg(path, parent.filePath());
    }
    if (!parent.isWritable()) {
        return QStringLiteral("-o %1: %2 is not writable").arg(path, parent.filePath());
    }
    return {};
}

}  // namespace

CaptureCommandParse parse_capture_command(const QStringList& args) {
    CaptureCommandParse parse;
    CaptureCommand& cmd = parse.command;
    bool list = false;
    bool controls = false;
    bool frames_given = false;
    bool seconds_given = false;
    bool format_given = false;
    bool output_given = false;
    bool any_setting = false;
    QString& error = parse.error;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString value;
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
        if (arg == QLatin1String("--list")) {
            list = true;
        } else if (arg == QLatin1String("--controls")) {
            controls = true;
        } else if (arg == QLatin1String("--camera")) {
            if (!take_value(args, &i, &cmd.camera, &error)) {
                return parse;
            }
            if (cmd.camera.isEmpty()) {
                error = QStringLiteral("--camera needs a name");
                return parse;
            }
        } else if (arg == QLatin1String("--exposure")) {
            double v = 0.0;
            if (!take_value(args, &i, &value, &error) || !parse_number(arg, value, &v, &error)) {
                return parse;
            }
            if (v <= 0.0) {
                error = QStringLiteral("--exposure: milliseconds above 0, got %1").arg(value);
                return parse;
            }
            cmd.exposure_ms = v;
            any_setting = true;
        } else if (arg == QLatin1String("--gain") || arg == QLatin1String("--offset")) {
            double v = 0.0;
            if (!take_value(args, &i, &value, &error) || !parse_number(arg, value, &v, &error)) {
                return parse;
            }
            (arg == QLatin1String("--gain") ? cmd.gain : cmd.offset) = v;
            any_setting = true;
        } else if (arg == QLatin1String("--binning")) {
            int v = 0;
            if (!take_value(args, &i, &value, &error) || !parse_whole(arg, value, 1, &v, &error)) {
                return parse;
            }
            cmd.binning = v;
            any_setting = true;
        } else if (arg == QLatin1String("--roi")) {
            cv::Rect roi;
            if (!take_value(args, &i, &value, &error) || !parse_roi(value, &roi, &error)) {
                return parse;
            }
            cmd.roi = roi;
            any_setting = true;
        } else if (arg == QLatin1String("--depth")) {
            if (!take_value(args, &i, &value, &error)) {
                return parse;
            }
            if (value != QLatin1String("8") && value != QLatin1String("16")) {
                error = QStringLiteral("--depth: 8 or 16, got %1").arg(value);
                return parse;
            }
            cmd.depth = value.toInt();
            any_setting = true;
        } else if (arg == QLatin1String("--frames")) {
            if (!take_value(args, &i, &value, &error) ||
                !parse_whole(arg, value, 1, &cmd.frames, &error)) {
                return parse;
            }
            frames_given = true;
        } else if (arg == QLatin1String("--seconds")) {
            if (!take_value(args, &i, &value, &error) ||
                !parse_number(arg, value, &cmd.seconds, &error)) {
                return parse;
            }
            if (cmd.seconds <= 0.0) {
                error = QStringLiteral("--seconds: above 0, got %1").arg(value);
                return parse;
            }
            seconds_given = true;
        } else if (arg == QLatin1String("--format")) {
            if (!take_value(args, &i, &value, &error)) {
                return parse;
            }
            if (value == QLatin1String("ser")) {
                cmd.format = RecordFormat::Ser;
            } else if (value == QLatin1String("tiff")) {
                cmd.format = RecordFormat::TiffFrames;
            } else {
                error = QStringLiteral("--format: ser or tiff, got %1").arg(value);
                return parse;
            }
            format_given = true;
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
            if (!take_value(args, &i, &cmd.output, &error)) {
                return parse;
            }
            output_given = true;
        } else {
            error = QStringLiteral("unknown option: %1").arg(arg);
            return parse;
        }
    }
    const bool recording_options = frames_given || seconds_given || format_given || output_given;
    if (list) {
        if (controls || !cmd.camera.isEmpty() || recording_options || any_setting) {
            error = QStringLiteral("--list takes no other option");
            return parse;
        }
        cmd.action = CaptureAction::List;
        parse.ok = true;
        return parse;
    }
    if (cmd.camera.isEmpty()) {
        error = QStringLiteral("--camera NAME is needed (--list shows the names)");
        return parse;
    }
    if (controls) {
        if (recording_options || any_setting) {
            error = QStringLiteral("--controls takes only --camera");
            return parse;
        }
        cmd.action = CaptureAction::Controls;
        parse.ok = true;
        return parse;
    }
    if (frames_given == seconds_given) {
        error = QStringLiteral("give one of --frames N and --seconds S");
        return parse;
    }
    if (!output_given) {
        error = QStringLiteral("-o PATH is needed: the folder to record into");
        return parse;
    }
    const QString problem = output_problem(cmd.output);
    if (!problem.isEmpty()) {
        error = problem;
        return parse;
    }
    cmd.action = CaptureAction::Record;
    parse.ok = true;
    return parse;
}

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
        "  --frames N      record N frames\n"
        "  --seconds S     record for S seconds\n"
        "  --format F      ser (one SER video, the default) or tiff (a file a frame)\n"
        "  -o PATH         the recording folder: made, and must not exist yet (or be empty)\n"
        "\n"
        "Progress goes to standard error, the files written to standard output, one a line.\n"
        "Ctrl-C ends the recording cleanly. Exit status: 0 every frame asked for recorded,\n"
        "1 fewer (the count is said), 2 a bad command line or an unknown camera.\n");
}

}  // namespace nightcomb
