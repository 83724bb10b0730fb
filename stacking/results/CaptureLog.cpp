/*
 * Collects what is known about a recording and how it was stacked, and turns it into "key: value"
 * text. capture_log_facts does the reading: side files, recording times and the first frame or SER
 * header. capture_log_lines and stacking_log_lines then turn facts and settings into key/value
 * pairs without touching a file, and format_capture_log joins them in the order they were
 * appended. A capture fact that could not be found keeps its default and its line is left out, so
 * a poorer recording gives a shorter log rather than an error.
 */
#include "stacking/results/CaptureLog.h"

#include "app/Version.h"
#include "capture/AtomicReplace.h"
#include "capture/SideFileText.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/frames/SerReader.h"
#include "stacking/settings/StackWords.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <memory>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb {

namespace {

// A file that cannot be opened gives the same empty string as an empty one, so callers cannot tell
// the two apart.
std::string side_file(const QString& folder, const char* name) {
    QFile file(QDir(folder).filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The cap bounds the memory used whatever lies under this name; text past 4096 bytes is cut,
    // even in mid-line.
    return file.read(4096).toStdString();
}

// The Z is a literal in the format, true only because the time is built as UTC: 0 gives
// 1970-01-01T00:00:00.000Z.
std::string utc_text(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toStdString();
}

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string word(const QString& text) {
    return text.toStdString();
}

// Frames up to this many pixels are decoded once for their depth (a webcam's or a camera's
// TIFF frames say it nowhere else); larger ones leave it unknown rather than cost a decode.
constexpr std::int64_t MAX_PIXELS_FOR_DEPTH = 16'000'000;

// Bits per sample of a frame file as stored (8 or 16), 0 when unknown.
int frame_bits(const std::string& path, const ImageProbe& probe) {
    // Widening before the multiplication keeps huge dimensions from overflowing int. A frame of
    // 4000 x 4000 is exactly at the limit and still decoded.
    if (probe.floating ||
        static_cast<std::int64_t>(probe.size.width) * probe.size.height > MAX_PIXELS_FOR_DEPTH) {
        return 0;
    }
    // Without IMREAD_UNCHANGED OpenCV would convert to 8 bits, and a 16-bit file would be logged
    // as 8.
    const cv::Mat frame = cv::imread(path, cv::IMREAD_UNCHANGED);
    return frame.depth() == CV_8U ? 8 : frame.depth() == CV_16U ? 16 : 0;
}

}  // namespace

// Size, depth and side files come from the first path alone, so it speaks for the whole list; only
// the times look at every path given. An empty list returns just the target.
CaptureLogFacts capture_log_facts(const QStringList& frame_paths, const QString& target) {
    CaptureLogFacts facts;
    facts.target = target;
    if (frame_paths.isEmpty()) {
        return facts;
    }
    const QString& first = frame_paths.first();
    const QString folder = QFileInfo(first).path();
    facts.camera = parse_camera_facts(side_file(folder, CAMERA_FACTS_NAME));
    facts.rates = parse_recording_rates(side_file(folder, RECORDING_RATES_NAME));
    facts.times = recording_times(frame_paths);
    const std::string bytes = path_to_bytes(first).toStdString();
    if (FrameList::is_ser_path(bytes)) {
        std::string error;
        // The error text is dropped: when the recording does not open, size and bits stay unset
        // and their lines are omitted.
        const std::unique_ptr<SerReader> ser = SerReader::open(bytes, &error);
        if (ser) {
            facts.size = cv::Size(ser->header().width, ser->header().height);
            facts.bits = ser->header().pixel_depth;
        }
    } else {
        const ImageProbe probe = probe_image(bytes);
        if (probe.status == ImageProbe::Status::Ok) {
            facts.size = probe.size;
            facts.bits = frame_bits(bytes, probe);
        }
    }
    return facts;
}

LogLines capture_log_lines(const CaptureLogFacts& f) {
    LogLines lines;
    lines.emplace_back("program", "Nightcomb " + program_version().toStdString());
    const CameraFacts& c = f.camera;
    if (!c.camera.empty()) {
        lines.emplace_back("camera", c.camera);
    }
    if (!c.backend.empty()) {
        lines.emplace_back("backend", c.backend);
    }
    if (!f.size.empty()) {
        lines.emplace_back("resolution",
                           std::to_string(f.size.width) + "x" + std::to_string(f.size.height));
    }
    if (!c.region.empty()) {
        lines.emplace_back("region", c.region);
    }
    // The camera's own figure wins over the storage depth: 12 significant bits kept in 16-bit
    // files are logged as 12.
    if (c.significant_bits) {
        lines.emplace_back("bit_depth", std::to_string(*c.significant_bits));
    } else if (f.bits > 0) {
        lines.emplace_back("bit_depth", std::to_string(f.bits));
    }
    if (!c.bayer_pattern.empty()) {
        lines.emplace_back("bayer", c.bayer_pattern);
    }
    if (c.exposure_ms) {
        lines.emplace_back("exposure_ms", number_text(*c.exposure_ms));
    }
    if (c.gain) {
        lines.emplace_back("gain", number_text(*c.gain));
    }
    if (c.offset) {
        lines.emplace_back("offset", number_text(*c.offset));
    }
    if (c.binning) {
        lines.emplace_back("binning", std::to_string(*c.binning));
    }
    if (f.rates) {
        lines.emplace_back("frame_rate", number_text(f.rates->camera_fps));
        lines.emplace_back("frames_recorded", std::to_string(f.rates->recorded));
        lines.emplace_back("frames_dropped", std::to_string(f.rates->dropped));
    }
    if (f.times.start_ms) {
        lines.emplace_back("start_utc", utc_text(*f.times.start_ms));
    }
    // A missing end is derived from the start and the recorded duration: start 1000 ms and 12.5 s
    // give 13500 ms. The cast drops fractions of a millisecond.
    std::optional<qint64> end = f.times.end_ms;
    if (!end && f.times.start_ms && f.rates) {
        end = *f.times.start_ms + static_cast<qint64>(f.rates->seconds * 1000.0);
    }
    if (end) {
        lines.emplace_back("end_utc", utc_text(*end));
    }
    if (!f.target.trimmed().isEmpty()) {
        lines.emplace_back("target", f.target.trimmed().toStdString());
    }
    return lines;
}

// Unlike the capture lines, most settings are written even at their defaults; kappa appears only
// for the method that uses it.
LogLines stacking_log_lines(const StackSettings& s, int frames_stacked,
                            const std::string& summary) {
    LogLines lines;
    lines.emplace_back("method", word(words_of(s.method).command));
    if (s.method == StackMethod::SigmaClipped) {
        lines.emplace_back("kappa", number_text(s.kappa));
    }
    lines.emplace_back("align", word(words_of(s.align).command));
    lines.emplace_back("keep_best", std::to_string(s.keep_best));
    lines.emplace_back("local_align", word(words_of(s.local_align).command));
    lines.emplace_back("ap_size", s.ap_size == 0 ? std::string("auto") : std::to_string(s.ap_size));
    lines.emplace_back("rgb_align", word(words_of(s.rgb_align).command));
    // s.target is a setting with a command word, not the free text that capture_log_lines writes
    // under "target".
    lines.emplace_back("field_rotation", s.field_rotation
                                             ? word(words_of(s.target).command) + ", " +
                                                   word(words_of(s.hemisphere).command)
                                             : std::string("off"));
    lines.emplace_back("result_depth", std::to_string(s.result_depth));
    std::string formats;
    // The separator goes in only once a name is present: PNG and FITS give "png, fits", and no
    // format leaves the value empty.
    for (const auto& [on, name] :
         {std::pair<bool, const char*>{s.png, "png"}, {s.tiff, "tiff"}, {s.fits, "fits"}}) {
        if (on) {
            formats += (formats.empty() ? "" : ", ") + std::string(name);
        }
    }
    lines.emplace_back("formats", formats);
    if (!s.dark_file.isEmpty()) {
        lines.emplace_back("dark", s.dark_file.toStdString());
    }
    if (!s.flat_file.isEmpty()) {
        lines.emplace_back("flat", s.flat_file.toStdString());
    }
    lines.emplace_back("frames_stacked", std::to_string(frames_stacked));
    if (!summary.empty()) {
        lines.emplace_back("summary", summary);
    }
    return lines;
}

// Only values are flattened to one line, so keys must hold no line break. Values may contain
// colons, as the times do, so a reader has to split at the first one.
std::string format_capture_log(const LogLines& lines) {
    std::string text;
    for (const auto& [key, value] : lines) {
        text += key + ": " + one_line(value) + "\n";
    }
    return text;
}

// The suffix is tested before slashes are stripped: "a/moon.SER" and "a/moon/" both give
// "a/moon.txt", but "a/moon.ser/" gives "a/moon.ser.txt". Other extensions stay, and the size
// check keeps a lone "/" from being emptied.
QString capture_log_path(const QString& base_or_recording) {
    QString path = base_or_recording;
    if (path.endsWith(QLatin1String(".ser"), Qt::CaseInsensitive)) {
        path.chop(4);
    }
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path + QStringLiteral(".txt");
}

// The whole text is built in memory first; the result and *error are those of replace_file.
bool write_capture_log(const QString& path, const LogLines& lines, QString* error) {
    return replace_file(path, QByteArray::fromStdString(format_capture_log(lines)), error);
}

}  // namespace nightcomb
