/*
 * Turns the command line of the stacking tool into a checked StackCommand. parse_stack_command()
 * reads the options in one pass while collecting the inputs, then applies the checks that need the
 * whole line, and only then looks at the file system. Folders are expanded by image_files_in(),
 * which orders names with natural_less() so that numbered frames follow their numbers. The order
 * of the resulting list matters, since the first frame is the one the others are aligned to.
 */
#include "stacking/StackCommand.h"

#include "stacking/StackingWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace nightcomb {

namespace {

// ASCII digits only; QChar::isDigit() would also accept the digits of other scripts, which the
// zero stripping below does not handle.
bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Walks both names together, comparing runs of digits as numbers and other characters one by one
// by code unit, so case matters. Returns a negative, zero or positive value like
// QString::compare().
int natural_compare(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && is_digit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && is_digit(b[ej])) {
                ++ej;
            }
            int si = i;
            int sj = j;
            // Stops one short of the end of the run so that a number made of zeros keeps a digit:
            // "000" becomes "0", and "007" becomes "7".
            while (si < ei - 1 && a[si] == QLatin1Char('0')) {
                ++si;
            }
            while (sj < ej - 1 && b[sj] == QLatin1Char('0')) {
                ++sj;
            }
            // More significant digits is the larger number; same length compares digit by digit.
            if (ei - si != ej - sj) {
                // For frame2 and frame10 the lengths are 1 and 2, so frame2 comes first. Comparing
                // lengths instead of converted integers also means that a long run of digits
                // cannot overflow.
                return (ei - si) < (ej - sj) ? -1 : 1;
            }
            const int c = QStringRef(&a, si, ei - si).compare(QStringRef(&b, sj, ej - sj));
            if (c != 0) {
                return c;
            }
            // Equal numbers: both sides jump past their whole run, which may differ in length
            // because of leading zeros.
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One name is used up, so the one with characters left is the larger: "frame" sorts before
    // "frame1".
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    // Reached by names that differ at most in leading zeros, such as img01 and img1. The plain
    // comparison puts img01 first and gives 0 only for identical names, so the sorted order does
    // not depend on how the folder was listed.
    return a.compare(b);
}

}  // namespace

bool natural_less(const QString& a, const QString& b) {
    return natural_compare(a, b) < 0;
}

// Lists the folder itself without going into subfolders. A folder that has no matching files gives
// an empty list, not an error.
QStringList image_files_in(const QString& folder) {
    static const QSet<QString> suffixes = {QStringLiteral("tif"),  QStringLiteral("tiff"),
                                           QStringLiteral("png"),  QStringLiteral("jpg"),
                                           QStringLiteral("jpeg"), QStringLiteral("bmp"),
                                           QStringLiteral("ppm"),  QStringLiteral("pgm"),
                                           QStringLiteral("pnm"),  QStringLiteral("webp")};
    QStringList names;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::NoSort)) {
        if (suffixes.contains(info.suffix().toLower())) {
            names.append(info.fileName());
        }
    }
    // Sorted as bare names, before the folder is put in front, so digits in the folder's own path
    // play no part.
    std::sort(names.begin(), names.end(), natural_less);
    QStringList paths;
    for (const QString& name : names) {
        paths.append(QDir(folder).filePath(name));
    }
    return paths;
}

// Stops at the first error, and errors in options are reported before missing files. The command
// is meant for use only when ok is set and help is not.
StackCommandParse parse_stack_command(const QStringList& args, bool fits_built) {
    StackCommandParse parse;
    StackCommand& cmd = parse.command;
    // Defaults are set before the loop so that an option simply overwrites them; when an option is
    // repeated, the last one counts.
    cmd.method = StackingWorker::METHODS[0];
    cmd.target_type = QStringLiteral("Csillag");
    cmd.hemisphere = QStringLiteral("Északi félteke (N)");
    QStringList inputs;
    bool options_done = false;

    auto fail = [&parse](const QString& error) {
        parse.ok = false;
        parse.error = error;
        return parse;
    };

    for (int k = 0; k < args.size(); ++k) {
        const QString& arg = args[k];
        // A lone "-" is treated as a file name, not as standard input. After "--" a name that
        // begins with a dash is accepted too.
        if (options_done || !arg.startsWith(QLatin1Char('-')) || arg == QStringLiteral("-")) {
            inputs.append(arg);
            continue;
        }
        if (arg == QStringLiteral("--")) {
            options_done = true;
            continue;
        }
        QString name = arg;
        QString value;
        bool has_value = false;
        const int eq = arg.indexOf(QLatin1Char('='));
        // Only long options are split, and at the first equals sign: --output=a=b gives the value
        // a=b, while -o=out stays whole and ends as an unknown option.
        if (arg.startsWith(QStringLiteral("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            has_value = true;
        }
        // Uses the value after the equals sign if there was one, even an empty one. Otherwise it
        // consumes the next argument by advancing k, so the loop does not see that argument again,
        // even when it begins with a dash.
        auto take_value = [&]() -> bool {
            if (has_value) {
                return true;
            }
            if (k + 1 >= args.size()) {
                return false;
            }
            value = args[++k];
            return true;
        };
        // Returns at once, so help works without an output or frames, and whatever follows it is
        // not checked.
        if (name == QStringLiteral("-h") || name == QStringLiteral("--help")) {
            parse.ok = true;
            parse.help = true;
            return parse;
        } else if (name == QStringLiteral("-o") || name == QStringLiteral("--output")) {
            if (!take_value() || value.isEmpty()) {
                return fail(QStringLiteral("%1 needs the output base path").arg(name));
            }
            cmd.output_base = value;
        } else if (name == QStringLiteral("--method")) {
            if (!take_value()) {
                return fail(QStringLiteral("--method needs average, maximum or median"));
            }
            if (value == QStringLiteral("average")) {
                cmd.method = StackingWorker::METHODS[0];
            } else if (value == QStringLiteral("maximum")) {
                cmd.method = StackingWorker::METHODS[1];
            } else if (value == QStringLiteral("median")) {
                cmd.method = StackingWorker::METHODS[2];
            } else {
                return fail(QStringLiteral("unknown method \"%1\" (use average, maximum or median)")
                                .arg(value));
            }
        } else if (name == QStringLiteral("--target")) {
            // take_value() has to run first, since it fills the value that the rest of the
            // condition tests.
            if (!take_value() ||
                (value != QStringLiteral("star") && value != QStringLiteral("moon"))) {
                return fail(QStringLiteral("--target needs star or moon"));
            }
            cmd.target_type = value == QStringLiteral("moon") ? QStringLiteral("Hold")
                                                              : QStringLiteral("Csillag");
        } else if (name == QStringLiteral("--hemisphere")) {
            if (!take_value() ||
                (value != QStringLiteral("north") && value != QStringLiteral("south"))) {
                return fail(QStringLiteral("--hemisphere needs north or south"));
            }
            cmd.hemisphere = value == QStringLiteral("south")
                                 ? QStringLiteral("Déli félteke (S)")
                                 : QStringLiteral("Északi félteke (N)");
        } else if (name == QStringLiteral("--align")) {
            if (!take_value() || !align_mode_from_name(value.toLatin1().constData(), &cmd.align)) {
                return fail(QStringLiteral("--align needs auto, features, planet or surface"));
            }
        } else if (name == QStringLiteral("--png") && !has_value) {
            cmd.png = true;
        } else if (name == QStringLiteral("--tiff") && !has_value) {
            cmd.tiff = true;
        } else if (name == QStringLiteral("--fits") && !has_value) {
            cmd.fits = true;
        } else if (name == QStringLiteral("--field-rotation") && !has_value) {
            cmd.field_rotation = true;
        } else {
            // A flag that was given a value, such as --png=yes, also ends here because of the
            // has_value tests. The message shows arg, so the value is visible in it.
            return fail(QStringLiteral("unknown option \"%1\"").arg(arg));
        }
    }

    if (cmd.output_base.isEmpty()) {
        return fail(QStringLiteral("no output given (-o OUTPUT_BASE)"));
    }
    if (cmd.fits && !fits_built) {
        return fail(QStringLiteral("--fits: this build has no FITS writer"));
    }
    // PNG is only the fallback when no format was named: --fits alone does not add a PNG.
    if (!cmd.png && !cmd.tiff && !cmd.fits) {
        cmd.png = true;
    }
    // Inputs keep their order on the command line, with each folder expanded in its place, and a
    // frame named twice is listed twice.
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (info.isDir()) {
            cmd.frames.append(image_files_in(input));
        } else if (info.exists()) {
            // A file named directly is taken whatever its suffix; the suffix filter applies to
            // folders only.
            cmd.frames.append(input);
        } else {
            return fail(QStringLiteral("no such file or folder: %1").arg(input));
        }
    }
    // Covers both a command line without inputs and one whose folders held no images.
    if (cmd.frames.isEmpty()) {
        return fail(QStringLiteral("no frames to stack"));
    }
    parse.ok = true;
    return parse;
}

// Repeats the option names and defaults of parse_stack_command() by hand, so a change there needs
// one here as well.
QString usage_text() {
    return QStringLiteral(
        "Usage: nightcomb-stack [options] -o OUTPUT_BASE FRAME_OR_FOLDER...\n"
        "Aligns the frames to the first one and stacks them into OUTPUT_BASE.png/.tiff/.fits.\n"
        "A folder stands for its image files in natural name order.\n"
        "\n"
        "  -o, --output BASE           result path without extension\n"
        "  --method average|maximum|median   stacking method (default: average)\n"
        "  --align auto|features|planet|surface   how frames are registered (default: auto)\n"
        "  --png, --tiff, --fits       result formats (default: --png)\n"
        "  --field-rotation            correct the field rotation of an alt-az mount\n"
        "  --target star|moon          rotation rate (default: star)\n"
        "  --hemisphere north|south    sign of the rotation (default: north)\n"
        "  -h, --help                  show this text\n"
        "\n"
        "A summary of how the frames were aligned goes to standard error at the end.\n"
        "Exit status: 0 when at least one result file was written, 1 when stacking failed,\n"
        "2 for a bad command line.\n");
}

}  // namespace nightcomb
