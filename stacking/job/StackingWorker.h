#pragma once
// The stacking job: aligns the frames of a recording to a reference frame (the first readable
// one, or the sharpest when only the best are kept) and folds them into one
// result image, then writes the result files. The caller constructs it with the frames and one
// StackSettings value, gives it its console sink and progress texts, connects the two signals and
// calls start(); run() executes on the job's own thread and talks back only through signals and
// the console sink. It knows nothing of the window or the program's globals.

#include "capture/RecordingRates.h"
#include "stacking/finishing/ChannelAlignment.h"
#include "stacking/job/AlignmentCounts.h"
#include "stacking/job/StackFault.h"
#include "stacking/local/ApPlacement.h"
#include "stacking/quality/FrameScores.h"
#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/Registration.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/settings/SharpenSettings.h"
#include "stacking/settings/StackSettings.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nightcomb {

class FrameSource;
class FrameList;
struct CalibrationMasters;
struct MasterFiles;
class SigmaClipAccumulator;
struct PipelineSettings;
struct PreparedFrame;
struct LocalInput;
struct LocalHooks;
struct LocalResult;

// How a job ended; valid once finished_signal has been sent.
enum class JobOutcome {
    Ok,                   // every requested result file was written
    SomeNotWritten,       // some were written, some not (failed_outputs says which and why)
    NothingWritten,       // the stack was made but not one file could be written
    NoFrames,             // the list holds no frame at all
    NoneReadable,         // the ranking pass found not one readable frame
    ReferenceUnreadable,  // no frame could be read as the reference
    ReferenceTooLarge,    // every candidate for the reference was too large to read
    Stopped,              // interrupted before the results were written
    Failed,               // an unexpected error ended the job (told as a console line)
    // The master dark or flat could not be loaded (unreadable, not an image, or the two of
    // different sizes); no frame was read.
    CalibrationFailed,
    // The masters are not of the frames' size (the first readable frame's); told with both.
    CalibrationSizeMismatch,
};

// The texts of the progress steps in the caller's language. The defaults are the command line's
// English; the window gives its translated texts.
struct ProgressTexts {
    QString reference = QStringLiteral("Reading the reference frame");
    QString ranking = QStringLiteral("Ranking frames");
    QString frame = QStringLiteral("Processing frame");
    // The passes of a stack aligned patch by patch.
    QString local_reference = QStringLiteral("Building the reference from the best frames");
    QString local_analysis = QStringLiteral("Measuring alignment points");
    QString local_stack = QStringLiteral("Stacking alignment points");
    QString result = QStringLiteral("Generating the result");
    QString sharpen = QStringLiteral("Sharpening the result");
    QString done = QStringLiteral("Done");
};

class StackingWorker : public QThread {
    Q_OBJECT
  public:
    // Field-rotation rates in degrees per second.
    static constexpr double SPEED_STAR = 0.004178;
    static constexpr double SPEED_MOON = 0.004015;

    // The results are output_base with the extensions of the chosen formats (ResultNames.h).
    // settings.keep_best is taken within 1..100.
    StackingWorker(const QStringList& frame_paths, const StackSettings& settings,
                   const QString& output_base, QObject* parent = nullptr);
    // Asks a running job to stop between two frames and joins it, so the thread never outlives
    // its owner.
    ~StackingWorker() override;

    // The job itself; public so a caller may also run it synchronously on its own thread.
    void run() override;

    // Where the job's console lines go (called on the job's thread); without one they are
    // dropped. Set before start().
    void set_console(ConsoleSink console) { _console = std::move(console); }
    // The progress texts. Set before start().
    void set_progress_texts(const ProgressTexts& texts) { _texts = texts; }
    // Whether a requested FITS file may be written; by default whether this build has the FITS
    // writer. Set before start().
    void set_fits_available(bool available) { _fits_available = available; }

    // Lanes as many as the machine allows (LaneCount.h: its hardware threads, fewer when the
    // frames would not fit in memory), decided when the job starts. The default.
    static constexpr int AUTOMATIC_LANES = -1;
    // How many threads prepare frames (read, detect, align) while this one accumulates in list
    // order; 0 does everything on the job's thread; AUTOMATIC_LANES asks the machine. Set
    // before start(). The result does not depend on it.
    void set_lane_count(int lanes) { _lane_count = lanes; }
    // A sharpened copy of each result is written beside it (SharpenedResults.h) and listed after
    // the results. Set before start().
    void set_sharpen(const SharpenSettings& sharpen) { _sharpen = sharpen; }
    // The master files a check before the job has read (check_masters): the job makes its
    // masters from them instead of decoding the files again, as long as they are the files of
    // its settings and unchanged since. Set before start(); null reads the files.
    void set_masters(std::shared_ptr<const MasterFiles> read);
    // What set_masters handed over, until the job has made its masters from it: then null, so
    // the decoded files are not kept beside the masters for the rest of the job.
    std::shared_ptr<const MasterFiles> masters() const;
    // How many master files the job decoded itself (0: it took them all as handed over). Valid
    // once finished_signal has been sent.
    int masters_decoded() const { return _masters_decoded.load(std::memory_order_acquire); }
    int lane_count() const { return _lane_count; }
    // The lanes the last run prepared its frames on (lane_count, or what the machine allowed);
    // valid once finished_signal has been sent.
    int lanes_used() const { return _lanes.load(std::memory_order_acquire); }

    // How the job ended. Valid once finished_signal has been sent.
    JobOutcome outcome() const { return _outcome.load(std::memory_order_acquire); }
    // Why the stack written is no stack of aligned frames with light in them (StackFault.h),
    // told as a console line too; None for a good stack or a job that made none. The result is
    // still written, for the user to see, but whoever reports the job must not call it a
    // success. Valid once finished_signal has been sent.
    StackFault stack_fault() const { return _fault.load(std::memory_order_acquire); }

    // Frames left out because they were too large or damaged (unreadable files are not
    // counted), a reference candidate among them. Valid once finished_signal has been sent.
    int skipped_frames() const { return _skipped.load(std::memory_order_acquire); }

    // The full scale of the result's own data, which its FITS file holds as it is and a
    // sharpened copy keeps (ResultRequest::white): 255 for an 8-bit result and for a 16-bit one
    // of 8-bit frames, 65535 for a 16-bit one of 16-bit frames; 0 while no result was made.
    // Valid once finished_signal has been sent.
    double result_white() const { return _result_white.load(std::memory_order_acquire); }

    // What the last run did with the frames; complete once finished_signal has been sent.
    AlignmentCounts alignment_counts() const;

    // What alignment patch by patch did (used is false when the frames were aligned whole).
    // Valid once finished_signal has been sent.
    LocalCounts local_counts() const;
    // The reference of a stack aligned patch by patch with its alignment points' boxes drawn
    // (8-bit BGR), for users to see where the points went; empty when local alignment was not
    // used. Valid once finished_signal has been sent.
    cv::Mat ap_map() const;
    // The alignment points' boxes in the result's pixels and which were refused in most frames
    // (ApPlacement.h), for showing them over the result; empty when local alignment was not
    // used. Valid once finished_signal has been sent.
    ApPlacement ap_placement() const;

    // The requested result files (output_paths, and the FITS file when settings.fits) that could
    // not be written, with the system's reason; set before finished_signal, so a job that saved
    // only some of its formats is told apart from a whole success. Empty when every one was
    // written or the job ended before writing.
    std::vector<ResultFailure> failed_outputs() const;

    // Every frame's score, rank, kept flag and alignment; complete once finished_signal has been
    // sent (empty when the job stopped before the frames were seen).
    FrameSelection selection() const;
    // Every frame's score from the ranking pass, in recorded order (NaN: unreadable); empty when
    // the job did not rank its frames. Valid once finished_signal has been sent.
    std::vector<double> frame_scores() const;
    // How the recording of the frames went, from the side file the recorder left beside them;
    // nothing when there is none. Valid once finished_signal has been sent.
    std::optional<RecordingRates> recording_rates() const;

    // Set by the constructor, never changed afterwards, so reading them from any thread is safe.
    // A frame path is an image file or a SER file (".ser") standing for all its frames.
    const QStringList frame_paths;
    const StackSettings settings;
    const QString output_base;
    // The PNG and TIFF files the job writes, from output_base and the chosen formats.
    const QStringList output_paths;
    const double rotation_speed;

  signals:
    void progress_signal(int percent, const QString& message);
    void finished_signal(bool success, const QStringList& saved_paths);

  protected:
    // For a job that stands in for this one (tests): what failed_outputs() reports.
    void set_failed_outputs(std::vector<ResultFailure> failures);
    // For a job that stands in for this one (tests): what stack_fault() reports.
    void set_stack_fault(StackFault fault) { _fault.store(fault, std::memory_order_release); }
    // For a job that stands in for this one (tests): what ap_placement() reports.
    void set_ap_placement(ApPlacement placement);
    // For a job that stands in for this one (tests): what frame_scores() reports.
    void set_frame_scores(std::vector<double> scores);

  private:
    struct Outcome {
        JobOutcome kind = JobOutcome::Stopped;
        QStringList saved;
        std::vector<ResultFailure> failed;
        int skipped = 0;
    };
    // The frames to stack in the order they are taken (the reference candidates first) and
    // where the stacking pass starts on the progress scale.
    struct Plan {
        std::vector<int> order;  // empty: every frame in recorded order
        int pass_start = 0;
        bool ranking = false;
    };
    // The reference frame found, or none (index -1).
    struct Reference {
        int index = -1;
        cv::Mat frame;
        int bits = 8;  // the depth of its file's own data
        bool stopped = false;
        bool all_too_large = true;  // of the candidates that could not be read
    };
    // How the frames are registered on the base frame.
    struct Alignment {
        BaseFeatures features;
        AlignSetup setup;
    };
    enum class LocalEnd { Stacked, NoPoints, Declined, Stopped };
    // The frames folded so far.
    struct Folded {
        cv::Mat acc;
        int count = 0;
        // The first and last frame stacked, in recorded order, for the observation's time span.
        int first_stacked = 0;
        int last_stacked = 0;
        ChannelShifts rgb;  // red and blue moved onto green after the stack, when measured
    };

    // What the job has settled on by the time the frames are folded.
    struct Setup {
        FrameSelection selection;
        Plan plan;
        Reference reference;
        Alignment alignment;
        AlignmentCounts counts;
        int skipped = 0;
        bool local = false;  // aligned patch by patch
        bool ranked = false;  // whether the plain stack ranks the frames (else: on the first)
    };

    Outcome _stack();
    // The lanes for this run: lane_count, or for AUTOMATIC_LANES the machine's figure for frames
    // of the size of the first that can be read.
    int _resolve_lanes(const FrameSource& source) const;
    // The masters loaded and the frames opened, the masters checked against them; an outcome
    // when the job ends there.
    std::optional<Outcome> _open_job(std::shared_ptr<const CalibrationMasters>* masters,
                                     std::unique_ptr<FrameList>* source, bool* rotate);
    // The plan, the reference and how the frames are aligned on it (patch by patch or whole);
    // an outcome when the job ends there.
    std::optional<Outcome> _set_up(const FrameSource& source, bool rotate, Setup* job);
    // The stacking passes, patch by patch or whole; false when stopped.
    // Planned, counted and registered again as the plain stack would be, once Automatic has
    // declined the alignment points; false when that finds no frame to stack on.
    bool _plan_whole_again(const FrameSource& source, bool rotate, Setup* job);
    bool _fold_frames(const FrameSource& source, bool rotate, Setup* job, Folded* folded,
                      LocalCounts* local_counts, cv::Mat* ap_map);
    // The result image made from the folded frames, judged, and written.
    Outcome _finish(const FrameList& source, const Setup& job, Folded* folded,
                    const LocalCounts& local_counts, bool rotate);
    void _console_line(const QString& line) const;
    // Opens the frames, tells their problems and decides whether the field is turned.
    std::unique_ptr<FrameList> _open_frames(bool* rotate) const;
    // The master dark and flat of the settings at the job's depth, null when none is given;
    // false, with the reason told, when one cannot be loaded.
    bool _load_masters(std::shared_ptr<const CalibrationMasters>* masters);
    // Whether the masters are of the frames' size, judged on the first readable frame (nullopt:
    // stopped); told when not, and which files calibrate the frames when they are.
    std::optional<bool> _masters_fit(const FrameList& source,
                                     const CalibrationMasters& masters) const;
    // The frames left out for their size, once the stack is made.
    void _tell_other_sizes(const FrameList& source, cv::Size masters) const;
    // The float frames whose values were clamped to 0..1, in one line.
    void _tell_clamped(const FrameList& source) const;
    // With keep-best below 100, or when asked (rank): ranks the frames, marks the kept ones in
    // *selection and returns the order; nullopt when stopped or nothing was readable (*outcome
    // says which).
    std::optional<Plan> _plan(const FrameSource& source, FrameSelection* selection,
                              JobOutcome* outcome, bool rank);
    // The ranking pass: every frame read and measured, nothing kept; NaN for an unreadable frame.
    std::vector<double> _rank_frames(const FrameSource& source, int last_percent);
    // The first readable frame of the plan's order, which is then cut to start at it.
    Reference _find_reference(const FrameSource& source, Plan* plan, FrameSelection* selection,
                              AlignmentCounts* counts, int* skipped);
    // Each frame's turn relative to the reference, or none when the field is not turned.
    std::vector<double> _rotation_angles(const FrameSource& source, int reference,
                                         bool rotate) const;
    // The base frame's features and how the frames are registered on it (Automatic decides here).
    Alignment _align_on(const cv::Mat& base, bool rotate) const;
    // Whether the frames are aligned patch by patch, for the mode the alignment resolved to, the
    // base frame and the number of frames.
    bool _local_wanted(AlignMode resolved, const cv::Mat& base, int frames) const;
    // The stacking pass: every frame of the plan aligned and folded onto the reference; false
    // when stopped.
    bool _fold(const FrameSource& source, const Plan& plan, const Reference& reference,
               const Alignment& alignment, bool rotate, Folded* folded, FrameSelection* selection,
               AlignmentCounts* counts, int* skipped);
    // The reference recorded and folded first, into folded or (sigma-clipped) *clipped.
    void _start_fold(const Plan& plan, const Reference& reference, Folded* folded,
                     FrameSelection* selection, std::optional<SigmaClipAccumulator>* clipped) const;
    // One prepared frame (source index k) recorded and folded; ranked: its score and kept flag
    // are the ranking pass's.
    void _fold_frame(const PreparedFrame& frame, int k, bool ranked, Folded* folded,
                     SigmaClipAccumulator* clipped, FrameSelection* selection,
                     AlignmentCounts* counts, int* skipped) const;
    // Has the pipeline's lanes fold each readable frame into *acc (by the method) or *clipped,
    // band by band; folded_count: the frames folded before (the reference).
    void _fold_on_lanes(PipelineSettings* pipeline, int rows, int folded_count, cv::Mat* acc,
                        SigmaClipAccumulator* clipped) const;
    // How the stacking pass prepares the frames of the plan; measure: score each frame too.
    PipelineSettings _stack_pipeline(const FrameSource& source, const Plan& plan,
                                     const Reference& reference, const Alignment& alignment,
                                     bool rotate, bool measure) const;
    // A further pass of a sigma-clipped stack over the frames _fold stacked.
    bool _fold_again(const FrameSource& source, const Plan& plan, const Reference& reference,
                     const Alignment& alignment, bool rotate, int pass_span,
                     SigmaClipAccumulator* clipped);
    // The passes of a stack aligned patch by patch (LocalStack.h) in place of _fold.
    LocalEnd _fold_local(const FrameSource& source, const Plan& plan, const Reference& reference,
                         const Alignment& alignment, bool rotate, Folded* folded,
                         FrameSelection* selection, AlignmentCounts* counts, int* skipped,
                         LocalCounts* local, cv::Mat* ap_map);
    // What the passes patch by patch are given, and where they report to.
    LocalInput _local_input(const FrameSource& source, const Plan& plan, const Reference& reference,
                            const Alignment& alignment, bool rotate,
                            const FrameSelection& selection) const;
    LocalHooks _local_hooks(const Plan& plan);
    // What the passes patch by patch did with each frame, in the selection and the counts.
    void _record_local(const LocalResult& result, const Reference& reference, Folded* folded,
                       FrameSelection* selection, AlignmentCounts* counts, int* skipped) const;
    // The result image from the accumulator: 8-bit, or at 16 bits float in the scale of the
    // reference's own data.
    cv::Mat _result_of(const cv::Mat& acc, const Reference& reference) const;
    // Writes the result files (and the sharpened copies, from unrounded: the result before it
    // was made 8-bit); white is a float result's white (ResultRequest::white).
    Outcome _write(const cv::Mat& result, const cv::Mat& unrounded, double white,
                   const FrameList& source, const Folded& folded, const FrameSelection& selection,
                   const AlignmentCounts& counts, const LocalCounts& local, bool rotate);

    // Sharpens the result by _sharpen and writes it beside the results, adding to *outcome.
    void _write_sharpened(const cv::Mat& result, const ResultRequest& request, Outcome* outcome);

    ConsoleSink _console;
    ProgressTexts _texts;
    bool _fits_available = fits_writer_in_build();
    int _lane_count = AUTOMATIC_LANES;
    std::atomic<int> _lanes{0};  // the lanes of this run, written once it starts
    std::optional<SharpenSettings> _sharpen;
    std::shared_ptr<const MasterFiles> _read_masters;  // guarded by _counts_lock
    std::atomic<int> _masters_decoded{0};
    std::atomic<int> _skipped{0};
    std::atomic<double> _result_white{0.0};
    std::atomic<JobOutcome> _outcome{JobOutcome::Stopped};
    std::atomic<StackFault> _fault{StackFault::None};
    mutable QMutex _counts_lock;
    AlignmentCounts _counts;                     // guarded by _counts_lock
    FrameSelection _selection;                   // guarded by _counts_lock
    std::vector<double> _ranking;                // guarded by _counts_lock
    LocalCounts _local;                          // guarded by _counts_lock
    cv::Mat _ap_map;                             // guarded by _counts_lock
    ApPlacement _placement;                      // guarded by _counts_lock
    std::vector<ResultFailure> _failed_outputs;  // guarded by _counts_lock
    std::optional<RecordingRates> _rates;        // guarded by _counts_lock
};

}  // namespace nightcomb
