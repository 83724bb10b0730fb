#include "capture/CameraThread.h"

#include "app/Console.h"
#include "capture/DiskWriterThread.h"
#include "capture/RawPixels.h"
#include "capture/RecordedFrameName.h"
#include "capture/RecordingFolder.h"
#include "capture/SerLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace nightcomb {

namespace {

// Bounds one read, so a camera that goes quiet still lets the loop carry out a switch, new
// settings or the stop.
constexpr std::chrono::milliseconds kReadTimeout{250};

}  // namespace

CameraThread::CameraThread(int camera_index, QObject* parent)
    : QThread(parent), camera_index(camera_index), _entry(camera_entry_for_index(camera_index)) {
    register_camera_metatypes();
}

CameraThread::~CameraThread() {
    // QThread must not be destroyed while running; the window normally stopped us already.
    _run_flag.store(false, std::memory_order_release);
    wait();
}

double CameraThread::_monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t CameraThread::_wall_clock_ticks() const {
    return ser_ticks_now();
}

void CameraThread::change_resolution(int width, int height) {
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        _settings.target_width = width;
        _settings.target_height = height;
    }
    _settings_dirty.store(true, std::memory_order_release);
}

void CameraThread::set_exposure(double value) {
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        _settings.exposure = value;
    }
    _settings_dirty.store(true, std::memory_order_release);
}

void CameraThread::set_gain(int value) {
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        _settings.gain = value;
    }
    _settings_dirty.store(true, std::memory_order_release);
}

void CameraThread::change_sensor_format(const SensorFormat& format) {
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        _settings.format = format;
    }
    _settings_dirty.store(true, std::memory_order_release);
}

void CameraThread::change_camera(int new_index) {
    choose_camera(camera_entry_for_index(new_index));
}

void CameraThread::choose_camera(const CameraEntry& entry) {
    {
        std::lock_guard<std::mutex> lock(_entry_lock);
        _entry = entry;
    }
    camera_index.store(entry.index, std::memory_order_release);
    _switch_requested.store(true, std::memory_order_release);
}

void CameraThread::set_control(const QString& name, double value) {
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        const auto same = std::find_if(_control_requests.begin(), _control_requests.end(),
                                       [&](const auto& request) { return request.first == name; });
        if (same != _control_requests.end()) {
            same->second = value;
        } else {
            _control_requests.emplace_back(name, value);
        }
    }
    _settings_dirty.store(true, std::memory_order_release);
}

void CameraThread::set_region(const cv::Rect& region) {
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        _region_request = region;
    }
    _settings_dirty.store(true, std::memory_order_release);
}

CameraEntry CameraThread::current_camera() const {
    std::lock_guard<std::mutex> lock(_entry_lock);
    return _entry;
}

void CameraThread::set_wb_gains(double r_gain, double g_gain, double b_gain) {
    const std::array<float, 3> bgr{static_cast<float>(b_gain), static_cast<float>(g_gain),
                                   static_cast<float>(r_gain)};
    std::lock_guard<std::mutex> lock(_colour_lock);
    _colour.wb_multipliers = bgr;
}

void CameraThread::set_brightness_offset(int value) {
    std::lock_guard<std::mutex> lock(_colour_lock);
    _colour.brightness_offset = value;
}

ColourSettings CameraThread::colour_settings() const {
    std::lock_guard<std::mutex> lock(_colour_lock);
    return _colour;
}

cv::Mat CameraThread::_process_software_filters(const cv::Mat& frame) {
    return adjust_colours(frame, colour_settings());
}

void CameraThread::calculate_auto_wb(const cv::Mat& frame, double* r_gain, double* g_gain,
                                     double* b_gain) {
    const WbGains gains = auto_wb_gains(frame);
    *r_gain = gains.r;
    *g_gain = gains.g;
    *b_gain = gains.b;
}

void CameraThread::set_capture_limit(int value) {
    capture_limit.store(value, std::memory_order_release);
}

void CameraThread::set_record_format(RecordFormat format) {
    _record_format.store(format, std::memory_order_release);
}

void CameraThread::set_camera_name(const QString& name) {
    std::lock_guard<std::mutex> lock(_recording_lock);
    _camera_name = name;
}

void CameraThread::set_camera_facts(const CameraFacts& facts) {
    std::lock_guard<std::mutex> lock(_recording_lock);
    _camera_facts = facts;
}

RecordingRates CameraThread::recording_rates() const {
    std::lock_guard<std::mutex> lock(_recording_lock);
    return _rates;
}

void CameraThread::_end_ser_locked() {
    if (_ser_path.isEmpty()) {
        return;
    }
    WriteQueue::Item end;
    end.kind = WriteQueue::Kind::SerEnd;
    end.path = _ser_path;
    write_queue.put(std::move(end));
    _ser_path.clear();
}

std::optional<WriteQueue::Failure> CameraThread::_failure_locked() const {
    if (temp_dir.isEmpty()) {
        return std::nullopt;
    }
    auto failure = write_queue.failure();
    if (!failure || QFileInfo(failure->path).path() != temp_dir) {
        // A late failure of an earlier recording says nothing about this one.
        return std::nullopt;
    }
    return failure;
}

QString CameraThread::write_failure() const {
    std::lock_guard<std::mutex> lock(_recording_lock);
    const auto failure = _failure_locked();
    return failure ? failure->error : QString();
}

int CameraThread::_written_before_locked(const WriteQueue::Failure& failure) const {
    if (failure.frames_kept >= 0) {
        return failure.frames_kept;  // SER: the file holds its whole frames
    }
    // Once trimmed, the failed frame is no longer listed and the list is what was written.
    const int failed_at = captured_paths.indexOf(failure.path);
    return failed_at >= 0 ? failed_at : static_cast<int>(captured_paths.size());
}

int CameraThread::lost_frames() const {
    std::lock_guard<std::mutex> lock(_recording_lock);
    const auto failure = _failure_locked();
    if (!failure) {
        return 0;
    }
    // Before the trim the counter still holds every frame recorded; after it, what was written.
    return _lost_frames + std::max(0, frame_counter.load(std::memory_order_acquire) -
                                          _written_before_locked(*failure));
}

void CameraThread::_trim_to_written_locked() {
    const auto failure = _failure_locked();
    if (!failure) {
        return;
    }
    const int recorded = frame_counter.load(std::memory_order_acquire);
    const int written = _written_before_locked(*failure);
    _lost_frames += std::max(0, recorded - written);
    if (failure->frames_kept >= 0) {
        // SER: without a whole frame there is nothing to stack.
        if (failure->frames_kept == 0) {
            captured_paths.clear();
        }
    } else {
        captured_paths.erase(captured_paths.begin() + written, captured_paths.end());
    }
    frame_counter.store(written, std::memory_order_release);
}

bool CameraThread::start_capture(QString* error) {
    const QString parent =
        custom_temp_dir.isEmpty() ? QDir::tempPath() : QDir::cleanPath(custom_temp_dir);
    // QTemporaryDir picks a name no entry has yet and creates the folder owner-only.
    QTemporaryDir folder(QDir(parent).filePath(QStringLiteral("nightcomb_XXXXXX")));
    if (!folder.isValid()) {
        if (error != nullptr) {
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(parent),
                                                  folder.errorString());
        }
        return false;
    }
    folder.setAutoRemove(false);
    // Marks the folder as in use, so another Nightcomb starting meanwhile does not offer it as
    // a recording a crash cut off. A folder that cannot be locked still records.
    auto folder_lock = lock_recording_folder(folder.path());
    const RecordFormat format = _record_format.load(std::memory_order_acquire);
    // The one reading of the wall clock for this recording; the frames count from here on the
    // monotonic clock.
    const std::int64_t start_utc_ticks = _wall_clock_ticks();
    const double start_time = _monotonic_now();
    if (format == RecordFormat::TiffFrames) {
        // The frame names hold only seconds since the start; this dates them. A recording
        // whose start cannot be written still records, only without dates.
        QFile start(QDir(folder.path()).filePath(QLatin1String(RECORDING_START_NAME)));
        const std::string text = format_recording_start(
            (start_utc_ticks - SER_TICKS_AT_UNIX_EPOCH) / (SER_TICKS_PER_SECOND / 1000));
        if (!start.open(QIODevice::WriteOnly) ||
            start.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size())) {
            console_line(QStringLiteral("Hiba a felvétel kezdőidejének mentésekor: %1: %2")
                             .arg(start.fileName(), start.errorString()));
        }
    }
    // Asked before the recording's lock, which is never held while the entry's is taken.
    const std::string backend = current_camera().backend.toStdString();
    std::unique_lock<std::mutex> lock(_recording_lock);
    CameraFacts facts = _camera_facts;
    if (facts.camera.empty()) {
        facts.camera = _camera_name.toStdString();
    }
    if (facts.backend.empty() && !facts.camera.empty()) {
        facts.backend = backend;  // for the capture log
    }
    if (_frame_format_known && _frame_format.raw()) {
        facts.bayer_pattern = bayer_pattern_of(_frame_format.layout);
        facts.significant_bits = _frame_format.significant_bits;
    }
    lock.unlock();
    // For the FITS header of the stack; a recording whose facts cannot be written still
    // records, only with fewer cards.
    if (!facts.empty()) {
        QFile file(QDir(folder.path()).filePath(QLatin1String(CAMERA_FACTS_NAME)));
        const std::string text = format_camera_facts(facts);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size())) {
            console_line(QStringLiteral("Hiba a kamera adatainak mentésekor: %1: %2")
                             .arg(file.fileName(), file.errorString()));
        }
    }
    lock.lock();
    _previous_lock = std::move(_folder_lock);
    _folder_lock = std::move(folder_lock);
    // A recording never stopped still gets its SER file finished before the new one begins.
    _end_ser_locked();
    temp_dir = folder.path();
    captured_paths = QStringList();
    _recording_format = format;
    frame_counter.store(0, std::memory_order_relaxed);
    _lost_frames = 0;
    _dropped.store(0, std::memory_order_relaxed);
    _handed = 0;
    _rates = RecordingRates();
    _start_time = start_time;
    _start_utc_ticks = start_utc_ticks;
    // Last, with release: a recording step that sees the flag sees the new state.
    is_capturing.store(true, std::memory_order_release);
    return true;
}

void CameraThread::_record_frame(const cv::Mat& adjusted, const SensorFormat& format) {
    std::lock_guard<std::mutex> lock(_recording_lock);
    _frame_format = format;
    _frame_format_known = true;
    if (!is_capturing.load(std::memory_order_acquire) || temp_dir.isEmpty()) {
        return;
    }
    const double now = _monotonic_now();
    if (_handed == 0) {
        _first_handed = now;
    }
    _last_handed = now;
    ++_handed;
    if (_failure_locked()) {
        // Handed over while recording, and not recorded.
        _dropped.fetch_add(1, std::memory_order_acq_rel);
        // The writer could not write a frame of this recording: it ends here, and the window
        // learns of it through write_failure().
        is_capturing.store(false, std::memory_order_release);
        _end_ser_locked();
        return;
    }
    const int counter = frame_counter.load(std::memory_order_relaxed);
    const double elapsed = _monotonic_now() - _start_time;
    if (_recording_format == RecordFormat::Ser) {
        WriteQueue::Item item;
        item.kind = WriteQueue::Kind::SerFrame;
        item.path = temp_dir + QLatin1Char('/') + QLatin1String(SER_RECORDING_NAME);
        item.frame = adjusted;
        item.format = format;
        item.utc_ticks = _start_utc_ticks +
                         static_cast<std::int64_t>(
                             std::llround(elapsed * static_cast<double>(SER_TICKS_PER_SECOND)));
        item.camera_name = _camera_name;
        if (_ser_path.isEmpty()) {
            _ser_path = item.path;
            captured_paths.append(item.path);
        }
        write_queue.put(std::move(item));
    } else {
        const QString path = temp_dir + QLatin1Char('/') + recorded_frame_name(counter, elapsed);
        WriteQueue::Item item;
        item.path = path;
        item.frame = adjusted;
        item.format = format;
        write_queue.put(std::move(item));
        captured_paths.append(path);
    }
    frame_counter.store(counter + 1, std::memory_order_release);
    const int limit = capture_limit.load(std::memory_order_acquire);
    if (limit > 0 && counter + 1 >= limit) {
        is_capturing.store(false, std::memory_order_release);
        _end_ser_locked();
    }
}

QStringList CameraThread::stop_capture() {
    {
        std::lock_guard<std::mutex> lock(_recording_lock);
        is_capturing.store(false, std::memory_order_release);
        _end_ser_locked();
    }
    // Not under the lock: the capture loop keeps running while the writer drains.
    write_queue.join();
    std::unique_lock<std::mutex> lock(_recording_lock);
    _trim_to_written_locked();
    const QString folder = temp_dir;
    if (!folder.isEmpty()) {
        _rates = _rates_locked();
        const std::string text = format_recording_rates(_rates);
        const QStringList paths = captured_paths;
        lock.unlock();
        QFile file(QDir(folder).filePath(QLatin1String(RECORDING_RATES_NAME)));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size())) {
            console_line(QStringLiteral("Hiba a felvétel adatainak mentésekor: %1: %2")
                             .arg(file.fileName(), file.errorString()));
        }
        return paths;
    }
    return captured_paths;
}

RecordingRates CameraThread::_rates_locked() const {
    RecordingRates rates;
    rates.recorded = frame_counter.load(std::memory_order_acquire);
    rates.dropped = _dropped.load(std::memory_order_acquire);
    rates.seconds = _handed > 0 ? _last_handed - _start_time : 0.0;
    const double handed_span = _last_handed - _first_handed;
    if (_handed >= 2 && handed_span > 0.0) {
        rates.camera_fps = static_cast<double>(_handed - 1) / handed_span;
    }
    // Up to the last frame's write: a writer that fell behind shows a lower rate than the
    // camera's even when it caught up after the stop.
    const double written_until =
        std::chrono::duration<double>(write_queue.last_frame_done().time_since_epoch()).count();
    const double written_span = written_until - _first_handed;
    if (rates.recorded >= 2 && written_span > 0.0) {
        rates.writer_fps = static_cast<double>(rates.recorded - 1) / written_span;
    }
    return rates;
}

void CameraThread::halt_capture() {
    std::lock_guard<std::mutex> lock(_recording_lock);
    is_capturing.store(false, std::memory_order_release);
    _end_ser_locked();
}

void CameraThread::clear_temp() {
    QString doomed;
    {
        std::lock_guard<std::mutex> lock(_recording_lock);
        if (!temp_dir.isEmpty() && QFileInfo::exists(temp_dir)) {
            doomed = temp_dir;
            temp_dir.clear();
            _folder_lock.reset();
        }
        captured_paths.clear();
    }
    if (doomed.isEmpty()) {
        return;
    }
    // Removed outside the lock, so a large folder does not hold up the capture loop's
    // recording step; the folder is already untracked and nothing more is written into it.
    remove_recording_folder(doomed);
}

void CameraThread::keep_temp() {
    std::lock_guard<std::mutex> lock(_recording_lock);
    temp_dir.clear();
    captured_paths.clear();
    // Unlocked, the folder is found and offered again at the next start.
    _folder_lock.reset();
}

QString CameraThread::current_temp_dir() const {
    std::lock_guard<std::mutex> lock(_recording_lock);
    return temp_dir;
}

std::size_t CameraThread::queued_bytes() const {
    return write_queue.queued_bytes();
}

int CameraThread::pending_writes() const {
    return static_cast<int>(write_queue.unfinished());
}

int CameraThread::frames_in_memory() const {
    return static_cast<int>(write_queue.unfinished_frames());
}

void CameraThread::stop_thread() {
    request_stop();
    wait();
    clear_temp();
}

void CameraThread::request_stop() {
    _run_flag.store(false, std::memory_order_release);
}

std::unique_ptr<CameraBackend> CameraThread::_open_camera(int index) {
    return make_camera_backend(index);
}

std::unique_ptr<CameraBackend> CameraThread::_open_entry(const CameraEntry& entry) {
    return make_camera_backend(entry);
}

void CameraThread::_apply_settings() {
    if (!cap || !cap->is_open()) {
        return;
    }
    CameraSettings settings;
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        settings = _settings;
    }
    try {
        write_camera_settings(*cap, settings, _settings_written);
        _settings_written = settings;
    } catch (const std::exception& e) {
        // Which step the camera got to is unknown: the next pass writes everything again.
        _settings_written.reset();
        console_line(QStringLiteral("Kamera beállítási hiba: %1")
                         .arg(QString::fromLocal8Bit(e.what()).trimmed()));
    }
}

void CameraThread::_apply_requests() {
    if (!cap || !cap->is_open()) {
        return;
    }
    std::vector<std::pair<QString, double>> controls;
    std::optional<cv::Rect> region;
    {
        std::lock_guard<std::mutex> lock(_settings_lock);
        controls.swap(_control_requests);
        region.swap(_region_request);
    }
    for (const auto& [name, value] : controls) {
        ControlResult result;
        try {
            result = cap->set_control(name, value);
        } catch (const std::exception& e) {
            result.reason = QString::fromLocal8Bit(e.what()).trimmed();
        }
        emit control_result(name, result);
    }
    if (region) {
        RegionResult result;
        try {
            result = cap->set_region(*region);
        } catch (const std::exception& e) {
            result.reason = QString::fromLocal8Bit(e.what()).trimmed();
        }
        emit region_result(result);
    }
    if (!controls.empty()) {
        // One control may move others (manual exposure makes the exposure time active).
        _report_controls();
    }
}

void CameraThread::_report_controls() {
    if (!cap || !cap->is_open()) {
        return;
    }
    CameraReport report;
    try {
        report.camera = cap->display_name();
        report.controls = cap->controls();
        report.modes = cap->modes();
    } catch (const std::exception&) {
        return;  // a camera that cannot list now shows what it listed before
    }
    emit controls_signal(report);
}

void CameraThread::_check_lost() {
    if (!_answered || !cap || cap->is_open()) {
        return;
    }
    _answered = false;
    QString name;
    QString reason;
    try {
        name = cap->display_name();
        reason = cap->lost_reason();
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what()).trimmed();
    }
    emit camera_lost(name, reason);
}

void CameraThread::_handle_frame(const cv::Mat& frame) {
    _handle_frame(CameraFrame{frame, SensorFormat{}});
}

void CameraThread::_handle_frame(const CameraFrame& frame) {
    const double now = _monotonic_now();
    _fps_times.push_back(now);
    while (!_fps_times.empty() && now - _fps_times.front() > 1.0) {
        _fps_times.pop_front();
    }
    emit fps_signal(static_cast<double>(_fps_times.size()));

    ++_successful_reads;
    const bool should_update_ui = _successful_reads % 5 == 0;
    if (_levels_time < 0.0 || now - _levels_time >= LEVELS_INTERVAL_S) {
        _levels_time = now;
        emit levels_signal(frame_levels(frame.image, frame.format));
    }
    if (!frame.format.raw()) {
        const cv::Mat adjusted = _process_software_filters(frame.image);
        _record_frame(adjusted, frame.format);
        // The receivers own this copy and only read it; the camera may reuse the read buffer
        // for the next frame.
        const cv::Mat shown = adjusted.clone();
        emit frame_signal(shown, should_update_ui);
        emit stack_frame_signal(shown);
        return;
    }
    // Recorded as the camera delivered it; the colour adjustment is for the screen only.
    _record_frame(frame.image, frame.format);
    // display_frame_of makes a new image of a raw frame, and the adjustment either returns it
    // or another new one: both are fresh copies the receivers own.
    const cv::Mat linear = display_frame_of(frame);
    emit frame_signal(_process_software_filters(linear), should_update_ui);
    emit stack_frame_signal(linear);
}

std::unique_ptr<CameraBackend> CameraThread::_open_camera_guarded() {
    const CameraEntry entry = current_camera();
    // A back end that throws while opening leaves the loop idling, as with a camera that
    // does not open, instead of ending the program.
    try {
        auto camera = entry.index >= 0 ? _open_camera(entry.index) : _open_entry(entry);
        if (camera) {
            camera->open();
        }
        return camera;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool CameraThread::_read_frame(CameraFrame& frame) {
    // A back end that throws mid-read counts as a failed read; the next pass tries again.
    try {
        return cap->read(frame, kReadTimeout) && !frame.image.empty();
    } catch (const std::exception&) {
        return false;
    }
}

void CameraThread::_release_camera() {
    if (cap) {
        cap->stop();
    }
    cap.reset();
    _settings_written.reset();
    _answered = false;
    _format_sent.reset();
}

void CameraThread::run() {
    writer_thread = std::make_unique<DiskWriterThread>(write_queue, _frame_writer);
    writer_thread->start();

    // A switch asked for before the start is served by this first opening.
    _switch_requested.store(false, std::memory_order_relaxed);
    _settings_written.reset();
    cap = _open_camera_guarded();
    _apply_settings();
    _report_controls();

    CameraFrame frame;
    while (_run_flag.load(std::memory_order_acquire)) {
        if (_switch_requested.exchange(false, std::memory_order_acq_rel)) {
            // Between two reads, so no read is ever in progress on a handle being replaced.
            _release_camera();
            {
                // What was asked of the camera before belongs to it, not to the new one.
                std::lock_guard<std::mutex> lock(_settings_lock);
                _control_requests.clear();
                _region_request.reset();
            }
            cap = _open_camera_guarded();
            _apply_settings();
            _report_controls();
        }
        // Cleared before applying, so a setter racing with us is picked up in the next pass.
        if (_settings_dirty.exchange(false, std::memory_order_acq_rel)) {
            _apply_settings();
            _apply_requests();
        }
        _check_lost();
        if (cap && cap->is_open()) {
            if (_read_frame(frame)) {
                _answered = true;
                if (!_format_sent || _format_sent->layout != frame.format.layout ||
                    _format_sent->significant_bits != frame.format.significant_bits) {
                    _format_sent = frame.format;
                    emit format_signal(frame.format);
                }
                _handle_frame(frame);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    _release_camera();
    writer_thread->stop();
    writer_thread->join();
    writer_thread.reset();
    // The writer finished the SER file on its way out; an end queued now would never be taken.
    std::lock_guard<std::mutex> lock(_recording_lock);
    _ser_path.clear();
}

}  // namespace nightcomb
