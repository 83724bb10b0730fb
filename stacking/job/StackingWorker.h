#pragma once
// The stacking job: aligns the frames of a recording to a reference frame (the first readable
// one, or the sharpest when only the best are kept) and folds them into one
// result image, then writes the result files. The window constructs it, connects the two signals
// and calls start(); run() executes on the job's own thread and talks back only through signals.

#include "stacking/job/AlignmentCounts.h"
#include "stacking/quality/FrameScores.h"
#include "stacking/registration/Registration.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/settings/JobTexts.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <vector>

namespace nightcomb {

class FrameSource;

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
    // counted), a reference candidate among them. Valid once finished_signal has been sent.
    int skipped_frames() const { return _skipped.load(std::memory_order_acquire); }

    // How frames are registered (Automatic chooses from the base frame). Set before start().
    void set_align_mode(AlignMode mode) { _align_mode = mode; }
    AlignMode align_mode() const { return _align_mode; }

    // The camera that recorded the frames, for the FITS header's INSTRUME; without one a SER
    // input's own Instrument is used. Set before start().
    void set_camera_name(const QString& name) { _camera_name = name; }
    const QString& camera_name() const { return _camera_name; }

    // What the last run did with the frames; complete once finished_signal has been sent.
    AlignmentCounts alignment_counts() const;

    // Stack only the sharpest `percent` % of the frames (1..100; 100, the default, stacks every
    // frame exactly as without a choice). Below 100 a first pass ranks the frames by sharpness,
    // the sharpest becomes the reference, and the kept frames are stacked in recorded order.
    // Set before start().
    void set_keep_best(int percent) {
        _keep_best = percent < 1 ? 1 : (percent > 100 ? 100 : percent);
    }
    int keep_best() const { return _keep_best; }

    // The requested result files (output_paths, and the FITS file when save_fits) that could not
    // be written, with the system's reason; set before finished_signal, so a job that saved only
    // some of its formats is told apart from a whole success. Empty when every one was written
    // or the job ended before writing.
    std::vector<ResultFailure> failed_outputs() const;

    // Every frame's score, rank, kept flag and alignment; complete once finished_signal has been
    // sent (empty when the job stopped before the frames were seen).
    FrameSelection selection() const;

    // Set by the constructor, never changed afterwards, so reading them from any thread is safe.
    // A frame path is an image file or a SER file (".ser") standing for all its frames.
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

  protected:
    // For a job that stands in for this one (tests): what failed_outputs() reports.
    void _set_failed_outputs(std::vector<ResultFailure> failures);

  private:
    struct Outcome {
        bool success = false;
        QStringList saved;
        std::vector<ResultFailure> failed;
        int skipped = 0;
    };
    Outcome _stack();
    // The ranking pass: every frame read and measured, nothing kept; NaN for an unreadable frame.
    std::vector<double> _rank_frames(const FrameSource& source, int last_percent);

    int _lane_count = 2;
    std::atomic<int> _skipped{0};
    AlignMode _align_mode = AlignMode::Automatic;
    QString _camera_name;
    mutable QMutex _counts_lock;
    AlignmentCounts _counts;                     // guarded by _counts_lock
    FrameSelection _selection;                   // guarded by _counts_lock
    std::vector<ResultFailure> _failed_outputs;  // guarded by _counts_lock
    int _keep_best = 100;
};

}  // namespace nightcomb
