#pragma once
// Helpers for the window tests: a capture thread that records what the window asks of it, a
// fixture that builds the window with it, a closer for modal message boxes, and a gate that holds
// a job or a frame write back until the test lets it go.

#include "capture/CameraThread.h"
#include "tests/support/TestSupport.h"
#include "ui/CameraPage.h"
#include "ui/ExportPage.h"
#include "ui/LivePanel.h"
#include "ui/MainWindow.h"
#include "ui/SharpenPage.h"
#include "ui/StackingPage.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nightcomb::test {

// Records every window-facing operation as text, e.g. "set_exposure(-1)", in call order. Its
// run() returns at once, so starting it touches no camera.
class SpyCameraThread : public CameraThread {
  public:
    explicit SpyCameraThread(int camera_index) : CameraThread(camera_index) {}

    void change_resolution(int width, int height) override;
    void set_exposure(double value) override;
    void set_gain(int value) override;
    void change_camera(int new_index) override;
    void set_wb_gains(double r_gain, double g_gain, double b_gain) override;
    void set_brightness_offset(int value) override;
    void set_capture_limit(int value) override;

    QStringList calls;
    std::atomic<bool> ran{false};

  protected:
    void run() override { ran = true; }
};

// One call of the folder chooser as the window made it.
struct ChooserCall {
    QString caption;
    QString start_dir;
};

class WindowTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window with the spy, the given cameras and the scripted hooks.
    void build_window();

    // Takes the spy's calls so far and forgets them.
    QStringList take_calls();

    template <typename W>
    W* widget(const char* object_name) {
        W* found = window->findChild<W*>(QString::fromLatin1(object_name));
        EXPECT_NE(found, nullptr) << object_name;
        return found;
    }

    DeviceMap devices;
    // What the camera control's search finds besides devices; empty: nothing more.
    std::vector<CameraEntry> catalog;
    int factory_index = -1;
    std::vector<QString> chooser_answers;  // returned in order; empty text = cancelled
    std::vector<ChooserCall> chooser_calls;
    std::vector<QString> file_answers;  // the file chooser's, in order; empty text = cancelled
    // The box for a dark that does not look dark: its texts as "title|text", and the answer
    // (true: Use).
    QStringList dark_questions;
    bool use_dark_answer = false;
    double wb_answer[3] = {1.0, 1.0, 1.0};
    qint64 free_bytes = qint64{100} << 30;  // what the free-space query answers; -1 fails
    double clock_seconds = 1000.0;          // what the monotonic clock reads
    int wb_calls = 0;

    std::unique_ptr<MainWindow> window;
    SpyCameraThread* spy = nullptr;

  private:
    bool saved_fits_ = false;
};

// A door the test opens: what waits behind it (a job from held_jobs, a frame write) goes on
// once it is open, so the test acts while that work certainly has not begun.
class Gate {
  public:
    void open();
    // Returns once the door is open or stop() says true (checked every few milliseconds).
    void wait(const std::function<bool()>& stop = nullptr);

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A job factory for the window: the first held_count jobs are real jobs that begin only once the
// gate is open (an interrupted one begins at once, and so stops at once), so a test can act
// while a job certainly runs; later jobs begin at once.
std::function<StackingWorker*(const StackOrder& order, QObject* parent)> held_jobs(
    std::shared_ptr<Gate> gate, int held_count = 1);

// Puts the shipped lang/<code>.txt in force, for a test that checks a text as the user reads it.
void use_shipped_language(const QString& code);

// Closes every modal message box that opens while it lives and remembers title and text.
class ModalBoxCloser : public QObject {
  public:
    ModalBoxCloser();
    QStringList seen;  // "title|text" per box

  private:
    QTimer timer_;
};

}  // namespace nightcomb::test
