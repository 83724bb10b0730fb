#include "capture/TestCamera.h"

#include "app/Console.h"
#include "app/WindowSettings.h"
#include "capture/SensorSamples.h"
#include "capture/VideoDevices.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace nightcomb {

namespace {

constexpr int kNoiseMargin = 64;
// For a 1280x720 frame the canvas is 1501 pixels square, so about 330 of the 800 stars drawn on it
// are in view.
constexpr int kStarCount = 400;
constexpr int kMinSide = 16;
constexpr int kMaxSide = 8192;
// Degrees per second the sky turns: 360 degrees per sidereal day.
constexpr double kSiderealDegPerSec = 360.0 / 86164.0905;
constexpr std::uint64_t kSceneSeed = 20260317;

// What it delivers, the colour frames of today first: mono and an RGGB mosaic as astronomy
// cameras give them, at 8 bits and in 16-bit samples.
const std::vector<SensorFormat>& delivered_formats() {
    static const std::vector<SensorFormat> formats = {
        {SensorLayout::Bgr, 8},       {SensorLayout::Mono, 8},       {SensorLayout::Mono, 16},
        {SensorLayout::BayerRGGB, 8}, {SensorLayout::BayerRGGB, 16},
    };
    return formats;
}

bool delivers(const SensorFormat& format) {
    const auto& formats = delivered_formats();
    return std::any_of(formats.begin(), formats.end(), [&](const SensorFormat& f) {
        return f.layout == format.layout && f.significant_bits == format.significant_bits;
    });
}

// Adds to the float canvas, so overlapping stars sum freely and are clipped at 255 only when
// star_field converts to 8 bits.
void add_gaussian_star(cv::Mat& canvas, double cx, double cy, double sigma, double peak,
                       const cv::Vec3f& tint) {
    // At four sigmas the weight is exp(-8), about 0.0003, so even a peak of 255 adds less than 0.1
    // there and the cut leaves no visible edge.
    const int r = static_cast<int>(std::ceil(sigma * 4.0));
    const int x0 = std::max(0, static_cast<int>(cx) - r);
    const int x1 = std::min(canvas.cols - 1, static_cast<int>(cx) + r);
    const int y0 = std::max(0, static_cast<int>(cy) - r);
    const int y1 = std::min(canvas.rows - 1, static_cast<int>(cy) + r);
    const double k = -1.0 / (2.0 * sigma * sigma);
    for (int y = y0; y <= y1; ++y) {
        auto* row = canvas.ptr<cv::Vec3f>(y);
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            const float w = static_cast<float>(peak * std::exp((dx * dx + dy * dy) * k));
            row[x] += tint * w;
        }
    }
}

cv::Mat star_field(int side) {
    // All stars come from this one sequence: adding, dropping or reordering a draw in the loop
    // changes every star after it.
    cv::RNG rng(kSceneSeed);
    cv::Mat canvas(side, side, CV_32FC3, cv::Scalar(10.0, 9.0, 8.0));
    // The canvas holds about twice the frame's area, so a frame shows a few hundred stars.
    for (int i = 0; i < kStarCount * 2; ++i) {
        const double x = rng.uniform(0.0, static_cast<double>(side));
        const double y = rng.uniform(0.0, static_cast<double>(side));
        // Many faint stars, few bright ones.
        const double u = rng.uniform(0.0, 1.0);
        // The cube keeps most peaks low: u = 0.5 gives 53.75, u = 1 gives 255. The same u widens
        // sigma below, so bright stars are also larger.
        const double peak = 25.0 + 230.0 * u * u * u;
        const double sigma = 0.8 + 1.6 * u + rng.uniform(0.0, 0.4);
        const float warm = static_cast<float>(rng.uniform(-0.15, 0.15));
        // Channels are in BGR order, so a positive warm lowers blue and raises red.
        const cv::Vec3f tint(1.0f - warm, 1.0f, 1.0f + warm);
        add_gaussian_star(canvas, x, y, sigma, peak, tint);
    }
    cv::Mat out;
    canvas.convertTo(out, CV_8UC3);
    return out;
}

// Stretches the image to exactly the frame size, whatever its own proportions, and centres it on
// black. The side must be no smaller than the frame's width and height, or the target rectangle
// leaves the canvas; the diagonal used by _build_scene ensures that.
cv::Mat image_scene(const cv::Mat& image, int side, cv::Size frame) {
    cv::Mat canvas(side, side, CV_8UC3, cv::Scalar::all(0));
    cv::Mat scaled;
    cv::resize(image, scaled, frame, 0, 0, cv::INTER_AREA);
    const cv::Rect where((side - frame.width) / 2, (side - frame.height) / 2, frame.width,
                         frame.height);
    scaled.copyTo(canvas(where));
    return canvas;
}

}  // namespace

bool test_camera_enabled() {
    return qEnvironmentVariableIsSet("NIGHTCOMB_TEST_CAMERA");
}

TestCameraOptions test_camera_options_from_env() {
    TestCameraOptions options;
    const QString scene = qEnvironmentVariable("NIGHTCOMB_TEST_CAMERA");
    if (!scene.isEmpty() && scene != QLatin1String("1")) {
        options.scene_image = scene;
    }
    if (qEnvironmentVariableIsSet("NIGHTCOMB_TEST_CAMERA_FPS")) {
        bool ok = false;
        const double fps = qEnvironmentVariable("NIGHTCOMB_TEST_CAMERA_FPS").toDouble(&ok);
        // Text that is no number, a negative rate or NaN leaves the default rate in place.
        if (ok && fps >= 0.0) {
            options.fps = fps;
        }
    }
    return options;
}

TestCamera::TestCamera(const TestCameraOptions& options) : _options(options), _rng(kSceneSeed) {}

TestCamera::~TestCamera() = default;

bool TestCamera::open() {
    _open = true;
    return true;
}

bool TestCamera::is_open() const {
    return _open;
}

QString TestCamera::display_name() const {
    return QString::fromUtf8(TEST_CAMERA_NAME);
}

void TestCamera::stop() {
    _open = false;
    _scene.release();
    _noise.release();
}

std::vector<CameraControl> TestCamera::controls() {
    return exposure_and_gain_controls(_exposure, _gain);
}

ControlResult TestCamera::set_control(const QString& name, double value) {
    ControlResult result;
    if (name == EXPOSURE_CONTROL) {
        _exposure = value;
    } else if (name == GAIN_CONTROL) {
        _gain = std::clamp(value, double(GAIN_RANGE.min), double(GAIN_RANGE.max));
        value = _gain;
    } else {
        result.reason = QStringLiteral("no control named %1").arg(name);
        return result;
    }
    result.taken = true;
    result.value = value;
    return result;
}

std::vector<CameraMode> TestCamera::modes() {
    std::vector<CameraMode> modes;
    for (const SensorFormat& format : delivered_formats()) {
        modes.push_back(CameraMode{cv::Size(1280, 720), format});
    }
    return modes;
}

bool TestCamera::start(const CameraMode& mode) {
    const auto fits = [](int side) { return side >= kMinSide && side <= kMaxSide; };
    if (!_open || !fits(mode.size.width) || !fits(mode.size.height) || !delivers(mode.format)) {
        return false;
    }
    _width = mode.size.width;
    _height = mode.size.height;
    _format = mode.format;
    // A region the new size no longer holds shrinks to what it does hold.
    _region = clip_region(_region, {_width, _height});
    return true;
}

RegionResult TestCamera::set_region(const cv::Rect& region) {
    RegionResult result;
    if (region.area() <= 0) {
        _region = cv::Rect();
        result.taken = true;
        return result;
    }
    cv::Rect clipped = clip_region(region, {_width, _height});
    if (_format.bayer()) {
        // From an even corner in whole 2x2 blocks, as a sensor reads a mosaic out, so the
        // pattern stays the camera's.
        clipped = cv::Rect(clipped.x & ~1, clipped.y & ~1, clipped.width & ~1, clipped.height & ~1);
    }
    if (clipped.area() <= 0) {
        result.reason = QStringLiteral("region outside the %1x%2 frame").arg(_width).arg(_height);
        return result;
    }
    _region = clipped;
    result.taken = true;
    result.region = clipped;
    return result;
}

void TestCamera::_build_scene() {
    const cv::Size frame(_width, _height);
    // The diagonal covers the frame at any angle and the 16 pixels on each side cover the drift,
    // which stays under 15 pixels even with both axes at their extremes. For 1280x720 this is 1469
    // + 32 = 1501. A larger drift in _render needs a larger margin here.
    const int side =
        static_cast<int>(std::ceil(std::hypot(double(_width), double(_height)))) + 2 * 16;
    _scene.release();
    if (!_options.scene_image.isEmpty()) {
        const cv::Mat image =
            cv::imread(QFile::encodeName(_options.scene_image).toStdString(), cv::IMREAD_COLOR);
        if (image.empty()) {
            console_line(QStringLiteral("[WARN] Test camera: cannot read %1, showing stars")
                             .arg(_options.scene_image));
            // With the path forgotten, a later size change goes straight to the stars instead of
            // trying the file and warning again.
            _options.scene_image.clear();
        } else {
            _scene = image_scene(image, side, frame);
        }
    }
    if (_scene.empty()) {
        _scene = star_field(side);
    }
    // Sky background noise. One fixed pattern moved by whole pixels would be the same in every
    // frame, and registration would lock onto it instead of the sky: every frame row takes its
    // own random row of the pattern, so the noise is fresh from frame to frame at the cost of
    // one addition.
    _noise.create(_height + kNoiseMargin, _width + kNoiseMargin, CV_8UC3);
    cv::RNG rng(kSceneSeed + 1);
    // The upper bound is exclusive, so each channel gets 0 to 6.
    rng.fill(_noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(7));
    _scene_for = frame;
}

void TestCamera::_render(cv::Mat& out) {
    if (_scene_for != cv::Size(_width, _height) || _scene.empty()) {
        _build_scene();
    }
    // Simulated time follows the frame count so an unpaced camera shows the same sky.
    const double t = static_cast<double>(_frame_index) / (_options.fps > 0.0 ? _options.fps : 30.0);
    const double angle = t * kSiderealDegPerSec;
    // Slow bounded drift (a mount that tracks almost right) plus a little seeing jitter.
    const double drift_x = 12.0 * std::sin(t / 40.0) + _rng.uniform(-0.3, 0.3);
    const double drift_y = 8.0 * std::sin(t / 55.0) + _rng.uniform(-0.3, 0.3);
    const cv::Point2f centre(_scene.cols / 2.0f, _scene.rows / 2.0f);
    cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
    m.at<double>(0, 2) += _width / 2.0 - centre.x + drift_x;
    m.at<double>(1, 2) += _height / 2.0 - centre.y + drift_y;
    cv::Mat warped;
    cv::warpAffine(_scene, warped, m, cv::Size(_width, _height), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    if (_options.blur_sigma > 0.0) {
        cv::GaussianBlur(warped, warped, cv::Size(), _options.blur_sigma);
    }
    out.create(_height, _width, CV_8UC3);
    for (int y = 0; y < _height; ++y) {
        const int row = _rng.uniform(0, _noise.rows);
        const int ox = _rng.uniform(0, kNoiseMargin);
        cv::add(warped.row(y), _noise(cv::Rect(ox, row, _width, 1)), out.row(y));
    }
    if (_gain > 0.0) {
        out.convertTo(out, CV_8UC3, 1.0 + _gain / 50.0);
    }
}

bool TestCamera::_pace(std::chrono::milliseconds timeout) {
    if (_options.fps <= 0.0) {
        return true;
    }
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / _options.fps));
    const auto now = std::chrono::steady_clock::now();
    if (!_pacing_started || now - _next_due > period) {
        // Behind by more than a frame: a real camera drops frames rather than bursting.
        _next_due = now;
        _pacing_started = true;
    }
    if (_next_due - now > timeout) {
        // Not due yet: the wait goes on at the next read.
        std::this_thread::sleep_for(timeout);
        return false;
    }
    std::this_thread::sleep_until(_next_due);
    _next_due += period;
    return true;
}

bool TestCamera::read(CameraFrame& frame, std::chrono::milliseconds timeout) {
    frame.format = _format;
    if (!_open || !_pace(timeout)) {
        frame.image.release();
        return false;
    }
    // A fresh picture each time: nothing handed out before is written again. The raw modes
    // sample the same sky, so a mode change shows the same stars.
    cv::Mat rendered;
    _render(rendered);
    ++_frame_index;
    frame.image = sensor_samples(rendered, _format);
    if (_region.area() > 0) {
        frame.image = frame.image(_region).clone();
    }
    return true;
}

}  // namespace nightcomb
