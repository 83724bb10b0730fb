#pragma once
// The live stack's own thread: while a recording runs it takes the newest frame the capture
// thread handed in whenever it is free, registers it and folds it into a running mean
// (LiveStacker), and sends the mean to the window at most twice a second. Frames it had no time
// for are replaced in its one-frame inbox and counted as skipped; capture and recording never
// wait for it. The window creates it, connects frame_input() to the capture thread's frames and
// calls start(); finish() asks it to end without waiting (it says `finished` when it has), the
// destructor ends and joins it.

#include "app/MatMetaType.h"
#include "stacking/settings/StackSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace nightcomb {

class LiveStackWorker : public QObject {
    Q_OBJECT
  public:
    // The stack written as it stands: "stacked_live_<unix time>.png" in the folder, and
    // ".fits" beside it when asked, under the results' free-name rule.
    struct SaveOrder {
        QString folder;
        qint64 unix_time = 0;
        bool fits = false;
        bool fits_available = false;
        QString camera_name;  // for the FITS header
    };

    // Between two refreshes of the picture the window is sent.
    static constexpr int REFRESH_MS = 500;

    explicit LiveStackWorker(AlignMode requested, QObject* parent = nullptr);
    ~LiveStackWorker() override;

    // Any thread, typically the capture thread for every frame: puts a frame into the inbox,
    // replacing (and counting as skipped) one not yet taken. The function keeps the inbox alive
    // by itself, so a call still running when the worker is gone is harmless.
    virtual std::function<void(const cv::Mat& frame)> frame_input() const;
    // Virtual for the controller's tests, whose stand-ins start no thread.
    // GUI thread, once: the thread starts.
    virtual void start();
    // GUI thread: the thread ends after the frame it is working on; nothing waits for it.
    virtual void finish();
    // GUI thread: finish() and wait for the thread.
    void join();
    // GUI thread: the worker writes the stack as it stands and answers with `saved`.
    virtual void save(const SaveOrder& order);
    // Any thread: the size of the picture the window draws. The mean it is sent is shrunk to fit
    // it here, off the GUI thread; 0 x 0 (the default) sends the mean at full size.
    virtual void set_view_size(int width, int height);
    // Before start(): called on the worker's thread before each frame (tests make it slow).
    void set_frame_hook(std::function<void()> hook) { _frame_hook = std::move(hook); }

  signals:
    // The running mean (32-bit float BGR on the 0..255 scale, fitted into the view size; empty
    // while waiting for a usable first frame) and the counts so far.
    void updated(const cv::Mat& mean, int stacked, int not_aligned, int skipped);
    // The files written, and the failures ("name: reason") when some could not be.
    void saved(const QStringList& paths, const QStringList& failures);
    // The thread's last word: nothing more is sent, and deleting the worker waits for nothing.
    void finished();

  private:
    void _run();

    struct Inbox {
        std::mutex mutex;
        std::condition_variable wake;
        cv::Mat frame;
        bool full = false;
        bool finish = false;
        int skipped = 0;
        std::vector<SaveOrder> saves;  // in the order asked
    };

    const AlignMode _requested;
    const std::shared_ptr<Inbox> _inbox;
    std::function<void()> _frame_hook;
    std::atomic<int> _view_width{0};
    std::atomic<int> _view_height{0};
    std::thread _thread;
};

}  // namespace nightcomb
