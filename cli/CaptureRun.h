#pragma once
// One recording of nightcomb-capture, driven the way the window's recording control drives the
// capture thread: the camera settings asked for sent as the window sends them (set_control,
// set_region, the mode) and each answer awaited, the recording started once the frames are as
// asked, a periodic check of the frames recorded and the writer's backlog, halt at the length
// asked for (or at Ctrl-C, or when the camera is lost), stop_capture once the writer has caught
// up, then the recording folder moved to the path asked for. Lives on the main thread; the
// capture thread is only asked through its setters and its RecordingSource operations, and
// answers by queued signals.

#include "capture/CameraEntry.h"
#include "capture/CameraFacts.h"
#include "capture/CameraReport.h"
#include "cli/CaptureCommand.h"
#include "cli/CaptureSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

namespace nightcomb {

class CameraThread;

class CaptureRun : public QObject {
    Q_OBJECT
  public:
    // progress gets one text at a time for standard error (no line feed).
    using Sink = std::function<void(const QString& text)>;
    // backend: the chosen camera's back-end word, which names its controls.
    CaptureRun(CameraThread& camera, const CaptureCommand& command, const QString& backend,
               Sink progress, Sink message);

    // Sends the settings asked for and starts the recording once the camera has taken them
    // (at once when none is asked for); false with the reason said through message when the
    // folder cannot be made. A setting refused, or one the camera does not have, ends the run
    // with status 2 before anything is recorded; a value the camera changed is said.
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
    enum class State { Preparing, Settling, Recording, Draining, Done };
    // tell: a failure ends the run by finished (start() says it by its result instead).
    bool _begin_recording(bool tell);
    void _reported(const nightcomb::CameraReport& report);
    void _control_answered(const QString& name, const nightcomb::ControlResult& result);
    void _region_answered(const nightcomb::RegionResult& result);
    // Every answer in: the recording starts once a frame of the size and depth asked for came.
    void _settle_if_answered();
    void _frame_seen(const cv::Size& size);
    void _lost(const QString& name, const QString& reason);
    // Ends a run that never recorded, with this status.
    void _give_up(const QString& why, int status);
    void _tick();
    void _halt(const QString& why);
    // The capture log ("recording.txt") inside the recording's folder.
    void _write_log(const QString& folder);
    void _finish();
    QString _progress_text() const;

    CameraThread& _camera;
    CaptureCommand _command;
    QString _backend;
    // The settings being sent, and the answers still awaited.
    CameraReport _first_report;
    bool _reported_once = false;
    bool _plan_made = false;
    QMetaObject::Connection _frame_connection;  // while settling
    CaptureSettingsPlan _plan;
    std::vector<CaptureControlRequest> _awaited;
    bool _region_awaited = false;
    std::optional<cv::Rect> _region_taken;
    std::optional<int> _binning_taken;
    std::optional<cv::Size> _frame_size;  // the size the first recorded frame must have
    std::optional<SensorFormat> _format_seen;
    cv::Size _size_seen;  // of the last frame while settling
    CameraFacts _facts;
    Sink _progress;
    Sink _message;
    State _state = State::Preparing;
    QTimer _timer;
    QElapsedTimer _since_start;
    QElapsedTimer _since_progress;
    double _camera_fps = 0.0;
    qint64 _recording_ms = 0;  // from the start to the halt
    bool _interrupted = false;
    bool _no_frames = false;
    bool _camera_gone = false;
    QStringList _written;
    int _recorded = 0;
    int _status = 1;
};

}  // namespace nightcomb
