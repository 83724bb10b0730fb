// Recording and stacking control end to end: the window with the real capture thread filming the
// simulated sky, the real disk writer and the real stacking job, driven through its buttons and
// its 500 ms check. The decisions themselves are tested case by case on the recording control.

#include "app/Globals.h"
#include "control/ApOverlayController.h"
#include "control/PreviewController.h"
#include "capture/CameraThread.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "fixtures/SurfaceScene.h"
#include "control/DarkRecorder.h"
#include "stacking/frames/SerReader.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/registration/FrameWarp.h"
#include "tests/stacking/HostileFrames.h"
#ifdef NIGHTCOMB_HAVE_FITS
#include "tests/support/FitsImage.h"
#endif
#include "tests/ui/WindowTestSupport.h"
#include "ui/LeftoverDialog.h"
#include "ui/MainWindow.h"
#include "ui/SharpenPage.h"
#include "ui/ApOverlayView.h"
#include "ui/StackingPage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include "capture/DiskWriterThread.h"
#include "capture/RecordingFolder.h"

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
        // Nothing held stays held, whatever the test did not get to.
        gate->open();
        window.reset();
        TempDirTest::TearDown();
    }

    void build_window() {
        MainWindow::Hooks hooks;
        if (make_camera_thread) {
            hooks.make_camera_thread = make_camera_thread;
        }
        hooks.discover_devices = [] {
            DeviceMap devices;
            devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
            return devices;
        };
        hooks.free_bytes = [this](const QString&) { return free_bytes.load(); };
        hooks.confirm = [this](QWidget*, const QString& title, const QString& text) {
            return confirm ? confirm(title, text) : confirm_answer;
        };
        if (!real_close_question) {
            hooks.ask_close = [this](QWidget*, const QString& title, const QString& text) {
                close_question = title + QLatin1Char('|') + text;
                return ask_close ? ask_close() : close_answer;
            };
        }
        hooks.use_dark = [this](QWidget*, const QString& title, const QString& text) {
            dark_questions << title + QLatin1Char('|') + text;
            return use_dark_answer;
        };
        hooks.dark_frames = dark_frames;
        if (monotonic_seconds) {
            hooks.monotonic_seconds = monotonic_seconds;
        }
        hooks.make_job = make_job;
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
    // The result read back and on screen: it comes from the sharpening thread after the job.
    bool result_on_screen() {
        return wait_until([&] { return !window->live_panel->back_to_live_btn->isHidden(); },
                          kBoundMs);
    }
    // An image as the preview draws it: fitted to the preview off the GUI thread.
    cv::Mat as_shown(const cv::Mat& image) const {
        return shrink_within(image, {window->preview->width(), window->preview->height()});
    }
    // Waits until the window has taken n more of the camera's frames (each a fresh picture).
    bool frames_arrive(int n) {
        const uchar* seen = window->current_raw_frame.data;
        int arrived = 0;
        return wait_until(
            [&] {
                if (window->current_raw_frame.data != seen) {
                    seen = window->current_raw_frame.data;
                    ++arrived;
                }
                return arrived >= n;
            },
            kBoundMs);
    }
    // Waits until the window's periodic check has run n more times.
    bool checks_pass(int n) {
        const QSignalSpy ticks(window->counter_timer, &QTimer::timeout);
        return wait_until([&] { return ticks.count() >= n; }, kBoundMs);
    }
    StackingWorker* job() const { return window->recording_control->job(); }
    QString status() const { return window->status_bar->currentMessage(); }
    QStringList recording_folders() const {
        return QDir(path("tmp")).entryList({"nightcomb_*"}, QDir::Dirs);
    }
    QStringList results() const {
        // The results themselves, not their capture logs beside them.
        return QDir(path("out"))
            .entryList({"stacked_*.png", "stacked_*.tiff", "stacked_*.fits"}, QDir::Files,
                       QDir::Name);
    }

    // Answers the leftover box with the named button and remembers its text.
    void answer_leftover_box(const char* button) {
        auto* timer = new QTimer(this_object());
        QObject::connect(timer, &QTimer::timeout, [this, timer, button] {
            auto* box = qobject_cast<LeftoverDialog*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            leftover_text = box->windowTitle() + QLatin1Char('|') + box->text();
            auto* chosen = box->findChild<QAbstractButton*>(QString::fromLatin1(button));
            ASSERT_NE(chosen, nullptr) << button;
            timer->stop();
            // Delete asks once more: Yes, from a timer, since the question's loop runs inside.
            auto* yes = new QTimer(this_object());
            QObject::connect(yes, &QTimer::timeout, [yes] {
                auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (question != nullptr && question->isVisible()) {
                    yes->stop();
                    question->button(QMessageBox::Yes)->click();
                }
            });
            yes->start(10);
            chosen->click();
            yes->stop();
        });
        timer->start(10);
    }
    QObject* this_object() { return &owner_; }

    std::atomic<qint64> free_bytes{100 * kGB};
    std::function<CameraThread*(int)> make_camera_thread;
    std::function<double()> monotonic_seconds;  // the control's clock; empty: the real one
    std::function<StackingWorker*(const StackOrder&, QObject*)> make_job;  // empty: the real job
    // What held_jobs and held_disk_camera hold back until the test opens it.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::function<bool(const QString& title, const QString& text)> confirm;
    bool confirm_answer = true;
    // The close question: answered by ask_close, else with close_answer; the real box when
    // real_close_question is set. close_question holds "title|text" once asked.
    std::function<MainWindow::CloseAnswer()> ask_close;
    MainWindow::CloseAnswer close_answer = MainWindow::CloseAnswer::KeepAndClose;
    bool real_close_question = false;
    QString close_question;
    int dark_frames = 0;
    // The box for a dark that does not look dark: "title|text" per question, and the answer.
    QStringList dark_questions;
    bool use_dark_answer = false;
    QString leftover_text;
    std::unique_ptr<MainWindow> window;

  private:
    QObject owner_;
};

// A recording folder as a killed Nightcomb leaves it: frames written by a real recording, and a
// lock file whose owner has died.
QString leave_recording_behind(const QString& temp_parent, int frames) {
    auto cam = std::make_unique<CameraThread>(TEST_CAMERA_INDEX);
    cam->custom_temp_dir = temp_parent;
    cam->change_resolution(320, 240);
    cam->set_capture_limit(frames);
    cam->start();
    if (!cam->start_capture()) {
        return {};
    }
    const QString folder = cam->current_temp_dir();
    if (!wait_until([&] { return !cam->recording(); }, kBoundMs)) {
        return {};
    }
    cam->stop_capture();
    // The process ends without clean-up: the frames stay, and so does a lock naming a process
    // that no longer runs (taken by a child that dies holding it).
    cam->keep_temp();
    cam->stop_thread();
    lock_and_die(folder);
    if (!QFileInfo::exists(QDir(folder).filePath(QLatin1String(RECORDING_LOCK_NAME)))) {
        return {};
    }
    return folder;
}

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
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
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
    EXPECT_EQ(job()->settings.align, AlignMode::Features);
    // Keep the recording is ticked by default: the frames go beside the result.
    const QString kept =
        QStringLiteral("recording_") + QFileInfo(files[0]).completeBaseName().mid(8);
    EXPECT_EQ(status(),
              QStringLiteral("\u2714 [status_done] %1 \u2014 [status_aligned] %2 [status_of] 19 "
                             "[status_after_reference] "
                             "\u2014 [status_recording_kept] %3 \u2014 [result_shown]")
                  .arg(files[0])
                  .arg(counts.aligned())
                  .arg(kept));
    EXPECT_EQ(recorded_frames_in(path("out/" + kept)).size(), 20);
    // The stacked result is what the preview shows.
    const cv::Mat stacked = cv::imread(path("out/" + files[0]).toStdString());
    ASSERT_FALSE(stacked.empty());
    EXPECT_EQ(cv::norm(window->live_panel->drawn(), as_shown(stacked), cv::NORM_INF), 0.0);
    EXPECT_TRUE(recording_folders().isEmpty()) << "the recording's folder must be removed";
}

// A recording of a textured surface stacked patch by patch: the job's points go to the window
// once it finishes, the box can be ticked and draws them over the result on screen, the line
// says how many and what share was refused, and Back to live view takes them away.
TEST_F(RecordingControlTest, ThePointsOfAPatchByPatchStackAreDrawnOverItsResult) {
    cv::Mat surface;
    synthetic::SurfaceScene(cv::Size(640, 480), 11)
        .view(cv::Matx33d::eye())
        .convertTo(surface, CV_8UC3);
    ASSERT_TRUE(cv::imwrite(path("surface.png").toStdString(), surface));
    qputenv("NIGHTCOMB_TEST_CAMERA", path("surface.png").toLocal8Bit());
    build_window();
    window->frame_limit_spin->setValue(12);
    window->stacking_page->local_align_combo->setCurrentIndex(1);  // on
    QCheckBox* box = window->live_panel->ap_overlay_cb;
    QLabel* line = window->live_panel->ap_overlay_label;
    auto* overlay = window->preview->findChild<ApOverlayView*>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(box->isEnabled());
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    ASSERT_TRUE(job()->local_counts().used) << "the surface is stacked patch by patch";

    const ApPlacement placed = job()->ap_placement();
    ASSERT_EQ(static_cast<int>(placed.boxes.size()), job()->local_counts().points);
    EXPECT_EQ(placed.frame, cv::Size(640, 480));
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QStringLiteral("[ap_points]: %1, [ap_refused] %2 %")
                                .arg(placed.boxes.size())
                                .arg(placed.refused_percent()));
    EXPECT_TRUE(overlay->isHidden());
    box->setChecked(true);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->placement().boxes.size(), placed.boxes.size());
    // The result file is what was stacked, without the boxes.
    const cv::Mat stacked = cv::imread(path("out/" + results()[0]).toStdString());
    EXPECT_EQ(cv::norm(window->live_panel->drawn(), as_shown(stacked), cv::NORM_INF), 0.0);

    QTest::mouseClick(window->live_panel->back_to_live_btn, Qt::LeftButton);
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(line->isHidden());
}

TEST_F(RecordingControlTest, KeepBestReachesTheJobAndTheStatusSaysHowManyWereKept) {
    build_window();
    window->frame_limit_spin->setValue(20);
    window->keep_best_spin->setValue(30);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    EXPECT_EQ(job()->settings.keep_best, 30);
    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    // Six of the twenty frames: the reference and five later ones.
    const AlignmentCounts counts = job()->alignment_counts();
    EXPECT_EQ(counts.later_frames(), 5);
    EXPECT_EQ(job()->selection().kept, 6);
    EXPECT_EQ(
        status(),
        QStringLiteral(
            "\u2714 [status_done] %1 \u2014 [status_kept] 6 [status_of] 20, [status_aligned] %2 "
            "[status_of] 5 [status_after_reference] "
            "\u2014 [status_recording_kept] recording_%3 \u2014 [result_shown]")
            .arg(files[0])
            .arg(counts.aligned())
            .arg(QFileInfo(files[0]).completeBaseName().mid(8)));
}

TEST_F(RecordingControlTest, SerRecordingIsStackedAndKeptBesideTheResults) {
    build_window();
    window->export_page->record_format_combo->setCurrentIndex(1);
    window->keep_recording_cb->setChecked(true);
    window->frame_limit_spin->setValue(15);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();

    // One SER file went to the job, and the camera's name with it.
    ASSERT_EQ(job()->frame_paths.size(), 1);
    EXPECT_EQ(QFileInfo(job()->frame_paths[0]).fileName(), QStringLiteral("recording.ser"));
    EXPECT_EQ(job()->settings.camera_name, QString::fromLatin1(TEST_CAMERA_NAME));
    EXPECT_EQ(job()->alignment_counts().later_frames(), 14);

    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    const QString ts = QFileInfo(files[0]).completeBaseName().mid(8);
    const QString kept = QStringLiteral("recording_%1.ser").arg(ts);
    const QString kept_log = QStringLiteral("recording_%1.txt").arg(ts);
    EXPECT_EQ(QDir(path("out")).entryList({"recording_*"}, QDir::AllEntries, QDir::Name),
              (QStringList{kept, kept_log}));
    // Both capture logs say which camera recorded; the result's also how it was stacked.
    const QString result_log = QString::fromUtf8(read_file("out/stacked_" + ts + ".txt"));
    const QString recording_log = QString::fromUtf8(read_file("out/" + kept_log));
    for (const QString& log : {result_log, recording_log}) {
        EXPECT_TRUE(log.startsWith("program: Nightcomb ")) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("\ncamera: %1\n").arg(TEST_CAMERA_NAME)))
            << log.toStdString();
        EXPECT_TRUE(log.contains("\nstart_utc: ")) << log.toStdString();
    }
    EXPECT_TRUE(result_log.contains("\nframes_stacked: ")) << result_log.toStdString();
    EXPECT_TRUE(result_log.contains("\nsummary: aligned ")) << result_log.toStdString();
    EXPECT_FALSE(recording_log.contains("summary:")) << recording_log.toStdString();
    EXPECT_TRUE(status().endsWith(QStringLiteral(" \u2014 [status_recording_kept] ") + kept +
                                  QStringLiteral(" \u2014 [result_shown]")))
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
    EXPECT_EQ(window->export_page->record_format_combo->currentIndex(), 0);
    window->keep_recording_cb->setChecked(true);
    window->frame_limit_spin->setValue(8);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    const QStringList files = results();
    ASSERT_EQ(files.size(), 1);
    const QString kept =
        QStringLiteral("recording_%1").arg(QFileInfo(files[0]).completeBaseName().mid(8));
    const QDir folder(path("out/" + kept));
    ASSERT_TRUE(folder.exists());
    const QStringList frames =
        folder.entryList({QStringLiteral("f_*.tiff")}, QDir::Files, QDir::Name);
    ASSERT_EQ(frames.size(), 8);
    EXPECT_TRUE(frames.first().startsWith(QStringLiteral("f_000000_")));
    // The start goes with them, so the kept frames can still be dated, and the camera's facts
    // and the recording's rates; nothing else does.
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 11);
    EXPECT_TRUE(folder.exists(QStringLiteral("recording.start")));
    EXPECT_TRUE(folder.exists(QStringLiteral("recording.camera")));
    EXPECT_TRUE(folder.exists(QStringLiteral("recording.rates")));
    EXPECT_TRUE(status().endsWith(QStringLiteral(" \u2014 [status_recording_kept] ") + kept +
                                  QStringLiteral(" \u2014 [result_shown]")))
        << status().toStdString();
    EXPECT_TRUE(recording_folders().isEmpty());
}

// Pins the result that was replaced by the next live frame 33 ms after the job: it stays on
// screen while the camera's frames keep coming, until Back to live view, and a new recording
// puts the camera back at once.
TEST_F(RecordingControlTest, TheResultStaysUntilBackToLiveOrANewRecording) {
    build_window();
    window->frame_limit_spin->setValue(10);
    QPushButton* back = window->live_panel->back_to_live_btn;
    EXPECT_TRUE(back->isHidden());
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    ASSERT_EQ(results().size(), 1);
    const cv::Mat stacked = as_shown(cv::imread(path("out/" + results()[0]).toStdString()));
    ASSERT_FALSE(stacked.empty());
    const auto showing = [&](const cv::Mat& image) {
        const cv::Mat& drawn = window->live_panel->drawn();
        return drawn.size() == image.size() && drawn.type() == image.type() &&
               cv::norm(drawn, image, cv::NORM_INF) == 0.0;
    };
    EXPECT_TRUE(showing(stacked));
    EXPECT_FALSE(back->isHidden());

    // The camera's frames keep arriving, and several are due for drawing, but none is drawn.
    ASSERT_TRUE(frames_arrive(10));
    EXPECT_TRUE(showing(stacked));

    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_TRUE(back->isHidden());
    EXPECT_FALSE(showing(stacked)) << "the newest camera frame is drawn at once";

    // The next result is shown again, until a new recording starts.
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return results().size() == 2 && !back->isHidden(); }, kBoundMs))
        << status().toStdString();
    const cv::Mat second = window->live_panel->drawn().clone();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    EXPECT_TRUE(back->isHidden());
    EXPECT_FALSE(showing(second));
    ASSERT_TRUE(wait_until([&] { return results().size() == 3; }, kBoundMs));
    ASSERT_TRUE(job_done());
}

// The sharpening page on the last result: a slider move redraws the result sharpened (the
// result on screen again once every amount is back at 100 %), the deconvolution says what it
// did, and saving writes "<result>_sharp.png" beside the result, which stays as it was.
TEST_F(RecordingControlTest, TheSharpeningPageSharpensTheResultOnScreenAndSavesItBeside) {
    build_window();
    SharpenPage* page = window->sharpen_page;
    EXPECT_FALSE(page->save_sharpened_btn->isEnabled()) << "nothing to sharpen yet";
    window->frame_limit_spin->setValue(10);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_EQ(results().size(), 1);
    const QString result_path = path("out/" + results()[0]);
    const QByteArray result_bytes = read_file("out/" + results()[0]);
    const cv::Mat stacked = cv::imread(QFile::encodeName(result_path).toStdString());
    ASSERT_TRUE(wait_until([&] { return page->save_sharpened_btn->isEnabled(); }, kBoundMs));
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    const cv::Mat shown = as_shown(stacked);
    const auto showing_result = [&] {
        const cv::Mat& drawn = window->live_panel->drawn();
        return drawn.size() == shown.size() && drawn.type() == shown.type() &&
               cv::norm(drawn, shown, cv::NORM_INF) == 0.0;
    };
    EXPECT_TRUE(showing_result());

    page->layer_sliders[0]->setValue(300);
    page->layer_sliders[1]->setValue(200);
    ASSERT_TRUE(
        wait_until([&] { return window->live_panel->drawn().type() == CV_32FC3; }, kBoundMs))
        << "the sharpened picture is drawn";
    EXPECT_FALSE(showing_result());
    page->layer_sliders[0]->setValue(100);
    page->layer_sliders[1]->setValue(100);
    ASSERT_TRUE(wait_until(showing_result, kBoundMs)) << "unchanged settings show the result";

    page->deconv_combo->setCurrentIndex(1);
    ASSERT_TRUE(wait_until(
        [&] {
            const QString text = page->sharpen_status_label->text();
            return text.contains(QStringLiteral("[sharpen_deconv_info]")) ||
                   text == QStringLiteral("[sharpen_deconv_none]");
        },
        kBoundMs))
        << page->sharpen_status_label->text().toStdString();
    page->layer_sliders[0]->setValue(150);
    QTest::mouseClick(page->save_sharpened_btn, Qt::LeftButton);
    const QString sharp = result_path.chopped(4) + QStringLiteral("_sharp.png");
    ASSERT_TRUE(
        wait_until([&] { return status().contains(QStringLiteral("[sharpen_saved]")); }, kBoundMs))
        << status().toStdString();
    EXPECT_TRUE(status().contains(QFileInfo(sharp).fileName())) << status().toStdString();
    const cv::Mat sharpened = cv::imread(QFile::encodeName(sharp).toStdString());
    ASSERT_EQ(sharpened.size(), stacked.size());
    EXPECT_GT(cv::norm(sharpened, stacked, cv::NORM_L1), 0.0);
    EXPECT_EQ(read_file("out/" + results()[0]), result_bytes) << "the stack is never changed";
}

// Pins the sharpened copy of a 16-bit stack of the 8-bit camera: saved with 8 bits ticked it
// was white (0..65535 truncated to 255), and its FITS held 0..65535 beside the result's FITS in
// 0..255. Unchanged amounts make the copy the result itself, so only the scale can differ.
TEST_F(RecordingControlTest, TheSharpenedCopyOfA16BitStackKeepsTheScaleOfTheDepthSaved) {
    build_window();
    window->export_page->depth_combo->setCurrentIndex(
        window->export_page->depth_combo->findData(16));
    window->save_fits_cb->setChecked(FITS_AVAILABLE);
    window->frame_limit_spin->setValue(6);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    EXPECT_EQ(job()->result_white(), 255.0) << "a 16-bit stack of 8-bit frames";
    const QString base = job()->output_base;
    const cv::Mat result = cv::imread(QFile::encodeName(base + ".png").toStdString(),
                                      cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    ASSERT_EQ(result.depth(), CV_16U);
    ASSERT_LT(cv::mean(result)[0], 30000.0) << "a dark sky, not a white picture already";

    QPushButton* save = window->sharpen_page->save_sharpened_btn;
    QLabel* line = window->sharpen_page->sharpen_status_label;
    // Busy from the click until the thread's answer.
    const auto saved = [&] {
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(line->text(), QStringLiteral("[sharpen_busy]"));
        return wait_until([&] { return line->text() != QStringLiteral("[sharpen_busy]"); },
                          kBoundMs) &&
               line->text().startsWith(QStringLiteral("\u2714 [sharpen_saved]"));
    };
    ASSERT_TRUE(saved()) << line->text().toStdString();
    const cv::Mat at16 = cv::imread(QFile::encodeName(base + "_sharp.png").toStdString(),
                                    cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    ASSERT_EQ(at16.depth(), CV_16U);
    EXPECT_LE(cv::norm(at16, result, cv::NORM_INF), 1.0);
#ifdef NIGHTCOMB_HAVE_FITS
    int bitpix = 0;
    const cv::Mat result_fits = read_fits_image(base + ".fits", &bitpix);
    ASSERT_EQ(bitpix, -32);
    const cv::Mat sharp_fits = read_fits_image(base + "_sharp.fits", &bitpix);
    ASSERT_EQ(bitpix, -32);
    ASSERT_EQ(sharp_fits.size(), result_fits.size());
    EXPECT_LE(cv::norm(sharp_fits, result_fits, cv::NORM_INF), 0.01)
        << "the same scale as the result's FITS";
#endif

    window->export_page->depth_combo->setCurrentIndex(
        window->export_page->depth_combo->findData(8));
    ASSERT_TRUE(saved()) << line->text().toStdString();
    // A second save takes the next free name; the first copy stays as it was written.
    const cv::Mat at8 = cv::imread(QFile::encodeName(base + "_sharp_2.png").toStdString(),
                                   cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    ASSERT_EQ(at8.depth(), CV_8U);
    EXPECT_EQ(cv::imread(QFile::encodeName(base + "_sharp.png").toStdString(),
                         cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR)
                  .depth(),
              CV_16U);
    cv::Mat expected;
    result.convertTo(expected, CV_64FC3, 1.0 / 257.0);
    cv::Mat got;
    at8.convertTo(got, CV_64FC3);
    EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1.0) << "16 bits to 8 divides by 257";
#ifdef NIGHTCOMB_HAVE_FITS
    const cv::Mat fits8 = read_fits_image(base + "_sharp_2.fits", &bitpix);
    EXPECT_EQ(bitpix, 8);
    EXPECT_LE(cv::norm(fits8, sharp_fits, cv::NORM_INF), 1.0);
#endif
}

// Record darks: one box asks to cover the telescope, then the camera's frames make a 16-bit
// master whose name fills the dark field; the next recording is stacked with it.
TEST_F(RecordingControlTest, RecordDarksSavesAMasterAndTheNextStackUsesIt) {
    QStringList asked;
    confirm = [&asked](const QString& title, const QString&) {
        asked << title;
        return true;
    };
    dark_frames = 4;
    // The simulated sky is no dark (its brightest stars fill patches of the middle): if the box
    // asks, Use takes the master as the user would.
    use_dark_answer = true;
    build_window();
    QPushButton* record = window->stacking_page->record_darks_btn;
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{QStringLiteral("[record_darks_title]")});
    ASSERT_TRUE(wait_until([&] { return !window->stacking_page->dark_file_edit->text().isEmpty(); },
                           kBoundMs))
        << status().toStdString();
    EXPECT_TRUE(record->isEnabled());
    const QString dark = window->stacking_page->dark_file_edit->text();
    EXPECT_EQ(QFileInfo(dark).path(), path("out"));
    EXPECT_TRUE(QFileInfo(dark).fileName().startsWith(QStringLiteral("master_dark_")));
    EXPECT_TRUE(dark.endsWith(QStringLiteral(".tiff")));
    const cv::Mat master = cv::imread(QFile::encodeName(dark).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(master.empty());
    EXPECT_EQ(master.depth(), CV_16U);
    EXPECT_EQ(master.size(), window->current_raw_frame.size());

    window->frame_limit_spin->setValue(8);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_EQ(job()->settings.dark_file, dark);
    EXPECT_EQ(job()->outcome(), JobOutcome::Ok) << status().toStdString();

    // Cancelled: nothing is recorded and the field keeps its master.
    confirm = nullptr;
    confirm_answer = false;
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(window->findChild<DarkRecorder*>(), nullptr) << "nothing collects frames";
    // Frames a recorder would have taken come and go.
    ASSERT_TRUE(frames_arrive(8));
    EXPECT_TRUE(record->isEnabled());
    EXPECT_EQ(window->stacking_page->dark_file_edit->text(), dark);
    EXPECT_EQ(QDir(path("out")).entryList({"master_dark_*"}, QDir::Files).size(), 1);
}

// Pins Record darks with the telescope open being taken silently (a picture of Jupiter was
// remembered as the dark and taken off every later stack): the box asks; Discard deletes the
// file just recorded and leaves the field as it was, Use takes the master.
TEST_F(RecordingControlTest, RecordDarksOfALitSceneAsksAndDiscardDeletesTheFile) {
    cv::Mat planet(480, 640, CV_8UC3, cv::Scalar::all(0));
    cv::circle(planet, {320, 240}, 110, cv::Scalar(150, 170, 190), cv::FILLED);
    const QString scene = path("planet.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(scene).toStdString(), planet));
    qputenv("NIGHTCOMB_TEST_CAMERA", QFile::encodeName(scene));
    dark_frames = 3;
    use_shipped_language(QStringLiteral("en"));
    build_window();
    const QString before = path("out/earlier_dark.tiff");
    window->stacking_page->dark_file_edit->setText(before);
    QPushButton* record = window->stacking_page->record_darks_btn;
    for (const bool use : {false, true}) {
        SCOPED_TRACE(use ? "Use" : "Discard");
        dark_questions.clear();
        use_dark_answer = use;
        QTest::mouseClick(record, Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return !dark_questions.isEmpty(); }, kBoundMs))
            << status().toStdString();
        ASSERT_EQ(dark_questions.size(), 1);
        // The sky's level is low, as a dark's: the disc in the middle gives it away.
        const QRegularExpression asked(
            QStringLiteral("^Master dark\\|These frames do not look dark \\(median (\\d+) of "
                           "65535\\)\\. Use them anyway\\?$"));
        const QRegularExpressionMatch match = asked.match(dark_questions[0]);
        ASSERT_TRUE(match.hasMatch()) << dark_questions[0].toStdString();
        EXPECT_LT(match.captured(1).toInt(), 65535 / 20);
        const QStringList masters = QDir(path("out")).entryList({"master_dark_*"}, QDir::Files);
        if (use) {
            ASSERT_EQ(masters.size(), 1);
            EXPECT_EQ(window->stacking_page->dark_file_edit->text(), path("out/" + masters[0]));
        } else {
            EXPECT_EQ(masters, QStringList()) << "the file just recorded is deleted";
            EXPECT_EQ(window->stacking_page->dark_file_edit->text(), before);
            EXPECT_EQ(status(), QStringLiteral("\u2716 Discarded: the frames did not look dark."));
        }
    }
}

// A master of another size than the camera's frames is refused at Start, before anything is
// recorded; one that changes size under a recording fails its job with both sizes named, and
// the recorded frames are kept, as for any failed job.
TEST_F(RecordingControlTest, AMasterOfAnotherSizeIsRefusedOrFailsTheJobAndKeepsTheFrames) {
    ModalBoxCloser closer;
    build_window();
    ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
    const cv::Size frames = window->current_raw_frame.size();
    const std::string dark = QFile::encodeName(path("dark.tiff")).toStdString();
    ASSERT_TRUE(cv::imwrite(dark, cv::Mat(12, 16, CV_16UC3, cv::Scalar::all(100))));
    window->stacking_page->dark_file_edit->setText(path("dark.tiff"));
    window->frame_limit_spin->setValue(6);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !closer.seen.isEmpty(); }, kBoundMs));
    EXPECT_TRUE(closer.seen[0].startsWith(QStringLiteral("[calibration_error_title]|")))
        << closer.seen.join('\n').toStdString();
    EXPECT_TRUE(closer.seen[0].contains(
        QStringLiteral("is 16x12, the frames %1x%2").arg(frames.width).arg(frames.height)))
        << closer.seen.join('\n').toStdString();
    EXPECT_FALSE(recording());
    EXPECT_EQ(job(), nullptr);
    EXPECT_TRUE(recording_folders().isEmpty());

    closer.seen.clear();
    ASSERT_TRUE(cv::imwrite(dark, cv::Mat(frames, CV_16UC3, cv::Scalar::all(100))));
    window->frame_limit_spin->setValue(30);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    // Recording once the check of the masters, on its own thread, has answered.
    ASSERT_TRUE(wait_until([&] { return recording(); }, kBoundMs));
    // Replaced by a master of another size while the frames come in.
    ASSERT_TRUE(cv::imwrite(dark, cv::Mat(12, 16, CV_16UC3, cv::Scalar::all(100))));
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_EQ(job()->outcome(), JobOutcome::CalibrationSizeMismatch);
    ASSERT_TRUE(wait_until([&] { return !closer.seen.isEmpty(); }, kBoundMs));
    EXPECT_TRUE(closer.seen[0].startsWith(QStringLiteral("[frames_kept_title]|")))
        << closer.seen.join('\n').toStdString();
    for (const QString& name : results()) {
        EXPECT_EQ(QFileInfo(path("out/" + name)).size(), 0) << name.toStdString();
    }
    ASSERT_EQ(recording_folders().size(), 1) << "the frames stay";
    EXPECT_EQ(
        QDir(path("tmp/" + recording_folders()[0])).entryList({"f_*.tiff"}, QDir::Files).size(),
        30);
}

// Pins the master check at Start decoding the masters on the GUI thread (an 8 MP 16-bit dark held
// the window 210 ms, a 20000x20000 one 7 s) and the job decoding them again: the click hands the
// check to a thread and returns with Start held and a status saying so; the recording starts on
// the answer, and the job takes the masters the check read.
TEST_F(RecordingControlTest, StartChecksTheMastersOnAThreadAndTheJobTakesWhatItRead) {
    build_window();
    ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
    const QString dark = path("dark.tiff");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(dark).toStdString(),
                            cv::Mat(window->current_raw_frame.size(), CV_16UC1, cv::Scalar(100))));
    window->stacking_page->dark_file_edit->setText(dark);
    window->frame_limit_spin->setValue(6);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    // The answer comes as an event, so nothing of it can have happened before the click returns.
    EXPECT_FALSE(recording());
    EXPECT_FALSE(window->start_btn->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("[status_checking_masters]"));
    ASSERT_TRUE(wait_until([&] { return recording(); }, kBoundMs)) << status().toStdString();
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_EQ(job()->outcome(), JobOutcome::Ok) << status().toStdString();
    // Made from what the check read, and then let go.
    EXPECT_EQ(job()->masters_decoded(), 0);
    EXPECT_FALSE(job()->masters());
}

// A master that cannot serve is refused at Start with the reason in the box, after the check on
// its thread: too large by its header (the window once aborted on it), or a flat far out of
// range. Start is free again and nothing is recorded.
TEST_F(RecordingControlTest, AMasterTooLargeOrOutOfRangeIsRefusedAtStart) {
    ModalBoxCloser closer;
    build_window();
    ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
    const QString huge = path("huge.png");
    ASSERT_TRUE(write_png_header_only(huge, 30000, 30000));
    cv::Mat flat(window->current_raw_frame.size(), CV_16UC1, cv::Scalar(300));
    flat.at<ushort>(5, 5) = 65535;
    const QString hot = path("hot.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(hot).toStdString(), flat));
    const struct {
        const char* name;
        QString dark, flat;
        QString says;
    } cases[] = {
        {"dark too large by its header", huge, QString(),
         QStringLiteral("the master dark %1 is 30000x30000, more than the 100000000 pixels")
             .arg(huge)},
        {"flat far out of range", QString(), hot,
         QStringLiteral("the master flat %1 is not a usable flat").arg(hot)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closer.seen.clear();
        window->stacking_page->dark_file_edit->setText(c.dark);
        window->stacking_page->flat_file_edit->setText(c.flat);
        QTest::mouseClick(window->start_btn, Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return !closer.seen.isEmpty(); }, kBoundMs));
        EXPECT_TRUE(closer.seen[0].startsWith(QStringLiteral("[calibration_error_title]|")))
            << closer.seen.join('\n').toStdString();
        EXPECT_TRUE(closer.seen[0].contains(c.says)) << closer.seen.join('\n').toStdString();
        EXPECT_FALSE(recording());
        EXPECT_TRUE(window->start_btn->isEnabled());
        EXPECT_EQ(job(), nullptr);
        EXPECT_TRUE(recording_folders().isEmpty());
    }
}

// The live stack while recording: the preview shows the running stack with its line, turning
// it off and on mid-recording ends and starts it, Save writes it as it stands, and Stop ends it
// and stacks every recorded frame as without it. The display stretch changes no file.
TEST_F(RecordingControlTest, LiveStackFollowsTheRecordingAndTheJobIsAsWithout) {
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "20");  // a recording of a few seconds stays short
    build_window();
    window->live_stack_cb->setChecked(true);
    window->live_panel->stretch_combo->setCurrentIndex(1);
    QLabel* line = window->live_panel->live_stack_label;
    EXPECT_TRUE(line->isHidden());
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    EXPECT_FALSE(line->isHidden());

    const QRegularExpression counts(QStringLiteral(
        "^\\[live_stack\\]: (\\d+) \\[live_frames\\], (\\d+) \\[live_not_aligned\\]$"));
    const auto stacked_at_least = [&](int n) {
        const QRegularExpressionMatch match = counts.match(line->text());
        return match.hasMatch() && match.captured(1).toInt() >= n;
    };
    ASSERT_TRUE(wait_until([&] { return stacked_at_least(2); }, kBoundMs))
        << line->text().toStdString();
    // The running mean is on screen, not a camera frame.
    ASSERT_TRUE(
        wait_until([&] { return window->live_panel->drawn().type() == CV_32FC3; }, kBoundMs));

    window->live_stack_cb->setChecked(false);
    EXPECT_TRUE(line->isHidden());
    EXPECT_EQ(window->live_panel->drawn().type(), CV_8UC3) << "the camera is back at once";
    window->live_stack_cb->setChecked(true);
    EXPECT_FALSE(line->isHidden());
    ASSERT_TRUE(wait_until([&] { return stacked_at_least(1); }, kBoundMs))
        << line->text().toStdString();

    ASSERT_TRUE(
        wait_until([&] { return window->live_panel->save_live_btn->isEnabled(); }, kBoundMs));
    QTest::mouseClick(window->live_panel->save_live_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until(
        [&] { return status().startsWith(QStringLiteral("\u2714 [live_saved] stacked_live_")); },
        kBoundMs))
        << status().toStdString();
    const QStringList live = QDir(path("out")).entryList({"stacked_live_*"}, QDir::Files);
    ASSERT_EQ(live.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^stacked_live_\\d+\\.png$")).match(live[0]).hasMatch());

    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    EXPECT_TRUE(line->isHidden());
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    const int recorded = window->recording_control->last_captured_paths().size();
    EXPECT_GT(recorded, 2);
    EXPECT_EQ(job()->frame_paths.size(), recorded);
    EXPECT_EQ(job()->alignment_counts().later_frames(), recorded - 1);
    const QStringList files = QDir(path("out")).entryList({"stacked_1*.png"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // What is on screen is the result as written; only its drawing was stretched.
    const cv::Mat written = as_shown(cv::imread(path("out/" + files[0]).toStdString()));
    ASSERT_EQ(window->live_panel->drawn().size(), written.size());
    EXPECT_EQ(cv::norm(window->live_panel->drawn(), written, cv::NORM_INF), 0.0);
}

// Pins the silent Stop during a stack: the newer recording ends at once, the status says it
// waits, and it is stacked by itself once the running stack has ended. The first job is held
// until the second Stop has been seen, so Stop certainly meets it running (a job that ended first
// was once taken for the newer one, which the factory had made at the old one's address).
TEST_F(RecordingControlTest, StopDuringAJobEndsTheRecordingAndStacksItAfterTheJob) {
    make_job = held_jobs(gate);
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(10));
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    // Frames still in memory are written first; the check then starts the job.
    ASSERT_TRUE(wait_until([&] { return job() != nullptr; }, kBoundMs));
    const QPointer<StackingWorker> first_job = job();
    const QString first_folder = QFileInfo(first_job->frame_paths.first()).absolutePath();

    // A new recording may start while the job stacks.
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    const QString newer = window->cam_thread->current_temp_dir();
    ASSERT_TRUE(frames_recorded(5));
    ASSERT_TRUE(window->stop_btn->isEnabled());
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(first_job->isRunning());
    EXPECT_EQ(status(), QStringLiteral("[status_stack_queued]"));
    EXPECT_FALSE(window->cam_thread->is_capturing.load()) << "no unbounded recording";
    const int recorded = window->cam_thread->frame_counter.load();
    // The checks pass while the job runs, and nothing replaces it.
    ASSERT_TRUE(checks_pass(2));
    EXPECT_EQ(job(), first_job.data());
    EXPECT_TRUE(QFileInfo::exists(first_folder));
    EXPECT_EQ(status(), QStringLiteral("[status_stack_queued]"));

    gate->open();
    // The newer recording's job takes the ended one's place.
    ASSERT_TRUE(wait_until([&] { return first_job.isNull(); }, kBoundMs)) << status().toStdString();
    ASSERT_NE(job(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(first_folder)) << "the stacked recording's folder goes";
    EXPECT_FALSE(recording());
    EXPECT_EQ(QFileInfo(job()->frame_paths.first()).absolutePath(), newer);
    EXPECT_EQ(job()->frame_paths.size(), recorded);
    ASSERT_TRUE(job_done());
    EXPECT_TRUE(status().startsWith(QStringLiteral("\u2714 "))) << status().toStdString();
    EXPECT_TRUE(recording_folders().isEmpty());
}

// Pins the recordings lost at close: one still recording and one whose stack had to be
// interrupted stay on disk, unlocked, and the next start offers them.
TEST_F(RecordingControlTest, CloseDuringAJobAndANewerRecordingKeepsWhatWasNotStacked) {
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(30));
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return job() != nullptr; }, kBoundMs));
    const QString first = QFileInfo(job()->frame_paths.first()).absolutePath();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(3));
    const QString newer = window->cam_thread->current_temp_dir();
    ASSERT_EQ(recording_folders().size(), 2);
    window->close();
    // A close that waits for frames still in memory ends by itself once they are written.
    ASSERT_TRUE(wait_until([&] { return !window->cam_thread->isRunning(); }, kBoundMs));
    EXPECT_FALSE(job()->isRunning());
    EXPECT_TRUE(read_file("config.json").contains("\"resolution_index\": 3"));
    // The program ends: the next start finds what it left.
    window.reset();
    const QStringList offered = find_leftover_recordings(path("tmp"));
    EXPECT_TRUE(offered.contains(newer)) << offered.join(' ').toStdString();
    // Nothing lost: the first recording was either stacked or is offered again.
    EXPECT_TRUE(offered.contains(first) || results().size() == 1)
        << offered.join(' ').toStdString();
}

// A capture thread whose disk writes nothing until the gate opens, and each frame slowly after:
// frames pile up in memory for certain, however the threads are scheduled.
std::function<CameraThread*(int)> held_disk_camera(std::shared_ptr<Gate> gate,
                                                   unsigned long ms_per_frame) {
    return [gate, ms_per_frame](int index) {
        auto* cam = new CameraThread(index);
        cam->set_frame_writer(
            [gate, ms_per_frame](const QString& path, const cv::Mat& frame, QString* error) {
                gate->wait();
                QThread::msleep(ms_per_frame);
                return write_recorded_frame(path, frame, error);
            });
        return cam;
    };
}

// Pins the frozen window at Stop: with a disk slower than the camera, the click returns while
// frames are still in memory, the window says so and keeps turning, and once they are written
// every recorded frame is stacked and counted.
TEST_F(RecordingControlTest, StopWithASlowDiskDrainsWhileTheWindowKeepsTurning) {
    make_camera_thread = held_disk_camera(gate, 10);
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(30));
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    EXPECT_GT(window->cam_thread->pending_writes(), 0) << "Stop must not wait for the writer";
    EXPECT_TRUE(status().startsWith(QStringLiteral("[drain_writing] "))) << status().toStdString();
    EXPECT_FALSE(window->progress_bar->isHidden());
    EXPECT_EQ(job(), nullptr) << "nothing is stacked before every frame is on disk";
    EXPECT_FALSE(window->cam_thread->is_capturing.load());
    const int recorded = window->cam_thread->frame_counter.load();

    // Still nothing stacked while the checks see frames waiting.
    ASSERT_TRUE(checks_pass(2));
    EXPECT_EQ(job(), nullptr);
    EXPECT_TRUE(status().startsWith(QStringLiteral("[drain_writing] "))) << status().toStdString();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    gate->open();
    ASSERT_TRUE(wait_until([&] { return job() != nullptr; }, kBoundMs));
    EXPECT_GT(ticks, 0) << "the event loop turned during the drain";
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_EQ(job()->frame_paths.size(), recorded);
    EXPECT_EQ(window->frame_count_label->text(), QStringLiteral("[frames]: %1").arg(recorded));
    EXPECT_TRUE(status().startsWith(QStringLiteral("\u2714 "))) << status().toStdString();
}

// Pins the recording deleted at close: closing while frames are still in memory waits for them
// (the window stays up and says so), then leaves the whole recording for the next start.
TEST_F(RecordingControlTest, CloseWhileFramesAreInMemoryWritesThemAndKeepsTheRecording) {
    make_camera_thread = held_disk_camera(gate, 10);
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(30));
    const QString folder = window->cam_thread->current_temp_dir();
    EXPECT_FALSE(window->close()) << "not while frames are only in memory";
    EXPECT_TRUE(status().startsWith(QStringLiteral("[drain_writing] "))) << status().toStdString();
    ASSERT_TRUE(checks_pass(1));
    EXPECT_TRUE(window->cam_thread->isRunning()) << "the close waits for the frames";
    gate->open();
    ASSERT_TRUE(wait_until([&] { return !window->cam_thread->isRunning(); }, kBoundMs));
    const int recorded = window->cam_thread->frame_counter.load();
    EXPECT_EQ(job(), nullptr) << "nothing is stacked on the way out";
    EXPECT_EQ(find_leftover_recordings(path("tmp")), QStringList{folder});
    EXPECT_EQ(recorded_frames_in(folder).size(), recorded);
}

// Pins the silent failed writes end to end (and the frames lost unsaid): a temporary disk that
// fills up after 12 frames stops the recording with one box that says how many frames were lost,
// and exactly the frames on disk are counted and stacked.
TEST_F(RecordingControlTest, AFailedFrameWriteStopsAndStacksTheFramesOnDisk) {
    auto writes = std::make_shared<std::atomic<int>>(0);
    make_camera_thread = [writes](int index) {
        auto* cam = new CameraThread(index);
        cam->set_frame_writer([writes](const QString& path, const cv::Mat& frame, QString* error) {
            if (writes->fetch_add(1) >= 12) {
                *error = QStringLiteral("No space left on device");
                QFile half(path);  // what a full disk leaves: a partial file
                if (half.open(QIODevice::WriteOnly)) {
                    half.write("II*\0", 4);
                }
                return false;
            }
            return write_recorded_frame(path, frame, error);
        });
        return cam;
    };
    translations.insert(QStringLiteral("frames_not_written"),
                        QStringLiteral("%1 frames could not be written: %2"));
    translations.insert(QStringLiteral("disk_full"), QStringLiteral("disk full"));
    build_window();
    ModalBoxCloser closer;
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    const QString folder = window->cam_thread->current_temp_dir();
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_FALSE(recording());
    ASSERT_EQ(closer.seen.size(), 1) << closer.seen.join('\n').toStdString();
    // The failed frame at least, and whatever was recorded after it, never reached the disk:
    // the box says how many, and so does the status after the stack.
    const QRegularExpression lost(
        QStringLiteral("\n\n([1-9][0-9]*) frames could not be "
                       "written: disk full$"));
    const QRegularExpressionMatch said = lost.match(closer.seen[0]);
    ASSERT_TRUE(said.hasMatch()) << closer.seen[0].toStdString();
    EXPECT_EQ(closer.seen[0].left(said.capturedStart()),
              QStringLiteral("[write_error_title]|[write_error_msg]\n%1: No space "
                             "left on device")
                  .arg(QDir::toNativeSeparators(folder)));
    EXPECT_EQ(job()->frame_paths.size(), 12);
    EXPECT_EQ(window->frame_count_label->text(), QStringLiteral("[frames]: 12"));
    EXPECT_TRUE(status().startsWith(QStringLiteral("\u2714 "))) << status().toStdString();
    EXPECT_TRUE(status().contains(
        QStringLiteral("\u26A0 %1 frames could not be written: disk full").arg(said.captured(1))))
        << status().toStdString();
    EXPECT_TRUE(recording_folders().isEmpty());
}

// Pins the folders a crash left unmentioned: the next start offers them, and each answer does
// what it says; a folder in use by a running Nightcomb is not offered.
TEST_F(RecordingControlTest, RecordingsACrashLeftAreOfferedAtStart) {
    const struct {
        const char* name;
        const char* button;
        bool folder_stays;
        int results;
    } cases[] = {
        {"stack now", "leftover_stack_btn", false, 1},
        {"keep", "leftover_keep_btn", true, 0},
        {"delete", "leftover_delete_btn", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        QDir(path("out")).removeRecursively();
        QDir(path("tmp")).removeRecursively();
        QDir().mkpath(path("out"));
        QDir().mkpath(path("tmp"));
        const QString left = leave_recording_behind(path("tmp"), 6);
        ASSERT_FALSE(left.isEmpty());
        // Another Nightcomb still recording: its folder holds a live lock.
        const QString busy = path("tmp/nightcomb_busy");
        QDir().mkpath(busy);
        ASSERT_TRUE(write_recorded_frame(busy + "/f_000000_0.000.tiff",
                                         cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1))));
        auto live_lock = lock_recording_folder(busy);
        ASSERT_NE(live_lock, nullptr);

        leftover_text.clear();
        answer_leftover_box(c.button);
        build_window();
        ASSERT_TRUE(wait_until([&] { return !leftover_text.isEmpty(); }, kBoundMs));
        EXPECT_TRUE(leftover_text.startsWith(QStringLiteral("[leftover_title]|[leftover_msg]\n\n") +
                                             QDir::toNativeSeparators(left) +
                                             QStringLiteral(" \u2014 [leftover_cut_off] \u2014 ")))
            << leftover_text.toStdString();
        EXPECT_TRUE(leftover_text.contains(QStringLiteral(" \u2014 6 [frames_suffix] \u2014 ")))
            << leftover_text.toStdString();
        EXPECT_EQ(leftover_text.count(QLatin1Char('\n')), 2) << "the busy folder is not offered";
        if (c.results > 0) {
            ASSERT_TRUE(wait_until([&] { return job() != nullptr; }, kBoundMs));
            ASSERT_TRUE(job_done()) << status().toStdString();
            EXPECT_EQ(job()->frame_paths.size(), 6);
            EXPECT_TRUE(status().startsWith(QStringLiteral("\u2714 "))) << status().toStdString();
        } else {
            ASSERT_TRUE(checks_pass(2));  // the checks that would start a pending stack
            EXPECT_EQ(job(), nullptr);
        }
        EXPECT_EQ(results().size(), c.results);
        EXPECT_EQ(QFileInfo::exists(left), c.folder_stays);
        EXPECT_TRUE(QFileInfo(busy).isDir()) << "never touched while in use";
    }
}

// Pins the recording stacked during the close and then offered again as cut off: closing while
// a job runs says "Finishing the stack…" and returns at once; the window goes by itself once the
// job has written its result, and the stacked recording is removed, never offered again.
TEST_F(RecordingControlTest, CloseWhileAJobRunsWaitsForItAndRemovesTheStackedRecording) {
    // The control's clock stands still, so the close's 3 s bound never passes on a slow machine
    // (what the bound does is the control's own test).
    monotonic_seconds = [] { return 1000.0; };
    build_window();
    window->show();
    window->frame_limit_spin->setValue(40);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return job() != nullptr; }, kBoundMs));
    const QString folder = QFileInfo(job()->frame_paths.first()).absolutePath();
    if (!window->close()) {
        // The job had not ended yet (it may have, on a fast machine): the window says why.
        EXPECT_EQ(status(), QStringLiteral("[status_finishing_stack]"));
        EXPECT_TRUE(window->isVisible());
    }
    ASSERT_TRUE(wait_until([&] { return !window->isVisible() && !window->cam_thread->isRunning(); },
                           kBoundMs));
    EXPECT_FALSE(job()->isRunning());
    EXPECT_EQ(results().size(), 1) << results().join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "stacked: its recording goes";
    window.reset();
    EXPECT_TRUE(find_leftover_recordings(path("tmp")).isEmpty());
}

// The simulated sky, but letting go of the device takes as long as the test says (a slow
// driver), at most 10 s.
class SlowReleaseCamera : public TestCamera {
  public:
    SlowReleaseCamera(const TestCameraOptions& options, std::shared_ptr<std::atomic<bool>> gate)
        : TestCamera(options), gate_(std::move(gate)) {}
    void stop() override {
        // On the capture thread, which has no event loop to turn.
        for (int ms = 0; ms < 10000 && !gate_->load(); ++ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        TestCamera::stop();
    }

  private:
    std::shared_ptr<std::atomic<bool>> gate_;
};

class SlowReleaseCameraThread : public CameraThread {
  public:
    SlowReleaseCameraThread(int index, std::shared_ptr<std::atomic<bool>> gate)
        : CameraThread(index), gate_(std::move(gate)) {}
    ~SlowReleaseCameraThread() override {
        gate_->store(true);
        stop_thread();  // while our _open_camera still exists
    }

  protected:
    std::unique_ptr<CameraBackend> _open_camera(int) override {
        return std::make_unique<SlowReleaseCamera>(test_camera_options_from_env(), gate_);
    }

  private:
    std::shared_ptr<std::atomic<bool>> gate_;
};

// Pins the close that waited for the camera on the GUI thread: the capture thread is asked to
// stop and the window goes once it has ended, while the window keeps turning meanwhile.
TEST_F(RecordingControlTest, CloseDoesNotWaitForTheCameraOnTheWindowsThread) {
    auto gate = std::make_shared<std::atomic<bool>>(false);
    make_camera_thread = [gate](int index) { return new SlowReleaseCameraThread(index, gate); };
    build_window();
    window->show();
    ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
    EXPECT_FALSE(window->close()) << "the camera is still letting go";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(read_file("config.json").contains("\"resolution_index\": 3"))
        << "the settings are written at the close itself";
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    ASSERT_TRUE(wait_until([&] { return ticks >= 3; }, kBoundMs));
    EXPECT_TRUE(window->cam_thread->isRunning());
    gate->store(true);
    ASSERT_TRUE(wait_until([&] { return !window->isVisible() && !window->cam_thread->isRunning(); },
                           kBoundMs));
    EXPECT_TRUE(recording_folders().isEmpty());
}

// Pins the close that asked nothing during a recording: the question comes while the recording
// goes on (its counter still advances on screen), and Stop and stack stacks every frame before
// the window goes by itself.
TEST_F(RecordingControlTest, CloseDuringARecordingAsksAndStopAndStackStacksItFirst) {
    // The control's clock stands still, so the close's 3 s bound never passes on a slow machine.
    monotonic_seconds = [] { return 1000.0; };
    build_window();
    window->show();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(5));
    int asked_at = -1;
    bool advanced = false;
    ask_close = [&] {
        asked_at = window->cam_thread->frame_counter.load();
        const QString shown = window->frame_count_label->text();
        advanced = wait_until(
            [&] {
                return window->cam_thread->frame_counter.load() >= asked_at + 10 &&
                       window->frame_count_label->text() != shown;
            },
            kBoundMs);
        return MainWindow::CloseAnswer::StopAndStack;
    };
    EXPECT_FALSE(window->close()) << "the stack comes first";
    EXPECT_TRUE(advanced) << "the recording goes on while the question is open";
    EXPECT_EQ(close_question, QStringLiteral("[close_recording_title]|[close_recording_msg]"));
    EXPECT_FALSE(window->cam_thread->is_capturing.load());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible() && !window->cam_thread->isRunning(); },
                           kBoundMs))
        << status().toStdString();
    ASSERT_NE(job(), nullptr);
    EXPECT_FALSE(job()->isRunning());
    EXPECT_GE(job()->frame_paths.size(), asked_at + 10);
    EXPECT_EQ(results().size(), 1) << results().join(' ').toStdString();
    window.reset();
    EXPECT_TRUE(find_leftover_recordings(path("tmp")).isEmpty()) << "stacked: its recording goes";
}

// Pins the other answers and the silence: Keep the frames and close leaves the whole recording
// for the next start, Cancel leaves everything running, and a close while nothing records asks
// nothing.
TEST_F(RecordingControlTest, CloseQuestionKeepsCancelsOrIsNotAsked) {
    const struct {
        const char* name;
        bool record;
        MainWindow::CloseAnswer answer;
        bool closes;
    } cases[] = {
        {"keep the frames and close", true, MainWindow::CloseAnswer::KeepAndClose, true},
        {"cancel", true, MainWindow::CloseAnswer::Cancel, false},
        {"nothing records", false, MainWindow::CloseAnswer::Cancel, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        QDir(path("tmp")).removeRecursively();
        QDir().mkpath(path("tmp"));
        close_question.clear();
        close_answer = c.answer;
        build_window();
        window->show();
        QString folder;
        if (c.record) {
            QTest::mouseClick(window->start_btn, Qt::LeftButton);
            ASSERT_TRUE(frames_recorded(5));
            folder = window->cam_thread->current_temp_dir();
        } else {
            ASSERT_TRUE(wait_until([&] { return !window->current_raw_frame.empty(); }, kBoundMs));
        }
        window->close();
        EXPECT_EQ(close_question.isEmpty(), !c.record);
        if (c.closes) {
            ASSERT_TRUE(
                wait_until([&] { return !window->isVisible() && !window->cam_thread->isRunning(); },
                           kBoundMs));
            EXPECT_EQ(job(), nullptr);
            window.reset();
            EXPECT_EQ(find_leftover_recordings(path("tmp")),
                      c.record ? QStringList{folder} : QStringList());
        } else {
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(recording());
            const int recorded = window->cam_thread->frame_counter.load();
            EXPECT_TRUE(frames_recorded(recorded + 5)) << "still recording";
            EXPECT_EQ(window->cam_thread->current_temp_dir(), folder);
        }
    }
}

// The box users see: the question with its three buttons, here answered Cancel by a click once
// the recording has gone on while it was open.
TEST_F(RecordingControlTest, TheCloseQuestionIsABoxWithThreeButtons) {
    real_close_question = true;
    translations.insert(QStringLiteral("close_stop_stack"), QStringLiteral("Stop and stack"));
    translations.insert(QStringLiteral("close_keep_frames"),
                        QStringLiteral("Keep the frames and close"));
    translations.insert(QStringLiteral("close_cancel"), QStringLiteral("Cancel"));
    build_window();
    window->show();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(5));
    int open_at = -1;
    QStringList buttons;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (open_at < 0) {
            open_at = window->cam_thread->frame_counter.load();
            return;
        }
        if (window->cam_thread->frame_counter.load() < open_at + 5) {
            return;  // the capture goes on behind the box
        }
        timer.stop();
        for (QAbstractButton* button : box->buttons()) {
            buttons << button->text();
        }
        auto* cancel = box->findChild<QAbstractButton*>(QStringLiteral("close_cancel_btn"));
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    timer.start(10);
    EXPECT_FALSE(window->close());
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Keep the frames and close", "Stop and stack"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(recording());
}

// Pins the live stack line ahead of the frame counter ("Live stack: 63 frames" beside
// "Frames: 58"): the camera's frames past the frame limit stay out of the live stack, and the
// counter beside the line is brought up to it at each refresh. The periodic check is held, so
// nothing else stops the recording or moves the counter.
TEST_F(RecordingControlTest, TheLiveStackLineNeverCountsMoreThanTheFramesRecorded) {
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "20");
    build_window();
    window->counter_timer->stop();
    window->live_stack_cb->setChecked(true);
    window->frame_limit_spin->setValue(6);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(recording());
    QLabel* line = window->live_panel->live_stack_label;
    const QRegularExpression counts(QStringLiteral("^\\[live_stack\\]: (\\d+) \\[live_frames\\]"));
    const QRegularExpression frames(QStringLiteral("^\\[frames\\]: (\\d+)$"));
    int highest = 0;
    int excess = 0;  // the most the line ever showed above the counter
    QStringList seen;
    const auto look = [&] {
        const QRegularExpressionMatch stacked = counts.match(line->text());
        if (!stacked.hasMatch()) {
            return;
        }
        const QRegularExpressionMatch shown = frames.match(window->frame_count_label->text());
        ASSERT_TRUE(shown.hasMatch()) << window->frame_count_label->text().toStdString();
        const int n = stacked.captured(1).toInt();
        highest = std::max(highest, n);
        excess = std::max(excess, n - shown.captured(1).toInt());
        const QString both =
            line->text() + QStringLiteral(" / ") + window->frame_count_label->text();
        if (seen.isEmpty() || seen.back() != both) {
            seen << both;
        }
    };
    ASSERT_TRUE(wait_until(
        [&] {
            look();
            return !window->cam_thread->is_capturing.load() && highest > 0;
        },
        kBoundMs))
        << line->text().toStdString();
    // The camera goes on past the limit for a few refreshes of the line.
    const uchar* last = window->current_raw_frame.data;
    int arrived = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            look();
            if (window->current_raw_frame.data != last) {
                last = window->current_raw_frame.data;
                ++arrived;
            }
            return arrived >= 30;
        },
        kBoundMs));
    EXPECT_LE(highest, 6) << seen.join('\n').toStdString();
    EXPECT_LE(excess, 0) << seen.join('\n').toStdString();
    window->counter_timer->start();
}

// Pins Stop and stack with frames still in memory: the close waits for them to be written, then
// stacks them all and the window goes by itself; nothing is left for the next start.
TEST_F(RecordingControlTest, StopAndStackWithFramesInMemoryWritesAndStacksThemBeforeClosing) {
    monotonic_seconds = [] { return 1000.0; };  // the close's bound never passes here
    make_camera_thread = held_disk_camera(gate, 2);
    close_answer = MainWindow::CloseAnswer::StopAndStack;
    build_window();
    window->show();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(frames_recorded(20));
    EXPECT_FALSE(window->close()) << "not while frames are only in memory";
    EXPECT_GT(window->cam_thread->pending_writes(), 0);
    const int recorded = window->cam_thread->frame_counter.load();
    ASSERT_TRUE(checks_pass(1));
    EXPECT_EQ(job(), nullptr) << "nothing is stacked before every frame is on disk";
    EXPECT_TRUE(window->isVisible());
    gate->open();
    ASSERT_TRUE(wait_until([&] { return !window->isVisible() && !window->cam_thread->isRunning(); },
                           kBoundMs))
        << status().toStdString();
    ASSERT_NE(job(), nullptr);
    EXPECT_EQ(job()->frame_paths.size(), recorded);
    EXPECT_EQ(results().size(), 1) << results().join(' ').toStdString();
    window.reset();
    EXPECT_TRUE(find_leftover_recordings(path("tmp")).isEmpty());
}

}  // namespace
}  // namespace nightcomb::test
