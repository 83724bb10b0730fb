#include "cli/CaptureRun.h"

#include "app/MatMetaType.h"
#include "capture/CameraThread.h"
#include "stacking/results/CaptureLog.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace nightcomb {

namespace {

// How often the recording is looked at: often enough that --seconds ends within a frame or two
// of a fast camera, rarely enough to cost nothing.
constexpr int TICK_MS = 20;
constexpr int PROGRESS_MS = 500;
// A camera that has given no frame this long after the start (beyond one exposure) is not
// going to: the run ends instead of waiting for ever.
constexpr qint64 FIRST_FRAME_WAIT_MS = 15000;
// The same bound for the camera's answers to the settings, and for the first frame as asked.
constexpr qint64 SETTINGS_WAIT_MS = 15000;
// Exit status of a setting the camera refused or does not have, as for a bad command line.
constexpr int REFUSED_STATUS = 2;

bool asks_settings(const CaptureCommand& c) {
    return c.exposure_ms || c.gain || c.offset || c.binning || c.roi || c.depth;
}

}  // namespace

CaptureRun::CaptureRun(CameraThread& camera, const CaptureCommand& command, const QString& backend,
                       Sink progress, Sink message)
    : _camera(camera),
      _command(command),
      _backend(backend),
      _progress(std::move(progress)),
      _message(std::move(message)) {
    register_metatypes();
    register_camera_metatypes();
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &CaptureRun::_tick);
    connect(&_camera, &CameraThread::fps_signal, this, [this](double fps) { _camera_fps = fps; });
    // Made before the capture thread starts, so its first report is heard.
    connect(&_camera, &CameraThread::controls_signal, this, &CaptureRun::_reported);
    connect(&_camera, &CameraThread::control_result, this, &CaptureRun::_control_answered);
    connect(&_camera, &CameraThread::region_result, this, &CaptureRun::_region_answered);
    connect(&_camera, &CameraThread::format_signal, this,
            [this](const SensorFormat& format) { _format_seen = format; });
    connect(&_camera, &CameraThread::camera_lost, this, &CaptureRun::_lost);
}

bool CaptureRun::start() {
    _camera.set_record_format(_command.format);
    _camera.set_capture_limit(_command.frames);
    // Recorded beside the folder asked for, under a name of its own, and moved there at the end:
    // a run cut off by a kill leaves a recording the window offers again, never a half folder
    // under the user's name.
    _camera.custom_temp_dir = QFileInfo(_command.output).absolutePath();
    _since_start.start();
    _since_progress.start();
    _timer.start();
    // An astronomy camera's facts (its exposure, gain, binning) come with its first report.
    if (!asks_settings(_command) && _backend != INDI_BACKEND) {
        return _begin_recording(false);
    }
    _state = State::Preparing;
    return true;
}

bool CaptureRun::_begin_recording(bool tell) {
    if (_frame_connection) {
        disconnect(_frame_connection);
    }
    _camera.set_camera_facts(_facts);
    QString error;
    if (!_camera.start_capture(&error)) {
        _message(QStringLiteral("cannot start the recording: %1").arg(error));
        _timer.stop();
        _state = State::Done;
        _status = 1;
        if (tell) {
            emit finished(_status);
        }
        return false;
    }
    _state = State::Recording;
    _since_start.restart();
    _since_progress.restart();
    return true;
}

void CaptureRun::_reported(const CameraReport& report) {
    if (!_reported_once) {
        _reported_once = true;
        _first_report = report;
    }
    if (_backend == INDI_BACKEND) {
        // An astronomy camera's own exposure, gain and binning, for the recording's facts.
        for (const CameraControl& c : report.controls) {
            if (c.name == EXPOSURE_CONTROL && c.unit == QLatin1String("ms")) {
                _facts.exposure_ms = c.value;
            } else if (c.name == GAIN_CONTROL) {
                _facts.gain = c.value;
            } else if (c.name == QLatin1String("Binning")) {
                _facts.binning = static_cast<int>(std::lround(c.value));
            }
        }
    }
    if (_state != State::Preparing || _plan_made) {
        return;
    }
    _plan_made = true;
    _plan = plan_capture_settings(_command, _backend, report);
    if (!_plan.refusal.isEmpty()) {
        _give_up(_plan.refusal, REFUSED_STATUS);
        return;
    }
    // The mode first: the loop starts it before it carries out the controls and the region
    // asked for after it.
    if (_plan.format) {
        _camera.change_sensor_format(*_plan.format);
    }
    _awaited = _plan.controls;
    for (const CaptureControlRequest& request : _plan.controls) {
        _camera.set_control(request.control, request.asked * request.units_per_asked);
    }
    if (_plan.region) {
        _region_awaited = true;
        _camera.set_region(*_plan.region);
    }
    _settle_if_answered();
}

void CaptureRun::_control_answered(const QString& name, const ControlResult& result) {
    const auto it = std::find_if(_awaited.begin(), _awaited.end(),
                                 [&](const auto& r) { return r.control == name; });
    if (_state != State::Preparing || it == _awaited.end()) {
        return;
    }
    const CaptureControlRequest request = *it;
    _awaited.erase(it);
    const QString camera = _command.camera;
    const CaptureAnswer answer = judge_control_answer(request, result, camera);
    if (answer.refused) {
        _give_up(answer.message, REFUSED_STATUS);
        return;
    }
    if (!answer.message.isEmpty()) {
        _message(answer.message);
    }
    if (request.option == QLatin1String("--exposure")) {
        _facts.exposure_ms = answer.taken;
    } else if (request.option == QLatin1String("--gain")) {
        _facts.gain = answer.taken;
    } else if (request.option == QLatin1String("--binning")) {
        _binning_taken = static_cast<int>(std::lround(answer.taken));
        _facts.binning = _binning_taken;
    }
    _settle_if_answered();
}

void CaptureRun::_region_answered(const RegionResult& result) {
    if (_state != State::Preparing || !_region_awaited) {
        return;
    }
    _region_awaited = false;
    const CaptureAnswer answer = judge_region_answer(*_plan.region, result, _command.camera);
    if (answer.refused) {
        _give_up(answer.message, REFUSED_STATUS);
        return;
    }
    if (!answer.message.isEmpty()) {
        _message(answer.message);
    }
    _region_taken = result.region;
    _settle_if_answered();
}

void CaptureRun::_settle_if_answered() {
    if (_state != State::Preparing || !_awaited.empty() || _region_awaited) {
        return;
    }
    _frame_size = expected_frame_size(_first_report, _region_taken, _binning_taken);
    if (!_frame_size && !_plan.depth) {
        _begin_recording(true);
        return;
    }
    // Frames read before the change (an exposure under way, a frame in the hand-over) may still
    // come: the recording's first frame fixes its size and depth, so it waits for one as asked.
    _state = State::Settling;
    _format_seen.reset();
    _frame_connection = connect(&_camera, &CameraThread::frame_signal, this,
                                [this](const cv::Mat& frame, bool) { _frame_seen(frame.size()); });
}

void CaptureRun::_frame_seen(const cv::Size& size) {
    if (_state != State::Settling) {
        return;
    }
    _size_seen = size;
    const bool size_ok = !_frame_size || size == *_frame_size;
    const bool depth_ok =
        !_plan.depth || (_format_seen && sample_depth(*_format_seen) == *_plan.depth);
    if (size_ok && depth_ok) {
        _begin_recording(true);
    }
}

void CaptureRun::_lost(const QString& name, const QString& reason) {
    const QString said = QStringLiteral("\u26a0 Camera lost: %1 (%2)")
                             .arg(name.isEmpty() ? _command.camera : name, reason);
    if (_state == State::Recording) {
        _camera_gone = true;
        _halt(said);
    } else if (_state == State::Preparing || _state == State::Settling) {
        _give_up(said, 1);
    }
}

void CaptureRun::_give_up(const QString& why, int status) {
    if (_frame_connection) {
        disconnect(_frame_connection);
    }
    _timer.stop();
    _state = State::Done;
    _status = status;
    _message(why);
    emit finished(_status);
}

void CaptureRun::interrupt() {
    if (_state == State::Recording) {
        _interrupted = true;
        _halt(QString());
    } else if (_state == State::Preparing || _state == State::Settling) {
        _give_up(QStringLiteral("interrupted before the recording started"), 1);
    }
}

void CaptureRun::_halt(const QString& why) {
    _camera.halt_capture();
    _recording_ms = _since_start.elapsed();
    if (!why.isEmpty()) {
        _message(why);
    }
    _state = State::Draining;
}

QString CaptureRun::_progress_text() const {
    const int recorded = _camera.recorded_frames();
    const QString count = _command.frames > 0
                              ? QStringLiteral("%1/%2 frames").arg(recorded).arg(_command.frames)
                              : QStringLiteral("%1 frames, %2/%3 s")
                                    .arg(recorded)
                                    .arg(_since_start.elapsed() / 1000.0, 0, 'f', 1)
                                    .arg(_command.seconds);
    return QStringLiteral("recording: %1, camera %2 fps, %3 frames waiting for the disk")
        .arg(count)
        .arg(_camera_fps, 0, 'f', 1)
        .arg(_camera.frames_in_memory());
}

void CaptureRun::_tick() {
    if (_state == State::Preparing || _state == State::Settling) {
        const qint64 bound =
            SETTINGS_WAIT_MS + static_cast<qint64>(_command.exposure_ms.value_or(0.0));
        if (_since_start.elapsed() > bound) {
            QString why = QStringLiteral("the camera did not answer the settings");
            if (!_reported_once) {
                why = QStringLiteral("the camera did not open");
            } else if (_state == State::Settling) {
                why = _frame_size ? QStringLiteral("no frame of %1x%2 came")
                                        .arg(_frame_size->width)
                                        .arg(_frame_size->height)
                                  : QStringLiteral("no %1-bit frame came").arg(*_plan.depth);
                if (!_size_seen.empty()) {
                    why += QStringLiteral(" (the camera gives %1x%2)")
                               .arg(_size_seen.width)
                               .arg(_size_seen.height);
                }
            }
            _give_up(why, 1);
        }
        return;
    }
    if (_state == State::Recording) {
        const QString failure = _camera.write_failure();
        if (!failure.isEmpty()) {
            _halt(QStringLiteral("a frame could not be written: %1").arg(failure));
        } else if (_command.frames > 0 && !_camera.recording()) {
            _halt(QString());  // the frame limit ended it
        } else if (_command.seconds > 0.0 &&
                   _since_start.elapsed() >= static_cast<qint64>(_command.seconds * 1000.0)) {
            _halt(QString());
        } else if (_camera.recorded_frames() == 0 &&
                   _since_start.elapsed() >
                       FIRST_FRAME_WAIT_MS +
                           static_cast<qint64>(_command.exposure_ms.value_or(0.0))) {
            _no_frames = true;
            _halt(QStringLiteral("the camera gave no frame"));
        }
    }
    if (_since_progress.elapsed() >= PROGRESS_MS || _state == State::Draining) {
        _since_progress.restart();
        if (_state != State::Done) {
            _progress(_progress_text());
        }
    }
    if (_state == State::Draining && _camera.pending_writes() == 0) {
        _finish();
    }
}

void CaptureRun::_write_log(const QString& folder) {
    if (folder.isEmpty() || _written.isEmpty()) {
        return;
    }
    // Inside the recording, beside its side files: a file next to the folder -o named could be
    // one of the user's own. Not on standard output, which lists the frames for scripts.
    const QString log = QDir(folder).filePath(QStringLiteral("recording.txt"));
    QString error;
    if (!write_capture_log(log, capture_log_lines(capture_log_facts(_written, QString())),
                           &error)) {
        _message(QStringLiteral("the capture log %1 could not be written: %2").arg(log, error));
    }
}

void CaptureRun::_finish() {
    _timer.stop();
    _state = State::Done;
    const QStringList paths = _camera.stop_capture();
    _recorded = _camera.recorded_frames();
    const QString folder = _camera.current_temp_dir();
    const bool failed = !_camera.write_failure().isEmpty();
    // The frames stay: from here on they are the user's, not a recording to clean up.
    _camera.keep_temp();
    const QString target = _command.output;
    QDir().rmdir(target);  // an empty folder named by -o makes way; anything else was refused
    const bool moved = !folder.isEmpty() && QDir().rename(folder, target);
    if (moved) {
        for (const QString& p : paths) {
            _written << QDir(target).filePath(QFileInfo(p).fileName());
        }
    } else {
        _message(QStringLiteral("the recording stays in %1: it could not be moved to %2")
                     .arg(folder, target));
        _written = paths;
    }
    _write_log(moved ? target : folder);
    const bool all = _command.frames > 0
                         ? _recorded >= _command.frames
                         : !_interrupted && !_no_frames && !_camera_gone && _recorded > 0;
    _status = all && !failed ? 0 : 1;
    // The recording's summary line, as the rates file beside the frames has it.
    const QString rates = QString::fromStdString(rates_summary(_camera.recording_rates()));
    if (_status != 0) {
        _message(_command.frames > 0 ? QStringLiteral("recorded %1 of %2 frames: %3")
                                           .arg(_recorded)
                                           .arg(_command.frames)
                                           .arg(rates)
                                     : QStringLiteral("recorded %1 frames in %2 of %3 s: %4")
                                           .arg(_recorded)
                                           .arg(_recording_ms / 1000.0, 0, 'f', 1)
                                           .arg(_command.seconds)
                                           .arg(rates));
    } else {
        _message(QStringLiteral("recorded %1 frames: %2").arg(_recorded).arg(rates));
    }
    emit finished(_status);
}

}  // namespace nightcomb
