/*
 * Turns a list of image files and SER videos into one run of frame indexes, and reads, calibrates
 * and dates the frame behind each index. open() fills the per-path tables in step, so the same
 * position in each means the same file; _entry() searches them to turn a list index into a file
 * and a frame inside it. With masters set, read() sends Bayer SER frames through the mosaic route
 * and calibrates the others after decoding. set_calibration() has to come before the first read.
 * What the reading threads note down, refused and clamped frames, shares one mutex.
 */
#include "stacking/frames/FrameList.h"

#include "capture/SerLayout.h"
#include "stacking/calibration/Calibration.h"
#include "stacking/frames/CaptureTime.h"
#include "stacking/registration/FrameDepth.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>

namespace nightcomb {

namespace {

// The start a TIFF recording keeps in its folder, or nothing when the folder has none.
std::optional<std::int64_t> recording_start_in(const QString& folder) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(RECORDING_START_NAME));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // At most 64 bytes are taken, however large the file under that name is.
    return parse_recording_start(file.read(64).toStdString());
}

// The UTC of a recorded frame: its recording's start plus the seconds in its name. Only a name
// the recorder made counts: any other file in such a folder has no time of its own.
std::optional<std::int64_t> recorded_frame_utc_ms(
    const std::string& path, std::map<QString, std::optional<std::int64_t>>* starts) {
    // For f_000012_3.250.tif the only capture is 3.250, the seconds; the digits after f_ are
    // matched but not kept. The pattern is tied to both ends of the name, so a prefix or a further
    // extension rules a file out.
    static const QRegularExpression recorded(QStringLiteral("^f_\\d+_(\\d+(?:\\.\\d+)?)\\.tiff?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QFileInfo info(QFile::decodeName(path.c_str()));
    const QRegularExpressionMatch match = recorded.match(info.fileName());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString folder = info.path();
    // Each folder's start is read once for the whole list. A folder without one is remembered too,
    // as an empty value, so its side file is not tried again for every frame.
    auto it = starts->find(folder);
    if (it == starts->end()) {
        it = starts->emplace(folder, recording_start_in(folder)).first;
    }
    if (!it->second) {
        return std::nullopt;
    }
    const double elapsed = match.captured(1).toDouble();
    // Rounded, not cut: 12.3456 s is 12345.6 ms and adds 12346 to the start.
    return *it->second + static_cast<std::int64_t>(std::llround(elapsed * 1000.0));
}

// The text of the recorder's side file `name` beside the frame file at path; empty when none.
std::string side_file_beside(const std::string& path, const char* name) {
    // A bare file name has the path ".", so the side file is then looked for in the current
    // directory.
    const QFileInfo info(QFile::decodeName(path.c_str()));
    QFile file(info.path() + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(4096).toStdString();
}

}  // namespace

bool FrameList::is_ser_path(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    // tolower is undefined for negative values, which a plain char holds for non-ASCII bytes of a
    // path; hence the unsigned char.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".ser";
}

// Every path adds one element to _paths, _first, _sers and _image_utc_ms, even a SER file that
// fails to open; the lookups rely on equal lengths. An image, a SER of 3 frames and another image
// give _first 0, 1, 4 and a count of 5. errors must not be null.
std::unique_ptr<FrameList> FrameList::open(const std::vector<std::string>& paths,
                                           std::vector<std::string>* errors,
                                           std::vector<std::string>* notes, int bits) {
    std::unique_ptr<FrameList> list(new FrameList());
    // Every value other than 16 means 8.
    list->_bits = bits == 16 ? 16 : 8;
    bool zero_known = false;
    std::map<QString, std::optional<std::int64_t>> starts;  // per folder
    if (!paths.empty()) {
        list->_facts = parse_camera_facts(side_file_beside(paths.front(), CAMERA_FACTS_NAME));
        list->_rates = parse_recording_rates(side_file_beside(paths.front(), RECORDING_RATES_NAME));
    }
    for (const std::string& path : paths) {
        list->_paths.push_back(path);
        list->_first.push_back(list->_count);
        if (!is_ser_path(path)) {
            list->_sers.emplace_back();
            list->_image_utc_ms.push_back(recorded_frame_utc_ms(path, &starts));
            ++list->_count;
            continue;
        }
        list->_image_utc_ms.emplace_back();
        std::string error;
        std::unique_ptr<SerReader> reader = SerReader::open(path, &error);
        if (!reader) {
            errors->push_back(error);
            // A null reader keeps the tables in step. The count does not move, so the next file
            // starts at the same index and no valid index leads here.
            list->_sers.emplace_back();
            continue;
        }
        if (!reader->warning().empty() && notes != nullptr) {
            notes->push_back(path + ": " + reader->warning());
        }
        // Only the first stamped SER file with a frame sets the zero; later ones are measured
        // against it, so all SER times of the list share one clock.
        if (!zero_known && reader->has_capture_times() && reader->count() > 0) {
            list->_zero_ticks = reader->utc_ticks(0);
            zero_known = true;
        }
        // The job counts frames in an int, as Qt's lists do.
        list->_count += std::min(reader->count(), INT_MAX - list->_count);
        list->_sers.push_back(std::move(reader));
    }
    return list;
}

// Needs 0 <= i < count(); nothing here checks it.
FrameList::Entry FrameList::_entry(int i) const {
    // The last file whose first frame is at or before i; files without frames are passed over
    // because the next file starts at the same index.
    const auto it = std::upper_bound(_first.begin(), _first.end(), i);
    // With _first 0, 1, 1, 4 and i = 2, the first larger value is at position 3, so the file is 2
    // and the frame inside it 2 - 1 = 1. File 1, which has no frames, is passed over.
    const int file = static_cast<int>(it - _first.begin()) - 1;
    Entry e;
    e.file = file;
    e.frame =
        _sers[static_cast<std::size_t>(file)] ? i - _first[static_cast<std::size_t>(file)] : -1;
    return e;
}

void FrameList::set_calibration(std::shared_ptr<const CalibrationMasters> masters) {
    // Empty masters count as none, so the reads need to test only the pointer.
    _masters = masters && !masters->empty() ? std::move(masters) : nullptr;
    _mosaic_masters.clear();
    if (!_masters) {
        return;
    }
    for (const auto& ser : _sers) {
        // One set per demosaic code: two RGGB files share it. _read_calibrated_mosaic() looks its
        // code up without a fallback, so each Bayer code of the list needs its entry here.
        if (ser && ser->bayer_code() >= 0 && _mosaic_masters.count(ser->bayer_code()) == 0) {
            _mosaic_masters.emplace(ser->bayer_code(),
                                    mosaic_masters(*_masters, ser->bayer_pattern()));
        }
    }
}

std::map<int, cv::Size> FrameList::other_size_frames() const {
    // A copy is returned, so the caller can walk it while other threads go on reading.
    std::lock_guard<std::mutex> lock(_other_size_lock);
    return _other_size;
}

std::map<int, std::int64_t> FrameList::clamped_frames() const {
    std::lock_guard<std::mutex> lock(_other_size_lock);
    return _clamped;
}

FrameRead FrameList::read(int i, std::int64_t max_pixels) const {
    if (_masters) {
        const Entry e = _entry(i);
        const SerReader* ser =
            e.frame >= 0 ? _sers[static_cast<std::size_t>(e.file)].get() : nullptr;
        if (ser != nullptr && ser->bayer_code() >= 0) {
            // A dark's hot pixel is one site of the mosaic: subtracted after the demosaic, it
            // would take the other two colours of that pixel with it.
            return _read_calibrated_mosaic(i, *ser, e.frame, max_pixels);
        }
    }
    FrameRead out = _read_raw(i, max_pixels);
    // Noted before the size check, so a frame refused below is still listed as clamped. emplace
    // keeps the first entry, and a frame read twice is counted once.
    if (out.clamped > 0) {
        std::lock_guard<std::mutex> lock(_other_size_lock);
        _clamped.emplace(i, out.clamped);
    }
    if (!_masters || out.status != FrameStatus::Ok) {
        return out;
    }
    if (out.frame.size() != _masters->size()) {
        // A dark of another size says nothing about this frame's pixels; resized, it would
        // put the hot pixels in the wrong places.
        out.status = FrameStatus::OtherSize;
        // The size is taken before release(), which sets it to 0 x 0.
        out.size = out.frame.size();
        out.frame.release();
        std::lock_guard<std::mutex> lock(_other_size_lock);
        _other_size.emplace(i, out.size);
        return out;
    }
    out.frame = calibrate_frame(out.frame, *_masters);
    return out;
}

FrameRead FrameList::_read_raw(int i, std::int64_t max_pixels) const {
    const Entry e = _entry(i);
    const std::string& path = _paths[static_cast<std::size_t>(e.file)];
    if (e.frame < 0) {
        return read_frame_checked(path, max_pixels, _bits);
    }
    const SerReader& ser = *_sers[static_cast<std::size_t>(e.file)];
    FrameRead out;
    out.size = cv::Size(ser.header().width, ser.header().height);
    // Widened before multiplying: 65536 x 65536 is 4294967296, too much for a 32-bit int. The test
    // comes before the read, so a refused frame costs no pixel memory.
    if (static_cast<std::int64_t>(out.size.width) * out.size.height > max_pixels) {
        out.status = FrameStatus::TooLarge;
        return out;
    }
    const cv::Mat raw = ser.read(e.frame);
    // Taken from the raw samples, before at_depth() converts them: a 16-bit file in an 8-bit list
    // still reports 16.
    out.bits = raw.depth() == CV_16U ? 16 : 8;
    out.frame = at_depth(raw, _bits);
    // The header was checked against the file when it was opened: a frame that cannot be read
    // now was cut off or changed under us.
    out.status = out.frame.empty() ? FrameStatus::Damaged : FrameStatus::Ok;
    return out;
}

// The order is fixed: samples to the list's depth, which the masters have too, then calibration
// site by site, then the demosaic. read() comes here only with masters set and a Bayer file.
FrameRead FrameList::_read_calibrated_mosaic(int i, const SerReader& ser, int frame,
                                             std::int64_t max_pixels) const {
    FrameRead out;
    out.size = cv::Size(ser.header().width, ser.header().height);
    if (static_cast<std::int64_t>(out.size.width) * out.size.height > max_pixels) {
        out.status = FrameStatus::TooLarge;
        return out;
    }
    const cv::Mat mosaic = ser.read_mosaic(frame);
    if (mosaic.empty()) {
        out.status = FrameStatus::Damaged;
        return out;
    }
    out.bits = mosaic.depth() == CV_16U ? 16 : 8;
    // Checked before calibrating; a refused frame leaves out.frame empty and is noted with its
    // size.
    if (mosaic.size() != _masters->size()) {
        out.status = FrameStatus::OtherSize;
        std::lock_guard<std::mutex> lock(_other_size_lock);
        _other_size.emplace(i, out.size);
        return out;
    }
    // at() throws for a missing code; set_calibration() made an entry for every Bayer code in the
    // list.
    const cv::Mat calibrated =
        calibrate_frame(at_depth(mosaic, _bits), _mosaic_masters.at(ser.bayer_code()));
    out.frame = demosaic_bgr(calibrated, ser.bayer_code());
    out.status = out.frame.empty() ? FrameStatus::Damaged : FrameStatus::Ok;
    return out;
}

FrameRead FrameList::read_grey(int i, std::int64_t max_pixels) const {
    const Entry e = _entry(i);
    // The grey of a calibrated frame is measured, so it goes through the colour frame.
    if (e.frame < 0 && !_masters) {
        FrameRead out = read_grey_checked(_paths[static_cast<std::size_t>(e.file)], max_pixels);
        // This way does not pass through read(), so clamped values are noted here as well.
        if (out.clamped > 0) {
            std::lock_guard<std::mutex> lock(_other_size_lock);
            _clamped.emplace(i, out.clamped);
        }
        return out;
    }
    return FrameSource::read_grey(i, max_pixels);
}

double FrameList::capture_time(int i) const {
    const Entry e = _entry(i);
    if (e.frame < 0) {
        return capture_time_from_name(
            QFile::decodeName(_paths[static_cast<std::size_t>(e.file)].c_str()));
    }
    const SerReader& ser = *_sers[static_cast<std::size_t>(e.file)];
    if (!ser.has_capture_times()) {
        return 0.0;
    }
    // Subtracted as integers first: SER ticks are 100 ns steps since year 1, beyond 2^53, where a
    // double no longer holds every whole number.
    return static_cast<double>(ser.utc_ticks(e.frame) - _zero_ticks) /
           static_cast<double>(SER_TICKS_PER_SECOND);
}

std::optional<std::int64_t> FrameList::utc_ms(int i) const {
    const Entry e = _entry(i);
    if (e.frame < 0) {
        // Worked out in open(); no file is touched here.
        return _image_utc_ms[static_cast<std::size_t>(e.file)];
    }
    const SerReader& ser = *_sers[static_cast<std::size_t>(e.file)];
    if (!ser.has_capture_times()) {
        return std::nullopt;
    }
    // The divisor is the ticks in one millisecond, 10000, and the division cuts: 25999 ticks after
    // the epoch give 2 ms.
    return (ser.utc_ticks(e.frame) - SER_TICKS_AT_UNIX_EPOCH) / (SER_TICKS_PER_SECOND / 1000);
}

std::string FrameList::describe(int i) const {
    const Entry e = _entry(i);
    const std::string& path = _paths[static_cast<std::size_t>(e.file)];
    if (e.frame < 0) {
        return path;
    }
    // Frames count from 0 within their own file, not along the list.
    return path + " frame " + std::to_string(e.frame);
}

std::vector<std::string> FrameList::untimed_sers() const {
    std::vector<std::string> untimed;
    for (std::size_t k = 0; k < _sers.size(); ++k) {
        // Image files and SER files that failed to open have no reader and are left out.
        if (_sers[k] && !_sers[k]->has_capture_times()) {
            untimed.push_back(_paths[k]);
        }
    }
    return untimed;
}

bool FrameList::only_untimed_sers() const {
    for (const auto& ser : _sers) {
        // A SER file that failed to open has no reader either, so it also makes the answer false.
        if (!ser || ser->has_capture_times()) {
            return false;  // an image file or a timed SER
        }
    }
    // Also reached by an empty list, which therefore answers true.
    return true;
}

// In a list of mixed patterns this names only the first; calibration goes by each file's own code.
std::string FrameList::bayer_pattern() const {
    for (const auto& ser : _sers) {
        if (ser && !ser->bayer_pattern().empty()) {
            return ser->bayer_pattern();
        }
    }
    return {};
}

std::string FrameList::instrument() const {
    for (const auto& ser : _sers) {
        if (ser && !ser->header().instrument.empty()) {
            return ser->header().instrument;
        }
    }
    return {};
}

}  // namespace nightcomb
