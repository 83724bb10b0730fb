/*
 * Finds free names for a job's result files and writes the finished image under its output paths.
 * A caller can merely look for a free base with unique_result_base(), or claim one with
 * reserve_result_base(), which leaves empty files as placeholders. write_results() encodes the
 * image, puts each format in place and returns the paths that worked. release_result_names() takes
 * such a list and removes the placeholders that were never filled.
 */
#include "stacking/ResultFiles.h"

#include "app/Console.h"
#include "stacking/AtomicReplace.h"
#include "stacking/FitsWriter.h"
#include "stacking/JobTexts.h"
#include "stacking/PathBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace nightcomb {

namespace {

// Goes through UCS-4 because QString holds UTF-16: a character outside the basic plane would
// otherwise reach fits_ascii() as two surrogate halves.
std::string ascii(const QString& text) {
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
    // The conversion has to come before formatting, as the text carries no zone: 22:30 at UTC+2 is
    // written as 20:30:00.000.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

}  // namespace

namespace {

// One hit under any of the three extensions takes the whole name: an existing M31.fits rules out
// M31 even for a job that writes only PNG.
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

}  // namespace

// Tries stem, stem_2, stem_3 and so on. Nothing is created, so the name is known to be free only
// at the moment of the check.
QString unique_result_base(const QString& folder, const QString& stem) {
    const QDir dir(folder);
    QString name = stem;
    for (int k = 2; result_name_taken(dir, name); ++k) {
        name = stem + QStringLiteral("_%1").arg(k);
    }
    return dir.filePath(name);
}

// Claims all the extensions of one name or none of them. The extensions carry their dot, and an
// empty list claims nothing and returns the first free base.
QString reserve_result_base(const QString& folder, const QString& stem,
                            const QStringList& extensions) {
    const QDir dir(folder);
    for (int k = 1;; ++k) {
        const QString name = k == 1 ? stem : stem + QStringLiteral("_%1").arg(k);
        if (result_name_taken(dir, name)) {
            continue;
        }
        const QString base = dir.filePath(name);
        QList<QByteArray> made;
        int failure = 0;
        for (const QString& extension : extensions) {
            const QByteArray path = path_to_bytes(base + extension);
            // O_EXCL is the reservation: of two programs creating the same name, one fails.
            const int fd = ::open(path.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                // Kept at once, because the unlink() calls below may overwrite errno.
                failure = errno;
                break;
            }
            ::close(fd);
            made << path;
        }
        if (failure == 0) {
            return base;
        }
        // Undoes a partial claim: if M31.png was made but M31.tiff has just appeared, M31.png goes
        // again before M31_2 is tried.
        for (const QByteArray& path : made) {
            ::unlink(path.constData());
        }
        // Only a name clash is worth another number. An error such as a missing folder would
        // repeat for each name and keep the loop running, so the base is returned with nothing
        // reserved.
        if (failure != EEXIST) {
            return base;
        }
    }
}

void release_result_names(const QStringList& reserved_paths, const QStringList& saved) {
    for (const QString& path : reserved_paths) {
        // Compared as text, so both lists have to spell a path the same way.
        if (saved.contains(path)) {
            continue;
        }
        const QByteArray name = path_to_bytes(path);
        struct stat info {};
        // lstat() looks at the link itself, not its target. Only an empty regular file is taken
        // for a placeholder; a file with content stays even if it is not in saved.
        if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
            ::unlink(name.constData());
        }
    }
}

QStringList write_results(const cv::Mat& result, const ResultRequest& request) {
    QStringList saved;
    for (const QString& path : request.output_paths) {
        // The try sits inside the loop, so a format that throws does not keep the next ones or the
        // FITS file from being written.
        try {
            // Encoded in memory and put in place by rename, like the FITS file; a failure to
            // place it stays as quiet as imwrite's own failure report.
            std::vector<uchar> bytes;
            std::string error;
            // suffix() gives the part after the last dot without the dot, which imencode() needs
            // back: M31.v2.tiff selects ".tiff".
            if (cv::imencode(QFileInfo(path).suffix().prepend(QLatin1Char('.')).toStdString(),
                             result, bytes) &&
                replace_file(path_to_bytes(path).toStdString(), bytes.data(), bytes.size(),
                             &error)) {
                saved.append(path);
            }
        } catch (const std::exception& e) {
            // OpenCV ends its messages with a newline; the console line is one line.
            console_line(QStringLiteral("Mentési hiba (%1): %2")
                             .arg(path, QString::fromLocal8Bit(e.what()).trimmed()));
        }
    }

    if (request.save_fits && request.fits_available) {
        const QString path = job_texts::fits_path(request.output_base);
        FitsHeader header;
        header.method = ascii(request.method);
        header.nframes = request.nframes;
        header.az_alt = request.az_alt_correct;
        header.target = ascii(request.target_type);
        header.hemisphere = ascii(request.hemisphere);
        header.ncombine = request.ncombine;
        header.naligned = request.naligned;
        header.nkept = request.nkept;
        // NaN marks a score that is not known. The range is set only as a pair, so the header
        // never gets one end of it alone.
        if (!std::isnan(request.score_min) && !std::isnan(request.score_max)) {
            header.score_min = request.score_min;
            header.score_max = request.score_max;
        }
        if (!std::isnan(request.score_cut)) {
            header.score_cut = request.score_cut;
        }
        header.date_obs = fits_date(request.first_frame_utc);
        header.date_end = fits_date(request.last_frame_utc);
        header.instrument = ascii(request.camera_name);
        header.exptime = request.exposure_seconds;
        FitsResult written;
        try {
            written = write_fits(path_to_bytes(path).toStdString(), result, header);
        } catch (const std::exception& e) {
            // Lets an exception end in the same console line as a failure that write_fits()
            // reports itself.
            written.error = e.what();
        }
        if (written.ok) {
            saved.append(path);
        } else {
            console_line(
                QStringLiteral("FITS hiba: %1").arg(QString::fromStdString(written.error)));
        }
    }
    return saved;
}

}  // namespace nightcomb
