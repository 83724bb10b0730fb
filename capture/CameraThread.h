#pragma once
// The capture thread: owns the camera handle, the write queue and the disk writer. The GUI
// thread calls the setters and the recording operations; only run() touches the camera.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace nightcomb {

class CameraThread : public QThread {
    Q_OBJECT
public:
    explicit CameraThread(int camera_index = 0, QObject* parent = nullptr);
    // The window's operations are virtual so window tests can record them with a spy.
    ~CameraThread() override;

    // Camera settings (GUI thread): stored under the settings lock, written by the loop.
    virtual void change_resolution(int width, int height);
    virtual void set_exposure(double value);
    virtual void set_gain(int value);
    virtual void change_camera(int new_index);

    // Colour adjustment (GUI thread setters, capture thread adjustment).
    virtual void set_wb_gains(double r_gain, double g_gain, double b_gain);
    virtual void set_brightness_offset(int value);
    cv::Mat _process_software_filters(const cv::Mat& frame);
    // Red, green and blue gains that would balance the frame.
    static void calculate_auto_wb(const cv::Mat& frame, double* r_gain, double* g_gain,
                                  double* b_gain);

    // Recording (GUI thread).
    virtual void set_capture_limit(int value);
    // Creates a fresh recording folder and starts recording; on failure returns false with
    // the folder and the reason in *error and changes nothing.
    virtual bool start_capture(QString* error = nullptr);
    // Ends the recording, waits for the writer, returns the recorded paths in order.
    virtual QStringList stop_capture();
    // Ends the recording at once without waiting for the writer.
    virtual void halt_capture();
    virtual void clear_temp();
    // Folder of the current recording, or empty.
    QString current_temp_dir() const;
    // Bytes of frames waiting for the disk writer.
    std::size_t queued_bytes() const;

    // Stops the loop, waits for it and the writer, removes the recording folder.
    virtual void stop_thread();

    // Read by the window's periodic check.
    std::atomic<bool> is_capturing{false};
    std::atomic<int> frame_counter{0};
    std::atomic<int> capture_limit{0};
    // Parent folder for recording folders; empty means the system's temporary folder.
    QString custom_temp_dir;

signals:
    void frame_signal(cv::Mat frame, bool should_update_ui);
    void fps_signal(double fps);

protected:
    void run() override;

private:
    // The fields of the capture loop, the colour settings and the recording state live here.
};

}  // namespace nightcomb
