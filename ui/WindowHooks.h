#pragma once
// What the window asks of the outside world: cameras, the capture thread, file and folder
// choosers, questions, the free-space query, the clock and the stacking job.

#include "capture/CameraEntry.h"
#include "capture/VideoDevices.h"
#include "control/CloseController.h"
#include "control/RecordingController.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>
#include <opencv2/core.hpp>

class QObject;
class QWidget;

namespace nightcomb {

class CameraThread;
class StackingWorker;

// What the window asks of the outside world. Every member left empty takes the real thing;
// tests fill them to supply a recording capture thread, fixed cameras and a scripted folder
// chooser.
struct WindowHooks {
    std::function<DeviceMap()> discover_devices;
    // Every camera of the catalog, looking for astronomy cameras on these INDI servers; called
    // on the camera control's search thread. Left empty with discover_devices given, it finds
    // nothing more: a test that fixes its cameras fixes them all.
    std::function<std::vector<CameraEntry>(const QStringList& indi_servers)> list_cameras;
    // Returns the capture thread for a device index; the window takes ownership.
    std::function<CameraThread*(int camera_index)> make_camera_thread;
    // Returns the chosen folder, or an empty text when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start_dir)>
        choose_folder;
    std::function<void(const cv::Mat& frame, double* r_gain, double* g_gain, double* b_gain)>
        calculate_auto_wb;
    // Bytes available to the user on the file system of a folder, or -1 when the query
    // fails.
    std::function<qint64(const QString& folder)> free_bytes;
    // Seconds on a monotonic clock, for the elapsed recording time.
    std::function<double()> monotonic_seconds;
    // Returns the chosen file, or an empty text when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start_dir)>
        choose_file;
    // Open a recording's box: returns a SER file, a folder of frames or an image, or an empty
    // text when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start_dir)>
        choose_recording;
    // Asks the user to do something first (cover the telescope); false when cancelled.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // Asks what a close during a recording does. The real one is a modal box whose own
    // event loop keeps the window's checks running, and the capture thread records on.
    std::function<CloseAnswer(QWidget* parent, const QString& title, const QString& text)>
        ask_close;
    // Asks whether a master dark that does not look dark is used anyway: true for Use,
    // false for Discard.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> use_dark;
    // How many frames make a master dark.
    int dark_frames = 0;  // 0: DarkRecorder::DEFAULT_FRAMES
    // A new, not yet started stacking job; empty: the real one (RecordingController's).
    std::function<StackingWorker*(const StackOrder& order, QObject* parent)> make_job;
};

// A warning or critical box over the window, closed by the user before this returns.
void show_alert_box(QWidget* parent, RecordingController::Alert kind, const QString& title,
                    const QString& text);

// Every hook left empty takes the real thing: the system's cameras, the capture thread, Qt's
// file boxes and message boxes.
WindowHooks with_real_world(WindowHooks hooks);

}  // namespace nightcomb
