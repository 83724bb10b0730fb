// Open a recording and the frame quality plot end to end: the window on the simulated sky with
// the real job, opening a SER file, a folder of frames or one image through the open box's
// hook, Stack again from the plot's cut-off, and the recording held for it until the result is
// left. The decisions themselves are tested case by case on the recording control.

#include "app/Globals.h"
#include "capture/CameraThread.h"
#include "capture/RecordingFolder.h"
#include "capture/SerWriter.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "stacking/job/StackingWorker.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/QualityPlot.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb::test {
namespace {

// Drives the real window and stacking job from opened files to a finished result, with the
// simulated camera supplying the pictures. The fixture points the settings at folders inside the
// test's own directory. A test then writes its input, builds the window, puts the path the open
// box should return into open_answer and clicks. Job and window work on after the click, so the
// helpers poll up to this bound: first job_done, then result_on_screen, and only then are job,
// plot, status line and folders read.
constexpr int kBoundMs = 60000;  // generous: sanitizer builds run everything at a crawl

// Frames of the simulated sky as another program would have saved them.
std::vector<cv::Mat> sky_frames(int count) {
    TestCameraOptions options;
    options.fps = 0;
    TestCamera camera(options);
    std::vector<cv::Mat> frames;
    // A camera that cannot open or start gives an empty list, not a test failure; the callers'
    // later counts show it.
    if (!camera.open() || !camera.start({cv::Size(320, 240), SensorFormat{}})) {
        return frames;
    }
    CameraFrame frame;
    // Stops at the first failed read as well, so the list can be shorter than count.
    while (static_cast<int>(frames.size()) < count &&
           camera.read(frame, std::chrono::milliseconds(1000))) {
        // Copying a cv::Mat shares its pixels, and frame is reused by each read; without clone()
        // the stored entries could all end up showing the same picture.
        frames.push_back(frame.image.clone());
    }
    camera.stop();
    return frames;
}

// Every file of a folder with its bytes: what "untouched" compares.
QStringList listing(const QString& folder) {
    QStringList entries;
    // Sorting by name makes two listings comparable entry by entry, and hidden files are included
    // so that a stray one shows up too. A subfolder appears by name only, with the hash of no
    // data: what is inside it needs a listing of its own.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(entry.filePath());
        file.open(QIODevice::ReadOnly);
        entries << entry.fileName() + QLatin1Char('=') + QString::number(qHash(file.readAll()));
    }
    return entries;
}

class WindowOpenTest : public TempDirTest {
  protected:
    // Prepares folders and settings but builds no window: config.json has to be in place first,
    // and each test may add files before it calls build_window(). A failed ASSERT here makes gtest
    // skip the test body.
    void SetUp() override {
        TempDirTest::SetUp();
        // With no translations loaded, texts appear as their keys in brackets, such as
        // [status_done], which is what the tests compare.
        translations.clear();
        qputenv("NIGHTCOMB_TEST_CAMERA", "1");
        qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "60");
        ASSERT_TRUE(QDir().mkpath(path("out")));
        ASSERT_TRUE(QDir().mkpath(path("tmp")));
        ASSERT_TRUE(QDir().mkpath(path("mine")));
        // The two-argument arg() fills both places in one pass, so a "%2" inside the first path
        // would not be replaced by mistake.
        write_file("config.json", QStringLiteral("{\"output_dir\": \"%1\", \"custom_temp_dir\": "
                                                 "\"%2\", \"resolution_index\": 3}")
                                      .arg(path("out"), path("tmp"))
                                      .toUtf8());
    }
    void TearDown() override {
        // The window goes before the base fixture takes down its part.
        window.reset();
        TempDirTest::TearDown();
    }

    // The assignment builds the new window before it destroys an old one, so a test that builds
    // several resets window between them.
    void build_window() {
        MainWindow::Hooks hooks;
        hooks.discover_devices = [] {
            DeviceMap devices;
            devices.set(QString::fromLatin1(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
            return devices;
        };
        // Every folder reports 100 GiB free (100 * 2^30 bytes), so the space on the machine's disk
        // plays no part. The shift needs qint64, as the result does not fit in an int.
        hooks.free_bytes = [](const QString&) { return qint64{100} << 30; };
        // Stands in for the open box. It reads open_answer at the moment of the call, so a test
        // can set it after building the window, but must do so before the click.
        hooks.choose_recording = [this](QWidget*, const QString&, const QString&) {
            ++boxes;
            return open_answer;
        };
        window = std::make_unique<MainWindow>(hooks);
    }

    // Twelve frames of the sky as PNG files in mine/frames, named as another program names
    // them ("frame_9" before "frame_10"); their paths in order.
    QStringList frame_folder(int count = 12) {
        QDir().mkpath(path("mine/frames"));
        QStringList paths;
        const std::vector<cv::Mat> frames = sky_frames(count);
        for (size_t i = 0; i < frames.size(); ++i) {
            // Numbers start at 1 and are not padded, so in plain text order frame_10 would come
            // before frame_2. The returned list keeps the order of capture, which the job's
            // frame_paths are compared with.
            const QString file = path(QStringLiteral("mine/frames/frame_%1.png").arg(i + 1));
            cv::imwrite(file.toStdString(), frames[i]);
            paths << file;
        }
        return paths;
    }
    // Writes the sky frames into one SER file and returns its path. The size in the header must
    // match the 320x240 that sky_frames() asks of the camera.
    QString ser_file(int count = 12) {
        const QString file = path("mine/night.ser");
        const std::vector<cv::Mat> frames = sky_frames(count);
        SerHeader header;
        header.width = 320;
        header.height = 240;
        SerWriter writer;
        QString error;
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function returning a QString.
        EXPECT_TRUE(writer.open(file, header, &error)) << error.toStdString();
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(writer.append(frames[i], static_cast<std::int64_t>(i) * 100000, &error));
        }
        EXPECT_TRUE(writer.finish(&error)) << error.toStdString();
        return file;
    }

    // Null until a job has been started, which the tests use to prove that nothing was stacked. It
    // is asked for anew on each call, so it follows the control to a later job.
    StackingWorker* job() const { return window->recording_control->job(); }
    // All conditions must hold in the same poll: a job exists, its thread has ended, the control
    // is no longer busy and the progress bar is hidden. A job that finished earlier satisfies this
    // at once, so before waiting for a second job a test must first see that it has replaced the
    // first.
    bool job_done() {
        return wait_until(
            [&] {
                return job() != nullptr && !job()->isRunning() &&
                       !window->recording_control->job_busy() && window->progress_bar->isHidden();
            },
            kBoundMs);
    }
    bool result_on_screen() {
        // isHidden() reads the button's own flag. isVisible() would stay false here, as most of
        // these tests never show the window.
        return wait_until([&] { return !window->live_panel->back_to_live_btn->isHidden(); },
                          kBoundMs);
    }
    QString status() const { return window->status_bar->currentMessage(); }
    QStringList results() const {
        // The results themselves, not their capture logs beside them.
        return QDir(path("out"))
            .entryList({"stacked_*.png", "stacked_*.tiff", "stacked_*.fits"}, QDir::Files,
                       QDir::Name);
    }
    QStringList recording_folders() const {
        return QDir(path("tmp")).entryList({"nightcomb_*"}, QDir::Dirs);
    }
    void click_open() {
        QTest::mouseClick(window->stacking_page->open_recording_btn, Qt::LeftButton);
    }
    // Drags the plot's cut-off to sit after the given number of frames on its sorted line.
    void drag_cut_to(int frames) {
        QualityPlot* plot = window->stacking_page->quality_plot;
        const double y = plot->height() / 2.0;
        const double step = plot->sorted_point_of(1).x() - plot->sorted_point_of(0).x();
        // Frames count from 1 but points from 0, so the last kept frame is at frames - 1. Half a
        // step further lies midway to the next point: for 3 frames, between points 2 and 3.
        const double x = plot->sorted_point_of(frames - 1).x() + step / 2;
        // Follows Qt's rule for mouse events: a move names no button of its own and only lists the
        // held ones. sendEvent() delivers before it returns, so the event can live on the stack.
        const auto send = [plot, y](QEvent::Type type, double at, Qt::MouseButtons held) {
            QMouseEvent event(type, QPointF(at, y), plot->mapToGlobal(QPoint(int(at), int(y))),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                              Qt::NoModifier);
            QApplication::sendEvent(plot, &event);
        };
        // The press lands on the line's present position, so that the drag takes hold of the
        // cut-off itself.
        send(QEvent::MouseButtonPress, plot->cut_x(), Qt::LeftButton);
        send(QEvent::MouseMove, x, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, x, Qt::NoButton);
    }

    QString open_answer;
    // Counts calls of the open box's hook; 0 after a click shows that the refusal came before any
    // box.
    int boxes = 0;
    std::unique_ptr<MainWindow> window;
};

// Pins an opened recording stacked differently from one recorded here, or changed, moved or
// removed after its stack (the keep choice, which is ticked, is for the recorder's own).
TEST_F(WindowOpenTest, ASerFileOrAFolderOfFramesIsStackedAsAtStopAndLeftAsItWas) {
    const QString ser = ser_file();
    const QStringList frames = frame_folder();
    const struct {
        const char* name;
        QString chosen;
        // One path for the SER file although it holds twelve frames; twelve paths for the folder.
        QStringList frame_paths;
        // Twelve frames less the reference, which the others are aligned to.
        int later_frames;
    } cases[] = {
        {"SER file", ser, {ser}, 11},
        {"folder of frames", path("mine/frames"), frames, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = listing(path("mine")) + listing(path("mine/frames"));
        // Both cases save into the same folder, so the second starts with one result there and
        // must end with two.
        const int results_before = results().size();
        build_window();
        ASSERT_TRUE(window->keep_recording_cb->isChecked());
        open_answer = c.chosen;
        boxes = 0;
        click_open();
        EXPECT_EQ(boxes, 1);
        ASSERT_TRUE(job_done()) << status().toStdString();
        ASSERT_TRUE(result_on_screen()) << status().toStdString();
        EXPECT_EQ(job()->frame_paths, c.frame_paths);
        EXPECT_EQ(job()->alignment_counts().later_frames(), c.later_frames);
        const QStringList files = results();
        ASSERT_EQ(files.size(), results_before + 1);
        const QString name = files.last();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^stacked_\\d+(_\\d+)?\\.png$"))
                        .match(name)
                        .hasMatch())
            << name.toStdString();
        EXPECT_TRUE(status().startsWith(QStringLiteral("\u2714 [status_done] ") + name +
                                        QStringLiteral(" \u2014 [status_aligned] ")))
            << status().toStdString();
        EXPECT_TRUE(
            status().endsWith(QStringLiteral("[status_after_reference] \u2014 "
                                             "[result_shown]")))
            << "nothing kept or removed: " << status().toStdString();
        EXPECT_EQ(listing(path("mine")) + listing(path("mine/frames")), before)
            << "the opened files are byte for byte what they were, and all still there";
        // The keep choice is ticked, yet no recording may be copied into the output folder.
        EXPECT_TRUE(QDir(path("out")).entryList({"recording_*"}, QDir::AllEntries).isEmpty());
        // Named and logged as a result of Stop is.
        const QString log = QString::fromUtf8(
            read_file("out/" + QFileInfo(name).completeBaseName() + QStringLiteral(".txt")));
        EXPECT_TRUE(log.startsWith("program: Nightcomb ")) << log.toStdString();
        EXPECT_TRUE(log.contains("\nsummary: ")) << log.toStdString();
        // Closing the window could still remove or move files, so the listing is compared once
        // more after it is gone.
        window.reset();
        EXPECT_EQ(listing(path("mine")) + listing(path("mine/frames")), before);
    }
}

TEST_F(WindowOpenTest, ASingleImageIsShownAsAResultForTheSharpeningPage) {
    cv::Mat image(150, 200, CV_8UC3);
    // Random pixels make a scaled, shifted or stretched picture show up in the exact comparison
    // below; PNG stores them without loss.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    const QString file = path("mine/jupiter.png");
    ASSERT_TRUE(cv::imwrite(file.toStdString(), image));
    const QStringList before = listing(path("mine"));
    build_window();
    open_answer = file;
    // Ctrl+O opens the same box.
    window->show();
    // Qt delivers shortcuts to the active window only, so the key press has to wait for
    // activation.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(boxes, 1);
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    EXPECT_EQ(job(), nullptr) << "nothing is stacked";
    EXPECT_TRUE(
        window->sharpen_page->sharpen_result_label->text().contains(QStringLiteral("jupiter.png")))
        << window->sharpen_page->sharpen_result_label->text().toStdString();
    const cv::Mat drawn = window->live_panel->drawn();
    ASSERT_EQ(drawn.size(), image.size());
    // NORM_INF is the largest difference of any single value, so 0 means identical pixels. The
    // sizes are asserted first because cv::norm needs them equal.
    EXPECT_EQ(cv::norm(drawn, image, cv::NORM_INF), 0.0);
    EXPECT_EQ(listing(path("mine")), before);
}

TEST_F(WindowOpenTest, BadInputIsSaidAndNothingStarts) {
    write_file("mine/broken.ser", "not a SER file at all");
    ASSERT_TRUE(QDir().mkpath(path("mine/empty")));
    write_file("mine/notes/readme.txt", "seeing 2/5");
    // Named like a frame but holding plain text, so the name alone must not make the folder pass
    // as a recording.
    write_file("mine/notes/frame_1.png", "no PNG inside");
    const struct {
        const char* name;
        const char* chosen;
        const char* reason;
    } cases[] = {
        {"an unreadable SER file", "mine/broken.ser", "[open_bad_ser]: "},
        {"an empty folder", "mine/empty", "[open_empty_folder]"},
        {"a folder without frames", "mine/notes", "[open_no_frames]"},
    };
    // One window serves all cases, so a job started by an earlier bad input would still be noticed
    // in a later one.
    build_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_answer = path(QLatin1String(c.chosen));
        click_open();
        const QString said =
            QStringLiteral("\u2716 [open_cannot] %1: %2").arg(open_answer, QLatin1String(c.reason));
        EXPECT_TRUE(status().startsWith(said)) << status().toStdString();
        EXPECT_EQ(job(), nullptr);
        EXPECT_TRUE(window->progress_bar->isHidden());
    }
}

TEST_F(WindowOpenTest, OpenIsRefusedWhileRecording) {
    const QString ser = ser_file(4);
    build_window();
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(window->stop_btn->isEnabled());
    // Lets a few frames arrive first, so that Stop has something to stack.
    ASSERT_TRUE(
        wait_until([&] { return window->cam_thread->frame_counter.load() >= 3; }, kBoundMs));
    open_answer = ser;
    click_open();
    EXPECT_EQ(status(), QStringLiteral("\u2716 [open_refused_recording]"));
    EXPECT_EQ(boxes, 0) << "no box while recording";
    QTest::mouseClick(window->stop_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    // The job that runs after Stop belongs to the recording, not to the file offered while it ran.
    EXPECT_NE(job()->frame_paths, QStringList{ser});
}

// Pins Stack again stacking a cut-off other than the one dragged: the job keeps exactly the
// frames the plot showed above its line.
TEST_F(WindowOpenTest, DraggingTheCutOffAndStackAgainStacksTheChosenCount) {
    frame_folder();
    build_window();
    window->keep_best_spin->setValue(50);
    open_answer = path("mine/frames");
    click_open();
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    // 50 % of 12 frames.
    EXPECT_EQ(job()->selection().kept, 6);
    StackingPage* page = window->stacking_page;
    ASSERT_TRUE(wait_until([&] { return page->restack_btn->isVisibleTo(page); }, kBoundMs));
    EXPECT_TRUE(page->quality_plot->isVisibleTo(page));
    EXPECT_EQ(page->quality_plot->frames(), 12);
    EXPECT_EQ(page->quality_plot->kept(), 6);

    drag_cut_to(3);
    EXPECT_EQ(window->keep_best_spin->value(), 25) << "the smallest share that keeps 3 of 12";
    EXPECT_EQ(page->quality_plot->kept(), 3);
    QTest::mouseClick(page->restack_btn, Qt::LeftButton);
    // The first job is finished and would satisfy job_done() at once; waiting for its setting to
    // read 25 makes sure that the second one is meant.
    ASSERT_TRUE(wait_until([&] { return job()->settings.keep_best == 25; }, kBoundMs));
    ASSERT_TRUE(job_done()) << status().toStdString();
    EXPECT_EQ(job()->selection().kept, 3);
    EXPECT_EQ(results().size(), 2);
    EXPECT_TRUE(status().contains(QStringLiteral("[status_kept] 3 [status_of] 12")))
        << status().toStdString();
    EXPECT_TRUE(wait_until([&] { return page->restack_btn->isVisibleTo(page); }, kBoundMs));
}

// Pins the ranked recording removed at once after its job, which left Stack again and the
// double-click nothing to read; and a held one that stayed after the result was left.
TEST_F(WindowOpenTest, ARankedRecordingIsHeldWhileItsResultIsShownAndGoesAfterBackToLive) {
    build_window();
    // Without the keep choice the recording is due for removal, so finding its folder after the
    // job shows that it is being held.
    window->keep_recording_cb->setChecked(false);
    window->keep_best_spin->setValue(50);
    // The limit ends the recording after ten frames, so no click on Stop is needed.
    window->frame_limit_spin->setValue(10);
    QTest::mouseClick(window->start_btn, Qt::LeftButton);
    ASSERT_TRUE(job_done()) << status().toStdString();
    ASSERT_TRUE(result_on_screen()) << status().toStdString();
    ASSERT_EQ(recording_folders().size(), 1) << "held for Stack again";
    const QStringList held = window->recording_control->held_frames();
    ASSERT_EQ(held.size(), 10);
    StackingPage* page = window->stacking_page;
    ASSERT_TRUE(page->quality_plot->isVisibleTo(page));

    // A double-click on the fourth frame's dot shows that frame as recorded.
    page->quality_plot->resize(320, 150);
    // Counted from 0, like held[3] below, so both mean the fourth frame.
    const QPointF dot = page->quality_plot->dot_of(3);
    QMouseEvent click(QEvent::MouseButtonDblClick, dot,
                      page->quality_plot->mapToGlobal(dot.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page->quality_plot, &click);
    const cv::Mat frame = cv::imread(held[3].toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty());
    const cv::Mat drawn = window->live_panel->drawn();
    ASSERT_EQ(drawn.size(), frame.size());
    EXPECT_EQ(cv::norm(drawn, frame, cv::NORM_INF), 0.0);
    EXPECT_FALSE(window->live_panel->back_to_live_btn->isHidden()) << "still the result's view";

    QTest::mouseClick(window->live_panel->back_to_live_btn, Qt::LeftButton);
    // The folder may go some time after the click, hence the wait.
    EXPECT_TRUE(wait_until([&] { return recording_folders().isEmpty(); }, kBoundMs))
        << "removed once the result is left";
    EXPECT_FALSE(page->quality_plot->isVisibleTo(page));
    EXPECT_TRUE(window->recording_control->held_frames().isEmpty());
}

}  // namespace
}  // namespace nightcomb::test
