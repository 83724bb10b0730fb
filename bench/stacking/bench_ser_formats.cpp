// Reading a 16-bit Bayer SER as the job's frame source does: 1000 frames of 640x480 RGGB at 16
// bits a sample, demosaiced to BGR. The file (about 600 MB) is written once per run into a
// temporary folder, so the reads come from the page cache and measure the reader, not the disk.
//
//   bench_ser_formats     time for all 1000 frames (Time column), and s_per_frame

#include "capture/SerLayout.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/SerReader.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 1000;
// Distinct frames cycled through the file: enough that no two neighbours are alike, few enough
// to make quickly.
constexpr int kDistinct = 8;

// A sky of faint gradient, a few hundred stars and noise, as a 16-bit RGGB mosaic.
cv::Mat mosaic_of(int seed) {
    cv::RNG rng(static_cast<std::uint64_t>(seed) + 1);
    cv::Mat sky(kHeight, kWidth, CV_32F);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            sky.at<float>(y, x) = 2000.0f + 3.0f * x + 2.0f * y;
        }
    }
    for (int k = 0; k < 300; ++k) {
        cv::circle(sky, cv::Point(rng.uniform(0, kWidth), rng.uniform(0, kHeight)),
                   rng.uniform(1, 4), cv::Scalar(rng.uniform(5000, 60000)), cv::FILLED);
    }
    cv::Mat noise(kHeight, kWidth, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 150.0);
    cv::Mat mosaic;
    cv::Mat(sky + noise).convertTo(mosaic, CV_16U);
    return mosaic;
}

struct BayerSer {
    std::unique_ptr<QTemporaryDir> dir;
    std::string path;
};

const BayerSer& bayer_ser() {
    static BayerSer ser = [] {
        BayerSer s;
        s.dir = std::make_unique<QTemporaryDir>();
        s.path = QFile::encodeName(s.dir->filePath(QStringLiteral("bayer16.ser"))).toStdString();
        SerHeader header;
        header.color_id = SER_COLOR_BAYER_RGGB;
        header.little_endian = 0;  // as most writers leave it for little-endian data
        header.width = kWidth;
        header.height = kHeight;
        header.pixel_depth = 16;
        header.frame_count = kFrames;
        std::ofstream out(s.path, std::ios::binary);
        const auto head = encode_ser_header(header);
        out.write(reinterpret_cast<const char*>(head.data()),
                  static_cast<std::streamsize>(head.size()));
        std::vector<std::vector<unsigned char>> frames;
        for (int k = 0; k < kDistinct; ++k) {
            const cv::Mat m = mosaic_of(k);
            std::vector<unsigned char> bytes;
            bytes.reserve(static_cast<std::size_t>(kWidth) * kHeight * 2);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const std::uint16_t v = m.at<std::uint16_t>(y, x);
                    bytes.push_back(static_cast<unsigned char>(v & 0xff));
                    bytes.push_back(static_cast<unsigned char>(v >> 8));
                }
            }
            frames.push_back(std::move(bytes));
        }
        for (int k = 0; k < kFrames; ++k) {
            const auto& f = frames[static_cast<std::size_t>(k % kDistinct)];
            out.write(reinterpret_cast<const char*>(f.data()),
                      static_cast<std::streamsize>(f.size()));
        }
        for (int k = 0; k < kFrames; ++k) {
            unsigned char stamp[8];
            put_le64(stamp, ser_ticks_from_unix_ms(1700000000000LL + 10LL * k));
            out.write(reinterpret_cast<const char*>(stamp), 8);
        }
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", s.path.c_str());
            std::exit(1);
        }
        return s;
    }();
    return ser;
}

// The time per iteration is the time for all kFrames frames; this adds the time per frame (in
// seconds, printed with an SI prefix: 2.5m is 2.5 ms).
void count_frames(benchmark::State& state) {
    state.counters["s_per_frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// SerReader::read of every frame: 16-bit BGR, demosaiced edge-aware.
void BM_ReadBayer16(benchmark::State& state) {
    const std::string& path = bayer_ser().path;
    std::string error;
    const auto reader = SerReader::open(path, &error);
    if (!reader || reader->count() != kFrames) {
        state.SkipWithError(("cannot open the SER: " + error).c_str());
        return;
    }
    // One pass unmeasured, so every run reads from the page cache.
    for (int k = 0; k < kFrames; ++k) {
        benchmark::DoNotOptimize(reader->read(k).data);
    }
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            benchmark::DoNotOptimize(reader->read(k).data);
        }
    }
    count_frames(state);
}

// The same through FrameList, as the job reads them: including the step down to 8 bits.
void BM_FrameListBayer16(benchmark::State& state) {
    const std::string& path = bayer_ser().path;
    std::vector<std::string> errors;
    const auto list = FrameList::open({path}, &errors);
    if (list->count() != kFrames) {
        state.SkipWithError("cannot open the SER");
        return;
    }
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            benchmark::DoNotOptimize(list->read(k, MAX_FRAME_PIXELS).frame.data);
        }
    }
    count_frames(state);
}

}  // namespace

BENCHMARK(BM_ReadBayer16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameListBayer16)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
