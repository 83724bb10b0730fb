#include "stacking/frames/SerReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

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

}  // namespace

std::unique_ptr<SerReader> SerReader::open(const std::string& path, std::string* error) {
    std::unique_ptr<SerReader> reader(new SerReader());
    reader->_path = path;
    std::ifstream& file = reader->_file;
    // Opening a FIFO for reading waits for a writer: only a regular file is opened at all.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        set_error(error, path + (S_ISDIR(info.st_mode) ? ": is a folder, not a SER file"
                                                       : ": not a regular file"));
        return nullptr;
    }
    file.open(path, std::ios::binary);
    if (!file) {
        set_error(error, path + ": cannot be opened");
        return nullptr;
    }
    const std::int64_t size = file_size(file);
    const auto header_size = static_cast<std::int64_t>(SER_HEADER_SIZE);
    if (size < header_size) {
        set_error(error, path + ": not a SER file: " + std::to_string(size) +
                             " bytes, shorter than the 178-byte header");
        return nullptr;
    }
    unsigned char bytes[SER_HEADER_SIZE];
    file.read(reinterpret_cast<char*>(bytes), SER_HEADER_SIZE);
    SerHeader& h = reader->_header;
    if (!file || !decode_ser_header(bytes, &h)) {
        set_error(error, path + ": not a SER file (no LUCAM-RECORDER id)");
        return nullptr;
    }
    reader->_planes = ser_planes(h.color_id);
    if (reader->_planes == 0) {
        const bool bayer = h.color_id >= 8 && h.color_id <= 19;
        set_error(error, path + ": unsupported ColorID " + std::to_string(h.color_id) +
                             (bayer ? " (Bayer pattern)" : "") +
                             "; only 0 (mono), 100 (RGB) and 101 (BGR) are read");
        return nullptr;
    }
    if (h.pixel_depth > 8 && h.pixel_depth <= 16) {
        set_error(error, path + ": " + std::to_string(h.pixel_depth) +
                             "-bit SER data is not supported; only 8-bit recordings are read");
        return nullptr;
    }
    if (h.pixel_depth < 1 || h.pixel_depth > 16) {
        set_error(error, path + ": invalid PixelDepthPerPlane " + std::to_string(h.pixel_depth));
        return nullptr;
    }
    if (h.width <= 0 || h.height <= 0) {
        set_error(error, path + ": invalid frame size " + std::to_string(h.width) + "x" +
                             std::to_string(h.height));
        return nullptr;
    }
    // Compared by division: the product of two int32 and the plane count can overflow 64 bits.
    const std::int64_t data_bytes = size - header_size;
    const std::int64_t row_bytes = static_cast<std::int64_t>(h.width) * reader->_planes;
    if (h.height > data_bytes / row_bytes) {
        set_error(error, path + ": the header claims frames of " + std::to_string(h.width) + "x" +
                             std::to_string(h.height) + " with " + std::to_string(reader->_planes) +
                             " bytes a pixel, but the file holds only " +
                             std::to_string(data_bytes) + " bytes after the header");
        return nullptr;
    }
    reader->_frame_bytes = row_bytes * h.height;
    // Frames and trailer from the file's length: a header cut off by a crash is behind the file
    // (or was never brought up to date), and other writers leave counts of their own.
    const SerExtent extent =
        ser_extent(h.frame_count, data_bytes, reader->_frame_bytes, [&](std::int64_t n) {
            std::vector<std::int64_t> ticks;
            return n <= INT32_MAX && read_stamps(file, size - n * 8, static_cast<int>(n), &ticks) &&
                   ser_stamps_problem(ticks).empty();
        });
    reader->_count = static_cast<int>(std::min<std::int64_t>(extent.frames, INT32_MAX));
    if (h.frame_count != reader->_count) {
        reader->_warning = "the header's frame count " + std::to_string(h.frame_count) +
                           " does not match the file; " + std::to_string(reader->_count) +
                           " whole frames read" + (extent.trailer ? " before its trailer" : "");
    }

    // Time stamps: the trailer after the last frame, else the side file an unfinished
    // recording leaves; both are checked against their size before anything is read.
    const int n = reader->_count;
    const std::int64_t trailer = header_size + static_cast<std::int64_t>(n) * reader->_frame_bytes;
    bool found = extent.trailer && read_stamps(file, trailer, n, &reader->_ticks);
    struct stat side_info {};
    if (!found && ::stat((path + SER_TIMES_SUFFIX).c_str(), &side_info) == 0 &&
        S_ISREG(side_info.st_mode)) {
        std::ifstream side(path + SER_TIMES_SUFFIX, std::ios::binary);
        found = side && file_size(side) >= static_cast<std::int64_t>(n) * 8 &&
                read_stamps(side, 0, n, &reader->_ticks);
    }
    std::string times_note;
    if (found && ser_stamps_all_zero(reader->_ticks)) {
        // Writers that keep no times fill the trailer with zeros.
        found = false;
        times_note = "no time stamps for the frames";
    } else if (found) {
        const std::string problem = ser_stamps_problem(reader->_ticks);
        if (!problem.empty()) {
            // Dates from such stamps would put DATE-END before DATE-OBS or in another century,
            // and the field rotation would turn frames by nonsense angles.
            found = false;
            times_note = "time stamps ignored: " + problem +
                         "; no observation dates and no field rotation from this file";
        }
    } else {
        times_note = "no time stamps for the frames";
    }
    if (!found) {
        reader->_ticks.clear();
    }
    if (!times_note.empty()) {
        reader->_warning += (reader->_warning.empty() ? "" : "; ") + times_note;
    }
    return reader;
}

cv::Mat SerReader::read(int i, std::string* error) const {
    if (i < 0 || i >= _count) {
        set_error(error, _path + ": no frame " + std::to_string(i));
        return {};
    }
    cv::Mat raw(_header.height, _header.width, CV_8UC(_planes));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _file.seekg(static_cast<std::int64_t>(SER_HEADER_SIZE) + i * _frame_bytes);
        if (!_file.read(reinterpret_cast<char*>(raw.data), _frame_bytes)) {
            _file.clear();
            set_error(error, _path + ": frame " + std::to_string(i) + " cannot be read");
            return {};
        }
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

double SerReader::capture_time(int i) const {
    return has_capture_times() ? unix_seconds_from_ser_ticks(utc_ticks(i)) : 0.0;
}

}  // namespace nightcomb
