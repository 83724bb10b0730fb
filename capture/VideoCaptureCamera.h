#pragma once
// A camera reached through OpenCV's VideoCapture: Video4Linux on Linux, the default back end
// elsewhere. Frames are the 8-bit BGR pictures OpenCV decodes. On Linux, where the device node
// is known, the controls go to the node directly (V4l2Controls): listed as the camera reports
// them, sent one at a time and read back, never touching OpenCV's stream. Elsewhere, or when
// the node does not open, they are written as OpenCV's properties; OpenCV cannot stop a stream
// without letting the device go, nor list sizes, nor tell a clamped value from a taken one
// except by reading it back. Capture thread only, like every back end.

#include "capture/CameraBackend.h"
#include "capture/V4l2Device.h"
#include "capture/VideoDevices.h"

#include <chrono>
#include <opencv2/videoio.hpp>
#include <optional>

namespace nightcomb {

class V4l2Controls;

class VideoCaptureCamera : public CameraBackend {
  public:
    // Reads that keep failing this long, with the device still saying it is open (a webcam
    // whose driver hangs, a cable half out), mean the camera is lost: is_open() turns false.
    static constexpr std::chrono::milliseconds READS_FAILING_LOST_AFTER{2000};

    // Device `index`, opened by open(); on Linux its controls through /dev/video<index>.
    explicit VideoCaptureCamera(int index);
    // Drives a capture made elsewhere (a scripted one in tests); open() only reports whether
    // it is open. is_linux chooses Video4Linux's property values, as on that platform. With
    // a controls_device (Linux only) the controls go through it, as through the device node.
    explicit VideoCaptureCamera(std::unique_ptr<cv::VideoCapture> capture,
                                bool is_linux = running_on_linux(),
                                QString name = QStringLiteral("VideoCapture"),
                                std::unique_ptr<V4l2Device> controls_device = nullptr);
    ~VideoCaptureCamera() override;

    bool open() override;
    bool is_open() const override;
    QString display_name() const override { return _name; }

    // Through the device node: every control the camera lists (exposure_absolute in ms).
    // Through OpenCV: exposure and gain only.
    std::vector<CameraControl> controls() override;
    // Exposure (OpenCV's number): at 0 or above, manual mode first (through OpenCV, a moment
    // for the device before the value), the value in the camera's units; below 0, automatic
    // (aperture priority). Gain as given. Through the device node any listed control by its
    // name too; only that control is sent.
    ControlResult set_control(const QString& name, double value) override;
    std::vector<CameraMode> modes() override { return {}; }

    // The compressed format (Linux only), then width and height, each written as asked; a
    // refused size shows only in the frames. OpenCV restarts its stream for these, so they are
    // written only when the mode starts or changes. A raw format is refused, nothing written.
    bool start(const CameraMode& mode) override;
    // OpenCV's own wait applies (Video4Linux: 10 s); the frame is decoded into frame.image's
    // buffer, reused from read to read. Once frames have come, every read failing for
    // READS_FAILING_LOST_AFTER since the last one loses the camera.
    bool read(CameraFrame& frame, std::chrono::milliseconds timeout) override;
    void stop() override;
    // A crop of each decoded frame (OpenCV reads webcams whole); clipped to the last frame's
    // size, and to each frame's as it comes.
    RegionResult set_region(const cv::Rect& region) override;
    QString lost_reason() const override;

  private:
    bool _read(CameraFrame& frame);

    ControlResult _set_through_opencv(const QString& name, double value);
    ControlResult _set_through_node(const QString& name, double value);

    int _index = -1;
    bool _is_linux;
    QString _name;
    std::unique_ptr<cv::VideoCapture> _capture;
    std::unique_ptr<V4l2Device> _controls_device;  // handed to _v4l2 at open
    std::unique_ptr<V4l2Controls> _v4l2;
    cv::Rect _region;     // empty: the whole frame
    cv::Mat _whole;       // the decoded frame a region is cut from, reused from read to read
    cv::Size _last_size;  // of the last frame decoded
    // The last frame's time (none yet since the start) and the reads failed since.
    std::optional<std::chrono::steady_clock::time_point> _last_good;
    int _failed_reads = 0;
    bool _lost = false;
};

}  // namespace nightcomb
