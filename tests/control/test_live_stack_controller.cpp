// The live stack's control over stand-in workers that start no thread: when a live stack starts
// and ends, what it draws and says, and what a save asks for. Every call and signal is one line,
// so a case states the whole, ordered reaction.

#include "app/Globals.h"
#include "control/LiveStackController.h"
#include "control/PreviewController.h"
#include "tests/control/StepTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace nightcomb::test {
namespace {

// A worker that notes what it is asked and sends only what the test makes it send.
class StandInLiveStack : public LiveStackWorker {
  public:
    // The log is borrowed, not owned: it must outlive the worker, which writes to it with no
    // check.
    StandInLiveStack(AlignMode requested, QStringList* log, QObject* parent)
        : LiveStackWorker(requested, parent), log_(log) {}
    // The closure holds the log pointer and not the worker itself, so a copy of it can still be
    // called after the worker is gone. Only the frame's width is noted, so a 5x5 frame logs
    // "worker frame 5".
    std::function<void(const cv::Mat& frame)> frame_input() const override {
        return [log = log_](const cv::Mat& frame) {
            *log << QStringLiteral("worker frame %1").arg(frame.cols);
        };
    }
    // Nothing runs behind start and finish: a picture arrives only through send, and whatever else
    // follows in the log comes from the controller or the preview.
    void start() override { *log_ << QStringLiteral("worker start"); }
    void finish() override { *log_ << QStringLiteral("worker finish"); }
    void save(const SaveOrder& order) override {
        *log_ << QStringLiteral("worker save %1 %2 fits=%3 %4")
                     .arg(order.folder)
                     .arg(order.unix_time)
                     .arg(order.fits)
                     .arg(order.camera_name);
    }
    void set_view_size(int width, int height) override {
        *log_ << QStringLiteral("worker view %1x%2").arg(width).arg(height);
    }
    // A side of 0 sends an empty picture, the sign that no usable frame has come yet, whatever the
    // counts say. The side also names the picture in the log, since it comes back as "draw 8" for
    // a side of 8. The skipped count is fixed at 0.
    void send(int mean_side, int stacked, int not_aligned) {
        const cv::Mat mean =
            mean_side > 0 ? cv::Mat(mean_side, mean_side, CV_32FC3, cv::Scalar::all(1)) : cv::Mat();
        emit updated(mean, stacked, not_aligned, 0);
    }

  private:
    QStringList* log_;
};

class LiveStackControllerTest : public ControllerTest<LiveStackController> {
  public:
    // A new controller over a new preview, nothing logged.
    void fresh() override {
        // The controller goes first because it holds a raw pointer to the preview that is replaced
        // below. The worker pointers are then stale and are dropped, and the log is cleared last
        // so that nothing written during the teardown stays in it.
        control.reset();
        workers.clear();
        log.clear();
        preview = std::make_unique<PreviewController>();
        LiveStackController::Services services;
        // The parent is handed on unchanged, which leaves ownership with the controller, while the
        // raw pointer is kept so that a test can still speak through a worker that has ended.
        services.make_worker = [this](AlignMode requested, QObject* parent) {
            log << QStringLiteral("make %1").arg(static_cast<int>(requested));
            workers.push_back(new StandInLiveStack(requested, &log, parent));
            return workers.back();
        };
        // A fixed clock makes the time in the save line predictable.
        services.unix_seconds = [] { return qint64{1700000000}; };
        services.view_size = [this] { return view; };
        // Planet shows up as the 2 in "make 2", which proves that the choice made here reaches the
        // new worker.
        services.align = [] { return AlignMode::Planet; };
        control = std::make_unique<LiveStackController>(preview.get(), services);
        // With no receiver object given, Qt runs these lambdas directly inside the emit, so their
        // lines land between the worker's lines in true order.
        QObject::connect(preview.get(), &PreviewController::draw, [this](const cv::Mat& picture) {
            log << QStringLiteral("draw %1").arg(picture.cols);
        });
        QObject::connect(control.get(), &LiveStackController::shown,
                         [this](bool on) { log << QStringLiteral("shown %1").arg(on); });
        QObject::connect(control.get(), &LiveStackController::line,
                         [this](const QString& text, bool saveable) {
                             // The flag prints as a closing 1 or 0: 0 while waiting, 1 once there
                             // is a mean to save.
                             log << QStringLiteral("line %1 %2").arg(text).arg(saveable);
                         });
        QObject::connect(control.get(), &LiveStackController::counters_due,
                         [this] { log << QStringLiteral("counters"); });
        QObject::connect(control.get(), &LiveStackController::status,
                         [this](const QString& text) { log << QStringLiteral("status ") + text; });
    }
    // Needs a worker to have been made since fresh(), as back() on an empty vector is undefined.
    StandInLiveStack& worker() { return *workers.back(); }

    QSize view{320, 240};
    std::unique_ptr<PreviewController> preview;
    std::vector<StandInLiveStack*> workers;  // owned by the controller
};

const QString kWaiting = QStringLiteral("line [live_stack]: [live_waiting] 0");
// The view size is handed over before the start, so the worker has it before it runs.
const QStringList kStart = {QStringLiteral("make 2"), QStringLiteral("shown 1"), kWaiting,
                            QStringLiteral("worker view 320x240"), QStringLiteral("worker start")};

using Case = StepCase<LiveStackControllerTest>;

// The sides differ on purpose: 4 for the camera, 6 for a result and 8 for a mean, so a "draw" line
// tells which picture was shown.
const cv::Mat kCameraFrame(4, 4, CV_8UC3, cv::Scalar::all(9));

TEST_F(LiveStackControllerTest, StartsFollowsAndEndsWithTheRecording) {
    // The step reaches the controller through the fixture when it runs, because fresh() replaces
    // the controller and a reference taken here would dangle.
    const auto rec = [](bool on) {
        return [on](LiveStackControllerTest& t) { t.control->set_recording(on); };
    };
    const auto want = [](bool on) {
        return [on](LiveStackControllerTest& t) { t.control->set_wanted(on); };
    };
    const auto camera = [](LiveStackControllerTest& t) {
        t.preview->camera_frame(kCameraFrame, true);
    };
    // The numbers are captured by value, since the returned step outlives this call.
    const auto mean = [](int side, int stacked, int not_aligned) {
        return [=](LiveStackControllerTest& t) { t.worker().send(side, stacked, not_aligned); };
    };
    // No "draw" follows here because these cases sent no camera frame; where one was sent, the end
    // also logs "draw 4".
    const QStringList end = {QStringLiteral("worker finish"), QStringLiteral("shown 0")};
    // Steps build on the state left by those before them, and an empty list means the step must
    // log nothing. The empty picture decides, not the count: mean(0, 3, 2) still gives the waiting
    // line and no draw, although 3 frames are reported as stacked.
    const std::vector<Case> cases = {
        {"ticked before the recording: starts with it, ends with it",
         {{"tick", want(true), {}},
          {"start", rec(true), kStart},
          {"recording again starts nothing new", rec(true), {}},
          {"stop", rec(false), end}}},
        {"ticked during the recording: starts at once, unticked ends it",
         {{"start", rec(true), {}}, {"tick", want(true), kStart}, {"untick", want(false), end}}},
        {"the camera is drawn until the first mean, then the mean; its line counts it",
         {{"tick", want(true), {}},
          {"start", rec(true), kStart},
          {"camera", camera, {QStringLiteral("draw 4")}},
          {"no usable frame yet",
           mean(0, 3, 2),
           {QStringLiteral("counters"), QStringLiteral("line [live_stack]: [live_waiting] 0")}},
          {"a mean",
           mean(8, 5, 1),
           {QStringLiteral("counters"),
            QStringLiteral("line [live_stack]: 5 [live_frames], 1 [live_not_aligned] 1"),
            QStringLiteral("worker view 320x240"), QStringLiteral("draw 8")}},
          {"the camera no longer", camera, {}},
          {"the end puts the camera back",
           rec(false),
           {QStringLiteral("worker finish"), QStringLiteral("shown 0"),
            QStringLiteral("draw 4")}}}},
        {"a result on screen stays there while the live stack runs",
         {{"tick", want(true), {}},
          {"result",
           [](LiveStackControllerTest& t) {
               // The result holds the screen, so the mean of side 8 sent later logs its line but
               // no draw until back_to_live() brings "draw 8".
               t.preview->show_result(cv::Mat(6, 6, CV_8UC3, cv::Scalar::all(1)));
           },
           {QStringLiteral("draw 6")}},
          {"start", rec(true), kStart},
          {"a mean is kept, not drawn",
           mean(8, 2, 0),
           {QStringLiteral("counters"),
            QStringLiteral("line [live_stack]: 2 [live_frames], 0 [live_not_aligned] 1"),
            QStringLiteral("worker view 320x240")}},
          {"back to live shows the mean",
           [](LiveStackControllerTest& t) { t.preview->back_to_live(); },
           {QStringLiteral("draw 8")}}}},
        {"an ended live stack's late picture changes nothing",
         {{"tick", want(true), {}},
          {"start", rec(true), kStart},
          {"stop", rec(false), end},
          {"late", [](LiveStackControllerTest& t) { t.workers.front()->send(8, 4, 0); }, {}}}},
    };
    run_cases(*this, cases);
}

TEST_F(LiveStackControllerTest, SavesOnlyWhileRunningWithTheFitsThatIsBuilt) {
    // Pins a save asked for with no live stack (a stale button) reaching a gone worker, and
    // FITS asked for in a build without the FITS writer.
    control->save(QStringLiteral("/out"), true, QStringLiteral("cam"));
    EXPECT_TRUE(log.isEmpty());
    control->set_wanted(true);
    control->set_recording(true);
    log.clear();
    // The order asks for FITS both times, so fits=0 in the second round can come only from the
    // flag.
    for (const bool built : {true, false}) {
        // The global is put back straight after the call, before the check, so other tests see its
        // real value.
        const bool was = FITS_AVAILABLE;
        FITS_AVAILABLE = built;
        control->save(QStringLiteral("/out"), true, QStringLiteral("cam"));
        FITS_AVAILABLE = was;
        // Taking the line out leaves the log empty for the status check below.
        EXPECT_EQ(log.takeFirst(),
                  QStringLiteral("worker save /out 1700000000 fits=%1 cam").arg(built));
    }
    // Only the file name reaches the status text: "/out/s.png" becomes "s.png".
    emit worker().saved({QStringLiteral("/out/s.png")}, {});
    EXPECT_EQ(log, QStringList{QStringLiteral("status \u2714 [live_saved] s.png")});
}

TEST_F(LiveStackControllerTest, TheFeedReachesOnlyTheRunningLiveStack) {
    // Pins recorded frames reaching a live stack already ended (or one not yet started).
    const cv::Mat frame(5, 5, CV_8UC3, cv::Scalar::all(3));
    control->feed().put(frame, 1);
    control->set_wanted(true);
    control->set_recording(true);
    log.clear();
    // The count grows from 1 to 2, so this frame passes. The 3 sent after the recording ends would
    // also be growth, but by then no live stack is there to take it.
    control->feed().put(frame, 2);
    control->feed().put(frame, 2);  // not recorded: the count did not grow
    control->set_recording(false);
    control->feed().put(frame, 3);
    EXPECT_EQ(log, (QStringList{QStringLiteral("worker frame 5"), QStringLiteral("worker finish"),
                                QStringLiteral("shown 0")}));
}

TEST(LiveStackSavedText, NamesTheFilesAndWhatFailed) {
    // With no translations loaded the texts come out as their keys in brackets, whatever an
    // earlier test had set.
    translations.clear();
    struct Row {
        QStringList paths;
        QStringList failures;
        QString expected;
    };
    // One failure is enough for the cross, and the failures then come before the saved names.
    // Nothing saved and nothing failed also counts as not saved, which leaves the text ending in a
    // blank.
    const std::vector<Row> rows = {
        {{"/o/a.png", "/o/a.fits"}, {}, QStringLiteral("\u2714 [live_saved] a.png, a.fits")},
        {{},
         {"a.png: full", "a.fits: gone"},
         QStringLiteral("\u2716 [live_not_saved] a.png: full; a.fits: gone")},
        {{"/o/a.png"},
         {"a.fits: gone"},
         QStringLiteral("\u2716 [live_not_saved] a.fits: gone \u2014 [live_saved] a.png")},
        {{}, {}, QStringLiteral("\u2716 [live_not_saved] ")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LiveStackController::saved_text(row.paths, row.failures), row.expected)
            << row.expected.toStdString();
    }
}

}  // namespace
}  // namespace nightcomb::test
