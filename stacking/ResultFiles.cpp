#include "stacking/ResultFiles.h"

#include "app/Console.h"
#include "stacking/AtomicReplace.h"
#include "stacking/FitsWriter.h"
#include "stacking/JobTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace nightcomb {

namespace {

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
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

}  // namespace

QString unique_result_base(const QString& folder, const QString& stem) {
    const QDir dir(folder);
    const auto taken = [&dir](const QString& name) {
        for (const char* extension : {".png", ".tiff", ".fits"}) {
            // A dangling link counts as taken too: the name is in use.
            const QFileInfo info(dir.filePath(name + QLatin1String(extension)));
            if (info.exists() || info.isSymLink()) {
                return true;
            }
        }
        return false;
    };
    QString name = stem;
    for (int k = 2; taken(name); ++k) {
        name = stem + QStringLiteral("_%1").arg(k);
    }
    return dir.filePath(name);
}

QStringList write_results(const cv::Mat& result, const ResultRequest& request) {
    QStringList saved;
    for (const QString& path : request.output_paths) {
        try {
            // Encoded in memory and put in place by rename, like the FITS file; a failure to
            // place it stays as quiet as imwrite's own failure report.
            std::vector<uchar> bytes;
            std::string error;
            if (cv::imencode(QFileInfo(path).suffix().prepend(QLatin1Char('.')).toStdString(),
                             result, bytes) &&
                replace_file(QFile::encodeName(path).toStdString(), bytes.data(), bytes.size(),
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
            written = write_fits(QFile::encodeName(path).toStdString(), result, header);
        } catch (const std::exception& e) {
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
