#include "stacking/job/SharpenedResults.h"

#include "stacking/combining/Accumulators.h"
#include "stacking/results/ResultNames.h"

#include <QFileInfo>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

QString sharpened_base(const QString& result_base) {
    return result_base + QStringLiteral("_sharp");
}

cv::Mat sharpened_result(const cv::Mat& result, const SharpenSettings& settings, int depth,
                         DeconvolutionChoice* choice) {
    return at_result_depth(sharpen_image(result, settings, choice), depth, 255.0);
}

cv::Mat at_result_depth(const cv::Mat& sharpened, int depth, double white) {
    if (depth == RESULT_DEPTH_16) {
        return sharpened;
    }
    // As the stack's own 8-bit result: clipped and truncated, never rounded.
    cv::Mat colour = sharpened;
    if (colour.channels() == 1) {
        cv::cvtColor(sharpened, colour, cv::COLOR_GRAY2BGR);
    }
    cv::Mat wide;
    colour.convertTo(wide, CV_64F, 255.0 / white);
    return accumulator_to_frame(wide);
}

QStringList write_sharpened(const cv::Mat& sharpened, ResultRequest request,
                            std::vector<ResultFailure>* failures, const ConsoleSink& console) {
    const QString base = sharpened_base(request.output_base);
    QStringList paths;
    for (const QString& path : request.output_paths) {
        // Each format the stack was written in, under the new base.
        const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix();
        paths << base + suffix;
    }
    request.output_paths = paths;
    request.output_base = base;
    return write_results(sharpened, request, failures, console);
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
