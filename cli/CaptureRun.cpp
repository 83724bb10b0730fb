#include "cli/CaptureRun.h"

#include "capture/CameraThread.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace nightcomb {

namespace {

// How often the recording is looked at: often enough that --seconds ends within a frame or two
// of a fast camera, rarely enough to cost nothing.
constexpr int TICK_MS = 20;
constexpr int PROGRESS_MS = 500;
// A camera that has given no frame this long after the start (beyond one exposure) is not
// going to: the run ends instead of waiting for ever.
constexpr qint64 FIRST_FRAME_WAIT_MS = 15000;

}  // namespace

CaptureRun::CaptureRun(CameraThread& camera, const CaptureCommand& command, Sink progress,
                       Sink message)
    : _camera(camera),
      _command(command),
      _progress(std::move(progress)),
      _message(std::move(message)) {
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &CaptureRun::_tick);
    connect(&_camera, &CameraThread::fps_signal, this, [this](double fps) { _camera_fps = fps; });
}

bool CaptureRun::start() {
    _camera.set_record_format(_command.format);
    _camera.set_capture_limit(_command.frames);
    // Recorded beside the folder asked for, under a name of its own, and moved there at the end:
    // a run cut off by a kill leaves a recording the window offers again, never a half folder
    // under the user's name.
    _camera.custom_temp_dir = QFileInfo(_command.output).absolutePath();
    QString error;
    if (!_camera.start_capture(&error)) {
        _message(QStringLiteral("cannot start the recording: %1").arg(error));
        _state = State::Done;
        _status = 1;
        return false;
    }
    _since_start.start();
    _since_progress.start();
    _timer.start();
    return true;
}

void CaptureRun::interrupt() {
    if (_state == State::Recording) {
        _interrupted = true;
        _halt(QString());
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
    if (!folder.isEmpty() && QDir().rename(folder, target)) {
        for (const QString& p : paths) {
            _written << QDir(target).filePath(QFileInfo(p).fileName());
        }
    } else {
        _message(QStringLiteral("the recording stays in %1: it could not be moved to %2")
                     .arg(folder, target));
        _written = paths;
    }
    const bool all = _command.frames > 0 ? _recorded >= _command.frames
                                         : !_interrupted && !_no_frames && _recorded > 0;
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
