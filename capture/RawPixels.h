#pragma once
// The pixel side of a camera's raw frames, as plain functions on cv::Mat shared by the recorder
// (what a TIFF frame holds), the live view (what is drawn) and the stacking side (the Bayer
// demosaic a SER file's mosaic is read through): no Qt, no files, no thread of their own.

#include "capture/SensorFormat.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// The OpenCV code of the edge-aware demosaic to BGR for a Bayer layout; -1 for Bgr and Mono.
int bayer_code_of(SensorLayout layout);
// "RGGB", "GRBG", "GBRG" or "BGGR" for a Bayer layout, else empty: the FITS BAYERPAT word.
std::string bayer_pattern_of(SensorLayout layout);
// The Bayer layout a pattern word names, or Bgr for any other text.
SensorLayout bayer_layout_of(const std::string& pattern);

// A CV_8UC1 or CV_16UC1 mosaic as BGR of the same depth and size, by the demosaic bayer_code
// names. Any size: an odd or tiny mosaic is demosaiced on a copy widened by a mirrored border
// that keeps the pattern's phase, so the demosaic never reads outside the frame and the last row
// and column are made like the interior.
cv::Mat demosaic_bgr(const cv::Mat& mosaic, int bayer_code);

// Raw samples (CV_8U or CV_16U, any channels) brought to the full 16-bit range: a sample of
// `significant_bits` (1..16) bits becomes round(v * 65535 / (2^bits - 1)), one above that depth
// is clamped to it first; as the stacking side reads a SER file of that PixelDepth, so a TIFF
// and a SER recording of the same frames stack alike.
cv::Mat samples_at_16_bits(const cv::Mat& samples, int significant_bits);

// What a recorded TIFF frame holds: a Bgr frame as it is (today's webcam frames); a raw frame at
// 16 bits (samples_at_16_bits), mono as grey, a Bayer mosaic demosaiced to BGR, since a TIFF
// frame cannot say which pattern its samples follow.
cv::Mat tiff_frame_of(const CameraFrame& frame);

// The frame in colour for whatever measures or registers it (the live stack): a Bgr frame as it
// is; mono as 3 equal channels; a Bayer mosaic demosaiced; 16-bit samples at the full 16-bit
// range, 8-bit ones as they are.
cv::Mat colour_frame_of(const CameraFrame& frame);

// The frame as the live view draws it: 8-bit BGR. Raw samples are brought from their
// significant bits to 0..255 (16-bit data divided down, rounded), a mosaic demosaiced; a Bgr
// frame is returned as it is. Only for the screen: nothing recorded goes through it.
cv::Mat display_frame_of(const CameraFrame& frame);

}  // namespace nightcomb
