#pragma once
// What the window's preview shows: the camera's frames, a finished stack's result, or the running
// stack of the recording (the camera's frames until it has a first picture). The live stack and
// sharpening controllers hand their pictures here and it says which of them is drawn; the window
// connects draw() to the picture and nothing else decides it. GUI thread only, no widget.

#include "app/MatMetaType.h"

#include <QObject>
#include <opencv2/core.hpp>

namespace nightcomb {

class PreviewController : public QObject {
    Q_OBJECT
  public:
    enum class Source { Live, Result, LiveStack };

    explicit PreviewController(QObject* parent = nullptr);

    Source source() const { return _source; }
    // A result is on screen (until Back to live view or the next recording).
    bool result_shown() const { return _source == Source::Result; }
    // The result as first drawn, for sharpening settings that change nothing.
    const cv::Mat& result_picture() const { return _result_picture; }

  public slots:
    // A camera frame; drawn when due for drawing and nothing else holds the screen.
    void camera_frame(const cv::Mat& frame, bool due);
    // A result goes on screen and stays there.
    void show_result(const cv::Mat& image);
    // The result as first drawn again, while it is on screen.
    void show_result_as_saved();
    // A sharpened picture of the result: drawn only while the result is on screen; true then.
    bool show_sharpened(const cv::Mat& picture);
    // One frame of the result's recording (the quality plot's): drawn only while the result is
    // on screen, which stays the source (its controls, Back to live view); true then.
    bool show_frame(const cv::Mat& frame);
    // Back to the camera, or to the live stack while one runs.
    void back_to_live();
    // The recording runs or not: a new recording puts the camera back on screen.
    void set_recording(bool recording);
    // The live stack began (it holds the screen unless a result does), sent a picture, ended.
    void live_stack_started();
    void live_stack_picture(const cv::Mat& mean);
    void live_stack_ended();

  signals:
    void draw(const cv::Mat& picture);
    // The result's controls (Back to live view) are shown or hidden.
    void result_controls(bool shown);
    // A result went on screen: the status says so.
    void result_on_screen();

  private:
    Source _source = Source::Live;
    bool _recording = false;
    bool _live_stack_running = false;
    cv::Mat _camera_frame;        // the newest, drawn or not
    cv::Mat _live_stack_picture;  // the live stack's last picture; empty until it has sent one
    cv::Mat _result_picture;
};

}  // namespace nightcomb
