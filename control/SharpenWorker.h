#pragma once
// The sharpening page's own thread: it holds the last stack's result and sharpens it with the
// newest settings the window asked for, then sends the picture to draw. A request not yet begun
// is replaced by a newer one, so moving a slider never queues up work; the slow deconvolution is
// kept and only redone when the result or the deconvolution choice changes, so a slider move
// costs only the wavelets. Saving sharpens the full result and writes it beside the stack. The
// window creates it (the thread starts at once) and calls everything from the GUI thread; the
// destructor ends and joins the thread.

#include "app/MatMetaType.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/settings/SharpenSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace nightcomb {

class SharpenWorker : public QObject {
    Q_OBJECT
  public:
    // How the stack was written: its request (formats, header, base, white) and depth.
    struct SaveOrder {
        ResultRequest request;
        int depth = RESULT_DEPTH_8;
    };

    explicit SharpenWorker(QObject* parent = nullptr);
    ~SharpenWorker() override;

    // A new result to sharpen (8- or 16-bit BGR as its file holds it, or float); a preview of
    // the old one still on its way is sent under its old number and can be told apart.
    // Returns the result's number.
    int set_result(const cv::Mat& result);
    // The newest settings to show; replaces a preview not yet begun.
    void preview(const SharpenSettings& settings);
    // Sharpens the whole result with the settings and writes it (write_sharpened); answered by
    // `saved`.
    void save(const SharpenSettings& settings, const SaveOrder& order);
    // The size of the picture the window draws: previews are shrunk to fit it off the GUI thread;
    // 0 x 0 sends them at full size.
    void set_view_size(int width, int height);
    // Called on the worker's thread as each preview begins, so a test can hold it there. Set
    // before the first preview.
    void set_preview_hook(std::function<void()> hook) { _preview_hook = std::move(hook); }

  signals:
    // The sharpened result of number `result` as it is drawn: 32-bit float BGR on the 0..255
    // scale. deconvolved tells whether the deconvolution changed anything, with its blur width
    // and iterations.
    void preview_ready(const cv::Mat& picture, int result, bool deconvolved, double sigma_px,
                       int iterations);
    // The files written and the failures ("name: reason").
    void saved(const QStringList& paths, const QStringList& failures);

  private:
    struct Save {
        SharpenSettings settings;
        SaveOrder order;
    };
    void _run();

    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex.
    cv::Mat _result;
    int _result_number = 0;
    std::optional<SharpenSettings> _preview;
    std::vector<Save> _saves;
    bool _finish = false;

    std::function<void()> _preview_hook;

    std::atomic<int> _view_width{0};
    std::atomic<int> _view_height{0};
    std::thread _thread;
};

}  // namespace nightcomb
