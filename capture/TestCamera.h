#pragma once
// A simulated camera that films a synthetic sky: a deterministic star field (or a given image)
// drifting slowly with jitter and turning about the centre at the sidereal rate. Used only by
// the capture thread that opened it, like a real VideoCapture.

#include <QString>
#include <chrono>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace nightcomb {

struct TestCameraOptions {
    // Image shown as the scene, scaled to the frame size; empty means the star field.
    QString scene_image;
    // Frames per second that read() is paced to; 0 delivers frames as fast as they render.
    double fps = 30.0;
};

// Options from NIGHTCOMB_TEST_CAMERA ("1" = star field, otherwise an image path) and
// NIGHTCOMB_TEST_CAMERA_FPS (frame rate, 0 = unpaced).
TestCameraOptions test_camera_options_from_env();
// Whether NIGHTCOMB_TEST_CAMERA asks for the simulated camera.
bool test_camera_enabled();

class TestCamera : public cv::VideoCapture {
  public:
    explicit TestCamera(const TestCameraOptions& options = TestCameraOptions{});
    ~TestCamera() override;

    bool isOpened() const override;
    void release() override;
    bool grab() override;
    bool retrieve(cv::OutputArray image, int flag = 0) override;
    bool read(cv::OutputArray image) override;
    bool set(int prop_id, double value) override;
    double get(int prop_id) const override;

  private:
    void _build_scene();
    void _render(cv::Mat& out);
    void _pace();

    TestCameraOptions _options;
    bool _open = true;
    int _width = 1280;
    int _height = 720;
    double _exposure = -1.0;
    double _gain = 0.0;
    double _auto_exposure = 3.0;
    double _fourcc = 0.0;
    std::int64_t _frame_index = 0;
    bool _grabbed = false;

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
