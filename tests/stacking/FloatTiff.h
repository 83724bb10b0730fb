#pragma once
// Float TIFFs as astronomy programs write them: 32-bit IEEE samples, grey or RGB, in strips,
// through libtiff (OpenCV writes colour float images as LogLuv, which only approximates them).

#include <tiffio.h>
#include <QFile>
#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb::test {

// image: CV_32FC1, or CV_32FC3 in OpenCV's BGR order (written as RGB).
inline bool write_float_tiff(const QString& path, const cv::Mat& image) {
    cv::Mat samples;
    if (image.channels() == 3) {
        cv::cvtColor(image, samples, cv::COLOR_BGR2RGB);
    } else {
        samples = image.clone();
    }
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) {
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples.channels());
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samples.channels() == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(samples.rows));
    bool ok = true;
    for (int y = 0; y < samples.rows && ok; ++y) {
        ok = TIFFWriteScanline(tiff, samples.ptr(y), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// Five bands of a linear ramp, each `band` pixels wide, `rows` high.
inline cv::Mat ramp_bands(int band, int rows) {
    const std::vector<float> ramp = {0.063f, 0.125f, 0.25f, 0.5f, 0.75f};
    cv::Mat m(rows, band * static_cast<int>(ramp.size()), CV_32FC1);
    for (size_t k = 0; k < ramp.size(); ++k) {
        m.colRange(static_cast<int>(k) * band, static_cast<int>(k + 1) * band).setTo(ramp[k]);
    }
    return m;
}

}  // namespace nightcomb::test
