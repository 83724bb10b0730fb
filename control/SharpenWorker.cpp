#include "control/SharpenWorker.h"

#include "stacking/finishing/Sharpening.h"
#include "stacking/job/SharpenedResults.h"
#include "stacking/registration/FrameWarp.h"

#include <QFileInfo>

namespace nightcomb {

namespace {

// The deconvolved result kept between requests: it depends only on the result and the choice.
struct DeconvolvedBase {
    int result = -1;
    Deconvolution mode = Deconvolution::Off;
    cv::Mat image;  // float, in the result's scale
    DeconvolutionChoice choice;
};

// The picture of a sharpened result as the window draws it: float on the 0..255 scale.
cv::Mat for_display(const cv::Mat& sharpened, double white, cv::Size view) {
    cv::Mat picture = shrink_within(sharpened, view);
    cv::Mat out;
    picture.convertTo(out, CV_32F, 255.0 / white);
    return out;
}

// The white of a result as handed in: 65535 for 16-bit data, else 255.
double white_of_result(const cv::Mat& result) {
    return result.depth() == CV_16U ? 65535.0 : 255.0;
}

}  // namespace

SharpenWorker::SharpenWorker(QObject* parent) : QObject(parent) {
    register_metatypes();
    _thread = std::thread([this] { _run(); });
}

SharpenWorker::~SharpenWorker() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _finish = true;
    }
    _wake.notify_one();
    _thread.join();
}

int SharpenWorker::set_result(const cv::Mat& result) {
    int number = 0;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _result = result.clone();
        number = ++_result_number;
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
        _saves.push_back({settings, order});
    }
    _wake.notify_one();
}

void SharpenWorker::set_view_size(int width, int height) {
    _view_width.store(width, std::memory_order_relaxed);
    _view_height.store(height, std::memory_order_relaxed);
}

void SharpenWorker::_run() {
    DeconvolvedBase base;
    const auto base_for = [&base](const cv::Mat& result, int number, Deconvolution mode) {
        if (base.result != number || base.mode != mode || base.image.empty()) {
            base.choice = DeconvolutionChoice{};
            base.image = deconvolved_base(result, mode, &base.choice);
            base.result = number;
            base.mode = mode;
        }
        return base.image;
    };
    for (;;) {
        cv::Mat result;
        int number = 0;
        std::optional<SharpenSettings> wanted;
        std::vector<Save> saves;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _finish || _preview || !_saves.empty(); });
            if (_finish) {
                return;
            }
            // Shared, never written: set_result replaces the whole matrix.
            result = _result;
            number = _result_number;
            wanted = _preview;
            _preview.reset();
            saves.swap(_saves);
        }
        if (result.empty()) {
            continue;
        }
        for (const Save& save : saves) {
            const cv::Mat sharpened = finish_with_wavelets(
                base_for(result, number, save.settings.deconvolution), save.settings);
            std::vector<ResultFailure> failed;
            const QStringList written = write_sharpened(
                at_result_depth(sharpened, save.order.depth), save.order.request, &failed);
            QStringList failures;
            for (const ResultFailure& failure : failed) {
                failures << QStringLiteral("%1: %2").arg(QFileInfo(failure.path).fileName(),
                                                         failure.reason);
            }
            emit saved(written, failures);
        }
        if (wanted) {
            if (_preview_hook) {
                _preview_hook();
            }
            const cv::Mat sharpened =
                finish_with_wavelets(base_for(result, number, wanted->deconvolution), *wanted);
            const cv::Size view(_view_width.load(std::memory_order_relaxed),
                                _view_height.load(std::memory_order_relaxed));
            emit preview_ready(for_display(sharpened, white_of_result(result), view), number,
                               base.choice.applied, base.choice.sigma_px, base.choice.iterations);
        }
    }
}

}  // namespace nightcomb
