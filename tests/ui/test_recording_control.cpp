// Recording and stacking control end to end: the window with the real capture thread filming the
// simulated sky, the real disk writer and the real stacking job, driven through its buttons and
// its 500 ms check. The decisions themselves are tested case by case on the recording control.

#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "capture/VideoDevices.h"
#include "stacking/SerReader.h"
#include "stacking/StackingWorker.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <memory>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb::test {
namespace {

constexpr int kBoundMs = 60000;  // generous: sanitizer builds run everything at a crawl
constexpr qint64 kGB = 1073741824;

class RecordingControlTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        translations.clear();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "60");
        ASSERT_TRUE(QDir().mkpath(path("out")));
        ASSERT_TRUE(QDir().mkpath(path("tmp")));
        // VGA keeps the frames small; the folders keep everything inside this test's directory.
        write_file("config.json", QStringLiteral("{\"output_dir\": \"%1\", \"custom_temp_dir\": "
                                                 "\"%2\", \"resolution_index\": 3}")
                                      .arg(path("out"), path("tmp"))
                                      .toUtf8());
    }
    void TearDown() override {
        window.reset();
        TempDirTest::TearDown();
    }

    void build_window() {
        MainWindow::Hooks hooks;
        hooks.discover_devices = [] {
            DeviceMap devices;
            devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
            return devices;
        };
        hooks.free_bytes = [this](const QString&) { return free_bytes.load(); };
        window = std::make_unique<MainWindow>(hooks);
    }

    bool recording() const { return window->stop_btn->isEnabled(); }
    bool frames_recorded(int n) {
        return wait_until([&] { return window->cam_thread->frame_counter.load() >= n; }, kBoundMs);
    }
    bool job_done() {
        return wait_until(
            [&] {
                return job() != nullptr && !job()->isRunning() && window->progress_bar->isHidden();
            },
            kBoundMs);
    }
    StackingWorker* job() const { return window->recording_control->job(); }
    QString status() const { return window->status_bar->currentMessage(); }
    QStringList recording_folders() const {
        return QDir(path("tmp")).entryList({"nightcomb_*"}, QDir::Dirs);
    }
    QStringList results() const {
        return QDir(path("out")).entryList({"stacked_*"}, QDir::Files, QDir::Name);
    }

    std::atomic<qint64> free_bytes{100 * kGB};
    std::unique_ptr<MainWindow> window;
};

TEST_F(RecordingControlTest, FrameLimitStopsAndTheJobStacksEveryFrame) {
    build_window();
    window->frame_limit_spin->setValue(20);
    // The Alignment choice reaches the job.
    window->align_combo->setCurrentIndex(1);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    EXPECT_EQ(status(), QStringLiteral("[status_streaming]"));
    ASSERT_EQ(recording_folders().size(), 1);

    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_FALSE(recording());
    EXPECT_EQ(window->recording_control->last_captured_paths().size(), 20);
    EXPECT_EQ(job()->frame_paths.size(), 20);
    EXPECT_EQ(window->frame_count_label->text(), QStringLiteral("[frames]: 20"));

    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^stacked_\\d+\\.png$")).match(files[0]).hasMatch());
    // After the saved names, how many of the 19 later frames were aligned.
    const AlignmentCounts counts = job()->alignment_counts();
    EXPECT_EQ(counts.later_frames(), 19);
    EXPECT_EQ(job()->align_mode(), AlignMode::Features);
    EXPECT_EQ(status(), QStringLiteral("\u2714 [status_done] %1 \u2014 [status_aligned] %2/19")
                            .arg(files[0])
                            .arg(counts.aligned()));
    // The stacked result is what the preview shows, until the next drawn live frame.
    const cv::Mat stacked = cv::imread(path("out/" + files[0]).toStdString());
    ASSERT_FALSE(stacked.empty());
    EXPECT_EQ(window->current_raw_frame.size(), stacked.size());
    EXPECT_TRUE(recording_folders().isEmpty()) << "the recording's folder must be removed";
}

TEST_F(RecordingControlTest, KeepBestReachesTheJobAndTheStatusSaysHowManyWereKept) {
    build_window();
    window->frame_limit_spin->setValue(20);
    window->keep_best_spin->setValue(30);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_EQ(job()->keep_best(), 30);
    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    // Six of the twenty frames: the reference and five later ones.
    const AlignmentCounts counts = job()->alignment_counts();
    EXPECT_EQ(counts.later_frames(), 5);
    EXPECT_EQ(job()->selection().kept, 6);
    EXPECT_EQ(
        status(),
        QStringLiteral(
            "\u2714 [status_done] %1 \u2014 [status_aligned] %2/5 ([status_kept] 6 [status_of] 20)")
            .arg(files[0])
            .arg(counts.aligned()));
}

TEST_F(RecordingControlTest, SerRecordingIsStackedAndKeptBesideTheResults) {
    build_window();
    window->record_format_combo->setCurrentIndex(1);
    window->keep_recording_cb->setChecked(true);
    window->frame_limit_spin->setValue(15);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    ASSERT_TRUE(job_done()) << status().toStdString();

    // One SER file went to the job, and the camera's name with it.
    ASSERT_EQ(job()->frame_paths.size(), 1);
    EXPECT_EQ(QFileInfo(job()->frame_paths[0]).fileName(), QStringLiteral("recording.ser"));
    EXPECT_EQ(job()->camera_name(), QString::fromLatin1(TEST_CAMERA_NAME));
    EXPECT_EQ(job()->alignment_counts().later_frames(), 14);

    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    const QString ts = QFileInfo(files[0]).completeBaseName().mid(8);
    const QString kept = QStringLiteral("recording_%1.ser").arg(ts);
    EXPECT_EQ(QDir(path("out")).entryList({"recording_*"}, QDir::AllEntries), QStringList{kept});
    EXPECT_TRUE(status().endsWith(QStringLiteral(" \u2014 [status_recording_kept] ") + kept))
        << status().toStdString();
    EXPECT_TRUE(recording_folders().isEmpty()) << "the emptied recording folder must go";

    std::string error;
    const auto reader = SerReader::open(path("out/" + kept).toStdString(), &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->count(), 15);
    EXPECT_TRUE(reader->has_capture_times());
    EXPECT_EQ(reader->header().instrument, TEST_CAMERA_NAME);
    EXPECT_EQ(reader->header().width, 640);
    EXPECT_FALSE(QFileInfo::exists(path("out/" + kept + ".times")));

    // Both choices are kept for the next start.
    window->close();
    const QByteArray config = read_file("config.json");
    EXPECT_TRUE(config.contains("\"record_format\": \"ser\"")) << config.toStdString();
    EXPECT_TRUE(config.contains("\"keep_recording\": true")) << config.toStdString();
}

TEST_F(RecordingControlTest, KeptTiffFramesGoIntoAFolderBesideTheResults) {
    build_window();
    EXPECT_EQ(window->record_format_combo->currentIndex(), 0);
    window->keep_recording_cb->setChecked(true);
    window->frame_limit_spin->setValue(8);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    const QString kept =
        QStringLiteral("recording_%1").arg(QFileInfo(files[0]).completeBaseName().mid(8));
    const QDir folder(path("out/" + kept));
    ASSERT_TRUE(folder.exists());
    const QStringList frames = folder.entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(frames.size(), 8);
    EXPECT_TRUE(frames.first().startsWith(QStringLiteral("f_000000_")));
    EXPECT_TRUE(status().endsWith(QStringLiteral(" \u2014 [status_recording_kept] ") + kept))
        << status().toStdString();
    EXPECT_TRUE(recording_folders().isEmpty());
}

TEST_F(RecordingControlTest, StopDuringAJobWaitsAndANewerRecordingSurvivesTheCleanUp) {
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(10));
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    ASSERT_NE(job(), nullptr);
    StackingWorker* first_job = job();
    const QString first_folder = QFileInfo(first_job->frame_paths.first()).absolutePath();

    // A new recording may start while the job stacks; Stop then does nothing at all.
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    EXPECT_TRUE(recording());
    EXPECT_EQ(job(), first_job);

    ASSERT_TRUE(job_done());
    EXPECT_TRUE(recording());
    EXPECT_FALSE(QFileInfo::exists(first_folder)) << "the stacked recording's folder goes";
    const QString newer = window->cam_thread->current_temp_dir();
    ASSERT_FALSE(newer.isEmpty());
    EXPECT_NE(newer, first_folder);
    EXPECT_TRUE(QFileInfo::exists(newer)) << "the newer recording's folder stays";

    ASSERT_TRUE(frames_recorded(5));
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    EXPECT_FALSE(recording());
    ASSERT_GE(job()->frame_paths.size(), 5);
    EXPECT_EQ(QFileInfo(job()->frame_paths.first()).absolutePath(), newer);
    for (const QString& frame : job()->frame_paths) {
        ASSERT_TRUE(QFileInfo::exists(frame)) << frame.toStdString();
    }
    ASSERT_TRUE(job_done());
    EXPECT_TRUE(status().startsWith(QStringLiteral("\u2714 "))) << status().toStdString();
    EXPECT_TRUE(recording_folders().isEmpty());
}

TEST_F(RecordingControlTest, CloseDuringAJobAndANewerRecordingEndsBothAndRemovesEveryFolder) {
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(30));
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    ASSERT_NE(job(), nullptr);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(3));
    ASSERT_EQ(recording_folders().size(), 2);
    window->close();
    EXPECT_FALSE(job()->isRunning());
    EXPECT_FALSE(window->cam_thread->isRunning());
    EXPECT_TRUE(recording_folders().isEmpty());
    EXPECT_TRUE(read_file("config.json").contains("\"resolution_index\": 3"));
}

}  // namespace
}  // namespace nightcomb::test
