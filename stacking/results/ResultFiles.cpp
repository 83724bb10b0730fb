#include "stacking/results/ResultFiles.h"

#include "capture/AtomicReplace.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/results/FitsWriter.h"
#include "stacking/results/ResultNames.h"
#include "stacking/results/ResultNaming.h"
#include "stacking/settings/StackWords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace nightcomb {

namespace {

std::string ascii(const QString& text) {
    // UCS-4 gives one element per character, so a character that takes two UTF-16 units in the
    // QString ends up as one "?" and not two.
    const QVector<uint> ucs4 = text.toUcs4();
    std::u32string wide;
    wide.reserve(static_cast<size_t>(ucs4.size()));
    for (uint c : ucs4) {
        wide.push_back(static_cast<char32_t>(c));
    }
    return fits_ascii(wide);
}

// ISO form without a zone letter, as DATE-OBS takes it; empty for an unknown time.
std::string fits_date(const QDateTime& time) {
    if (!time.isValid()) {
        return {};
    }
    // The clock time is shifted as well as the zone dropped: 14:30 at UTC+2 becomes 12:30.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

// The cause alone: replace_file puts the path in front of the system's text.
QString system_reason(const std::string& error, const std::string& path) {
    const std::string prefix = path + ": ";
    // The prefix is cut only when it is really there: "/r/a.png: Permission denied" gives
    // "Permission denied", while a message that does not begin with the path passes through whole.
    const std::string reason =
        error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
    return QString::fromLocal8Bit(reason.c_str()).trimmed();
}

}  // namespace

bool fits_writer_in_build() {
#ifdef NIGHTCOMB_HAVE_FITS
    return true;
#else
    return false;
#endif
}

namespace {

bool result_name_taken(const QDir& dir, const QString& name) {
    for (const char* extension : {".png", ".tiff", ".fits"}) {
        // A dangling link counts as taken too: the name is in use.
        const QFileInfo info(dir.filePath(name + QLatin1String(extension)));
        if (info.exists() || info.isSymLink()) {
            return true;
        }
    }
    return false;
}

// Whether any file of the reservation exists in any format: each extension's part before its
// dot names one of the files ("" the result, "_sharp" a sharpened copy beside it).
bool reservation_taken(const QDir& dir, const QString& name, const QStringList& extensions) {
    if (result_name_taken(dir, name)) {
        return true;
    }
    for (const QString& extension : extensions) {
        const int dot = extension.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && result_name_taken(dir, name + extension.left(dot))) {
            return true;
        }
    }
    return false;
}

}  // namespace

QString unique_result_base(const QString& folder, const QString& stem) {
    const QDir dir(folder);
    QString name = stem;
    // The suffix is put on the stem and not on the last name tried, so the names run stem, stem_2,
    // stem_3 and never stem_2_3. This only looks and creates nothing, so the name can still be
    // taken by someone else afterwards.
    for (int k = 2; result_name_taken(dir, name); ++k) {
        name = stem + QStringLiteral("_%1").arg(k);
    }
    return dir.filePath(name);
}

namespace {

// The hidden lock beside a reserved result name.
QString placeholder_lock_path(const QDir& dir, const QString& name) {
    return dir.filePath(QLatin1Char('.') + name + QStringLiteral(".lock"));
}

// Returns the lock not yet taken; the caller must call tryLock. Reserving and cleaning up both
// build it here, so they meet on the same file. Destroying the object releases a lock it holds.
std::unique_ptr<QLockFile> placeholder_lock(const QDir& dir, const QString& name) {
    auto lock = std::make_unique<QLockFile>(placeholder_lock_path(dir, name));
    // Only a dead owner makes it stale, never its age: a job may stack for hours.
    lock->setStaleLockTime(0);
    return lock;
}

bool is_empty_regular_file(const QByteArray& path) {
    // lstat looks at the link itself, so a link to an empty file is not a regular file here and is
    // left alone.
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

QString reserve_result_base(const QString& folder, const QString& stem,
                            const QStringList& extensions, std::unique_ptr<QLockFile>* lock) {
    if (lock != nullptr) {
        lock->reset();
    }
    const QDir dir(folder);
    for (int k = 1;; ++k) {
        const QString name = k == 1 ? stem : stem + QStringLiteral("_%1").arg(k);
        if (reservation_taken(dir, name, extensions)) {
            continue;
        }
        const QString base = dir.filePath(name);
        // The lock comes before the placeholders, so an empty placeholder without a live lock
        // is always one whose job is gone.
        std::unique_ptr<QLockFile> held = placeholder_lock(dir, name);
        if (!held->tryLock(0)) {
            if (held->error() == QLockFile::LockFailedError) {
                continue;  // another program is reserving this very name
            }
            return base;
        }
        QList<QByteArray> made;
        int failure = 0;
        for (const QString& extension : extensions) {
            const QByteArray path = path_to_bytes(base + extension);
            // O_EXCL is the reservation: of two programs creating the same name, one fails.
            const int fd = ::open(path.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                failure = errno;
                break;
            }
            ::close(fd);
            made << path;
        }
        if (failure == 0) {
            if (lock != nullptr) {
                *lock = std::move(held);
            }
            return base;
        }
        for (const QByteArray& path : made) {
            ::unlink(path.constData());
        }
        if (failure != EEXIST) {
            return base;
        }
    }
}

QStringList remove_stale_placeholders(const QString& result_folder) {
    const QDir dir(result_folder);
    QStringList names;
    for (const QString& entry :
         dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Either naming's results (ResultNaming), so a killed job's date names go too.
        if (is_result_file_name(entry) &&
            is_empty_regular_file(path_to_bytes(dir.filePath(entry)))) {
            const QString name = entry.left(entry.lastIndexOf(QLatin1Char('.')));
            if (!names.contains(name)) {
                names << name;
            }
        }
    }
    QStringList removed;
    for (const QString& name : names) {
        // Taken only when no running process holds it; a dead job's lock is taken over.
        std::unique_ptr<QLockFile> lock = placeholder_lock(dir, name);
        if (!lock->tryLock(0)) {
            continue;
        }
        for (const char* extension : {".png", ".tiff", ".fits"}) {
            const QString path = dir.filePath(name + QLatin1String(extension));
            const QByteArray bytes = path_to_bytes(path);
            // Checked again under the lock: a result written meanwhile is not empty any more.
            if (is_empty_regular_file(bytes) && ::unlink(bytes.constData()) == 0) {
                removed << path;
            }
        }
    }
    // The nights' folders a result folder holds when results go in a folder per night.
    for (const QString& night : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (is_night_folder_name(night)) {
            removed << remove_stale_placeholders(dir.filePath(night));
        }
    }
    return removed;
}

void release_result_names(const QStringList& reserved_paths, const QStringList& saved) {
    for (const QString& path : reserved_paths) {
        // Compared as text, so both lists must spell a path the same way.
        if (saved.contains(path)) {
            continue;
        }
        const QByteArray name = path_to_bytes(path);
        if (is_empty_regular_file(name)) {
            ::unlink(name.constData());
        }
    }
}

namespace {

// Where write_results tells of a requested file it could not write.
struct FailureReport {
    std::vector<ResultFailure>* failures;
    const ConsoleSink& console;

    void line(const QString& text) const {
        if (console) {
            console(text);
        }
    }
    void failed(const QString& path, const QString& reason) const {
        if (failures != nullptr) {
            failures->push_back({path, reason});
        }
    }
};

// Writes a PNG or TIFF result, in the format its extension names; false with *reason when it
// could not.
bool write_image(const QString& path, const cv::Mat& image, QString* reason) {
    try {
        // Encoded in memory and put in place by rename, like the FITS file.
        std::vector<uchar> bytes;
        std::string error;
        const std::string native = path_to_bytes(path).toStdString();
        if (!cv::imencode(QFileInfo(path).suffix().prepend(QLatin1Char('.')).toStdString(), image,
                          bytes)) {
            *reason = QStringLiteral("the image could not be encoded");
        } else if (replace_file(native, bytes.data(), bytes.size(), &error)) {
            return true;
        } else {
            *reason = system_reason(error, native);
        }
    } catch (const std::exception& e) {
        // OpenCV ends its messages with a newline; the console line is one line.
        *reason = QString::fromLocal8Bit(e.what()).trimmed();
    }
    return false;
}

// The FITS cards of a result: the job's choices and counts, the frames' times and the camera.
FitsHeader fits_header_of(const ResultRequest& request) {
    const StackSettings& settings = request.settings;
    FitsHeader header;
    header.method = ascii(words_of(settings.method).fits);
    header.nframes = request.nframes;
    header.az_alt = settings.field_rotation;
    header.target = ascii(words_of(settings.target).fits);
    header.hemisphere = ascii(words_of(settings.hemisphere).fits);
    header.ncombine = request.ncombine;
    header.naligned = request.naligned;
    header.nkept = request.nkept;
    header.naps = request.naps;
    if (!std::isnan(request.score_min) && !std::isnan(request.score_max)) {
        header.score_min = request.score_min;
        header.score_max = request.score_max;
    }
    if (!std::isnan(request.score_cut)) {
        header.score_cut = request.score_cut;
    }
    header.date_obs = fits_date(request.first_frame_utc);
    header.date_end = fits_date(request.last_frame_utc);
    header.instrument = ascii(settings.camera_name);
    header.object = ascii(settings.object_name.trimmed());
    header.exptime = request.exposure_seconds;
    header.gain = request.gain;
    header.binning = request.binning;
    if (settings.method == StackMethod::SigmaClipped) {
        header.kappa = settings.kappa;
    }
    header.bayer_pattern = request.bayer_pattern;
    header.rgb_shift_red = request.rgb_shift_red;
    header.rgb_shift_blue = request.rgb_shift_blue;
    return header;
}

// Writes the FITS result asked for, of the result's own values; appended to *saved when
// written, told by report when not (a build without the FITS writer included).
void write_fits_result(const cv::Mat& result, const ResultRequest& request, QStringList* saved,
                       const FailureReport& report) {
    const QString path = result_names::fits_path(request.output_base);
    if (!request.fits_available) {
        report.line(QStringLiteral("FITS hiba: %1: this build has no FITS writer").arg(path));
        report.failed(path, QStringLiteral("this build has no FITS writer"));
        return;
    }
    const FitsHeader header = fits_header_of(request);
    FitsResult written;
    try {
        written = write_fits(path_to_bytes(path).toStdString(), result, header);
    } catch (const std::exception& e) {
        written.error = e.what();
    }
    if (written.ok) {
        saved->append(path);
    } else {
        report.line(QStringLiteral("FITS hiba: %1").arg(QString::fromStdString(written.error)));
        report.failed(path, system_reason(written.error, path_to_bytes(path).toStdString()));
    }
}

}  // namespace

QStringList write_results(const cv::Mat& result, const ResultRequest& request,
                          std::vector<ResultFailure>* failures, const ConsoleSink& console) {
    const FailureReport report{failures, console};
    QStringList saved;
    // PNG and TIFF of a float result carry 16 bits; its white becomes 65535.
    cv::Mat image = result;
    if (result.depth() == CV_32F) {
        result.convertTo(image, CV_16UC3, 65535.0 / request.white);
    }
    for (const QString& path : request.output_paths) {
        QString reason;
        if (write_image(path, image, &reason)) {
            saved.append(path);
            continue;
        }
        report.line(QStringLiteral("Mentési hiba (%1): %2").arg(path, reason));
        report.failed(path, reason);
    }
    if (request.settings.fits) {
        write_fits_result(result, request, &saved, report);
    }
    return saved;
}

}  // namespace nightcomb
