#pragma once
// A sharpened copy of a stack's result, written beside it: "<result base>_sharp" (the window's
// further copies "_sharp_2", ...) with the result's own formats and depth. The stack itself is
// never touched. Used by the job (the command line's --sharpen) and by the window's sharpening
// thread.

#include "stacking/finishing/Sharpening.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/settings/SharpenSettings.h"

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// "stacked_1700000000" -> "stacked_1700000000_sharp".
QString sharpened_base(const QString& result_base);

// A sharpened image in the form write_results takes for the depth. sharpened is float in the
// scale of its result's own data, whose full scale is white (255 for 8-bit data, 65535 for
// 16-bit, ResultRequest::white). At 16 it is returned as it is, to be written with that white,
// so its FITS file has the scale of the result's own; at 8 it is brought to 0..255 and clipped
// and truncated as the stack's own 8-bit result.
cv::Mat at_result_depth(const cv::Mat& sharpened, int depth, double white);

// The result sharpened by the settings, in the form write_results takes for the depth: 8-bit
// BGR (clipped and truncated, as the stack's own 8-bit result) or float in the result's scale.
// result: the stack's result as the job made it at the depth (8-bit BGR, or float in the
// scale of its frames' own data), so at 8 its scale is 0..255.
cv::Mat sharpened_result(const cv::Mat& result, const SharpenSettings& settings, int depth,
                         DeconvolutionChoice* choice = nullptr);

// Writes a sharpened result with the request of the stack it came from: the same formats,
// header and white, under sharpened_base of its base. Returns the paths written.
QStringList write_sharpened(const cv::Mat& sharpened, ResultRequest request,
                            std::vector<ResultFailure>* failures = nullptr,
                            const ConsoleSink& console = {});

// Writes a sharpened result as write_sharpened does, but never over an earlier copy: under the
// first free "<base>_sharp", "<base>_sharp_2", ... (reserve_result_base, every format of one
// save with the same suffix, the name held against another window until it is written). The
// window's Save sharpened, which may save one result many times. Returns the paths written.
QStringList save_sharpened_copy(const cv::Mat& sharpened, ResultRequest request,
                                std::vector<ResultFailure>* failures = nullptr,
                                const ConsoleSink& console = {});

// "deconvolved: blur 1.8 px, 12 iterations" for a console line; empty when nothing was done.
QString deconvolution_note(const DeconvolutionChoice& choice);

}  // namespace nightcomb
