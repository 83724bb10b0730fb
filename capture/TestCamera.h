#pragma once
// A simulated camera that films a synthetic sky: a deterministic star field (or a given image)
// drifting slowly with jitter and turning about the centre at the sidereal rate, as a camera
// back end delivering frames at any size from 16 to 8192 pixels a side: 8-bit BGR by default,
// or as an astronomy camera's raw samples, mono or an RGGB Bayer mosaic at 8 or 16 bits. Used
// only by the capture thread that opened it, like any back end.

#include "capture/CameraBackend.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

struct TestCameraOptions {
    // Image shown as the scene, scaled to the frame size; empty means the star field.
    QString scene_image;
    // Frames per second that read() is paced to; 0 delivers frames as fast as they render.
    double fps = 30.0;
    // Sigma in pixels of a Gaussian blur over the sky before the noise, as a telescope out of
    // focus draws it; 0 leaves the sky's pixels as they are.
    double blur_sigma = 0.0;
};

// Options from NIGHTCOMB_TEST_CAMERA ("1" = star field, otherwise an image path) and
// NIGHTCOMB_TEST_CAMERA_FPS (frame rate, 0 = unpaced).
TestCameraOptions test_camera_options_from_env();
// Whether NIGHTCOMB_TEST_CAMERA asks for the simulated camera.
bool test_camera_enabled();

class TestCamera : public CameraBackend {
  public:
    explicit TestCamera(const TestCameraOptions& options = TestCameraOptions{});
    ~TestCamera() override;

    bool open() override;
    bool is_open() const override;
    QString display_name() const override;

    // Exposure (taken, not shown) and gain (0 to 100, brightening the picture).
    std::vector<CameraControl> controls() override;
    ControlResult set_control(const QString& name, double value) override;
    // 1280x720 in each format it delivers, 8-bit BGR first (the one it starts in); any other
    // size between 16 and 8192 a side is taken too.
    std::vector<CameraMode> modes() override;

    // A size or a format it cannot deliver is refused and the old mode stays, as a real
    // camera does.
    bool start(const CameraMode& mode) override;
    // Paced to the options' frame rate; a frame not due within timeout is not waited for.
    bool read(CameraFrame& frame, std::chrono::milliseconds timeout) override;
    void stop() override;
    // Cut out of each frame as rendered at the mode's size; a region outside it is refused.
    RegionResult set_region(const cv::Rect& region) override;

    // The frame rate it was made with (0: unpaced).
    double fps() const { return _options.fps; }
    // The blur of the frames rendered from now on (a negative sigma is none); on the thread
    // that reads, like every call.
    void set_blur_sigma(double sigma) { _options.blur_sigma = sigma; }

  private:
    void _build_scene();
    void _render(cv::Mat& out);
    bool _pace(std::chrono::milliseconds timeout);

    TestCameraOptions _options;
    bool _open = false;
    int _width = 1280;
    int _height = 720;
    SensorFormat _format;
    cv::Rect _region;  // empty: the whole frame
    double _exposure = -1.0;
    double _gain = 0.0;
    std::int64_t _frame_index = 0;

    // Precomputed for the current frame size, so a frame is one warp plus one noise pick.
    cv::Mat _scene;  // square canvas covering the frame at any rotation
    // Noise pattern a little larger than the frame; each frame row takes a row of it picked at
    // random, at a random offset.
    cv::Mat _noise;
    cv::Size _scene_for;
    cv::RNG _rng;
    std::chrono::steady_clock::time_point _next_due;
    bool _pacing_started = false;
};

}  // namespace nightcomb
