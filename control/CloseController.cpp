#include "control/CloseController.h"

#include "app/Language.h"

namespace nightcomb {

CloseController::CloseController(RecordingController* recording, Services services, QObject* parent)
    : QObject(parent), _recording(recording), _services(std::move(services)) {}

bool CloseController::may_close() {
    if (_camera_stopping) {
        if (!_camera_ended) {
            return false;  // still releasing the camera or writing; its finished follows
        }
        // Its finished has been sent: the thread is only leaving, so this wait is over at
        // once, and what is left is removing a recording folder without frames.
        _services.join_camera();
        return true;
    }
    if (_question_open) {
        return false;  // the open question decides
    }
    if (_recording->state() == RecordingState::Recording && !_recording->closing() &&
        !_ask_about_recording()) {
        return false;
    }
    if (!_recording->prepare_close()) {
        // Frames still in memory are written first and a running job finishes (the control
        // says so); the window closes when they are done, and until then it stays responsive.
        return false;
    }
    _services.save_settings();
    // The job first: its frames go with the capture thread. It has ended (prepare_close).
    _recording->shutdown(0);
    emit closing();
    // Releasing the camera and draining the disk writer take their time on the capture thread,
    // not here: the window goes once that thread has ended.
    _camera_stopping = true;
    _services.request_camera_stop();
    if (_services.camera_running()) {
        return false;
    }
    // Not running (any more): nothing to wait for.
    _camera_ended = true;
    _services.join_camera();
    return true;
}

bool CloseController::_ask_about_recording() {
    // The recorder goes on while the box is open: a modal box turns the event loop, and the
    // frames are taken on the capture thread.
    _question_open = true;
    const CloseAnswer answer =
        _services.ask(text_of("close_recording_title"), text_of("close_recording_msg"));
    _question_open = false;
    if (answer == CloseAnswer::Cancel) {
        return false;
    }
    if (answer == CloseAnswer::StopAndStack) {
        // What the recording has become meanwhile (ended at its limit, stacking) is taken as
        // it is; the close waits for its stack.
        _recording->stop_for_close(_services.choices());
    }
    return true;
}

void CloseController::camera_finished() {
    if (!_camera_stopping) {
        return;  // ended by itself: no close is waiting for it
    }
    _camera_ended = true;
    emit close_again();
}

}  // namespace nightcomb
