#pragma once
// The stacking job: aligns the frames of a recording to the first one and folds them into one
// result image, then writes the result files. The window constructs it, connects the two signals
// and calls start(); run() executes on the job's own thread and talks back only through signals.

#include "stacking/AlignmentCounts.h"
#include "stacking/JobTexts.h"
#include "stacking/Registration.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

namespace nightcomb {

class StackingWorker : public QThread {
    Q_OBJECT
  public:
    // Method texts as shown in the method list: average, maximum, approximate median.
    static const QStringList METHODS;
    // Field-rotation rates in degrees per second.
    static constexpr double SPEED_STAR = 0.004178;
    static constexpr double SPEED_MOON = 0.004015;

    StackingWorker(const QStringList& frame_paths, const QStringList& output_paths,
                   const QString& output_base, const QString& method = job_texts::average(),
                   bool save_fits = false, bool az_alt_correct = false,
                   const QString& target_type = job_texts::star(),
                   const QString& hemisphere = job_texts::northern(), QObject* parent = nullptr);
    // Asks a running job to stop between two frames and joins it, so the thread never outlives
    // its owner.
    ~StackingWorker() override;

    // The job itself; public so a caller may also run it synchronously on its own thread.
    void run() override;

    // Capture time in seconds read from a recorded-frame name; 0.0 when it has none.
    static double _parse_timestamp(const QString& path);

    // How many threads prepare frames (read, detect, align) while this one accumulates in list
    // order; 0 does everything on the job's thread. Set before start(). The result does not
    // depend on it.
    void set_lane_count(int lanes) { _lane_count = lanes; }
    int lane_count() const { return _lane_count; }

    // Frames left out because they were too large or damaged (unreadable files are not
    // counted). Valid once finished_signal has been sent.
    int skipped_frames() const { return _skipped.load(std::memory_order_acquire); }

    // How frames are registered (Automatic chooses from the base frame). Set before start().
    void set_align_mode(AlignMode mode) { _align_mode = mode; }
    AlignMode align_mode() const { return _align_mode; }

    // What the last run did with the frames; complete once finished_signal has been sent.
    AlignmentCounts alignment_counts() const;

    // Set by the constructor, never changed afterwards, so reading them from any thread is safe.
    const QStringList frame_paths;
    const QStringList output_paths;
    const QString output_base;
    const QString method;
    const bool save_fits;
    const bool az_alt_correct;
    const QString target_type;
    const QString hemisphere;
    const double rotation_speed;

  signals:
    void progress_signal(int percent, const QString& message);
    void finished_signal(bool success, const QStringList& saved_paths);

  private:
    struct Outcome {
        bool success = false;
        QStringList saved;
        int skipped = 0;
    };
    Outcome _stack();

    int _lane_count = 2;
    std::atomic<int> _skipped{0};
    AlignMode _align_mode = AlignMode::Automatic;
    mutable QMutex _counts_lock;
    AlignmentCounts _counts;  // guarded by _counts_lock
};

}  // namespace nightcomb
