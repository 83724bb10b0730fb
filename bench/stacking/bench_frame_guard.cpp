// Peak memory and time of a stacking job handed a 12000x12000 compressed TIFF, as the base frame
// and as a later frame. The frame is written row by row through libtiff (Deflate), so making it
// costs no memory either. Each job runs in a forked child whose peak resident size is read from
// wait4(), so the figures are the job's alone.
//
//   bench_frame_guard [side]     side defaults to 12000

#include "stacking/frames/FrameFile.h"
#include "stacking/job/StackingWorker.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <vector>

using namespace nightcomb;

namespace {

bool write_big_tiff(const QString& path, uint32_t side) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) {
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<unsigned char> row(static_cast<size_t>(side) * 3);
    bool ok = true;
    for (uint32_t y = 0; y < side && ok; ++y) {
        // A faint gradient: decodable, highly compressible, like a dark sky.
        for (size_t x = 0; x < row.size(); ++x) {
            row[x] = static_cast<unsigned char>(((x / 3) + y) / 512);
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

struct Run {
    long peak_kb = 0;
    double seconds = 0;
    int status = -1;
};

// Stacks the frames in a child; its exit status is 0 for a saved result, 1 for a failed job.
Run run_job(const QStringList& frames, const QString& out) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        StackingWorker worker(frames, StackSettings(), out);
        worker.set_lane_count(2);
        bool ok = false;
        QObject::connect(&worker, &StackingWorker::finished_signal,
                         [&ok](bool success, const QStringList&) { ok = success; });
        worker.run();
        std::printf("  (job: %s, skipped frames: %d)\n", ok ? "saved" : "failed",
                    worker.skipped_frames());
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    Run run;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t side = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 12000;
    QTemporaryDir dir;
    const QString bomb = dir.filePath(QStringLiteral("big.tiff"));
    if (!write_big_tiff(bomb, side)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bomb));
        return 2;
    }
    const QString small = dir.filePath(QStringLiteral("small.tiff"));
    cv::imwrite(QFile::encodeName(small).toStdString(),
                cv::Mat(480, 640, CV_8UC3, cv::Scalar(20, 30, 40)));
    std::printf("frame: %ux%u compressed TIFF, %.2f MB on disk\n", side, side,
                static_cast<double>(QFileInfo(bomb).size()) / (1024.0 * 1024.0));

    const struct {
        const char* name;
        QStringList frames;
    } cases[] = {
        {"as the base frame", {bomb, small}},
        {"as a later frame (640x480 base)", {small, bomb, small}},
        {"reference: three 640x480 frames", {small, small, small}},
    };
    for (const auto& c : cases) {
        std::printf("%s\n", c.name);
        std::fflush(stdout);
        const Run r = run_job(c.frames, dir.filePath(QStringLiteral("out")));
        std::printf("  peak RSS %.1f MB, %.3f s, exit %d\n",
                    static_cast<double>(r.peak_kb) / 1024.0, r.seconds, r.status);
    }

    // What the guard adds to every frame of an ordinary recording: one header probe.
    const QString frame = dir.filePath(QStringLiteral("f_000001_0.033.tiff"));
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::imwrite(QFile::encodeName(frame).toStdString(), noise);
    const std::string name = QFile::encodeName(frame).toStdString();
    constexpr int kProbes = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kProbes; ++k) {
        if (probe_image(name).status != ImageProbe::Status::Ok) {
            return 3;
        }
    }
    const double probe_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kProbes;
    constexpr int kReads = 50;
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < kReads; ++k) {
        if (cv::imread(name).empty()) {
            return 3;
        }
    }
    const double read_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kReads;
    std::printf("header probe of a 1280x720 TIFF: %.1f us (its imread: %.1f us)\n", probe_us,
                read_us);

    // A JPEG frame is read through once more at an eighth of its size to find damage.
    const std::string jpeg = QFile::encodeName(dir.filePath(QStringLiteral("f.jpg"))).toStdString();
    cv::imwrite(jpeg, noise);
    const auto per_read = [](auto&& read) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kReads; ++k) {
            read();
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                   .count() /
               kReads;
    };
    const double checked_us = per_read([&] { (void)read_frame_checked(jpeg, MAX_FRAME_PIXELS); });
    const double plain_us = per_read([&] { (void)cv::imread(jpeg); });
    std::printf("1280x720 JPEG: checked read %.1f us, plain imread %.1f us\n", checked_us,
                plain_us);
    return 0;
}
