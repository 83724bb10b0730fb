/*
 * Decides which picture is drawn, with _source naming who holds the screen. Camera frames and live
 * stack pictures are stored even when they are not drawn, so a switch of source can show the
 * newest at once. Whether a live stack runs is tracked apart from _source, because a result can
 * cover a running stack.
 */
#include "control/PreviewController.h"

namespace nightcomb {

PreviewController::PreviewController(QObject* parent) : QObject(parent) {
    register_metatypes();
}

void PreviewController::camera_frame(const cv::Mat& frame, bool due) {
    // Assigning a cv::Mat shares its pixels, so the sender must not write into this buffer
    // afterwards.
    _camera_frame = frame;
    // A result on screen, or a live stack that has a picture, is not replaced by the camera's.
    const bool live_drawn =
        _source == Source::Live || (_source == Source::LiveStack && _live_stack_picture.empty());
    if (due && live_drawn) {
        emit draw(frame);
    }
}

void PreviewController::show_result(const cv::Mat& image) {
    // Set before the signals, so a directly connected slot already finds result_shown() true.
    _source = Source::Result;
    _result_picture = image;
    emit draw(image);
    emit result_controls(true);
    emit result_on_screen();
}

void PreviewController::show_result_as_saved() {
    if (!_result_picture.empty()) {
        emit draw(_result_picture);
    }
}

bool PreviewController::show_sharpened(const cv::Mat& picture) {
    if (_source != Source::Result) {
        return false;
    }
    emit draw(picture);
    return true;
}

bool PreviewController::show_frame(const cv::Mat& frame) {
    if (_source != Source::Result || frame.empty()) {
        return false;
    }
    emit draw(frame);
    return true;
}

void PreviewController::back_to_live() {
    emit result_controls(false);
    // A stack that began or ended behind the result changed only the flag, so the source is worked
    // out afresh here.
    _source = _live_stack_running ? Source::LiveStack : Source::Live;
    // The newest picture at once, rather than whenever the next one due for drawing comes.
    if (!_live_stack_picture.empty()) {
        emit draw(_live_stack_picture);
    } else if (!_camera_frame.empty()) {
        emit draw(_camera_frame);
    }
}

void PreviewController::set_recording(bool recording) {
    // Only the change from not recording to recording counts; a repeated true leaves a result
    // shown meanwhile on screen.
    if (recording && !_recording && _source == Source::Result) {
        back_to_live();
    }
    _recording = recording;
}

void PreviewController::live_stack_started() {
    _live_stack_running = true;
    // Drops the previous stack's picture, so camera frames are drawn until this one sends its
    // first.
    _live_stack_picture = cv::Mat();
    if (_source != Source::Result) {
        _source = Source::LiveStack;
    }
}

void PreviewController::live_stack_picture(const cv::Mat& mean) {
    _live_stack_picture = mean;
    if (_source == Source::LiveStack) {
        emit draw(mean);
    }
}

void PreviewController::live_stack_ended() {
    _live_stack_running = false;
    _live_stack_picture = cv::Mat();
    // Behind a result nothing is redrawn; back_to_live() later finds the stack's picture empty and
    // uses the camera's frame.
    if (_source == Source::LiveStack) {
        _source = Source::Live;
        if (!_camera_frame.empty()) {
            emit draw(_camera_frame);
        }
    }
}

}  // namespace nightcomb
