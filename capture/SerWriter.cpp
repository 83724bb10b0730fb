#include "capture/SerWriter.h"

#include <algorithm>

namespace nightcomb {

namespace {

void set_error(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

bool machine_is_little_endian() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

// Samples a pixel as the file stores them: one for mono and every Bayer mosaic.
int stored_planes(std::int32_t color_id) {
    const int planes = ser_planes(color_id);
    return planes > 0 ? planes : (ser_bayer_pattern(color_id).empty() ? 0 : 1);
}

}  // namespace

SerFrameFormat ser_frame_format(const SensorFormat& format, const cv::Mat& frame) {
    SerFrameFormat out;
    const int sample_bits = frame.depth() == CV_16U ? 16 : 8;
    out.pixel_depth = std::clamp(format.significant_bits, 1, sample_bits);
    switch (format.layout) {
        case SensorLayout::Bgr:
            out.color_id = frame.channels() == 1 ? SER_COLOR_MONO : SER_COLOR_BGR;
            // A webcam's frames are 8-bit whatever their format says.
            out.pixel_depth = sample_bits == 16 ? out.pixel_depth : 8;
            break;
        case SensorLayout::Mono:
            out.color_id = SER_COLOR_MONO;
            break;
        case SensorLayout::BayerRGGB:
            out.color_id = SER_COLOR_BAYER_RGGB;
            break;
        case SensorLayout::BayerGRBG:
            out.color_id = SER_COLOR_BAYER_GRBG;
            break;
        case SensorLayout::BayerGBRG:
            out.color_id = SER_COLOR_BAYER_GBRG;
            break;
        case SensorLayout::BayerBGGR:
            out.color_id = SER_COLOR_BAYER_BGGR;
            break;
    }
    // Readers tell two-byte samples by a depth above 8: a format that claims fewer bits for
    // 16-bit samples is not believed, and the samples are stored as they are.
    if (sample_bits == 16 && out.pixel_depth <= 8) {
        out.pixel_depth = 16;
    }
    return out;
}

SerWriter::~SerWriter() {
    if (is_open()) {
        finish(nullptr);
    }
}

bool SerWriter::open(const QString& path, const SerHeader& header, QString* error) {
    if (is_open()) {
        finish(nullptr);
    }
    // ser_frame_bytes is 0 for a shape whose size does not fit in 64 bits.
    const qint64 frame_bytes = ser_frame_bytes(header);
    if (stored_planes(header.color_id) == 0 || header.pixel_depth < 1 || header.pixel_depth > 16 ||
        frame_bytes <= 0) {
        set_error(error, QStringLiteral("%1: unsupported frame shape").arg(path));
        return false;
    }
    _header = header;
    _header.frame_count = 0;
    _frame_bytes = frame_bytes;
    _planes = stored_planes(header.color_id);
    _cv_depth = header.pixel_depth > 8 ? CV_16U : CV_8U;
    _ticks.clear();

    // Unbuffered: a frame is one write call straight from the frame's own memory.
    _file.setFileName(path);
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        set_error(error, QStringLiteral("%1: %2").arg(path, _file.errorString()));
        return false;
    }
    const auto bytes = encode_ser_header(_header);
    if (_file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
        static_cast<qint64>(bytes.size())) {
        set_error(error, QStringLiteral("%1: %2").arg(path, _file.errorString()));
        _file.close();
        _file.remove();
        return false;
    }
    _times.setFileName(path + QLatin1String(SER_TIMES_SUFFIX));
    if (!_times.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        set_error(error, QStringLiteral("%1: %2").arg(_times.fileName(), _times.errorString()));
        _file.close();
        _file.remove();
        return false;
    }
    return true;
}

bool SerWriter::append(const cv::Mat& frame, std::int64_t utc_ticks, QString* error) {
    if (!is_open()) {
        set_error(error, QStringLiteral("no SER file is open"));
        return false;
    }
    if (frame.depth() != _cv_depth || frame.channels() != _planes || frame.cols != _header.width ||
        frame.rows != _header.height) {
        set_error(error, QStringLiteral("%1: a frame of %2x%3 does not fit a recording of %4x%5")
                             .arg(path())
                             .arg(frame.cols)
                             .arg(frame.rows)
                             .arg(_header.width)
                             .arg(_header.height));
        return false;
    }
    const cv::Mat data = frame.isContinuous() ? frame : frame.clone();
    // A short write is followed by another for the rest, whose failure names the cause (a full
    // disk, a file size limit); the first one only tells how much fitted.
    const char* bytes = reinterpret_cast<const char*>(data.data);
    if (_cv_depth == CV_16U && !machine_is_little_endian()) {
        _swapped.resize(static_cast<std::size_t>(_frame_bytes));
        for (qint64 k = 0; k + 1 < _frame_bytes; k += 2) {
            _swapped[static_cast<std::size_t>(k)] = data.data[k + 1];
            _swapped[static_cast<std::size_t>(k + 1)] = data.data[k];
        }
        bytes = reinterpret_cast<const char*>(_swapped.data());
    }
    qint64 written = 0;
    while (written < _frame_bytes) {
        const qint64 n = _file.write(bytes + written, _frame_bytes - written);
        if (n <= 0) {
            break;
        }
        written += n;
    }
    if (written != _frame_bytes) {
        return _cut_back(_file.errorString(), error);
    }
    _ticks.push_back(utc_ticks);
    unsigned char stamp[8];
    put_le64(stamp, utc_ticks);
    // The side file only backs up the trailer; a failure here costs the times of a crash, not
    // the frame, so it does not end the recording.
    _times.write(reinterpret_cast<const char*>(stamp), sizeof stamp);

    // Every frame: a count left a second behind cost a crashed recording its last frames in
    // every reader that trusts the header. Four bytes beside a frame's write cost nothing.
    return _write_count(error);
}

bool SerWriter::_write_count(QString* error) {
    unsigned char count[4];
    put_le32(count, static_cast<std::int32_t>(_ticks.size()));
    const qint64 end = _file.pos();
    const bool ok = _file.seek(static_cast<qint64>(SER_FRAME_COUNT_OFFSET)) &&
                    _file.write(reinterpret_cast<const char*>(count), sizeof count) == 4;
    const bool back = _file.seek(end);
    if (!ok || !back) {
        set_error(error, QStringLiteral("%1: %2").arg(path(), _file.errorString()));
        return false;
    }
    return true;
}

bool SerWriter::_cut_back(const QString& reason, QString* error) {
    // A partly written frame would shift every later one; the file keeps its whole frames.
    const qint64 whole =
        static_cast<qint64>(SER_HEADER_SIZE) + static_cast<qint64>(_ticks.size()) * _frame_bytes;
    _file.resize(whole);
    _file.seek(whole);
    set_error(error, QStringLiteral("%1: %2").arg(path(), reason));
    return false;
}

bool SerWriter::finish(QString* error) {
    if (!is_open()) {
        return true;
    }
    std::vector<unsigned char> trailer(_ticks.size() * 8);
    for (std::size_t i = 0; i < _ticks.size(); ++i) {
        put_le64(trailer.data() + 8 * i, _ticks[i]);
    }
    bool ok = true;
    QString failure;
    const qint64 frames_end = _file.pos();
    if (_file.write(reinterpret_cast<const char*>(trailer.data()),
                    static_cast<qint64>(trailer.size())) != static_cast<qint64>(trailer.size())) {
        ok = false;
        failure = _file.errorString();
        // Without a whole trailer the file ends after its frames; the side file has the times.
        _file.resize(frames_end);
        _file.seek(frames_end);
    }
    if (!_write_count(nullptr) && ok) {
        ok = false;
        failure = _file.errorString();
    }
    if (!_file.flush() && ok) {
        ok = false;
        failure = _file.errorString();
    }
    _file.close();
    _times.close();
    if (ok) {
        _times.remove();
    } else {
        set_error(error, QStringLiteral("%1: %2").arg(path(), failure));
    }
    _ticks.clear();
    return ok;
}

}  // namespace nightcomb
