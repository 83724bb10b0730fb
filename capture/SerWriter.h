#pragma once
// Appends frames to one SER file: the header first (frame count 0), then each frame top row
// first, and at the end the trailer of UTC time stamps. Used by the disk writer's thread only.
// A crash leaves a readable file: the header's count is rewritten after every frame (so it is
// at most one frame behind the file) and the time stamps go to a side file too, which finish()
// removes once the trailer is written. repair_ser (SerRepair.h) finishes a file a crash left.

#include "capture/SensorFormat.h"
#include "capture/SerLayout.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// The ColorID and PixelDepth a recording of frames of this format is written with: BGR at 8
// bits for a webcam's frames (a 1-channel frame of one as mono), mono or the camera's Bayer
// mosaic at the significant bits of its samples (at most 8 for 8-bit samples).
struct SerFrameFormat {
    std::int32_t color_id = SER_COLOR_BGR;
    std::int32_t pixel_depth = 8;
};
SerFrameFormat ser_frame_format(const SensorFormat& format, const cv::Mat& frame);

class SerWriter {
  public:
    SerWriter() = default;
    // Finishes a file still open.
    ~SerWriter();
    SerWriter(const SerWriter&) = delete;
    SerWriter& operator=(const SerWriter&) = delete;

    // Creates the file (replacing one of that name) and its side file and writes the header
    // with a frame count of 0. The header's width, height, ColorID and PixelDepth fix the frame
    // shape: 3 channels in BGR order for SER_COLOR_BGR, 1 channel for SER_COLOR_MONO and the
    // Bayer mosaics; CV_8U samples at a PixelDepth of 8 or less, CV_16U above (the PixelDepth
    // is then the samples' significant bits, right-aligned in the word).
    bool open(const QString& path, const SerHeader& header, QString* error);
    // Appends one frame of the header's shape, two-byte samples little-endian whatever the
    // machine. A frame of another shape is refused and the file stays as it was; a failed write
    // cuts the file back to its last whole frame.
    bool append(const cv::Mat& frame, std::int64_t utc_ticks, QString* error);
    // Writes the trailer and the final count, closes the file and removes the side file.
    // When the trailer cannot be written the side file stays, so the times are not lost.
    bool finish(QString* error);

    bool is_open() const { return _file.isOpen(); }
    QString path() const { return _file.fileName(); }
    int frame_count() const { return static_cast<int>(_ticks.size()); }

  private:
    bool _write_count(QString* error);
    bool _cut_back(const QString& reason, QString* error);

    QFile _file;
    QFile _times;
    SerHeader _header;
    qint64 _frame_bytes = 0;
    int _planes = 0;
    int _cv_depth = CV_8U;
    // Two-byte samples in the machine's order, swapped to little-endian; empty when not needed.
    std::vector<unsigned char> _swapped;
    std::vector<std::int64_t> _ticks;
};

}  // namespace nightcomb
