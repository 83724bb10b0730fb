#pragma once
// The sharpening page's own thread: it holds the last stack's result and sharpens it with the
// newest settings the window asked for, then sends the picture to draw. A request not yet begun
// is replaced by a newer one, so moving a slider never queues up work; the slow deconvolution is
// kept and only redone when the result or the deconvolution choice changes, so a slider move
// costs only the wavelets. Saving sharpens the full result and writes it beside the stack, under
// a name no earlier copy has. A result file is read back here too, never on the GUI thread, and
// sent fitted to the view. The window creates it (the thread starts at once) and calls
// everything from the GUI thread; the destructor ends and joins the thread. Results and saves
// are taken in the order asked.

#include "app/MatMetaType.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/settings/SharpenSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <thread>
#include <vector>

// The settings a picture or a save was made with travel back with it.
Q_DECLARE_METATYPE(nightcomb::SharpenSettings)

namespace nightcomb {

class SharpenWorker : public QObject {
    Q_OBJECT
  public:
    // How the sharpened copy is written: the stack's request (formats, header, base) and the
    // depth to write it at. request.white is taken from the result held, whose own it is.
    struct SaveOrder {
        ResultRequest request;
        int depth = RESULT_DEPTH_8;
    };

    explicit SharpenWorker(QObject* parent = nullptr);
    ~SharpenWorker() override;

    // The calls the window's controller makes are virtual for its tests' stand-ins.
    // A new result to sharpen (8- or 16-bit BGR as its file holds it, or float); a preview of
    // the old one still on its way is sent under its old number and can be told apart.
    // white is the full scale of the result's own data (StackingWorker::result_white), which
    // its sharpened FITS keeps; 0 takes the matrix's own (65535 for 16-bit, else 255).
    // Returns the result's number.
    int set_result(const cv::Mat& result, double white = 0.0);
    // The same for a result file, read at its full depth on this thread; result_loaded answers
    // under the number returned.
    virtual int load_result(const QString& path, double white = 0.0);
    // The newest settings to show; replaces a preview not yet begun.
    virtual void preview(const SharpenSettings& settings);
    // Sharpens the whole result with the settings and writes it under a name no earlier copy
    // has (save_sharpened_copy); answered by `saved`.
    virtual void save(const SharpenSettings& settings, const SaveOrder& order);
    // The size of the picture the window draws: previews are shrunk to fit it off the GUI thread;
    // 0 x 0 sends them at full size.
    virtual void set_view_size(int width, int height);
    // Called on the worker's thread as each preview begins, so a test can hold it there. Set
    // before the first preview.
    void set_preview_hook(std::function<void()> hook) { _preview_hook = std::move(hook); }

  signals:
    // The result file of number `result` as read back, fitted to the view and as drawn: 8-bit
    // BGR. Empty when the file could not be read (there is then no result to sharpen).
    void result_loaded(const cv::Mat& picture, int result);
    // The sharpened result of number `result` as it is drawn: 32-bit float BGR on the 0..255
    // scale. deconvolved tells whether the deconvolution changed anything, with its blur width
    // and iterations; settings are those it was sharpened with (a newer request may be on its
    // way).
    void preview_ready(const cv::Mat& picture, int result, bool deconvolved, double sigma_px,
                       int iterations, const nightcomb::SharpenSettings& settings);
    // The files written and the failures ("name: reason"), of the result numbered `result`
    // sharpened with `settings`.
    void saved(const QStringList& paths, const QStringList& failures, int result,
               const nightcomb::SharpenSettings& settings);

  private:
    // A new result (a matrix, or a file to read) or a save, carried out in the order asked.
    struct Task {
        enum class Kind { Result, Load, Save };
        Kind kind = Kind::Result;
        cv::Mat result;  // Result
        QString path;    // Load
        double white = 0.0;
        int number = 0;
        SharpenSettings settings;  // Save
        SaveOrder order;
    };
    // What the thread keeps between requests: the result and its deconvolved base.
    struct Held;
    int _new_result(Task task);
    void _run();
    // Waits for a request; false when the thread is to end.
    bool _take_work(std::optional<SharpenSettings>* wanted, std::deque<Task>* tasks);
    // A new result held, or a save carried out, on the thread.
    void _carry_out(Task& task, Held* held);
    void _save_copy(const Task& task, Held* held);
    void _send_preview(const SharpenSettings& wanted, Held* held);
    cv::Size _view() const;  // the preview's size, as set_view_size last gave it

    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex.
    int _result_number = 0;
    std::optional<SharpenSettings> _preview;
    std::deque<Task> _tasks;
    bool _finish = false;

    std::function<void()> _preview_hook;

    std::atomic<int> _view_width{0};
    std::atomic<int> _view_height{0};
    std::thread _thread;
};

}  // namespace nightcomb
