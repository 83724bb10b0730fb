/*
 * Builds a MainWindow whose surroundings are scripted by the test. The WindowTest fixture hands
 * the window hooks that read their answers from fixture members and log the questions asked, while
 * SpyCameraThread stands in for the camera and turns calls into text. Gate and held_jobs keep a
 * real stacking job waiting at its start, and ModalBoxCloser answers message boxes that would
 * otherwise block the test. A test sets its members first, then calls build_window(), acts on the
 * window, and checks the logs.
 */
#include "tests/ui/WindowTestSupport.h"

#include "app/Console.h"
#include "app/Globals.h"
#include "app/Language.h"
#include "stacking/job/StackingWorker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <chrono>

namespace nightcomb::test {

// Like the overrides below, this only logs and does not call the base class, so a test sees
// exactly the values the window passed.
void SpyCameraThread::change_resolution(int width, int height) {
    calls << QStringLiteral("change_resolution(%1,%2)").arg(width).arg(height);
}
void SpyCameraThread::set_exposure(double value) {
    calls << QStringLiteral("set_exposure(%1)").arg(value);
}
void SpyCameraThread::set_gain(int value) {
    calls << QStringLiteral("set_gain(%1)").arg(value);
}
void SpyCameraThread::change_camera(int new_index) {
    calls << QStringLiteral("change_camera(%1)").arg(new_index);
}
void SpyCameraThread::set_wb_gains(double r_gain, double g_gain, double b_gain) {
    calls << QStringLiteral("set_wb_gains(%1,%2,%3)").arg(r_gain).arg(g_gain).arg(b_gain);
}
void SpyCameraThread::set_brightness_offset(int value) {
    calls << QStringLiteral("set_brightness_offset(%1)").arg(value);
}
void SpyCameraThread::set_capture_limit(int value) {
    calls << QStringLiteral("set_capture_limit(%1)").arg(value);
}

void WindowTest::SetUp() {
    TempDirTest::SetUp();
    // No language table: every text is its key in brackets, which the tests spell out.
    translations.clear();
    LANG = QStringLiteral("en");
    // FITS_AVAILABLE is global and a test may change it, so TearDown puts this value back.
    saved_fits_ = FITS_AVAILABLE;
    devices = DeviceMap();
    devices.set(QStringLiteral("Cam A"), 3);
    devices.set(QStringLiteral("Cam B"), 7);
}

void WindowTest::TearDown() {
    // The window goes first: its hooks point into this fixture, and it may still use the working
    // directory or the globals restored below.
    window.reset();
    FITS_AVAILABLE = saved_fits_;
    TempDirTest::TearDown();
}

void WindowTest::build_window() {
    MainWindow::Hooks hooks;
    hooks.discover_devices = [this] { return devices; };
    // The catalog is copied here, so changing it after build_window() has no effect. Hooks that
    // capture this read their members at each call, so a test can change those answers while the
    // window is open.
    hooks.list_cameras = [found = catalog](const QStringList&) { return found; };
    hooks.make_camera_thread = [this](int camera_index) {
        factory_index = camera_index;
        // The fixture keeps a plain pointer for inspection and never deletes the spy, so spy must
        // not be used after the window is reset.
        spy = new SpyCameraThread(camera_index);
        return spy;
    };
    hooks.choose_folder = [this](QWidget*, const QString& caption, const QString& start_dir) {
        // Logged even when no answer is left; running out of answers counts as cancelling.
        chooser_calls.push_back({caption, start_dir});
        if (chooser_answers.empty()) {
            return QString();
        }
        const QString answer = chooser_answers.front();
        chooser_answers.erase(chooser_answers.begin());
        return answer;
    };
    hooks.choose_file = [this](QWidget*, const QString&, const QString&) {
        if (file_answers.empty()) {
            return QString();
        }
        const QString answer = file_answers.front();
        file_answers.erase(file_answers.begin());
        return answer;
    };
    hooks.use_dark = [this](QWidget*, const QString& title, const QString& text) {
        dark_questions << title + QLatin1Char('|') + text;
        return use_dark_answer;
    };
    hooks.calculate_auto_wb = [this](const cv::Mat&, double* r, double* g, double* b) {
        ++wb_calls;
        *r = wb_answer[0];
        *g = wb_answer[1];
        *b = wb_answer[2];
    };
    hooks.free_bytes = [this](const QString&) { return free_bytes; };
    hooks.monotonic_seconds = [this] { return clock_seconds; };
    // No close here waits for a person: a recording's frames are kept, as before the question.
    hooks.ask_close = [](QWidget*, const QString&, const QString&) {
        return MainWindow::CloseAnswer::KeepAndClose;
    };
    window = std::make_unique<MainWindow>(hooks);
    // The spy is set by the make_camera_thread hook, so this proves the window asked for a camera
    // thread while being constructed.
    ASSERT_NE(spy, nullptr);
    // The spy's run() ends at once; wait so no test races the thread's start-up.
    ASSERT_TRUE(spy->wait(10000));
}

QStringList WindowTest::take_calls() {
    QStringList calls = spy->calls;
    spy->calls.clear();
    return calls;
}

void use_shipped_language(const QString& code) {
    const QString here = QDir::currentPath();
    // The language is loaded with the repository as working directory, then the test's own
    // directory is restored.
    QDir::setCurrent(source_dir());
    load_language(code);
    QDir::setCurrent(here);
}

void Gate::open() {
    {
        // The flag changes under the mutex so a waiter cannot check it, miss the change and then
        // sleep through the notification. The gate never closes again, so later waits return at
        // once.
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void Gate::wait(const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!open_ && !(stop && stop())) {
        // The wait is timed because nothing notifies when stop() turns true; it is polled every 5
        // ms. stop() runs with the mutex held, so it must not open this same gate.
        opened_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

namespace {

// The real job, held at its start until its gate opens.
class HeldJob : public StackingWorker {
  public:
    HeldJob(const StackOrder& order, std::shared_ptr<Gate> gate, QObject* parent)
        : StackingWorker(order.frame_paths, order.stack, order.output_base, parent),
          gate_(std::move(gate)) {}
    // Joined here, not only in the base's destructor: run() uses this class's members.
    ~HeldJob() override {
        // Without the interruption, wait() would block forever on a gate the test never opened.
        requestInterruption();
        wait();
    }
    void run() override {
        if (gate_) {
            gate_->wait([this] { return isInterruptionRequested(); });
        }
        StackingWorker::run();
    }

  private:
    const std::shared_ptr<Gate> gate_;
};

}  // namespace

std::function<StackingWorker*(const StackOrder& order, QObject* parent)> held_jobs(
    std::shared_ptr<Gate> gate, int held_count) {
    // The count is shared because copying a std::function copies its captures; every copy must
    // continue one count. With held_count 1, the first job sees 0 < 1 and gets the gate, the
    // second sees 1 < 1 and gets null.
    auto made = std::make_shared<int>(0);
    return [gate, held_count, made](const StackOrder& order, QObject* parent) {
        // Dressed as the window's own job is.
        auto* job = new HeldJob(order, (*made)++ < held_count ? gate : nullptr, parent);
        job->set_console(console_line);
        job->set_progress_texts(translated_progress_texts());
        job->set_fits_available(FITS_AVAILABLE);
        return job;
    };
}

ModalBoxCloser::ModalBoxCloser() {
    timer_.setInterval(10);
    // A modal box runs its own event loop, which still delivers this timer, so the box is closed
    // from inside the call that opened it. Each tick handles one box, the active one; nested boxes
    // close one after another.
    connect(&timer_, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            box->done(QMessageBox::Ok);
        }
    });
    timer_.start();
}

}  // namespace nightcomb::test
