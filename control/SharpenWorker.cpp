#include "control/SharpenWorker.h"

#include "stacking/finishing/Sharpening.h"
#include "stacking/job/SharpenedResults.h"
#include "stacking/registration/FrameWarp.h"

#include <QFile>
#include <QFileInfo>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <utility>

namespace nightcomb {

namespace {

// The deconvolved result kept between requests: it depends only on the result and the choice.
struct DeconvolvedBase {
    // Matches no result, since set_result numbers them from 1.
    int result = -1;
    Deconvolution mode = Deconvolution::Off;
    cv::Mat image;  // float, in the result's scale
    DeconvolutionChoice choice;
};

// The picture of a sharpened result as the window draws it: float on the 0..255 scale.
cv::Mat for_display(const cv::Mat& sharpened, double white, cv::Size view) {
    cv::Mat picture = shrink_within(sharpened, view);
    cv::Mat out;
    // Scales white to 255 without rounding or clipping: with a white of 65535, 32768 becomes about
    // 127.5.
    picture.convertTo(out, CV_32F, 255.0 / white);
    return out;
}

// The white of a result as handed in: 65535 for 16-bit data, else 255.
double white_of_result(const cv::Mat& result) {
    return result.depth() == CV_16U ? 65535.0 : 255.0;
}

// A result file at its full depth: 8- or 16-bit BGR; empty when it cannot be read.
cv::Mat read_result(const QString& path) {
    try {
        return cv::imread(QFile::encodeName(path).toStdString(),
                          cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    } catch (const std::exception&) {
        return {};
    }
}

// A result as the window draws it, shrunk first so the conversion touches only what is shown:
// 8-bit BGR.
cv::Mat result_for_display(const cv::Mat& result, cv::Size view) {
    const cv::Mat shrunk = shrink_within(result, view);
    if (shrunk.depth() == CV_8U) {
        return shrunk.clone();
    }
    cv::Mat out;
    shrunk.convertTo(out, CV_8U, 255.0 / white_of_result(shrunk));
    return out;
}

}  // namespace

SharpenWorker::SharpenWorker(QObject* parent) : QObject(parent) {
    register_metatypes();
    qRegisterMetaType<SharpenSettings>("nightcomb::SharpenSettings");
    _thread = std::thread([this] { _run(); });
}

// A pass already begun finishes its saves and preview first, while requests still pending are
// dropped. The lock is released before the join because the loop needs it to see _finish.
SharpenWorker::~SharpenWorker() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _finish = true;
    }
    _wake.notify_one();
    _thread.join();
}

int SharpenWorker::set_result(const cv::Mat& result, double white) {
    Task task;
    task.kind = Task::Kind::Result;
    task.result = result.clone();
    task.white = white;
    return _new_result(std::move(task));
}

int SharpenWorker::load_result(const QString& path, double white) {
    Task task;
    task.kind = Task::Kind::Load;
    task.path = path;
    task.white = white;
    return _new_result(std::move(task));
}

int SharpenWorker::_new_result(Task task) {
    int number = 0;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        number = ++_result_number;
        task.number = number;
        _tasks.push_back(std::move(task));
        // A preview not yet begun was asked for the result this one replaces.
        _preview.reset();
    }
    _wake.notify_one();
    return number;
}

void SharpenWorker::preview(const SharpenSettings& settings) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _preview = settings;
    }
    _wake.notify_one();
}

void SharpenWorker::save(const SharpenSettings& settings, const SaveOrder& order) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        Task task;
        task.kind = Task::Kind::Save;
        task.settings = settings;
        task.order = order;
        _tasks.push_back(std::move(task));
    }
    _wake.notify_one();
}

void SharpenWorker::set_view_size(int width, int height) {
    _view_width.store(width, std::memory_order_relaxed);
    _view_height.store(height, std::memory_order_relaxed);
}

// The result the thread sharpens, as its file holds it, and the full scale of its own data;
// with what was deconvolved of it, kept while only the wavelet amounts change.
struct SharpenWorker::Held {
    cv::Mat image;
    int number = 0;
    double white = 255.0;  // the result's own: a 16-bit file of 8-bit frames holds white * 257
    DeconvolvedBase base;

    void hold(cv::Mat result, int result_number, double result_white) {
        image = std::move(result);
        number = result_number;
        white = result_white > 0.0 ? result_white : white_of_result(image);
        base = DeconvolvedBase{};
    }
    // The result deconvolved by mode: once per result and mode.
    cv::Mat deconvolved(Deconvolution mode) {
        if (base.result != number || base.mode != mode || base.image.empty()) {
            base.choice = DeconvolutionChoice{};
            base.image = deconvolved_base(image, mode, &base.choice);
            base.result = number;
            base.mode = mode;
        }
        return base.image;
    }
};

void SharpenWorker::_run() {
    Held held;
    for (;;) {
        std::optional<SharpenSettings> wanted;
        std::deque<Task> tasks;
        if (!_take_work(&wanted, &tasks)) {
            return;
        }
        for (Task& task : tasks) {
            _carry_out(task, &held);
        }
        if (wanted && !held.image.empty()) {
            _send_preview(*wanted, &held);
        }
    }
}

bool SharpenWorker::_take_work(std::optional<SharpenSettings>* wanted, std::deque<Task>* tasks) {
    std::unique_lock<std::mutex> lock(_mutex);
    _wake.wait(lock, [this] { return _finish || _preview || !_tasks.empty(); });
    if (_finish) {
        return false;
    }
    *wanted = _preview;
    _preview.reset();
    tasks->swap(_tasks);
    return true;
}

void SharpenWorker::_carry_out(Task& task, Held* held) {
    if (task.kind == Task::Kind::Result) {
        held->hold(std::move(task.result), task.number, task.white);
    } else if (task.kind == Task::Kind::Load) {
        held->hold(read_result(task.path), task.number, task.white);
        emit result_loaded(
            held->image.empty() ? cv::Mat() : result_for_display(held->image, _view()),
            held->number);
    } else if (held->image.empty()) {
        // Asked for before the file turned out unreadable.
        emit saved({}, {QStringLiteral("the result could not be read")}, held->number,
                   task.settings);
    } else {
        _save_copy(task, held);
    }
}

void SharpenWorker::_save_copy(const Task& task, Held* held) {
    // Sharpened in the scale of the file as read, then brought to the result's own data: a
    // 16-bit file of 8-bit frames holds its values times 257.
    cv::Mat sharpened =
        finish_with_wavelets(held->deconvolved(task.settings.deconvolution), task.settings);
    const double file_white = white_of_result(held->image);
    if (held->white != file_white) {
        sharpened.convertTo(sharpened, CV_32F, held->white / file_white);
    }
    ResultRequest request = task.order.request;
    request.white = held->white;
    std::vector<ResultFailure> failed;
    const QStringList written = save_sharpened_copy(
        at_result_depth(sharpened, task.order.depth, held->white), request, &failed);
    QStringList failures;
    for (const ResultFailure& failure : failed) {
        failures << QStringLiteral("%1: %2").arg(QFileInfo(failure.path).fileName(),
                                                 failure.reason);
    }
    emit saved(written, failures, held->number, task.settings);
}

void SharpenWorker::_send_preview(const SharpenSettings& wanted, Held* held) {
    if (_preview_hook) {
        _preview_hook();
    }
    const cv::Mat sharpened = finish_with_wavelets(held->deconvolved(wanted.deconvolution), wanted);
    const DeconvolutionChoice& choice = held->base.choice;
    emit preview_ready(for_display(sharpened, white_of_result(held->image), _view()), held->number,
                       choice.applied, choice.sigma_px, choice.iterations, wanted);
}

cv::Size SharpenWorker::_view() const {
    return cv::Size(_view_width.load(std::memory_order_relaxed),
                    _view_height.load(std::memory_order_relaxed));
}

}  // namespace nightcomb
