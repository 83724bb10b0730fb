/*
 * Turns the argument list of nightcomb-stack into a checked StackCommand, and does the small file
 * work around the stack: picking a free result base, measuring the first frame for the masters,
 * writing the scores and map files, and giving the help text. parse_stack_command runs a chain of
 * readers that fill one shared StackCommand and return a refusal text, empty when all is well; the
 * first refusal ends the parse. The order of the chain matters: --name-by decides how -o is read,
 * -o decides which files in an input folder are old results, and the frames decide a dated result
 * name. Paths go to stat, opendir and access as the bytes path_to_bytes gives.
 */
#include "cli/StackCommand.h"

#include "capture/AtomicReplace.h"
#include "capture/WriteAll.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/frames/SerReader.h"
#include "stacking/job/MasterCheck.h"
#include "stacking/job/SharpenedResults.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNames.h"
#include "stacking/settings/StackWords.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace nightcomb {

namespace {

// ASCII digits alone, unlike QChar::isDigit, which also takes digits of other scripts.
// natural_compare relies on this: it orders two runs of equal length by their code units, which
// for 0 to 9 is the order of their values.
bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Walks both names side by side and returns below 0, 0 or above 0. Runs of digits are compared as
// numbers without converting them, so a run of any length cannot overflow; everything else is
// compared by code unit, which makes upper and lower case differ.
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
            // Leading zeros are passed over, but the last digit of a run is kept, so "000" still
            // counts as one digit, 0. For "f007" and "f10" this leaves "7" and "10": one digit
            // against two, so f007 comes first.
            int si = i;
            int sj = j;
            while (si < ei - 1 && a[si] == QLatin1Char('0')) {
                ++si;
            }
            while (sj < ej - 1 && b[sj] == QLatin1Char('0')) {
                ++sj;
            }
            // More significant digits is the larger number; same length compares digit by digit.
            if (ei - si != ej - sj) {
                return (ei - si) < (ej - sj) ? -1 : 1;
            }
            const int c = QStringRef(&a, si, ei - si).compare(QStringRef(&b, sj, ej - sj));
            if (c != 0) {
                return c;
            }
            // Equal numbers decide nothing yet, even when written with different zeros: "a01b" and
            // "a1c" go on to b against c.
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
    // One name has run out while the other goes on, and the shorter one comes first: "m" before
    // "m1".
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    // Both names ended together, so they differ at most in leading zeros, as "f01" and "f1" do.
    // The plain comparison breaks that tie, so 0 comes back for identical names alone.
    return a.compare(b);
}

}  // namespace

// A strict order as std::sort needs it. Two different names never count as equal, so the sorted
// list does not depend on the order in which the folder was read.
bool natural_less(const QString& a, const QString& b) {
    return natural_compare(a, b) < 0;
}

namespace {

// Device and inode together name one file however its path is spelled: "out/m.png", "./out/m.png"
// and a symbolic link to it compare equal once stat has followed them. Comparing path texts would
// miss such matches.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The file's identity, by its name's own bytes; false when it does not exist.
bool file_id(const QString& path, FileId* id, bool* is_dir = nullptr) {
    struct stat info {};
    // Any failure of stat ends here, a parent folder that may not be searched included. Neither id
    // nor is_dir is written then, so callers set is_dir to false beforehand.
    if (::stat(path_to_bytes(path).constData(), &info) != 0) {
        return false;
    }
    *id = {info.st_dev, info.st_ino};
    if (is_dir != nullptr) {
        *is_dir = S_ISDIR(info.st_mode);
    }
    return true;
}

// The folder a result base is written into: what comes before its last slash.
QString folder_of(const QString& base) {
    // "out/m" gives "out", "m" gives "." and "/m" gives "/". A base that ends in a slash gives the
    // folder itself, "out/" giving "out", which collect_frames uses when --name-by is given.
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QStringLiteral(".");
    }
    return slash == 0 ? QStringLiteral("/") : base.left(slash);
}

// Why the results cannot go where -o points, or empty. Checked before any frame is read, so a
// mistyped folder is not found only after an hour of stacking.
QString output_problem(const QString& base) {
    // Tested on the text before anything is looked up, so a trailing slash is refused whether or
    // not the folder exists. The slash is already part of %1, hence no second one before the
    // suggested name.
    if (base.endsWith(QLatin1Char('/'))) {
        return QStringLiteral("-o needs a file base such as %1stacked, not a folder").arg(base);
    }
    FileId id{};
    bool is_dir = false;
    // A base that does not exist is the normal case and passes, and so does an existing file of
    // that name, since results get an extension of their own.
    if (file_id(base, &id, &is_dir) && is_dir) {
        return QStringLiteral("-o %1 is a folder; give a file base inside it, such as %1/stacked")
            .arg(base);
    }
    const QString folder = folder_of(base);
    struct stat info {};
    const QByteArray bytes = path_to_bytes(folder);
    if (::stat(bytes.constData(), &info) != 0) {
        return QStringLiteral("the output folder does not exist: %1").arg(folder);
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("the output folder is not a folder: %1").arg(folder);
    }
    // Making a new entry in a folder takes both write and search permission, so both are asked
    // for.
    if (::access(bytes.constData(), W_OK | X_OK) != 0) {
        return QStringLiteral("the output folder is not writable: %1").arg(folder);
    }
    return {};
}

// "-o name.png" names a result, not its base: the extension the job adds itself is taken off,
// so it is not written twice ("name.png.png"). A name that is only the extension stays.
QString without_result_extension(const QString& base) {
    // At most one extension is taken off, in any case of letters: "m.PNG" becomes "m", and
    // "m.fits.png" becomes "m.fits". The order of the list does not matter, as no entry is the
    // ending of another.
    for (const char* extension : {".png", ".tif", ".tiff", ".fits"}) {
        const QLatin1String ext(extension);
        const int stem = base.size() - ext.size();
        // The test for a stem above 0 must come first, since base[stem - 1] would otherwise read
        // before the start of the text. The slash test keeps "out/.png" whole; cut down to "out/"
        // it would name a folder.
        if (stem > 0 && base.endsWith(ext, Qt::CaseInsensitive) &&
            base[stem - 1] != QLatin1Char('/')) {
            return base.left(stem);
        }
    }
    return base;
}

// Adds a slash unless the folder ends in one, so "/" and "m.png" give "/m.png" and not "//m.png".
// An empty name leaves the folder with its slash, which read_output makes use of. An empty folder
// would turn into the root, so read_output refuses an empty -o before it calls this.
QString join(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

// Returns the folder's files with a known suffix in natural order, the folder put in front of each
// name. Subfolders are not entered. A folder that cannot be opened gives an empty list, the same
// as one without images, and collect_frames then reports that there is nothing to stack if no
// other input gave a frame.
QStringList image_files_in(const QString& folder, const QStringList& skip) {
    static const QSet<QString> suffixes = {
        QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("png"),
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("bmp"),
        QStringLiteral("ppm"),  QStringLiteral("pgm"),  QStringLiteral("pnm"),
        QStringLiteral("webp"), QStringLiteral("ser")};
    // The paths to skip become identities once, before the listing. Paths that do not exist drop
    // out here, so callers may pass names that were perhaps never written.
    std::vector<FileId> skipped;
    for (const QString& path : skip) {
        FileId id{};
        if (file_id(path, &id)) {
            skipped.push_back(id);
        }
    }
    // Listed by the names' bytes: a name that is not valid UTF-8 is still found and opened.
    QStringList names;
    DIR* dir = ::opendir(path_to_bytes(folder).constData());
    if (dir == nullptr) {
        return {};
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = path_from_bytes(QByteArray(entry->d_name));
        // The suffix is what follows the last dot, in lower case, so "A.TIF" is taken. Testing it
        // before file_id spares a stat for names that cannot be frames, "." and ".." among them.
        if (!suffixes.contains(QFileInfo(name).suffix().toLower())) {
            continue;
        }
        FileId id{};
        bool is_dir = false;
        // Drops folders named like an image and links that lead nowhere. A FIFO or device with an
        // image suffix stays in the list, so that frame_file_problem can refuse it by name instead
        // of it vanishing silently.
        if (!file_id(join(folder, name), &id, &is_dir) || is_dir) {
            continue;
        }
        // The command's own results from an earlier run are not frames.
        if (std::find(skipped.begin(), skipped.end(), id) != skipped.end()) {
            continue;
        }
        names.append(name);
    }
    ::closedir(dir);
    // readdir gives names in no useful order, and the order of frames has a meaning: the first
    // readable one is the reference, as the help text says.
    std::sort(names.begin(), names.end(), natural_less);
    QStringList paths;
    for (const QString& name : names) {
        paths.append(join(folder, name));
    }
    return paths;
}

namespace {

// The options of the command line, each once.
struct StackOptions {
    // The help text is usage_text(), so --help is a plain option here and not Qt's own.
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    // The description is empty here and in the options below because usage_text holds the words.
    // The value name is what makes the parser expect a value after the option.
    QCommandLineOption output{QStringList{QStringLiteral("o"), QStringLiteral("output")}, QString(),
                              QStringLiteral("BASE")};
    QCommandLineOption method{QStringLiteral("method"), QString(), QStringLiteral("METHOD")};
    // The target's name; "star" and "moon" also still choose the rotation rate, as they did.
    QCommandLineOption target{QStringLiteral("target"), QString(), QStringLiteral("NAME")};
    // Read after --target in value_options, so it wins over a rate that --target chose:
    // "--rotation-target star --target moon" ends with star, in whichever order the two were
    // typed.
    QCommandLineOption rotation_target{QStringLiteral("rotation-target"), QString(),
                                       QStringLiteral("TARGET")};
    // How the results are named (read_naming); added beside all().
    QCommandLineOption name_by{QStringLiteral("name-by"), QString(), QStringLiteral("HOW")};
    QCommandLineOption hemisphere{QStringLiteral("hemisphere"), QString(),
                                  QStringLiteral("HEMISPHERE")};
    // No value name, so this is a plain switch: read_choices asks whether it is set and there is
    // no value to read. The same holds for the other switches below.
    QCommandLineOption png{QStringLiteral("png")};
    QCommandLineOption tiff{QStringLiteral("tiff")};
    QCommandLineOption fits{QStringLiteral("fits")};
    QCommandLineOption field_rotation{QStringLiteral("field-rotation")};
    QCommandLineOption align{QStringLiteral("align"), QString(), QStringLiteral("MODE")};
    QCommandLineOption keep_best{QStringLiteral("keep-best"), QString(), QStringLiteral("PERCENT")};
    QCommandLineOption scores{QStringLiteral("scores"), QString(), QStringLiteral("FILE")};
    QCommandLineOption local{QStringLiteral("local"), QString(), QStringLiteral("WHEN")};
    QCommandLineOption ap_size{QStringLiteral("ap-size"), QString(), QStringLiteral("PX")};
    QCommandLineOption ap_map{QStringLiteral("ap-map"), QString(), QStringLiteral("FILE")};
    // The master dark and flat (read_masters); added beside all().
    QCommandLineOption dark{QStringLiteral("dark"), QString(), QStringLiteral("FILE")};
    QCommandLineOption flat{QStringLiteral("flat"), QString(), QStringLiteral("FILE")};
    QCommandLineOption depth{QStringLiteral("depth"), QString(), QStringLiteral("BITS")};
    QCommandLineOption kappa{QStringLiteral("kappa"), QString(), QStringLiteral("K")};
    QCommandLineOption sharpen{QStringLiteral("sharpen"), QString(), QStringLiteral("HOW")};
    QCommandLineOption overwrite{QStringLiteral("overwrite")};
    QCommandLineOption rgb_align{QStringLiteral("rgb-align"), QString(), QStringLiteral("WHEN")};
    // The lanes preparing frames (read_threads); added beside all().
    QCommandLineOption threads{QStringLiteral("threads"), QString(), QStringLiteral("N")};

    // The list for the parser's first addOptions call. An option must be in this list or in the
    // second list in parse_stack_command; one that is in neither is an unknown option to the
    // parser, even though it is a member here.
    QList<QCommandLineOption> all() const {
        return {help,   output, method, target,  hemisphere,     align,    keep_best,
                scores, png,    tiff,   fits,    field_rotation, local,    ap_size,
                ap_map, depth,  kappa,  sharpen, overwrite,      rgb_align};
    }
};

// How an option's value goes into the command: the refusal for the user, or empty.
using ReadValue = std::function<QString(const QString& value, StackCommand* cmd)>;

// An option that takes a value, and how its value is read.
struct ValueOption {
    // Points into the StackOptions the table was built from, so that object must outlive the
    // table. In parse_stack_command it is a local that lasts for the whole parse.
    const QCommandLineOption* option;
    ReadValue read;
};

// A command word of the table into the job's settings; a %1 in the refusal is the value given.
template <typename E>
ReadValue command_word(const std::vector<ChoiceWords<E>>& table, E StackSettings::*slot,
                       const QString& refusal) {
    // The table and the refusal are captured by value, so the reader stays usable after the
    // arguments of command_word are gone. The member pointer lets one function serve every setting
    // that is chosen by a word.
    return [table, slot, refusal](const QString& value, StackCommand* cmd) -> QString {
        const std::optional<E> word = from_command(table, value);
        if (!word) {
            // Replaced in a copy, because the captured text is const. replace is used rather than
            // arg because several refusals have no %1, and arg warns when it finds no place to
            // fill.
            return QString(refusal).replace(QLatin1String("%1"), value);
        }
        cmd->settings.*slot = *word;
        return {};
    };
}

// A file the command writes; an empty name is refused.
ReadValue file_name(QString StackCommand::*slot, const QString& option_name) {
    return [slot, option_name](const QString& value, StackCommand* cmd) -> QString {
        // Stored even when empty; the refusal that follows ends the parse, so such a command is
        // not handed on as a good one. For a path that was never given, empty means the file is
        // not wanted.
        cmd->*slot = value;
        if (value.isEmpty()) {
            return QStringLiteral("%1 needs a file name").arg(option_name);
        }
        return {};
    };
}

// --target: refused when it could lead out of the result folder or break a name.
QString read_target(const QString& value, StackCommand* cmd) {
    // The name is judged as typed, before it is stored, because it can become part of a file name
    // through named_output_base.
    const QString problem = target_name_problem(value);
    if (!problem.isEmpty()) {
        return QStringLiteral("--target: %1").arg(problem);
    }
    cmd->settings.object_name = value.trimmed();
    // Command lines written before the target had a name meant the rotation rate by it.
    if (const std::optional<RotationTarget> rate = from_command(target_words(), value)) {
        // "--target moon" sets both the name and the rate, while "--target Jupiter" sets the name
        // and leaves the rate as it was.
        cmd->settings.target = *rate;
    }
    return {};
}

// 0 lies outside the range but is let through as the word for automatic. The flag from toInt is
// needed to tell a typed 0 from text that is no number, which also converts to 0.
QString read_ap_size(const QString& value, StackCommand* cmd) {
    bool number = false;
    const int size = value.toInt(&number);
    if (!number || (size != 0 && (size < AP_SIZE_MIN || size > AP_SIZE_MAX))) {
        return QStringLiteral(
                   "--ap-size needs 0 (automatic) or a whole number of pixels from %1 to "
                   "%2, not \"%3\"")
            .arg(AP_SIZE_MIN)
            .arg(AP_SIZE_MAX)
            .arg(value);
    }
    cmd->settings.ap_size = size;
    return {};
}

QString read_keep_best(const QString& value, StackCommand* cmd) {
    bool number = false;
    // toInt takes whole numbers alone, so "50%" and "12.5" are refused and not cut to 50 and 12. 0
    // is refused as well, since it would keep no frame.
    const int percent = value.toInt(&number);
    if (!number || percent < 1 || percent > 100) {
        return QStringLiteral("--keep-best needs a whole percentage from 1 to 100, not \"%1\"")
            .arg(value);
    }
    cmd->settings.keep_best = percent;
    return {};
}

QString read_depth(const QString& value, StackCommand* cmd) {
    // Compared as text, so "08" or "+16" is refused although it would convert to a valid number.
    // After this test the conversion below cannot fail.
    if (value != QLatin1String("8") && value != QLatin1String("16")) {
        return QStringLiteral("--depth needs 8 or 16, not \"%1\"").arg(value);
    }
    cmd->settings.result_depth = value.toInt();
    return {};
}

QString read_kappa(const QString& value, StackCommand* cmd) {
    bool number = false;
    const double kappa = value.toDouble(&number);
    if (!number || !std::isfinite(kappa) || kappa <= 0.0) {
        return QStringLiteral("--kappa needs a positive number, not \"%1\"").arg(value);
    }
    cmd->settings.kappa = kappa;
    return {};
}

QString read_sharpen(const QString& value, StackCommand* cmd) {
    // The optional is assigned before it is tested, and stays empty for a refused value. When
    // --sharpen is not given this function is not called, and an empty sharpen then means no
    // sharpened copies.
    cmd->sharpen = parse_sharpen(value);
    if (!cmd->sharpen) {
        return QStringLiteral(
                   "--sharpen needs auto, or six layer amounts in percent from %1 to %2 "
                   "(L1,L2,L3,L4,L5,L6) with an optional :DENOISE from %3 to %4, not \"%5\"")
            .arg(LAYER_AMOUNT_MIN)
            .arg(LAYER_AMOUNT_MAX)
            .arg(DENOISE_MIN)
            .arg(DENOISE_MAX)
            .arg(value);
    }
    return {};
}

// The options that take a value, in the order they are read: the first refusal is the one
// told. A new option is one more row.
std::vector<ValueOption> value_options(const StackOptions& o) {
    return {
        {&o.method, command_word(method_words(), &StackSettings::method,
                                 QStringLiteral("unknown method \"%1\" (use average, maximum, "
                                                "median or sigma)"))},
        {&o.target, read_target},
        {&o.rotation_target, command_word(target_words(), &StackSettings::target,
                                          QStringLiteral("--rotation-target needs star or moon"))},
        {&o.hemisphere, command_word(hemisphere_words(), &StackSettings::hemisphere,
                                     QStringLiteral("--hemisphere needs north or south"))},
        {&o.align, command_word(align_words(), &StackSettings::align,
                                QStringLiteral("--align needs auto, features, planet or surface"))},
        {&o.local, command_word(local_words(), &StackSettings::local_align,
                                QStringLiteral("--local needs auto, on or off"))},
        {&o.rgb_align, command_word(rgb_align_words(), &StackSettings::rgb_align,
                                    QStringLiteral("--rgb-align needs auto or off"))},
        {&o.ap_size, read_ap_size},
        {&o.ap_map, file_name(&StackCommand::ap_map_path, QStringLiteral("--ap-map"))},
        {&o.keep_best, read_keep_best},
        {&o.depth, read_depth},
        {&o.kappa, read_kappa},
        {&o.sharpen, read_sharpen},
        {&o.scores, file_name(&StackCommand::scores_path, QStringLiteral("--scores"))},
    };
}

// The job's choices and the scores file from the options; the error, or empty.
QString read_choices(const QCommandLineParser& parser, const StackOptions& o, StackCommand* cmd) {
    // Goes through the table and not through the command line, so with two bad options the refusal
    // told is the one of the earlier row. An option that was not given is passed over and leaves
    // its setting at the default. For an option given twice the parser returns the last value.
    for (const ValueOption& given : value_options(o)) {
        if (!parser.isSet(*given.option)) {
            continue;
        }
        const QString error = given.read(parser.value(*given.option), cmd);
        if (!error.isEmpty()) {
            return error;
        }
    }
    StackSettings& settings = cmd->settings;
    // Switches overwrite the defaults with what was typed, so all three formats can be false at
    // this point; parse_stack_command turns PNG on later in that case.
    settings.png = parser.isSet(o.png);
    settings.tiff = parser.isSet(o.tiff);
    settings.fits = parser.isSet(o.fits);
    settings.field_rotation = parser.isSet(o.field_rotation);
    return {};
}

// The results earlier runs wrote at the base: base, base_2, base_3, ... up to the first free one,
// as reserve_output_base numbers them.
QStringList earlier_results(const QString& base) {
    // With m.png and m_2.tiff there and nothing at m_3, this returns six paths: three for m and
    // three for m_2. Paths that do not exist may be among them, and image_files_in drops those.
    QStringList results;
    for (int k = 1;; ++k) {
        const QString numbered = k == 1 ? base : base + QStringLiteral("_%1").arg(k);
        const QStringList paths = {result_names::png_path(numbered),
                                   result_names::tiff_path(numbered),
                                   result_names::fits_path(numbered)};
        bool any = false;
        for (const QString& path : paths) {
            FileId id{};
            any = file_id(path, &id) || any;
        }
        // The plain base is listed even when nothing is there, so m_2 is still found after m
        // itself was deleted. From 2 on, the first number with none of the three files ends the
        // search; without that the loop would not end.
        if (!any && k > 1) {
            return results;
        }
        results << paths;
    }
}

// The results --name-by wrote into the folder on earlier runs, which a folder of frames that is
// also the output folder must not offer as frames.
QStringList named_results_in(const QString& folder) {
    QStringList results;
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString& name : names) {
        // Judged by the name alone, as these names hold a time or a date and cannot be counted up
        // from a base the way earlier_results does.
        if (is_result_file_name(name)) {
            results << join(folder, name);
        }
    }
    return results;
}

// The frames of the inputs: a file as it is, a folder as its image files without the
// command's own results of earlier runs; the error, or empty.
QString collect_frames(const QStringList& inputs, StackCommand* cmd) {
    // Needs name_by and output_base to be set already. With --name-by the base is at this point
    // still the folder with its trailing slash, so folder_of gives back that folder.
    const QStringList own_results = cmd->name_by ? named_results_in(folder_of(cmd->output_base))
                                                 : earlier_results(cmd->output_base);
    // Inputs are taken in the order typed, and a folder's files are sorted within that folder
    // alone. A file named directly is taken even when it is an earlier result, since the list of
    // own results is applied to folders only. An input given twice contributes its frames twice.
    for (const QString& input : inputs) {
        FileId id{};
        bool is_dir = false;
        if (!file_id(input, &id, &is_dir)) {
            return QStringLiteral("no such file or folder: %1").arg(input);
        }
        if (is_dir) {
            cmd->frames.append(image_files_in(input, own_results));
        } else {
            cmd->frames.append(input);
        }
    }
    // Reached with no inputs at all, and also when every input was a folder without usable files.
    if (cmd->frames.isEmpty()) {
        return QStringLiteral("no frames to stack");
    }
    return {};
}

// --name-by from the options; the error, or empty.
QString read_naming(const QCommandLineParser& parser, const StackOptions& o, StackCommand* cmd) {
    // Without the option name_by stays empty, and that emptiness is what later steps test to read
    // -o as a file base instead of a folder.
    if (!parser.isSet(o.name_by)) {
        return {};
    }
    const std::optional<ResultNaming> naming =
        from_command(naming_words(), parser.value(o.name_by));
    if (!naming) {
        return QStringLiteral("--name-by needs stacked or date, not \"%1\"")
            .arg(parser.value(o.name_by));
    }
    cmd->name_by = naming;
    return {};
}

// Why the results cannot go into the folder -o names with --name-by, or empty; a folder that
// is missing is made.
QString output_folder_problem(const QString& folder) {
    FileId id{};
    bool is_dir = false;
    if (file_id(folder, &id, &is_dir) && !is_dir) {
        return QStringLiteral("with --name-by, -o names a folder; %1 is a file").arg(folder);
    }
    // is_dir is still false when nothing exists at the path, so the folder is made here together
    // with any missing parents. This happens while the command line is being read, before the
    // frames have been looked at.
    if (!is_dir && !QDir().mkpath(folder)) {
        return QStringLiteral("cannot make the output folder %1").arg(folder);
    }
    if (::access(path_to_bytes(folder).constData(), W_OK | X_OK) != 0) {
        return QStringLiteral("the output folder is not writable: %1").arg(folder);
    }
    return {};
}

// -o: the result base, or with --name-by the folder the results go into (named once the frames
// are known); the error, or empty.
QString read_output(const QString& output, StackCommand* cmd) {
    if (cmd->name_by) {
        // Tested before join, which would turn an empty folder into "/".
        if (output.isEmpty()) {
            return QStringLiteral("no output folder given (-o FOLDER)");
        }
        // Joining an empty name adds the trailing slash: "out" becomes "out/". folder_of then
        // returns "out" and not its parent, which collect_frames needs to find old results. The
        // real base replaces this value at the end of the parse.
        cmd->output_base = join(output, QString());
        return output_folder_problem(output);
    }
    cmd->output_base = without_result_extension(output);
    // A missing -o arrives here as an empty text. It has to be caught before output_problem, which
    // would take an empty base as a nameless file in the current folder and let it pass.
    if (cmd->output_base.isEmpty()) {
        return QStringLiteral("no output given (-o OUTPUT_BASE)");
    }
    return output_problem(cmd->output_base);
}

// The base -o and --name-by give once the frames are known: the folder and the name the window
// would give them (result_place), dated by the recording's first time stamp.
QString named_output_base(const QString& folder, const StackCommand& cmd) {
    // Call this with name_by set, as it is read without a test, and with the frames collected, as
    // their times are needed. The current time is passed along for the names that carry the time
    // of stacking. The folder comes as typed, not from cmd.output_base.
    NamingChoice naming;
    naming.naming = *cmd.name_by;
    naming.target = cmd.settings.object_name;
    const ResultPlace place = result_place(folder, naming, recording_times(cmd.frames).start_ms,
                                           QDateTime::currentSecsSinceEpoch());
    return join(place.folder, place.stem);
}

// --threads from the options; the error, or empty.
QString read_threads(const QCommandLineParser& parser, const StackOptions& o, StackCommand* cmd) {
    if (!parser.isSet(o.threads)) {
        return {};
    }
    const QString value = parser.value(o.threads);
    bool number = false;
    const int threads = value.toInt(&number);
    // 0 is a valid value and stands for automatic. Negative numbers convert without error, so they
    // need the lower bound.
    if (!number || threads < 0 || threads > MAX_THREADS) {
        return QStringLiteral(
                   "--threads needs 0 (automatic) or a whole number up to %1, not \"%2\"")
            .arg(MAX_THREADS)
            .arg(value);
    }
    cmd->threads = threads;
    return {};
}

// The master dark and flat from the options; the error, or empty. Whether they can be used is
// calibration_problem's to say, once the frames are known.
QString read_masters(const QCommandLineParser& parser, const StackOptions& o, StackCommand* cmd) {
    // Asking isSet first tells an empty name from an option that was not given. check_calibration
    // takes an empty path as no master, so without the refusal an empty --dark would be ignored
    // without a word.
    if (parser.isSet(o.dark)) {
        cmd->settings.dark_file = parser.value(o.dark);
        if (cmd->settings.dark_file.isEmpty()) {
            return QStringLiteral("--dark needs a file name");
        }
    }
    if (parser.isSet(o.flat)) {
        cmd->settings.flat_file = parser.value(o.flat);
        if (cmd->settings.flat_file.isEmpty()) {
            return QStringLiteral("--flat needs a file name");
        }
    }
    return {};
}

// The size of a frame from its SER header or its image header, decoding it only when the header
// is of a kind probe_image does not read; nothing when it cannot be read at all.
std::optional<cv::Size> frame_size_of(const QString& frame) {
    const std::string bytes = path_to_bytes(frame).toStdString();
    // A SER video is no image, so it is sorted out by its path before the image readers see it.
    // Its header holds one size for all frames; a video with a count of 0 has no frame to give a
    // size for.
    if (FrameList::is_ser_path(bytes)) {
        std::string error;
        const std::unique_ptr<SerReader> ser = SerReader::open(bytes, &error);
        if (!ser || ser->count() == 0) {
            return std::nullopt;
        }
        return cv::Size(ser->header().width, ser->header().height);
    }
    const ImageProbe probe = probe_image(bytes);
    if (probe.status == ImageProbe::Status::Ok) {
        return probe.size;
    }
    // The slow way: the whole frame is decoded to learn its size, with MAX_FRAME_PIXELS as the
    // limit handed to the reader.
    const FrameRead read = read_frame_checked(bytes, MAX_FRAME_PIXELS);
    if (read.status != FrameStatus::Ok) {
        return std::nullopt;
    }
    return read.frame.size();
}

// Why --scores or --ap-map cannot write where it was told, or empty. Checked before the job, so
// a device such as /dev/null (or /dev/stdout, which is standard error here) is refused at once
// rather than replaced by a regular file after the stack.
QString command_file_problem(const StackCommand& cmd) {
    const QString standard_output = QStringLiteral("-");
    // Two files on one stream would run into each other, and a reader could not tell the CSV from
    // the PNG.
    if (cmd.scores_path == standard_output && cmd.ap_map_path == standard_output) {
        return QStringLiteral("--scores and --ap-map cannot both write to standard output (-)");
    }
    const std::pair<QString, QString> files[] = {{QStringLiteral("--scores"), cmd.scores_path},
                                                 {QStringLiteral("--ap-map"), cmd.ap_map_path}};
    for (const auto& [option, path] : files) {
        // An empty path means the option was not given, and - is a stream, so there is no file to
        // replace in either case.
        if (path.isEmpty() || path == standard_output) {
            continue;
        }
        const std::string refusal = replace_refusal(path_to_bytes(path).toStdString());
        if (!refusal.empty()) {
            // The two-argument form of arg fills both places in one pass, so a %1 or %2 inside the
            // user's path is left as it is.
            return QStringLiteral("%1 will not replace %2 (- writes to standard output)")
                .arg(option, QString::fromLocal8Bit(refusal.c_str()));
        }
    }
    return {};
}

// Why the command line could not be parsed at all.
QString parser_error(const QCommandLineParser& parser) {
    // Unknown options come first, so the message is in this command's own words; other errors,
    // such as a missing value, keep the parser's text. The parser gives names without dashes, so
    // "x" is shown as "-x" and "foo" as "--foo".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.first();
        return QStringLiteral("unknown option \"%1%2\"")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    return parser.errorText();
}

}  // namespace

// Fills the command step by step and stops at the first refusal. When ok is false, error says why
// and the command may be half filled; when help is true the command holds nothing but defaults.
// Nothing is stacked or written here, though the folder for --name-by may be made.
StackCommandParse parse_stack_command(const QStringList& args, bool fits_built) {
    StackCommandParse parse;
    StackCommand& cmd = parse.command;
    // Works on the one parse object by reference and returns a copy of it, so a refusal can be
    // returned in a single statement.
    auto fail = [&parse](const QString& error) {
        parse.ok = false;
        parse.error = error;
        return parse;
    };

    const StackOptions options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    parser.addOptions(
        {options.dark, options.flat, options.threads, options.rotation_target, options.name_by});
    // The parser expects the program name in front.
    const bool parsed = parser.parse(QStringList{QStringLiteral("nightcomb-stack")} + args);
    // Asked before the result of the parse is looked at, so -h still brings the help when another
    // option on the line is wrong.
    if (parser.isSet(options.help)) {
        parse.ok = true;
        parse.help = true;
        return parse;
    }
    if (!parsed) {
        return fail(parser_error(parser));
    }
    const QString choices_error = read_choices(parser, options, &cmd);
    if (!choices_error.isEmpty()) {
        return fail(choices_error);
    }
    const QString masters_error = read_masters(parser, options, &cmd);
    if (!masters_error.isEmpty()) {
        return fail(masters_error);
    }
    const QString threads_error = read_threads(parser, options, &cmd);
    if (!threads_error.isEmpty()) {
        return fail(threads_error);
    }
    // Must come before read_output, which looks at name_by to know whether -o is a folder or a
    // file base.
    const QString naming_error = read_naming(parser, options, &cmd);
    if (!naming_error.isEmpty()) {
        return fail(naming_error);
    }
    cmd.overwrite = parser.isSet(options.overwrite);
    const QString output = parser.value(options.output);
    const QString output_error = read_output(output, &cmd);
    if (!output_error.isEmpty()) {
        return fail(output_error);
    }
    const QString command_file_error = command_file_problem(cmd);
    if (!command_file_error.isEmpty()) {
        return fail(command_file_error);
    }
    // Refused now, when the choices are known, and not after the stacking. This comes before the
    // frames are collected, so no folder is listed in vain.
    if (cmd.settings.fits && !fits_built) {
        return fail(QStringLiteral("--fits: this build has no FITS writer"));
    }
    // No format asked for means PNG. The default is set here and not in the settings, so that
    // --tiff alone does not bring a PNG as well.
    if (!cmd.settings.png && !cmd.settings.tiff && !cmd.settings.fits) {
        cmd.settings.png = true;
    }
    // Comes after read_output because the files to leave out are found from the output base.
    const QString frames_error = collect_frames(parser.positionalArguments(), &cmd);
    if (!frames_error.isEmpty()) {
        return fail(frames_error);
    }
    if (cmd.name_by) {
        // The last step, because it needs the frames, and because collect_frames still had to see
        // the folder in output_base.
        cmd.output_base = named_output_base(output, cmd);
    }
    parse.ok = true;
    return parse;
}

// Returns nothing for any malformed value, so settings that were half filled when an error turned
// up are not seen by the caller. "auto" must be written exactly so, in lower case, and takes no
// denoise part.
std::optional<SharpenSettings> parse_sharpen(const QString& value) {
    SharpenSettings settings;
    if (value == QLatin1String("auto")) {
        settings.deconvolution = Deconvolution::Automatic;
        return settings;
    }
    // One half means amounts alone, two mean amounts and denoise. A second colon makes three and
    // is refused.
    const QStringList halves = value.split(QLatin1Char(':'));
    if (halves.size() > 2) {
        return std::nullopt;
    }
    // Reads one whole number within lo to hi, both included, and writes it out only on success.
    // Spaces around it are allowed, so "100, 120" splits into two good numbers, while an empty
    // field is no number and fails.
    const auto whole = [](const QString& text, int lo, int hi, int* out) {
        bool number = false;
        const int n = text.trimmed().toInt(&number);
        if (!number || n < lo || n > hi) {
            return false;
        }
        *out = n;
        return true;
    };
    const QStringList amounts = halves.front().split(QLatin1Char(','));
    // The exact count is needed before the loop, which reads amounts[k] for every layer without a
    // further test.
    if (amounts.size() != WAVELET_LAYERS) {
        return std::nullopt;
    }
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        if (!whole(amounts[k], LAYER_AMOUNT_MIN, LAYER_AMOUNT_MAX,
                   &settings.layers[static_cast<size_t>(k)])) {
            return std::nullopt;
        }
    }
    // Without a colon denoise keeps its default. With a colon and nothing after it the text is
    // empty and refused.
    if (halves.size() == 2 && !whole(halves[1], DENOISE_MIN, DENOISE_MAX, &settings.denoise)) {
        return std::nullopt;
    }
    return settings;
}

// Builds the names by text alone and touches no file, so base may also be a bare stem, as
// reserve_output_base passes it. Plain results come first, then their sharpened copies in the same
// order.
QStringList requested_result_paths(const StackCommand& cmd, const QString& base) {
    QStringList paths = result_names::image_paths(base, cmd.settings.png, cmd.settings.tiff);
    if (cmd.settings.fits) {
        paths << result_names::fits_path(base);
    }
    if (cmd.sharpen) {
        // A copy, because the loop appends to paths, and growing a list while walking it would
        // break the iteration.
        const QStringList results = paths;
        for (const QString& path : results) {
            // What follows the base is kept as the ending: for the base "out/m", "out/m.png" gives
            // ".png", which goes behind the sharpened base, "out/m_sharp.png".
            paths << sharpened_base(base) + path.mid(base.size());
        }
    }
    return paths;
}

QString reserve_output_base(const StackCommand& cmd, std::unique_ptr<QLockFile>* lock) {
    // Lets go of a lock the caller still holds from an earlier call. With --overwrite it stays
    // empty, because no new name has to be reserved, so callers must expect a null lock.
    lock->reset();
    if (cmd.overwrite) {
        return cmd.output_base;
    }
    // Without a slash this is -1, and the stem then starts at 0, which is the whole base.
    const int slash = cmd.output_base.lastIndexOf(QLatin1Char('/'));
    const QString stem = cmd.output_base.mid(slash + 1);
    QStringList extensions;
    // The endings are taken from the names the run would write, so with --sharpen a sharpened copy
    // from an earlier run also makes a number count as taken, even when the plain result is gone.
    for (const QString& path : requested_result_paths(cmd, stem)) {
        extensions << path.mid(stem.size());
    }
    const QString reserved =
        reserve_result_base(folder_of(cmd.output_base), stem, extensions, lock);
    // Just the added number is taken from the reserved name and put behind the base as typed. For
    // "m" the folder is ".", and a reserved "./m_2" yields "_2" and so "m_2", without a "./" the
    // user never wrote.
    return cmd.output_base + QFileInfo(reserved).fileName().mid(stem.size());
}

// Tells the first frame that is neither missing nor a regular file. Opening a FIFO, for one, can
// block until somebody writes to it, so such a frame has to be refused before a reader opens it.
// stat follows links, so a link to a regular file passes.
QString frame_file_problem(const QStringList& frames) {
    for (const QString& frame : frames) {
        struct stat info {};
        if (::stat(path_to_bytes(frame).constData(), &info) != 0 || S_ISREG(info.st_mode)) {
            continue;  // a missing frame is skipped by the job like any unreadable one
        }
        const char* kind = S_ISFIFO(info.st_mode)                           ? "a FIFO"
                           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                           : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                            : "no file";
        return QStringLiteral("not a regular file (%1): %2").arg(QLatin1String(kind), frame);
    }
    return {};
}

MasterVerdict check_calibration(const StackCommand& cmd) {
    const StackSettings& settings = cmd.settings;
    // With no master there is nothing to compare with a frame, and with no frames there is no
    // first one to take. The check then runs with an empty size and no frame name, and no frame is
    // opened.
    if ((settings.dark_file.isEmpty() && settings.flat_file.isEmpty()) || cmd.frames.isEmpty()) {
        return check_masters(settings, cv::Size(), QString());
    }
    // The job checks its first readable frame again; a first frame that cannot be read is the
    // job's to skip and tell.
    const std::optional<cv::Size> frames = frame_size_of(cmd.frames.first());
    // A first frame that cannot be read is passed as an empty size instead of ending the check, so
    // the masters themselves are still looked at.
    return check_masters(settings, frames.value_or(cv::Size()), cmd.frames.first());
}

// The caller needs this to keep its list of saved paths away from standard output, which then
// belongs to the CSV or PNG alone.
bool writes_standard_output(const StackCommand& cmd) {
    return cmd.scores_path == QLatin1String("-") || cmd.ap_map_path == QLatin1String("-");
}

// standard_output is the file descriptor used for -, handed in by the caller. On failure error is
// written without a test for null, so it must point to a string.
bool write_command_file(const QString& path, const std::string& bytes, int standard_output,
                        QString* error) {
    if (path == QLatin1String("-")) {
        // Nothing may come between this call and the reading of errno below, as another call could
        // change it.
        if (!write_all(standard_output, bytes.data(), bytes.size())) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }
    const std::string native = path_to_bytes(path).toStdString();
    // For the path "s.csv" and the reason "s.csv: No space left on device", the text handed back
    // is "No space left on device". A reason that does not begin with the path is passed on whole.
    std::string why;
    if (replace_file(native, bytes.data(), bytes.size(), &why)) {
        return true;
    }
    // The cause alone: the caller names the file in its own words.
    const std::string prefix = native + ": ";
    *error = QString::fromLocal8Bit(
        (why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why).c_str());
    return false;
}

// The PNG is built whole in memory before the target is touched, so an image that cannot be
// encoded leaves an older file as it was. path may be -, as write_command_file does the writing.
bool write_png_file(const QString& path, const cv::Mat& image, QString* error,
                    int standard_output) {
    std::vector<uchar> bytes;
    // An empty image is turned away before it reaches the encoder.
    if (image.empty() || !cv::imencode(".png", image, bytes)) {
        *error = QStringLiteral("the image cannot be encoded as PNG");
        return false;
    }
    return write_command_file(path, std::string(bytes.begin(), bytes.end()), standard_output,
                              error);
}

namespace {

// The parts of usage_text, in its order; each after the first begins with its blank line.

// What the command does with its arguments.
QString usage_synopsis() {
    // The one part that does not begin with a blank line, so it has to stay first in usage_text.
    return QStringLiteral(
        "Usage: nightcomb-stack [options] -o OUTPUT_BASE FRAME_OR_FOLDER...\n"
        "Aligns the frames to a reference frame (the first readable one) and stacks them into\n"
        "OUTPUT_BASE.png/.tiff/.fits; OUTPUT_BASE is a file base in an existing, writable\n"
        "folder, not a folder itself.\n"
        "A SER video (.ser) stands for all its frames, timed by its time stamps.\n"
        "A folder stands for its image and SER files in natural name order.\n"
        "Beside the results a capture log, OUTPUT_BASE.txt, says in key: value lines how the\n"
        "frames were recorded and how they were stacked.\n");
}

// Every option, with its values and default.
QString usage_options() {
    // Nothing ties this text to the code: ranges and defaults are typed out, such as 16-256 for
    // --ap-size, while the readers test against constants. A changed limit, default or option must
    // be changed here by hand, with the columns lined up in spaces.
    return QStringLiteral(
        "\n"
        "  -o, --output BASE           result path without extension (a .png, .tif, .tiff or\n"
        "                              .fits at its end is taken off); when results of an\n"
        "                              earlier run are there, the next free BASE_2, BASE_3, ...\n"
        "                              is written, as the window numbers its results (with\n"
        "                              --sharpen, also when BASE_sharp.* is there)\n"
        "  --overwrite                 replace the results of an earlier run at BASE instead\n"
        "  --name-by stacked|date      -o then names the folder the results go into (made when\n"
        "                              missing), and the results are named as in the window:\n"
        "                              stacked_<unix time> of the stacking, or date: the UTC\n"
        "                              of the recording's first time stamp (SER trailer,\n"
        "                              recording.start, the frame names) and the target,\n"
        "                              2027-01-02-0808_40-Jupiter\n"
        "  --target NAME               what was recorded: in the date names, the FITS OBJECT\n"
        "                              and the capture log; a name with / \\ .. or control\n"
        "                              characters is refused (star and moon also choose the\n"
        "                              rotation rate, as --rotation-target)\n"
        "  --method average|maximum|median|sigma   stacking method (default: average); sigma is\n"
        "                              the sigma-clipped average\n"
        "  --kappa K                   sigma-clipped average: leave out values further than K\n"
        "                              standard deviations from the mean (default: 2.5)\n"
        "  --dark FILE                 a master dark, taken off every frame before it is\n"
        "                              registered (any 8-bit, 16-bit or float image, grey or\n"
        "                              colour, of the frames' size; float is read as 0..1)\n"
        "  --flat FILE                 a master flat (its own dark already out), divided out\n"
        "                              at a mean of 1 (its pixels at 0 are left alone; one\n"
        "                              whose brightest value is over 100 times its median is\n"
        "                              refused)\n"
        "  --depth 8|16                bits per channel of PNG and TIFF results (default: 8);\n"
        "                              16 also writes FITS as 32-bit float\n"
        "  --align auto|features|planet|surface   how frames are registered (default: auto)\n"
        "  --keep-best PERCENT         stack only the sharpest PERCENT % of the frames, 1-100\n"
        "                              (default: 100, every frame); the sharpest frame is then\n"
        "                              the reference the others are aligned to\n"
        "  --scores FILE               write every frame's sharpness score, rank, kept flag and\n"
        "                              alignment to FILE as CSV (- for standard output)\n"
        "  --local auto|on|off         align patch by patch at alignment points on top of the\n"
        "                              frame's own alignment (default: auto: on for planets and\n"
        "                              surfaces, off for star fields)\n"
        "  --ap-size PX                side of an alignment point's box in pixels, 16-256; 0\n"
        "                              chooses it from the object's size (default: 0)\n"
        "  --ap-map FILE               write the reference with the alignment points' boxes\n"
        "                              drawn to FILE as PNG (- for standard output; nothing\n"
        "                              when local alignment was not used)\n"
        "  --rgb-align auto|off        register red and blue on green after stacking, to 0.1 px\n"
        "                              (default: auto: on for planets and surfaces, off for\n"
        "                              star fields); the shifts go to the log and to FITS\n"
        "                              (RGBSHFTR, RGBSHFTB)\n"
        "  --sharpen auto|L1,L2,L3,L4,L5,L6[:DENOISE]\n"
        "                              also write a sharpened copy of each result as\n"
        "                              OUTPUT_BASE_sharp.png/.tiff/.fits: auto deconvolves it\n"
        "                              with a blur measured from the stack; six amounts in\n"
        "                              percent (0-400, 100 unchanged) scale the wavelet layers\n"
        "                              from the finest to the coarsest, and DENOISE (0-100)\n"
        "                              takes the noise out of the finest; the result itself is\n"
        "                              written as always\n"
        "  --png, --tiff, --fits       result formats (default: --png)\n"
        "  --threads N                 threads preparing frames (default: 0, one per CPU core\n"
        "                              this process may use, fewer when memory is short)\n"
        "  --field-rotation            correct the field rotation of an alt-az mount\n"
        "  --rotation-target star|moon rotation rate (default: star)\n"
        "  --hemisphere north|south    sign of the rotation (default: north)\n"
        "  -h, --help                  show this text\n"
        "  --version                   show the version and exit\n");
}

// What the run writes where, and how it reads names and SER samples.
QString usage_output() {
    // The last sentence describes what collect_frames leaves out of a folder; a change to that
    // rule has to be made here too.
    return QStringLiteral(
        "\n"
        "A summary of how the frames after the reference were aligned (\"aligned 97 of 99 after\n"
        "the reference ...\"; below 100 %, beginning with how many were kept, the reference\n"
        "among them; with local alignment, ending with the number of alignment points and the\n"
        "share of their shifts that failed) goes to standard error at the end; the files\n"
        "written are listed on standard output.\n"
        "Two-byte SER samples whose lowest bits are 0 throughout the first frames (8- to 14-bit\n"
        "data left-aligned, such as 8-bit values times 256) are read at the data's own depth.\n"
        "File names are taken byte for byte, also when they are not valid UTF-8. A folder's\n"
        "own OUTPUT_BASE.png/.tiff/.fits from an earlier run are not taken as frames.\n");
}

// Which files are read and written, and which are refused.
QString usage_file_kinds() {
    // Speaks for frame_file_problem, command_file_problem and write_command_file, and must change
    // along with them.
    return QStringLiteral(
        "\n"
        "Only regular files are read: a FIFO, device or socket among the frames is refused.\n"
        "The --scores and --ap-map files are written whole or not at all (an older file is\n"
        "kept on failure); one that exists and is not a regular file (a device such as\n"
        "/dev/null or /dev/stdout, a FIFO, a folder) is refused and left alone. With - for\n"
        "either (not both), standard output carries that file alone and the saved paths go to\n"
        "standard error.\n");
}

// What the exit status says.
QString usage_exit_status() {
    // Status 2 covers the refusals of parse_stack_command and those of the master check. A new
    // reason to refuse a command line belongs in that list.
    return QStringLiteral(
        "\n"
        "Exit status: 0 when every requested result file was written, 1 when stacking failed\n"
        "(not one frame after the reference could be aligned to it, or the frames are all\n"
        "black or all saturated as read, included: that stack is still written and listed,\n"
        "with a line saying why it is not usable), a frame is not a regular file, or any\n"
        "requested format could not be written (the\n"
        "files that were written are still listed), 2 for a bad command line (an output folder\n"
        "that is missing, not writable, or given in place of a file base included; so is a\n"
        "master dark or flat that cannot be read, is not an image, has more than 100000000\n"
        "pixels, is a flat out of range, or is of another size than the other master or the\n"
        "first frame, and a --scores or --ap-map file that is not a regular file).\n");
}

}  // namespace

// Puts the parts together in a fixed order. Each part ends with a line feed and the later ones
// begin with one, which makes the blank line between them, so the whole text can be printed as it
// is.
QString usage_text() {
    return usage_synopsis() + usage_options() + usage_output() + usage_file_kinds() +
           usage_exit_status();
}

}  // namespace nightcomb
