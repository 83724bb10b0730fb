/*
 * Measures live frames on a separate thread, fed through a shared inbox that holds one frame. The
 * function from frame_input() puts a frame in, and _run() takes it out, measures it with
 * measure_focus() and emits the reading. focus_on_stars() decides there between star widths and
 * general sharpness. The inbox's mutex guards the frame, the point and the flags, and is held only
 * to exchange them, never during a measurement.
 */
#include "control/FocusWorker.h"

#include "stacking/quality/FocusMeasure.h"
#include "stacking/quality/FrameQuality.h"
#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/FrameDepth.h"
#include "stacking/registration/TranslationReference.h"

#include <chrono>
#include <opencv2/imgproc.hpp>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace nightcomb {

namespace {

// The share of a star field's pixels that may stand half way up to its brightest.
constexpr double MAX_STAR_SHARE = 0.02;

}  // namespace

// An explicit mode is answered without looking at the pixels. For Automatic, a found object or too
// many bright pixels settles it as no star field before the keypoints are searched for.
bool focus_on_stars(const cv::Mat& frame, AlignMode requested) {
    if (requested != AlignMode::Automatic) {
        return requested == AlignMode::Features;
    }
    const cv::Mat grey = grey_of(frame);
    const TranslationReference reference = make_translation_reference(grey);
    if (reference.object_found) {
        return false;  // the planet's, whatever its keypoints
    }
    cv::Mat bgr = frame;
    if (frame.channels() == 1) {
        cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    }
    // The registration takes a frame-filling Moon's craters for features; a star field is
    // points on a dark sky, and only a few of its pixels stand half way up to its brightest.
    double lowest = 0.0;
    double peak = 0.0;
    cv::minMaxLoc(grey, &lowest, &peak);
    const double middle = cv::mean(grey)[0];
    // The threshold lies midway between mean and peak: a mean of 10 and a peak of 210 give 110. In
    // a 1920x1080 frame, 41472 pixels above it reach the limit of 2 percent.
    const double bright_share =
        cv::countNonZero(grey > middle + 0.5 * (peak - middle)) / static_cast<double>(grey.total());
    if (bright_share >= MAX_STAR_SHARE) {
        return false;
    }
    cv::Ptr<cv::ORB> detector = FeatureRegistrar::make_detector();
    const BaseFeatures features = FeatureRegistrar::detect_base(bgr, *detector);
    return choose_align_mode(requested, reference, features.keypoints.size()) ==
           AlignMode::Features;
}

FocusReading measure_focus(const cv::Mat& frame, AlignMode requested, const cv::Point2d* point) {
    FocusReading reading;
    reading.frame = frame.size();
    if (frame.empty()) {
        return reading;
    }
    cv::Mat part = frame;
    if (point != nullptr) {
        const int side = POINT_SIDE;
        // Clipped at the frame's edges: a point at (1000.7, 50) in a 1920x1080 frame gives left
        // 872 and top -78, so 256x178 pixels remain. The area test keeps an empty part from being
        // measured.
        cv::Rect square(static_cast<int>(point->x) - side / 2,
                        static_cast<int>(point->y) - side / 2, side, side);
        square &= cv::Rect(0, 0, frame.cols, frame.rows);
        if (square.area() > 0) {
            part = frame(square);
        }
        reading.centred = true;
        reading.around_point = true;
        reading.centre = *point;
    }
    reading.stars = focus_on_stars(part, requested);
    const cv::Mat grey = grey_of(part);
    if (reading.stars) {
        const StarWidths widths = median_star_hfd(grey);
        reading.hfd = widths.hfd;
        reading.star_count = widths.stars;
        reading.score = star_focus_score(widths);
    } else {
        reading.score = frame_sharpness(grey);
    }
    // Only without a point is `grey` the whole frame, so the centroid is already in frame pixels
    // and needs no offset.
    if (point == nullptr) {
        reading.centred = bright_centroid(grey, &reading.centre);
    }
    return reading;
}

// Registered by name so that a queued connection can carry the reading to another thread.
FocusWorker::FocusWorker(QObject* parent) : QObject(parent), _inbox(std::make_shared<Inbox>()) {
    qRegisterMetaType<FocusReading>("nightcomb::FocusReading");
}

// `finish` is set under the mutex so that _run() cannot miss it between testing its condition and
// falling asleep. A measurement under way is completed before the join returns.
FocusWorker::~FocusWorker() {
    {
        const std::lock_guard<std::mutex> lock(_inbox->mutex);
        _inbox->finish = true;
        _inbox->frame.release();
    }
    _inbox->wake.notify_one();
    if (_thread.joinable()) {
        _thread.join();
    }
}

std::function<void(const cv::Mat&)> FocusWorker::frame_input() const {
    // Captures the shared inbox and not `this`, so a call after the worker is gone finds `finish`
    // set and returns.
    return [inbox = _inbox](const cv::Mat& frame) {
        {
            const std::lock_guard<std::mutex> lock(inbox->mutex);
            if (!inbox->active || inbox->finish) {
                return;
            }
            // Shares the pixels without copying them, so the caller must not write into that
            // buffer afterwards.
            inbox->frame = frame;
        }
        inbox->wake.notify_one();
    };
}

void FocusWorker::start() {
    if (!_thread.joinable()) {
        _thread = std::thread([this] { _run(); });
    }
}

// A measurement already running still emits its reading; the receiver has to expect one after
// switching off.
void FocusWorker::set_active(bool active) {
    const std::lock_guard<std::mutex> lock(_inbox->mutex);
    _inbox->active = active;
    if (!active) {
        _inbox->frame.release();
    }
}

void FocusWorker::set_align(AlignMode requested) {
    // Relaxed order is enough: the value stands alone and no other data is published with it.
    _align.store(static_cast<int>(requested), std::memory_order_relaxed);
}

void FocusWorker::set_point(bool has_point, cv::Point2d point) {
    const std::lock_guard<std::mutex> lock(_inbox->mutex);
    _inbox->has_point = has_point;
    _inbox->point = point;
}

void FocusWorker::_run() {
#ifdef __linux__
    // A focusing aid: it takes what CPU the capture thread and the disk writer leave.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now();
    for (;;) {
        cv::Mat frame;
        bool has_point = false;
        cv::Point2d point;
        {
            std::unique_lock<std::mutex> lock(_inbox->mutex);
            // Not before the next measurement is due: frames meanwhile replace each other.
            _inbox->wake.wait_until(lock, due, [this] { return _inbox->finish; });
            // The first wait ends only when the measurement is due or at the finish; this one then
            // sleeps until a frame is there, or goes on at once if one came meanwhile.
            _inbox->wake.wait(lock, [this] { return _inbox->finish || !_inbox->frame.empty(); });
            if (_inbox->finish) {
                return;
            }
            frame = std::move(_inbox->frame);
            // Left in the inbox, the frame would satisfy the wait again and be measured twice.
            _inbox->frame = cv::Mat();
            has_point = _inbox->has_point;
            point = _inbox->point;
        }
        // Counted from taking the frame, not from the end of the work: a measurement of 100 ms is
        // followed by a pause of 150 ms, one of 400 ms by none.
        due = Clock::now() + std::chrono::milliseconds(MEASURE_MS);
        const auto requested = static_cast<AlignMode>(_align.load(std::memory_order_relaxed));
        emit measured(measure_focus(frame, requested, has_point ? &point : nullptr));
    }
}

}  // namespace nightcomb
