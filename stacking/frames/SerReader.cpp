#include "stacking/frames/SerReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// The frames whose samples settle the byte order and bit alignment: enough that a dark first
// frame or one with a lucky run of even values does not decide alone, few enough to open a file
// of large frames at once.
constexpr int SURVEY_FRAMES = 4;

void set_error(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

std::int64_t file_size(std::ifstream& file) {
    file.seekg(0, std::ios::end);
    const std::int64_t size = static_cast<std::int64_t>(file.tellg());
    file.seekg(0, std::ios::beg);
    return size;
}

// Reads n little-endian int64 stamps from the file at the offset; false if it holds fewer.
bool read_stamps(std::ifstream& file, std::int64_t offset, int n, std::vector<std::int64_t>* out) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n) * 8);
    file.seekg(offset);
    if (!file.read(reinterpret_cast<char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()))) {
        file.clear();
        return false;
    }
    out->resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        (*out)[static_cast<std::size_t>(i)] = get_le64(bytes.data() + 8 * i);
    }
    return true;
}

// Only a regular file is opened at all: opening a FIFO for reading waits for a writer.
bool is_regular_or_missing(const std::string& path, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        set_error(error, path + (S_ISDIR(info.st_mode) ? ": is a folder, not a SER file"
                                                       : ": not a regular file"));
        return false;
    }
    return true;
}

// Reads the header of a file of size bytes; false with the reason when it is none.
bool read_header(std::ifstream& file, std::int64_t size, const std::string& path, SerHeader* header,
                 std::string* error) {
    if (size < static_cast<std::int64_t>(SER_HEADER_SIZE)) {
        set_error(error, path + ": not a SER file: " + std::to_string(size) +
                             " bytes, shorter than the 178-byte header");
        return false;
    }
    unsigned char bytes[SER_HEADER_SIZE];
    file.read(reinterpret_cast<char*>(bytes), SER_HEADER_SIZE);
    if (!file || !decode_ser_header(bytes, header)) {
        set_error(error, path + ": not a SER file (no LUCAM-RECORDER id)");
        return false;
    }
    return true;
}

// Stamps that cannot date frames are no stamps at all; the note says why they were dropped, or
// is empty when they are kept.
std::string checked_stamps(bool found, std::vector<std::int64_t>* ticks) {
    std::string note;
    if (found && ser_stamps_all_zero(*ticks)) {
        // Writers that keep no times fill the trailer with zeros.
        found = false;
        note = "no time stamps for the frames";
    } else if (found) {
        const std::string problem = ser_stamps_problem(*ticks);
        if (!problem.empty()) {
            // Dates from such stamps would put DATE-END before DATE-OBS or in another century,
            // and the field rotation would turn frames by nonsense angles.
            found = false;
            note = "time stamps ignored: " + problem +
                   "; no observation dates and no field rotation from this file";
        }
    } else {
        note = "no time stamps for the frames";
    }
    if (!found) {
        ticks->clear();
    }
    return note;
}

}  // namespace

std::unique_ptr<SerReader> SerReader::open(const std::string& path, std::string* error) {
    std::unique_ptr<SerReader> reader(new SerReader());
    reader->_path = path;
    std::ifstream& file = reader->_file;
    if (!is_regular_or_missing(path, error)) {
        return nullptr;
    }
    file.open(path, std::ios::binary);
    if (!file) {
        set_error(error, path + ": cannot be opened");
        return nullptr;
    }
    const std::int64_t size = file_size(file);
    SerHeader& h = reader->_header;
    if (!read_header(file, size, path, &h, error)) {
        return nullptr;
    }
    reader->_planes = std::max(ser_planes(h.color_id), 1);
    reader->_sample_bytes = h.pixel_depth > 8 ? 2 : 1;
    reader->_bayer_code = bayer_code_ea(reader->bayer_pattern());
    SerExtent extent;
    if (!reader->_count_frames(size, &extent, error)) {
        return nullptr;
    }
    if (reader->_sample_bytes == 2) {
        reader->_settle_sample_layout();
    }
    reader->_read_times(extent.trailer);
    return reader;
}

bool SerReader::_count_frames(std::int64_t size, SerExtent* extent, std::string* error) {
    // Frames and trailer from the file's length, read the way repair_ser reads them: a header
    // cut off by a crash is behind the file (or was never brought up to date), and other
    // writers leave counts of their own.
    *extent = ser_extent(
        _header, size, [this](std::int64_t offset, std::int64_t length, unsigned char* out) {
            _file.seekg(offset);
            if (!_file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length))) {
                _file.clear();
                return false;
            }
            return true;
        });
    if (!extent->problem.empty()) {
        set_error(error, _path + ": " + extent->problem);
        return false;
    }
    _frame_bytes = extent->frame_bytes;
    _count = static_cast<int>(extent->frames);
    if (_header.frame_count != _count) {
        _warning = "the header's frame count " + std::to_string(_header.frame_count) +
                   " does not match the file; " + std::to_string(_count) + " whole frames read" +
                   (extent->trailer ? " before its trailer" : "");
    }
    return true;
}

void SerReader::_read_times(bool trailer_follows) {
    // The trailer after the last frame, else the side file an unfinished recording leaves; both
    // are checked against their size before anything is read.
    const int n = _count;
    const std::int64_t trailer =
        static_cast<std::int64_t>(SER_HEADER_SIZE) + static_cast<std::int64_t>(n) * _frame_bytes;
    bool found = trailer_follows && read_stamps(_file, trailer, n, &_ticks);
    struct stat side_info {};
    if (!found && ::stat((_path + SER_TIMES_SUFFIX).c_str(), &side_info) == 0 &&
        S_ISREG(side_info.st_mode)) {
        std::ifstream side(_path + SER_TIMES_SUFFIX, std::ios::binary);
        found = side && file_size(side) >= static_cast<std::int64_t>(n) * 8 &&
                read_stamps(side, 0, n, &_ticks);
    }
    const std::string note = checked_stamps(found, &_ticks);
    if (!note.empty()) {
        _warning += (_warning.empty() ? "" : "; ") + note;
    }
}

void SerReader::_settle_sample_layout() {
    SampleSurvey survey;
    const int frames = std::min(_count, SURVEY_FRAMES);
    std::vector<unsigned char> bytes(frames > 0 ? static_cast<std::size_t>(_frame_bytes) : 0);
    // Same-colour neighbours: the next pixel's sample of the plane, two apart in a mosaic.
    const std::size_t step = _bayer_code >= 0 ? 2 : static_cast<std::size_t>(_planes);
    for (int i = 0; i < frames; ++i) {
        if (_read_bytes(i, bytes.data())) {
            survey_samples(
                bytes.data(), static_cast<std::size_t>(_header.height),
                static_cast<std::size_t>(_header.width) * static_cast<std::size_t>(_planes), step,
                _header.pixel_depth, &survey);
        }
    }
    const SampleLayout layout = judge_sample_layout(survey, _header.pixel_depth);
    if (layout.big_endian_shown) {
        _warning += (_warning.empty() ? "" : "; ") + std::string("samples read big-endian (") +
                    layout.reason + ", whatever the header's LittleEndian flag " +
                    std::to_string(_header.little_endian) + " says)";
    }
    if (!layout.alignment_note.empty()) {
        _warning += (_warning.empty() ? "" : "; ") + layout.alignment_note;
    }
    _samples = sample_table(layout);
}

bool SerReader::_read_bytes(int i, void* out) const {
    std::lock_guard<std::mutex> lock(_mutex);
    _file.seekg(static_cast<std::int64_t>(SER_HEADER_SIZE) + i * _frame_bytes);
    if (!_file.read(static_cast<char*>(out), _frame_bytes)) {
        _file.clear();
        return false;
    }
    return true;
}

cv::Mat SerReader::read_mosaic(int i, std::string* error) const {
    if (_bayer_code < 0) {
        set_error(error, _path + ": not a Bayer mosaic");
        return {};
    }
    return _read_samples(i, error);
}

cv::Mat SerReader::_read_samples(int i, std::string* error) const {
    if (i < 0 || i >= _count) {
        set_error(error, _path + ": no frame " + std::to_string(i));
        return {};
    }
    cv::Mat raw(_header.height, _header.width,
                CV_MAKETYPE(_sample_bytes == 2 ? CV_16U : CV_8U, _planes));
    if (!_read_bytes(i, raw.data)) {
        set_error(error, _path + ": frame " + std::to_string(i) + " cannot be read");
        return {};
    }
    if (_sample_bytes == 2) {
        apply_sample_table(_samples, &raw);
    }
    return raw;
}

cv::Mat SerReader::read(int i, std::string* error) const {
    const cv::Mat raw = _read_samples(i, error);
    if (raw.empty()) {
        return raw;
    }
    if (_bayer_code >= 0) {
        return demosaic_bgr(raw, _bayer_code);
    }
    if (_header.color_id == SER_COLOR_BGR) {
        return raw;
    }
    cv::Mat bgr;
    cv::cvtColor(raw, bgr,
                 _header.color_id == SER_COLOR_RGB ? cv::COLOR_RGB2BGR : cv::COLOR_GRAY2BGR);
    return bgr;
}

std::int64_t SerReader::utc_ticks(int i) const {
    if (i < 0 || i >= static_cast<int>(_ticks.size())) {
        return 0;
    }
    return _ticks[static_cast<std::size_t>(i)];
}

}  // namespace nightcomb
