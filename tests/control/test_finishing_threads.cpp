// The sharpening thread and the dark recorder: moving a slider never queues up work (only the
// newest request is computed), a picture says which result it shows, saving writes the
// sharpened copy beside the stack and leaves the stack alone, and a master dark is the median of
// the frames handed in, saved as a 16-bit TIFF under a free name.

#include "control/DarkRecorder.h"
#include "control/SharpenWorker.h"
#include "stacking/finishing/Sharpening.h"
#include "stacking/results/ResultNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <atomic>
#include <chrono>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

namespace nightcomb {
namespace {

using test::wait_until;

constexpr int kBoundMs = 60000;  // sanitizer builds run everything at a crawl

// A stack with detail at every scale: noise over a few soft discs.
cv::Mat test_result(cv::Size size, int type) {
    cv::Mat image(size, CV_32FC3, cv::Scalar::all(40));
    cv::circle(image, {size.width / 3, size.height / 2}, size.height / 4, cv::Scalar(180, 170, 160),
               -1, cv::LINE_AA);
    cv::circle(image, {2 * size.width / 3, size.height / 3}, 6, cv::Scalar::all(230), -1,
               cv::LINE_AA);
    cv::Mat noise(size, CV_32FC3);
    cv::randn(noise, 0.0, 4.0);
    image += noise;
    cv::Mat out;
    image.convertTo(out, type, type == CV_16UC3 ? 257.0 : 1.0);
    return out;
}

struct Preview {
    cv::Mat picture;
    int result = 0;
};

// ThreadSanitizer watches the workers' own threads, not TBB's (SerialOpenCvTest).
using test::SerialOpenCvTest;

class SharpenWorkerTest : public SerialOpenCvTest {};

// The first preview is held as it begins while the slider moves on, so every later request
// certainly arrives while the worker is busy (rather than counting on it being slower than them).
TEST_F(SharpenWorkerTest, OnlyTheNewestRequestIsComputed) {
    std::atomic<int> begun{0};
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    SharpenWorker worker;
    worker.set_preview_hook([&] {
        if (begun.fetch_add(1) == 0) {
            held.store(true);
            while (!released.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // Let go before the worker is joined, whatever the test did not get to.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(true); }
    } release_at_end{released};
    std::vector<Preview> previews;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::preview_ready, &receiver,
                     [&](const cv::Mat& picture, int result, bool, double, int) {
                         previews.push_back({picture, result});
                     });
    const cv::Mat result = test_result({1280, 720}, CV_8UC3);
    const int number = worker.set_result(result);
    constexpr int kMoves = 50;
    SharpenSettings last;
    worker.preview(last);
    ASSERT_TRUE(wait_until([&] { return held.load(); }, kBoundMs));
    for (int k = 1; k < kMoves; ++k) {
        last.layers[0] = 100 + 6 * k;
        worker.preview(last);
    }
    released.store(true);
    const cv::Mat expected =
        finish_with_wavelets(deconvolved_base(result, Deconvolution::Off, nullptr), last);
    ASSERT_TRUE(wait_until(
        [&] {
            return previews.size() == 2 &&
                   cv::norm(previews.back().picture, expected, cv::NORM_INF) < 1e-3;
        },
        kBoundMs))
        << "the held one, then the last request: " << previews.size();
    // Requests replaced before they began were never computed.
    EXPECT_EQ(begun.load(), 2);
    for (const Preview& p : previews) {
        EXPECT_EQ(p.result, number);
    }
}

TEST_F(SharpenWorkerTest, PicturesAreFittedToTheViewAndOnTheDisplayScale) {
    SharpenWorker worker;
    worker.set_view_size(320, 320);
    std::vector<Preview> previews;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::preview_ready, &receiver,
                     [&](const cv::Mat& picture, int result, bool, double, int) {
                         previews.push_back({picture, result});
                     });
    const int first = worker.set_result(test_result({640, 480}, CV_16UC3));
    SharpenSettings s;
    s.layers[1] = 200;
    worker.preview(s);
    ASSERT_TRUE(wait_until([&] { return previews.size() == 1; }, kBoundMs));
    EXPECT_EQ(previews[0].result, first);
    EXPECT_EQ(previews[0].picture.size(), cv::Size(320, 240));
    EXPECT_EQ(previews[0].picture.type(), CV_32FC3);
    // 16-bit data is drawn on the 0..255 scale: the background stays near 40.
    EXPECT_NEAR(previews[0].picture.at<cv::Vec3f>(5, 5)[0], 40.0, 12.0);
    const int second = worker.set_result(test_result({100, 80}, CV_8UC3));
    EXPECT_NE(second, first);
    worker.preview(s);
    ASSERT_TRUE(wait_until([&] { return previews.size() == 2; }, kBoundMs));
    EXPECT_EQ(previews[1].result, second);
}

TEST_F(SharpenWorkerTest, SavingWritesTheSharpenedCopyAndLeavesTheStack) {
    const cv::Mat result = test_result({200, 150}, CV_8UC3);
    const QString base = path("stacked_1700000000");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(result_names::png_path(base)).toStdString(), result));
    const QByteArray before = [&] {
        QFile f(result_names::png_path(base));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    SharpenWorker worker;
    QStringList saved;
    QStringList failures;
    bool answered = false;
    QObject receiver;
    QObject::connect(&worker, &SharpenWorker::saved, &receiver,
                     [&](const QStringList& paths, const QStringList& failed) {
                         saved = paths;
                         failures = failed;
                         answered = true;
                     });
    worker.set_result(result);
    SharpenWorker::SaveOrder order;
    order.request.output_base = base;
    order.request.output_paths =
        QStringList{result_names::png_path(base), result_names::tiff_path(base)};
    SharpenSettings s;
    s.layers = {250, 150, 100, 100, 100, 100};
    worker.save(s, order);
    ASSERT_TRUE(wait_until([&] { return answered; }, kBoundMs));
    EXPECT_EQ(failures, QStringList());
    EXPECT_EQ(saved, QStringList({base + "_sharp.png", base + "_sharp.tiff"}));
    const cv::Mat sharpened = cv::imread(QFile::encodeName(base + "_sharp.png").toStdString());
    ASSERT_EQ(sharpened.size(), result.size());
    EXPECT_GT(cv::norm(sharpened, result, cv::NORM_L1), 0.0);
    QFile after(result_names::png_path(base));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before) << "the stack itself is never changed";
}

class DarkRecorderTest : public SerialOpenCvTest {};

TEST_F(DarkRecorderTest, TheMasterIsTheMedianOfTheFramesAsA16BitTiff) {
    DarkRecorder recorder(root(), 1700000000, 5);
    QString written;
    QString error;
    bool answered = false;
    QObject receiver;
    QObject::connect(&recorder, &DarkRecorder::finished, &receiver,
                     [&](const QString& path, const QString& why) {
                         written = path;
                         error = why;
                         answered = true;
                     });
    // A frame of another size first: the camera changed size, so collecting starts again.
    recorder.add(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(200)));
    for (int k = 0; k < 5; ++k) {
        cv::Mat frame(60, 80, CV_8UC3, cv::Scalar::all(10 + k));
        frame.at<cv::Vec3b>(7, 9) = cv::Vec3b(250, 250, 250);  // a hot pixel, in every frame
        if (k == 2) {
            frame.at<cv::Vec3b>(30, 30) = cv::Vec3b(255, 0, 255);  // a cosmic ray, in one
        }
        EXPECT_FALSE(recorder.full());
        recorder.add(frame);
    }
    EXPECT_TRUE(recorder.full());
    ASSERT_TRUE(wait_until([&] { return answered; }, kBoundMs));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("master_dark_1700000000.tiff"));
    const cv::Mat master =
        cv::imread(QFile::encodeName(written).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(master.size(), cv::Size(80, 60));
    ASSERT_EQ(master.depth(), CV_16U);
    EXPECT_EQ(master.at<cv::Vec3w>(0, 0)[0], 12 * 257);
    EXPECT_EQ(master.at<cv::Vec3w>(7, 9)[1], 250 * 257);
    EXPECT_EQ(master.at<cv::Vec3w>(30, 30)[0], 13 * 257) << "one frame's outlier is left out";
    // A second master in the same second does not replace the first.
    EXPECT_EQ(QFileInfo(DarkRecorder::free_name(root(), 1700000000)).fileName(),
              QStringLiteral("master_dark_1700000000_2.tiff"));
}

}  // namespace
}  // namespace nightcomb
