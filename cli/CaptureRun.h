#pragma once
// One recording of nightcomb-capture, driven the way the window's recording control drives the
// capture thread: start_capture, a periodic check of the frames recorded and the writer's
// backlog, halt at the length asked for (or at Ctrl-C), stop_capture once the writer has caught
// up, then the recording folder moved to the path asked for. Lives on the main thread; the
// capture thread is only asked through its RecordingSource operations.

#include "cli/CaptureCommand.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace nightcomb {

class CameraThread;

class CaptureRun : public QObject {
    Q_OBJECT
  public:
    // progress gets one text at a time for standard error (no line feed).
    using Sink = std::function<void(const QString& text)>;
    CaptureRun(CameraThread& camera, const CaptureCommand& command, Sink progress, Sink message);

    // Starts the recording; false with the reason said through message when the folder cannot
    // be made.
    bool start();
    // Ctrl-C: the recording ends now, and every frame taken so far is still written whole.
    void interrupt();

    // Once finished: the files of the recording in its final folder, and the exit status.
    QStringList written() const { return _written; }
    int recorded() const { return _recorded; }
    int status() const { return _status; }

  signals:
    void finished(int status);

  private:
    enum class State { Recording, Draining, Done };
    void _tick();
    void _halt(const QString& why);
    void _finish();
    QString _progress_text() const;

    CameraThread& _camera;
    CaptureCommand _command;
    Sink _progress;
    Sink _message;
    State _state = State::Recording;
    QTimer _timer;
    QElapsedTimer _since_start;
    QElapsedTimer _since_progress;
    double _camera_fps = 0.0;
    qint64 _recording_ms = 0;  // from the start to the halt
    bool _interrupted = false;
    bool _no_frames = false;
    QStringList _written;
    int _recorded = 0;
    int _status = 1;
};

}  // namespace nightcomb
