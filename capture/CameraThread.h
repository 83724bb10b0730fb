#pragma once
// The capture thread: owns the camera handle, the write queue and the disk writer. The GUI
// thread calls the setters and the recording operations; only run() touches the camera (a
// CameraBackend), and a camera switch or new settings are carried out by the loop between two
// reads.

#include "capture/CameraBackend.h"
#include "capture/CameraFacts.h"
#include "capture/CameraReport.h"
#include "capture/CameraSettings.h"
#include "capture/ColourAdjustment.h"
#include "capture/DiskWriterThread.h"
#include "capture/FrameLevels.h"
#include "capture/RecordFormat.h"
#include "capture/RecordingRates.h"
#include "capture/RecordingSource.h"
#include "capture/WriteQueue.h"

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>

namespace nightcomb {

class CameraThread : public QThread, public RecordingSource {
    Q_OBJECT
  public:
    explicit CameraThread(int camera_index = 0, QObject* parent = nullptr);
    // The camera and colour setters are virtual so window tests can record them with a spy;
    // the recording operations are the RecordingSource the recording control drives.
    // Stops a still running loop; a subclass that overrides _open_camera must call
    // stop_thread() in its own destructor, before its part of the object is gone.
    ~CameraThread() override;

    // The least time between two levels_signal: four a second follow the camera closely enough.
    static constexpr double LEVELS_INTERVAL_S = 0.25;

    // Camera settings (GUI thread): stored under the settings lock, written by the loop.
    virtual void change_resolution(int width, int height);
    virtual void set_exposure(double value);
    virtual void set_gain(int value);
    // The samples asked for (a raw mode); started with the size, a change starts the mode again.
    void change_sensor_format(const SensorFormat& format);
    // Records the switch; the capture thread releases the old and opens the new device
    // between two reads.
    virtual void change_camera(int new_index);
    // The same for a camera of the catalog: a webcam or the simulated camera by its index,
    // as change_camera does; any other (INDI) through make_camera_backend.
    virtual void choose_camera(const CameraEntry& entry);
    // The camera the loop opens or has open.
    CameraEntry current_camera() const;
    // One control of the open camera by its reported name, carried out between two reads and
    // answered by control_result and a new controls_signal; a newer value for the same
    // control replaces one not yet sent. Requests not yet sent are dropped by a switch.
    void set_control(const QString& name, double value);
    // The part of the frame read out (empty: the whole frame), answered by region_result.
    void set_region(const cv::Rect& region);

    // Colour adjustment (GUI thread setters, capture thread adjustment).
    virtual void set_wb_gains(double r_gain, double g_gain, double b_gain);
    virtual void set_brightness_offset(int value);
    // Red, green and blue gains that would balance the frame.
    static void calculate_auto_wb(const cv::Mat& frame, double* r_gain, double* g_gain,
                                  double* b_gain);

    // Recording (GUI thread); see RecordingSource.
    void set_capture_limit(int value) override;
    bool start_capture(QString* error = nullptr) override;
    QStringList stop_capture() override;
    void halt_capture() override;
    void clear_temp() override;
    void keep_temp() override;
    QString current_temp_dir() const override;
    std::size_t queued_bytes() const override;
    int pending_writes() const override;
    int frames_in_memory() const override;
    bool recording() const override { return is_capturing.load(std::memory_order_acquire); }
    int recorded_frames() const override { return frame_counter.load(std::memory_order_acquire); }
    QString write_failure() const override;
    int lost_frames() const override;
    // Replaces how TIFF frames are written (tests, benchmarks); call before start().
    void set_frame_writer(FrameWriter writer) { _frame_writer = std::move(writer); }
    // TIFF frames or one SER file; takes effect at the next start_capture. With SER the
    // recorded list holds the one "recording.ser" once a frame has been queued for it, and
    // frame_counter counts the frames appended to it.
    void set_record_format(RecordFormat format);
    RecordFormat record_format() const { return _record_format.load(std::memory_order_acquire); }
    // The camera's display name, written into a SER file's header as its Instrument.
    void set_camera_name(const QString& name);
    // What is known of the camera's settings (exposure, gain, binning), written with its name
    // and the frames' mosaic and depth into each new recording folder (CAMERA_FACTS_NAME), for
    // the FITS header of whatever stacks it. Takes effect at the next start_capture.
    void set_camera_facts(const CameraFacts& facts);
    // Frames handed to the recorder while it recorded that it did not record (a recording
    // ended by a failed write); counted since the last start_capture.
    int dropped_frames() const override { return _dropped.load(std::memory_order_acquire); }
    // The camera's rate, the writer's rate and the dropped count of the last recording, as
    // stop_capture measured them and wrote them into its folder (RECORDING_RATES_NAME).
    RecordingRates recording_rates() const override;

    // Stops the loop, waits for it and the writer, removes the recording folder.
    virtual void stop_thread();
    // Asks the loop to end without waiting: the camera is released and the disk writer writes
    // every frame still queued before the thread ends (QThread::finished). stop_thread()
    // afterwards only removes the recording folder.
    void request_stop();

    // The current colour settings, as one snapshot.
    ColourSettings colour_settings() const;
    // Index of the device the loop opens or has open.
    int current_camera_index() const { return camera_index.load(std::memory_order_acquire); }

    // Read by the window's periodic check.
    std::atomic<bool> is_capturing{false};
    std::atomic<int> frame_counter{0};
    std::atomic<int> capture_limit{0};
    // Parent folder for recording folders; empty means the system's temporary folder.
    QString custom_temp_dir;

  signals:
    // The frame as the live view draws it: a webcam's adjusted frame; a camera's raw frame
    // debayered and brought to 8 bits, then adjusted for the screen only.
    void frame_signal(cv::Mat frame, bool should_update_ui);
    // The same frame for whatever registers it (the live stack): a webcam's as frame_signal
    // has it; a raw frame debayered and brought to 8 bits, without the screen's adjustment.
    void stack_frame_signal(cv::Mat frame);
    void fps_signal(double fps);
    // The open camera's controls: after it opened and after each control set.
    void controls_signal(nightcomb::CameraReport report);
    void control_result(QString name, nightcomb::ControlResult result);
    void region_result(nightcomb::RegionResult result);
    // The frames' samples, once when they first come and whenever they change.
    void format_signal(nightcomb::SensorFormat format);
    // How far the camera's own data reaches (FrameLevels.h), of a frame as it was delivered, at
    // most every LEVELS_INTERVAL_S so a large frame's pass costs the loop little.
    void levels_signal(nightcomb::FrameLevels levels);
    // The open camera stopped answering (is_open() turned false); sent once per opening.
    void camera_lost(QString name, QString reason);

  protected:
    void run() override;

    // The back end for a device, not yet opened: make_camera_backend's choice. The loop opens
    // it and idles while is_open() is false. Called on the capture thread; tests override it
    // to supply a fake camera.
    virtual std::unique_ptr<CameraBackend> _open_camera(int index);
    // The same for a camera chosen without a device index; tests override it too.
    virtual std::unique_ptr<CameraBackend> _open_entry(const CameraEntry& entry);
    // Adjusts with one snapshot of the colour settings; at default settings returns the input.
    cv::Mat _process_software_filters(const cv::Mat& frame);
    // Writes the current settings to the open camera; capture thread only.
    void _apply_settings();
    // The work of one successful read besides the read itself: frame rate, colour
    // adjustment, recording step, the signals. A raw frame is recorded as delivered.
    void _handle_frame(const CameraFrame& frame);
    // A webcam's frame (8-bit BGR).
    void _handle_frame(const cv::Mat& frame);
    // Queues the frame while a recording is in progress; one unit under the recording lock.
    void _record_frame(const cv::Mat& frame, const SensorFormat& format);

    // The wall clock in SER ticks (UTC), read once at the start of each recording: every frame
    // time after it comes from the monotonic clock, so a clock stepped meanwhile changes nothing.
    // Virtual so tests can step it.
    virtual std::int64_t _wall_clock_ticks() const;

    // Frames waiting for the disk writer; the writer only uses it.
    WriteQueue write_queue;

  private:
    static double _monotonic_now();
    std::unique_ptr<CameraBackend> _open_camera_guarded();
    bool _read_frame(CameraFrame& frame);
    void _release_camera();
    // The controls and region asked for since the last pass, each answered by its signal.
    void _apply_requests();
    void _report_controls();
    // Says so once when the open camera has stopped answering.
    void _check_lost();

    std::atomic<int> camera_index;
    // The chosen camera in full, written with camera_index by the switch setters.
    mutable std::mutex _entry_lock;
    CameraEntry _entry;
    std::atomic<bool> _run_flag{true};

    // Camera settings: stored by the GUI thread, copied by _apply_settings.
    std::mutex _settings_lock;
    CameraSettings _settings;
    std::atomic<bool> _settings_dirty{false};
    std::vector<std::pair<QString, double>> _control_requests;  // under _settings_lock
    std::optional<cv::Rect> _region_request;                    // under _settings_lock
    // A camera switch asked for by the GUI thread and not yet carried out by the loop.
    std::atomic<bool> _switch_requested{false};

    // Colour settings, replaced whole by the setters and read once per frame.
    mutable std::mutex _colour_lock;
    ColourSettings _colour;

    // Queues the end of the SER file being recorded, if there is one; under the recording lock.
    void _end_ser_locked();
    // The rates of the current recording as far as it went; under the recording lock.
    RecordingRates _rates_locked() const;
    // The writer's failure if it belongs to the current recording; under the recording lock.
    std::optional<WriteQueue::Failure> _failure_locked() const;
    // Keeps only what was written whole before the failure; under the recording lock.
    void _trim_to_written_locked();
    // Frames of the current recording written whole before the failure; under the lock.
    int _written_before_locked(const WriteQueue::Failure& failure) const;

    std::atomic<RecordFormat> _record_format{RecordFormat::TiffFrames};
    std::atomic<int> _dropped{0};

    // Recording state; the recording step holds the lock from its flag test to its limit test.
    mutable std::mutex _recording_lock;
    QString temp_dir;
    QStringList captured_paths;
    double _start_time = 0.0;  // monotonic seconds at the start
    int _lost_frames = 0;      // recorded, but cut off the list by a failed write (trimmed)
    std::int64_t _start_utc_ticks = 0;                          // the wall clock at that moment
    RecordFormat _recording_format = RecordFormat::TiffFrames;  // of the current recording
    QString _camera_name;
    CameraFacts _camera_facts;
    // The format of the frames coming in, as the last one had it; under the recording lock.
    SensorFormat _frame_format;
    bool _frame_format_known = false;
    // Frames handed to the recorder while recording: the first and last one's monotonic time
    // and how many; under the recording lock.
    double _first_handed = 0.0;
    double _last_handed = 0.0;
    long long _handed = 0;
    RecordingRates _rates;  // of the last stopped recording; under the recording lock
    QString _ser_path;      // the SER file frames are queued for; empty once its end is queued
    // The lock of the current recording folder, and of the one before it, which a stacking
    // job may still be reading; a crash leaves them stale for the next start to find.
    std::unique_ptr<QLockFile> _folder_lock;
    std::unique_ptr<QLockFile> _previous_lock;

    // Capture thread only.
    std::unique_ptr<CameraBackend> cap;
    // What the open camera was last given, so a change sends only itself; empty for a camera
    // just opened, or after a write that threw partway.
    std::optional<CameraSettings> _settings_written;
    std::deque<double> _fps_times;
    double _levels_time = -1.0;  // when the last levels were measured; capture thread only
    long long _successful_reads = 0;
    bool _answered = false;  // the open camera was open once: its loss is said
    std::optional<SensorFormat> _format_sent;
    std::unique_ptr<DiskWriterThread> writer_thread;
    FrameWriter _frame_writer;  // set before start(), read by run()
};

}  // namespace nightcomb
