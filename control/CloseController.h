#pragma once
// The close sequence: what a request to close the window leads to. During a recording the user
// is asked first (Stop and stack, Keep the frames and close, Cancel); a recording is halted and
// the close waits (refused, and asked again by ready_to_close) while frames are still in memory
// or a job is finishing; then the settings are saved, the job is let go and the capture thread
// is asked to end, and the window goes once it has (close_again). Nothing here waits on the GUI
// thread. GUI thread only, no widget.

#include "control/RecordingController.h"

#include <QObject>
#include <QString>
#include <functional>

namespace nightcomb {

// The answer to the question a close during a recording asks.
enum class CloseAnswer { StopAndStack, KeepAndClose, Cancel };

class CloseController : public QObject {
    Q_OBJECT
  public:
    struct Services {
        // The close question; the real one is a modal box whose own event loop keeps the
        // window's checks running while the capture thread records on.
        std::function<CloseAnswer(const QString& title, const QString& text)> ask;
        std::function<void()> save_settings;
        // The page choices as they stand, for a Stop and stack.
        std::function<StackChoices()> choices;
        // The capture thread: asked to end (releasing the camera and draining the writer on
        // its own thread), whether it still runs, and joined once it has ended.
        std::function<void()> request_camera_stop;
        std::function<bool()> camera_running;
        std::function<void()> join_camera;
    };

    // recording must outlive the controller; every service must be given.
    CloseController(RecordingController* recording, Services services, QObject* parent = nullptr);

    // A close asked for: true when the window may go now, false when it waits (or was
    // cancelled).
    bool may_close();

  public slots:
    // The capture thread's finished: once the close asked it to end, the window closes again.
    void camera_finished();

  signals:
    // The close went through: a check answering from here on starts or asks nothing.
    void closing();
    // The capture thread has ended after the close asked it to: close the window now.
    void close_again();

  private:
    // Asks what a close during a recording does and carries out a Stop and stack; false for
    // Cancel.
    bool _ask_about_recording();

    RecordingController* const _recording;
    Services _services;
    bool _question_open = false;    // a close asked meanwhile waits for its answer
    bool _camera_stopping = false;  // the capture thread was asked to end
    bool _camera_ended = false;     // and has
};

}  // namespace nightcomb
