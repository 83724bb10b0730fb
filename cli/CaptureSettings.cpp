#include "cli/CaptureSettings.h"

#include <algorithm>
#include <cmath>

namespace nightcomb {

namespace {

// The names IndiCamera reports for the settings beside exposure and gain, and for the frame it
// reads out (CCD_FRAME, in unbinned pixels).
const QString OFFSET_CONTROL = QStringLiteral("Offset");
const QString BINNING_CONTROL = QStringLiteral("Binning");
const QString ROI_WIDTH_CONTROL = QStringLiteral("ROI width");
const QString ROI_HEIGHT_CONTROL = QStringLiteral("ROI height");

// A UVC webcam's exposure counts 100 microseconds; its Exposure is sent in those units, which
// turns on manual exposure first (VideoCaptureCamera).
constexpr double WEBCAM_EXPOSURE_UNITS_PER_MS = 10.0;

bool is_webcam(const QString& backend) {
    return backend == V4L2_BACKEND || backend == OPENCV_BACKEND;
}

const CameraControl* find_control(const CameraReport& report, const QString& name) {
    const auto it = std::find_if(report.controls.begin(), report.controls.end(),
                                 [&](const CameraControl& c) { return c.name == name; });
    return it == report.controls.end() ? nullptr : &*it;
}

QString number_text(double v) {
    return QString::number(v, 'g', 10);
}

QString depths_text(const std::vector<CameraMode>& modes) {
    std::vector<int> depths;
    for (const CameraMode& mode : modes) {
        const int d = sample_depth(mode.format);
        if (std::find(depths.begin(), depths.end(), d) == depths.end()) {
            depths.push_back(d);
        }
    }
    QStringList words;
    for (int d : depths) {
        words << QString::number(d);
    }
    return words.join(QStringLiteral(" or "));
}

// The depth asked for as a mode to start, or why the camera cannot give it. The camera starts
// in its first mode; a camera that lists none (a webcam through OpenCV) gives 8-bit colour.
QString plan_depth(int depth, const QString& camera, const CameraReport& report,
                   CaptureSettingsPlan* plan) {
    plan->depth = depth;
    if (report.modes.empty()) {
        return depth == 8 ? QString()
                          : QStringLiteral("--depth %1: %2 gives only 8-bit frames")
                                .arg(depth)
                                .arg(camera);
    }
    const auto it = std::find_if(report.modes.begin(), report.modes.end(),
                                 [&](const auto& m) { return sample_depth(m.format) == depth; });
    if (it == report.modes.end()) {
        return QStringLiteral("--depth %1: %2 gives only %3-bit frames")
            .arg(depth)
            .arg(camera, depths_text(report.modes));
    }
    if (it != report.modes.begin()) {
        plan->format = it->format;
    }
    return {};
}

}  // namespace

int sample_depth(const SensorFormat& format) {
    return format.significant_bits > 8 ? 16 : 8;
}

CaptureSettingsPlan plan_capture_settings(const CaptureCommand& command, const QString& backend,
                                          const CameraReport& report) {
    CaptureSettingsPlan plan;
    const QString camera = report.camera.isEmpty() ? command.camera : report.camera;
    // A webcam's exposure and gain are reached by their Video4Linux ids whatever the device
    // calls them, so they are asked for and the answer says whether it has them; every other
    // setting is a control the camera lists.
    const auto add = [&](const QString& option, const QString& control, double asked,
                         double units_per_asked) {
        const bool by_id =
            is_webcam(backend) && (control == EXPOSURE_CONTROL || control == GAIN_CONTROL);
        if (!by_id && find_control(report, control) == nullptr) {
            plan.refusal =
                QStringLiteral("%1: %2 has no %3 control").arg(option, camera, option.mid(2));
            return false;
        }
        plan.controls.push_back({option, control, asked, units_per_asked});
        return true;
    };
    if (command.depth) {
        plan.refusal = plan_depth(*command.depth, camera, report, &plan);
        if (!plan.refusal.isEmpty()) {
            return plan;
        }
    }
    if (command.exposure_ms &&
        !add(QStringLiteral("--exposure"), EXPOSURE_CONTROL, *command.exposure_ms,
             is_webcam(backend) ? WEBCAM_EXPOSURE_UNITS_PER_MS : 1.0)) {
        return plan;
    }
    if (command.gain && !add(QStringLiteral("--gain"), GAIN_CONTROL, *command.gain, 1.0)) {
        return plan;
    }
    if (command.offset && !add(QStringLiteral("--offset"), OFFSET_CONTROL, *command.offset, 1.0)) {
        return plan;
    }
    if (command.binning &&
        !add(QStringLiteral("--binning"), BINNING_CONTROL, *command.binning, 1.0)) {
        return plan;
    }
    plan.region = command.roi;
    return plan;
}

CaptureAnswer judge_control_answer(const CaptureControlRequest& request,
                                   const ControlResult& result, const QString& camera) {
    CaptureAnswer answer;
    const QString asked = QStringLiteral("%1 %2").arg(request.option, number_text(request.asked));
    if (!result.taken) {
        answer.refused = true;
        answer.message = QStringLiteral("%1: refused by %2: %3").arg(asked, camera, result.reason);
        return answer;
    }
    answer.taken = result.value / request.units_per_asked;
    // Within a part in a million: a value sent through the camera's units and back.
    const double tolerance = 1e-6 * std::max(1.0, std::abs(request.asked));
    if (std::abs(answer.taken - request.asked) > tolerance) {
        answer.message =
            QStringLiteral("%1: %2 took %3").arg(asked, camera, number_text(answer.taken));
    }
    return answer;
}

CaptureAnswer judge_region_answer(const cv::Rect& asked, const RegionResult& result,
                                  const QString& camera) {
    CaptureAnswer answer;
    const auto text = [](const cv::Rect& r) {
        return QStringLiteral("%1,%2,%3,%4").arg(r.x).arg(r.y).arg(r.width).arg(r.height);
    };
    if (!result.taken) {
        answer.refused = true;
        answer.message =
            QStringLiteral("--roi %1: refused by %2: %3").arg(text(asked), camera, result.reason);
        return answer;
    }
    if (result.region != asked) {
        answer.message =
            result.region.area() > 0
                ? QStringLiteral("--roi %1: %2 took %3")
                      .arg(text(asked), camera, text(result.region))
                : QStringLiteral("--roi %1: %2 took the whole frame").arg(text(asked), camera);
    }
    return answer;
}

std::optional<cv::Size> expected_frame_size(const CameraReport& report,
                                            const std::optional<cv::Rect>& region_taken,
                                            const std::optional<int>& binning_taken) {
    if (!region_taken && !binning_taken) {
        return std::nullopt;
    }
    cv::Size size;
    const CameraControl* width = find_control(report, ROI_WIDTH_CONTROL);
    const CameraControl* height = find_control(report, ROI_HEIGHT_CONTROL);
    if (region_taken && region_taken->area() > 0) {
        size = region_taken->size();
    } else if (width != nullptr && height != nullptr) {
        // The whole sensor for a region given up, else the frame read out now.
        const bool whole = region_taken.has_value();
        size = cv::Size(static_cast<int>(std::lround(whole ? width->maximum : width->value)),
                        static_cast<int>(std::lround(whole ? height->maximum : height->value)));
    } else {
        return std::nullopt;
    }
    const int bin = std::max(1, binning_taken.value_or(1));
    return cv::Size(size.width / bin, size.height / bin);
}

}  // namespace nightcomb
