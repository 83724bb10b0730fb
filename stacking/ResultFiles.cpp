#include "stacking/ResultFiles.h"

#include "app/Console.h"
#include "stacking/FitsWriter.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>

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

}  // namespace

QStringList write_results(const cv::Mat& result, const ResultRequest& request) {
    QStringList saved;
    for (const QString& path : request.output_paths) {
        try {
            if (cv::imwrite(QFile::encodeName(path).toStdString(), result)) {
                saved.append(path);
            }
        } catch (const std::exception& e) {
            // OpenCV ends its messages with a newline; the console line is one line.
            console_line(QStringLiteral("Mentési hiba (%1): %2")
                             .arg(path, QString::fromLocal8Bit(e.what()).trimmed()));
        }
    }

    if (request.save_fits && request.fits_available) {
        const QString path = request.output_base + QStringLiteral(".fits");
        FitsHeader header;
        header.method = ascii(request.method);
        header.nframes = request.nframes;
        header.az_alt = request.az_alt_correct;
        header.target = ascii(request.target_type);
        header.hemisphere = ascii(request.hemisphere);
        header.ncombine = request.ncombine;
        header.naligned = request.naligned;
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
