#include "control/LiveStackWorker.h"

#include "stacking/live/LiveStacker.h"
#include "stacking/registration/FrameWarp.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNames.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <chrono>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace nightcomb {

namespace {

// How long the thread sleeps without a frame before it looks at the clock again, so that a
// waiting live stack still tells the window so.
constexpr std::chrono::milliseconds IDLE_WAKE{100};

void write_live_stack(const LiveStacker& stacker, const LiveStackWorker::SaveOrder& order,
                      QStringList* saved, QStringList* failures) {
    const cv::Mat result = stacker.result();
    if (result.empty()) {
        return;
    }
    QStringList extensions{QStringLiteral(".png")};
    if (order.fits) {
        extensions << QStringLiteral(".fits");
    }
    std::unique_ptr<QLockFile> lock;
    const QString base = reserve_result_base(
        order.folder, QStringLiteral("stacked_live_%1").arg(order.unix_time), extensions, &lock);
    ResultRequest request;
    request.output_paths = QStringList{result_names::png_path(base)};
    request.output_base = base;
    request.settings.fits = order.fits;
    request.settings.camera_name = order.camera_name;
    request.fits_available = order.fits_available;
    request.nframes = stacker.stacked() + stacker.not_aligned();
    request.ncombine = stacker.stacked();
    request.naligned = stacker.stacked() - 1;
    request.nkept = stacker.stacked();
    std::vector<ResultFailure> failed;
    *saved = write_results(result, request, &failed);
    QStringList reserved;
    for (const QString& extension : extensions) {
        reserved << base + extension;
    }
    release_result_names(reserved, *saved);
    for (const ResultFailure& failure : failed) {
        *failures << QStringLiteral("%1: %2").arg(QFileInfo(failure.path).fileName(),
                                                  failure.reason);
    }
}

// The live stack is a preview: it takes what CPU the capture thread, the disk writer and the
// window leave, and is the one to wait when a small machine is busy.
void yield_to_the_recording() {
#ifdef __linux__
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

LiveStackWorker::LiveStackWorker(AlignMode requested, QObject* parent)
    : QObject(parent), _requested(requested), _inbox(std::make_shared<Inbox>()) {
    register_metatypes();
}

LiveStackWorker::~LiveStackWorker() {
    join();
}

void LiveStackWorker::start() {
    if (!_thread.joinable()) {
        _thread = std::thread([this] { _run(); });
    }
}

void LiveStackWorker::join() {
    finish();
    if (_thread.joinable()) {
        _thread.join();
    }
}

std::function<void(const cv::Mat&)> LiveStackWorker::frame_input() const {
    return [inbox = _inbox](const cv::Mat& frame) {
        {
            const std::lock_guard<std::mutex> lock(inbox->mutex);
            if (inbox->finish) {
                return;
            }
            if (inbox->full) {
                ++inbox->skipped;
            }
            inbox->frame = frame;
            inbox->full = true;
        }
        inbox->wake.notify_one();
    };
}

void LiveStackWorker::finish() {
    {
        const std::lock_guard<std::mutex> lock(_inbox->mutex);
        _inbox->finish = true;
        // A frame still waiting is dropped with the inbox: it was never going to be stacked.
        _inbox->frame.release();
    }
    _inbox->wake.notify_one();
}

void LiveStackWorker::set_view_size(int width, int height) {
    _view_width.store(width, std::memory_order_relaxed);
    _view_height.store(height, std::memory_order_relaxed);
}

void LiveStackWorker::save(const SaveOrder& order) {
    {
        const std::lock_guard<std::mutex> lock(_inbox->mutex);
        _inbox->saves.push_back(order);
    }
    _inbox->wake.notify_one();
}

void LiveStackWorker::_run() {
    yield_to_the_recording();
    LiveStacker stacker(_requested);
    QElapsedTimer since_update;
    since_update.start();
    bool changed = false;
    bool first = true;
    bool ending = false;
    int skipped = 0;
    const auto send = [&] {
        // As the window will draw it: shrunk to its view, off the GUI thread.
        emit updated(
            shrink_within(stacker.mean(), cv::Size(_view_width.load(std::memory_order_relaxed),
                                                   _view_height.load(std::memory_order_relaxed))),
            stacker.stacked(), stacker.not_aligned(), skipped);
        changed = false;
        since_update.restart();
    };
    for (;;) {
        cv::Mat frame;
        std::vector<SaveOrder> orders;
        {
            std::unique_lock<std::mutex> lock(_inbox->mutex);
            _inbox->wake.wait_for(lock, IDLE_WAKE, [this] {
                return _inbox->finish || _inbox->full || !_inbox->saves.empty();
            });
            ending = _inbox->finish;
            if (_inbox->full && !ending) {
                frame = std::move(_inbox->frame);
                _inbox->frame = cv::Mat();
                _inbox->full = false;
            }
            orders.swap(_inbox->saves);
            skipped = _inbox->skipped;
        }
        // A save asked for just before the end (Save, then Stop) is still carried out.
        for (const SaveOrder& order : orders) {
            QStringList written;
            QStringList failures;
            write_live_stack(stacker, order, &written, &failures);
            emit saved(written, failures);
        }
        if (ending) {
            break;
        }
        if (!frame.empty()) {
            if (_frame_hook) {
                _frame_hook();
            }
            const LiveStacker::Outcome outcome = stacker.add(frame);
            changed = true;
            if (outcome == LiveStacker::Outcome::Reference || first) {
                // The first picture (or the news that there is none yet) goes out at once.
                first = false;
                send();
                continue;
            }
        }
        if (changed && since_update.elapsed() >= REFRESH_MS) {
            send();
        }
    }
    if (changed) {
        send();
    }
    emit finished();
}

}  // namespace nightcomb
