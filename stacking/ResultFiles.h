#pragma once
// Step 10 of a stacking job: writes the 8-bit result as PNG/TIFF (imwrite, format by extension)
// and FITS, and returns the paths actually written in the order PNG, TIFF, FITS. Failures are
// console lines, never exceptions.

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

namespace nightcomb {

struct ResultRequest {
    QStringList output_paths;  // PNG and TIFF paths, each written with imwrite
    QString output_base;       // the FITS path is output_base + ".fits"
    bool save_fits = false;
    bool fits_available = false;  // FITS_AVAILABLE at the time of writing
    // For the FITS header.
    int nframes = 0;
    int ncombine = 0;
    int naligned = 0;  // frames after the base frame that were aligned to it
    QString method;
    bool az_alt_correct = false;
    QString target_type;
    QString hemisphere;
};

QStringList write_results(const cv::Mat& result, const ResultRequest& request);

}  // namespace nightcomb
