// Capture benchmarks, the disk writer's TIFF frames beside its SER file. The disk writer writes
// into a temporary folder on the local disk; set NIGHTCOMB_BENCH_DIR to measure another disk.

#include "capture/CameraThread.h"
#include "capture/DiskWriterThread.h"
#include "capture/SerLayout.h"
#include "capture/TestCamera.h"
#include "capture/WriteQueue.h"

#include <benchmark/benchmark.h>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <opencv2/core.hpp>
#include <thread>

namespace nightcomb {
namespace {

QString bench_parent() {
    const QString dir = qEnvironmentVariable("NIGHTCOMB_BENCH_DIR");
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

// A frame that compresses about as badly as a real sky: the simulated camera's own picture.
cv::Mat sky_frame(int width, int height) {
    TestCameraOptions options;
    options.fps = 0.0;
    TestCamera cam(options);
    cam.open();
    cam.start(CameraMode{cv::Size(width, height), {}});
    CameraFrame frame;
    cam.read(frame, std::chrono::milliseconds(1000));
    return frame.image;
}

// Frames per iteration, kept small at the large size so the backlog fits in memory.
int batch_for(int width) {
    return width >= 3000 ? 8 : 20;
}

// Throughput with a standing backlog: a whole batch is queued at once and the writer drains it.
void BM_DiskWriterThroughput(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int batch = batch_for(width);
    const cv::Mat frame = sky_frame(width, height);
    QTemporaryDir dir(QDir(bench_parent()).filePath("nightcomb_bench_XXXXXX"));
    WriteQueue queue;
    DiskWriterThread writer(queue);
    writer.start();
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            queue.put(dir.filePath(QString("f_%1.tiff").arg(i)), frame);
        }
        queue.join();
        frames += batch;
    }
    writer.stop();
    writer.join();
    state.SetItemsProcessed(frames);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["MB_per_frame"] = frame.total() * frame.elemSize() / 1e6;
}
BENCHMARK(BM_DiskWriterThroughput)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3264, 2448})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The same backlog appended to one SER file, the way a SER recording is written; each batch is a
// recording of its own (the file is finished and the next batch starts a new one), so the disk
// holds at most two batches.
void BM_SerWriterThroughput(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int batch = batch_for(width);
    const cv::Mat frame = sky_frame(width, height);
    QTemporaryDir dir(QDir(bench_parent()).filePath("nightcomb_bench_XXXXXX"));
    WriteQueue queue;
    DiskWriterThread writer(queue);
    writer.start();
    std::int64_t frames = 0;
    int recording = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QString("recording_%1.ser").arg(recording++ % 2));
        for (int i = 0; i < batch; ++i) {
            WriteQueue::Item item;
            item.kind = WriteQueue::Kind::SerFrame;
            item.path = path;
            item.frame = frame;
            item.utc_ticks = ser_ticks_now();
            queue.put(std::move(item));
        }
        WriteQueue::Item end;
        end.kind = WriteQueue::Kind::SerEnd;
        end.path = path;
        queue.put(std::move(end));
        queue.join();
        frames += batch;
    }
    writer.stop();
    writer.join();
    state.SetItemsProcessed(frames);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["MB_per_frame"] = frame.total() * frame.elemSize() / 1e6;
}
BENCHMARK(BM_SerWriterThroughput)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3264, 2448})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// Frames fed at a camera's rate for two seconds: the most frames still waiting when the next
// one arrived (0: the writer finished every frame within a frame time).
void BM_DiskWriterPaced(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const double fps = static_cast<double>(state.range(2));
    const int frames_per_run = static_cast<int>(fps * 2);
    const cv::Mat frame = sky_frame(width, height);
    const std::size_t frame_bytes = frame.total() * frame.elemSize();
    QTemporaryDir dir(QDir(bench_parent()).filePath("nightcomb_bench_XXXXXX"));
    WriteQueue queue;
    DiskWriterThread writer(queue);
    writer.start();
    std::size_t max_backlog = 0;
    double drain_ms = 0;
    for (auto _ : state) {
        const auto period = std::chrono::duration<double>(1.0 / fps);
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < frames_per_run; ++i) {
            std::this_thread::sleep_until(due);
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            max_backlog = std::max(max_backlog, queue.queued_bytes());
            queue.put(dir.filePath(QString("f_%1.tiff").arg(i % 60)), frame);
        }
        const auto t0 = std::chrono::steady_clock::now();
        queue.join();
        drain_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count();
    }
    writer.stop();
    writer.join();
    state.counters["max_waiting_frames"] = static_cast<double>(max_backlog) / frame_bytes;
    state.counters["drain_after_stop_ms"] = drain_ms;
}
BENCHMARK(BM_DiskWriterPaced)
    ->Args({1280, 720, 60})
    ->Args({1920, 1080, 30})
    ->Args({3264, 2448, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

class BenchCameraThread : public CameraThread {
  public:
    using CameraThread::_handle_frame;
    void drop_queued() {
        while (auto item = write_queue.take(std::chrono::milliseconds(0))) {
            write_queue.task_done(*item);
        }
    }
};

// One successful read's work besides the read, while recording: frame rate, colour adjustment,
// recording step (one copy into the queue), the copy sent with frame_signal.
void BM_CaptureLoopPerFrame(benchmark::State& state) {
    const bool adjusted = state.range(0) != 0;
    const cv::Mat frame = sky_frame(1920, 1080);
    QTemporaryDir dir(QDir(bench_parent()).filePath("nightcomb_bench_XXXXXX"));
    BenchCameraThread cam;
    cam.custom_temp_dir = dir.path();
    if (adjusted) {
        cam.set_wb_gains(1.2, 1.0, 0.8);
        cam.set_brightness_offset(10);
    }
    cam.start_capture();
    for (auto _ : state) {
        cam._handle_frame(frame);
        // The disk writer frees the queued copy on its own thread, not in the loop.
        state.PauseTiming();
        cam.drop_queued();
        state.ResumeTiming();
    }
    cam.halt_capture();
    cam.clear_temp();
    state.SetLabel(adjusted ? "wb+brightness" : "default");
}
BENCHMARK(BM_CaptureLoopPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ColourAdjustment1080p(benchmark::State& state) {
    const cv::Mat frame = sky_frame(1920, 1080);
    ColourSettings settings;
    settings.wb_multipliers = {0.8f, 1.0f, 1.2f};
    settings.brightness_offset = 10;
    for (auto _ : state) {
        cv::Mat out = adjust_colours(frame, settings);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_ColourAdjustment1080p)->Unit(benchmark::kMillisecond);

void BM_TestCameraRender1080p(benchmark::State& state) {
    TestCameraOptions options;
    options.fps = 0.0;
    TestCamera cam(options);
    cam.open();
    cam.start(CameraMode{cv::Size(1920, 1080), {}});
    CameraFrame frame;
    cam.read(frame, std::chrono::milliseconds(1000));  // builds the scene once
    for (auto _ : state) {
        cam.read(frame, std::chrono::milliseconds(1000));
        benchmark::DoNotOptimize(frame.image.data);
    }
}
BENCHMARK(BM_TestCameraRender1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace nightcomb

BENCHMARK_MAIN();
