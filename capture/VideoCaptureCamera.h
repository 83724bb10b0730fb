#pragma once
// A camera reached through OpenCV's VideoCapture: Video4Linux on Linux, the default back end
// elsewhere. Frames are the 8-bit BGR pictures OpenCV decodes. The settings are written as
// OpenCV's properties; OpenCV cannot stop a stream without letting the device go, nor list
// sizes, nor tell a clamped value from a taken one except by reading it back. Capture thread
// only, like every back end.

#include "capture/CameraBackend.h"
#include "capture/VideoDevices.h"

#include <opencv2/videoio.hpp>

namespace nightcomb {

class VideoCaptureCamera : public CameraBackend {
  public:
    // Device `index`, opened by open().
    explicit VideoCaptureCamera(int index);
    // Drives a capture made elsewhere (a scripted one in tests); open() only reports whether
    // it is open. is_linux chooses Video4Linux's property values, as on that platform.
    explicit VideoCaptureCamera(std::unique_ptr<cv::VideoCapture> capture,
                                bool is_linux = running_on_linux(),
                                QString name = QStringLiteral("VideoCapture"));
    ~VideoCaptureCamera() override;

    bool open() override;
    bool is_open() const override;
    QString display_name() const override { return _name; }

    std::vector<CameraControl> controls() override;
    // Exposure: at 0 or above, manual mode first and a moment for the device before the
    // value; below 0, automatic mode. Gain as given.
    ControlResult set_control(const QString& name, double value) override;
    std::vector<CameraMode> modes() override { return {}; }

    // The compressed format (Linux only), then width and height, each written as asked; a
    // refused size shows only in the frames.
    bool start(const CameraMode& mode) override;
    // OpenCV's own wait applies (Video4Linux: 10 s); the frame is decoded into frame.image's
    // buffer, reused from read to read.
    bool read(CameraFrame& frame, std::chrono::milliseconds timeout) override;
    void stop() override;

  private:
    int _index = -1;
    bool _is_linux;
    QString _name;
    std::unique_ptr<cv::VideoCapture> _capture;
};

}  // namespace nightcomb
