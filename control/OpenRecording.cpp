/*
 * Finds out what a path holds by asking in turn whether it exists, is a folder, ends in ".ser", or
 * is a single image whose header can be read. Each branch either fills an OpenedInput with paths
 * or refuses with a translated reason. A folder whose only candidate is one SER file goes through
 * the same check as a SER file opened directly. Only paths are handed on, no open readers or
 * decoded pictures.
 */
#include "control/OpenRecording.h"

#include "app/Language.h"
#include "capture/RecordingFolder.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/frames/SerReader.h"
#include "stacking/results/ResultNames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <string>

namespace nightcomb {

namespace {

// Leaves kind at its default, Refused, and frames empty, so setting the reason is enough.
OpenedInput refused(const QString& reason) {
    OpenedInput input;
    input.reason = reason;
    return input;
}

bool is_ser(const QString& path) {
    return path.endsWith(QLatin1String(".ser"), Qt::CaseInsensitive);
}

std::string bytes_of(const QString& path) {
    return path_to_bytes(path).toStdString();
}

OpenedInput open_ser(const QString& path) {
    std::string error;
    const auto reader = SerReader::open(bytes_of(path), &error);
    if (reader == nullptr) {
        return refused(
            QStringLiteral("%1: %2").arg(text_of("open_bad_ser"), QString::fromStdString(error)));
    }
    OpenedInput input;
    input.kind = OpenedInput::Kind::Recording;
    input.frames = QStringList{path};
    return input;
}

// Names compared with their runs of digits as numbers ("f9" < "f10"), the rest as text; equal
// numbers of different spelling ("f01", "f1") by their text.
bool natural_less(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int i_end = i;
            int j_end = j;
            while (i_end < a.size() && a[i_end].isDigit()) {
                ++i_end;
            }
            while (j_end < b.size() && b[j_end].isDigit()) {
                ++j_end;
            }
            // Without leading zeros, the longer run of digits is the larger number.
            const QString x = a.mid(i, i_end - i).remove(QRegularExpression(QStringLiteral("^0+")));
            const QString y = b.mid(j, j_end - j).remove(QRegularExpression(QStringLiteral("^0+")));
            // "frame_9" against "frame_10" gives "9" and "10": one digit is fewer than two, so 9
            // comes first. "0" and "00" both become empty and count as equal.
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            // The two runs may differ in length ("01" and "1"), so each index skips its own.
            i = i_end;
            j = j_end;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) {
        return (a.size() - i) < (b.size() - j);
    }
    // Reached when the names differ at most in leading zeros, such as "f01" and "f1". Without this
    // tie-break std::sort could leave them in either order; identical names give false, as its
    // comparison must.
    return a < b;
}

bool readable_header(const QString& path) {
    return probe_image(bytes_of(path)).status == ImageProbe::Status::Ok;
}

OpenedInput open_folder(const QString& folder) {
    const QDir dir(folder);
    // Hidden entries and subfolders count here, so a folder holding just those is not called empty
    // but is refused further down for having no frames.
    if (dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty()) {
        return refused(text_of("open_empty_folder"));
    }
    OpenedInput input;
    input.kind = OpenedInput::Kind::Recording;
    // A folder this program recorded (kept, or left by a crash) in its own order.
    input.frames = recorded_frames_in(folder);
    if (!input.frames.isEmpty()) {
        return input;
    }
    QStringList images;
    QStringList sers;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files)) {
        // The suffix is the part after the last dot, so "m.42.TIF" gives ".tif"; a name without a
        // dot gives ".", which matches nothing.
        const QString suffix = QLatin1Char('.') + entry.suffix().toLower();
        if (suffix == QLatin1String(".ser")) {
            sers << entry.filePath();
        } else if (opened_frame_suffixes().contains(suffix)) {
            images << entry.filePath();
        }
    }
    // Numbered frames as another program names them: "frame_9" comes before "frame_10".
    std::sort(images.begin(), images.end(), natural_less);
    // One readable header is enough, and the search stops there. The whole list is then handed on,
    // including images whose header cannot be read.
    if (std::any_of(images.begin(), images.end(), readable_header)) {
        input.frames = images;
        return input;
    }
    // With several SER files there is no telling which one is meant, and an image beside the file,
    // even an unreadable one, also rules this out.
    if (images.isEmpty() && sers.size() == 1) {
        return open_ser(sers.first());
    }
    return refused(text_of("open_no_frames"));
}

}  // namespace

const QStringList& opened_frame_suffixes() {
    static const QStringList suffixes{QStringLiteral(".tif"),  QStringLiteral(".tiff"),
                                      QStringLiteral(".png"),  QStringLiteral(".jpg"),
                                      QStringLiteral(".jpeg"), QStringLiteral(".bmp"),
                                      QStringLiteral(".pgm"),  QStringLiteral(".ppm")};
    return suffixes;
}

OpenedInput inspect_opened(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return refused(text_of("open_missing"));
    }
    // Tested before the ending, so a folder named "moon.ser" is still listed as a folder.
    if (info.isDir()) {
        return open_folder(info.absoluteFilePath());
    }
    if (is_ser(path)) {
        return open_ser(info.absoluteFilePath());
    }
    if (!result_names::is_viewable_image(path)) {
        return refused(text_of("open_not_viewable"));
    }
    if (!readable_header(path)) {
        return refused(text_of("open_bad_image"));
    }
    OpenedInput input;
    input.kind = OpenedInput::Kind::Image;
    // Absolute, so the path stays valid if the working directory changes later.
    input.frames = QStringList{info.absoluteFilePath()};
    return input;
}

}  // namespace nightcomb
