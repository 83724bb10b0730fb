#pragma once
// The focus aid's own thread: while active it takes the newest live frame whenever it is free,
// at most once every MEASURE_MS, and measures how well it is focused (measure_focus); frames it
// had no time for are replaced in its one-frame inbox, so whoever hands them in never waits.
// The focus controller makes it, the window hands frame_input() the live frames it draws; the
// destructor ends and joins the thread.

#include "stacking/settings/StackSettings.h"

#include <QMetaType>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>

namespace nightcomb {

// One frame's focus: for a planet, the Moon or a surface the ranking's frame-quality score,
// for a star field one over the median half-flux diameter of its brightest stars.
struct FocusReading {
    bool stars = false;
    double score = 0.0;  // larger when sharper; 0 with nothing to measure
    double hfd = 0.0;    // pixels, a star field's only
    int star_count = 0;
    bool centred = false;  // a bright object was found, at `centre` (frame pixels)
    cv::Point2d centre;
    bool around_point = false;  // measured around the point asked for, which is `centre`
    cv::Size frame;             // the size of the frame measured
};

// Whether a frame (8-bit BGR) is focused on by its stars: what the job's registration would
// choose for it (choose_align_mode) is the feature registration, and it is points on a dark
// sky, not a Moon or a surface filling the frame.
bool focus_on_stars(const cv::Mat& frame, AlignMode requested);

// The reading of one frame (8-bit BGR or grey); with a point, of the square of POINT_SIDE
// pixels around it (a star or a detail the user picked).
constexpr int POINT_SIDE = 256;
FocusReading measure_focus(const cv::Mat& frame, AlignMode requested,
                           const cv::Point2d* point = nullptr);

class FocusWorker : public QObject {
    Q_OBJECT
  public:
    static constexpr int MEASURE_MS = 250;

    explicit FocusWorker(QObject* parent = nullptr);
    ~FocusWorker() override;

    // Any thread (the window's, for every live frame it draws): a frame for the inbox while the
    // worker is active (replacing one not yet taken), ignored otherwise. The function keeps the
    // inbox alive by itself.
    std::function<void(const cv::Mat& frame)> frame_input() const;
    // GUI thread: the thread starts (once).
    void start();
    // Any thread: whether frames are measured; an inactive worker drops what it holds.
    void set_active(bool active);
    // Any thread: what the job's registration would be asked (Automatic decides per frame).
    void set_align(AlignMode requested);
    // Any thread: the point measured around, or none (the whole frame).
    void set_point(bool has_point, cv::Point2d point);

  signals:
    void measured(const nightcomb::FocusReading& reading);

  private:
    void _run();

    struct Inbox {
        std::mutex mutex;
        std::condition_variable wake;
        cv::Mat frame;
        bool active = false;
        bool finish = false;
        bool has_point = false;
        cv::Point2d point;
    };

    const std::shared_ptr<Inbox> _inbox;
    std::atomic<int> _align{static_cast<int>(AlignMode::Automatic)};
    std::thread _thread;
};

}  // namespace nightcomb

Q_DECLARE_METATYPE(nightcomb::FocusReading)
