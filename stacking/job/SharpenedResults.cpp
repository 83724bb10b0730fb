/*
 * Takes a stack's result through sharpening, brings it to the result depth and writes it beside
 * the original under a changed base name. Both writers go through at_base, which replaces only the
 * paths and the base, so the rest of the request carries over. write_sharpened uses the fixed
 * name, while save_sharpened_copy first reserves a free one and afterwards releases the names it
 * did not use.
 */
#include "stacking/job/SharpenedResults.h"

#include "stacking/combining/Accumulators.h"
#include "stacking/results/ResultNames.h"

#include <QFileInfo>
#include <QLockFile>
#include <memory>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

QString sharpened_base(const QString& result_base) {
    return result_base + QStringLiteral("_sharp");
}

cv::Mat sharpened_result(const cv::Mat& result, const SharpenSettings& settings, int depth,
                         DeconvolutionChoice* choice) {
    // At 8 the result is already in 0..255, so a white of 255 makes the scale factor 1; at 16
    // white is not used.
    return at_result_depth(sharpen_image(result, settings, choice), depth, 255.0);
}

cv::Mat at_result_depth(const cv::Mat& sharpened, int depth, double white) {
    if (depth == RESULT_DEPTH_16) {
        // Shares its pixels with the caller's image; nothing is copied.
        return sharpened;
    }
    // As the stack's own 8-bit result: clipped and truncated, never rounded.
    cv::Mat colour = sharpened;
    if (colour.channels() == 1) {
        cv::cvtColor(sharpened, colour, cv::COLOR_GRAY2BGR);
    }
    cv::Mat wide;
    // With white 65535 the factor is 1/257: a value of 40000 becomes 155.64, and 155 once
    // truncated.
    colour.convertTo(wide, CV_64F, 255.0 / white);
    return accumulator_to_frame(wide);
}

namespace {

// The image formats of the request (".png", ".tiff"), in its order.
QStringList image_extensions(const ResultRequest& request) {
    QStringList extensions;
    for (const QString& path : request.output_paths) {
        extensions << QLatin1Char('.') + QFileInfo(path).suffix();
    }
    return extensions;
}

// The request moved to another base: each format the stack was written in.
ResultRequest at_base(ResultRequest request, const QString& base) {
    QStringList paths;
    for (const QString& extension : image_extensions(request)) {
        paths << base + extension;
    }
    request.output_paths = paths;
    request.output_base = base;
    return request;
}

}  // namespace

QStringList write_sharpened(const cv::Mat& sharpened, ResultRequest request,
                            std::vector<ResultFailure>* failures, const ConsoleSink& console) {
    return write_results(sharpened, at_base(request, sharpened_base(request.output_base)), failures,
                         console);
}

QStringList save_sharpened_copy(const cv::Mat& sharpened, ResultRequest request,
                                std::vector<ResultFailure>* failures, const ConsoleSink& console) {
    QStringList extensions = image_extensions(request);
    if (request.settings.fits) {
        // FITS is asked for by a flag, not through output_paths, so its extension is added here to
        // have that name reserved with the others.
        extensions << result_names::fits_path(QString());  // ".fits"
    }
    const QFileInfo wanted(sharpened_base(request.output_base));
    // Held until the placeholders are written over or released.
    std::unique_ptr<QLockFile> lock;
    const QString base = reserve_result_base(wanted.path(), wanted.fileName(), extensions, &lock);
    const ResultRequest moved = at_base(request, base);
    const QStringList written = write_results(sharpened, moved, failures, console);
    QStringList reserved;
    for (const QString& extension : extensions) {
        reserved << base + extension;
    }
    // Needs both lists, so that a format whose writing failed does not leave its placeholder
    // behind.
    release_result_names(reserved, written);
    return written;
}

QString deconvolution_note(const DeconvolutionChoice& choice) {
    if (!choice.applied) {
        return {};
    }
    return QStringLiteral("deconvolved: blur %1 px, %2 iterations")
        .arg(choice.sigma_px, 0, 'f', 2)
        .arg(choice.iterations);
}

}  // namespace nightcomb
