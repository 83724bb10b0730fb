// The close sequence over a real recording control, a recorder that records nothing and a
// scripted capture thread: when the user is asked, what a close waits for and when the window
// may go. Every step of the sequence is one line, so a case states the whole, ordered reaction.

#include "app/Globals.h"
#include "capture/RecordingSource.h"
#include "control/CloseController.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace nightcomb::test {
namespace {

// A recorder that records into a folder of its own and writes nothing.
class IdleRecorder : public RecordingSource {
  public:
    // The folder is only noted here. It is created when a recording starts, and no file is ever
    // put into it.
    explicit IdleRecorder(QString folder) : folder_(std::move(folder)) {}
    void set_capture_limit(int) override {}
    // Starting always succeeds, so the error text is left untouched.
    bool start_capture(QString*) override {
        QDir().mkpath(folder_);
        is_recording = true;
        return true;
    }
    // An empty list, because there are no frames to hand over.
    QStringList stop_capture() override {
        is_recording = false;
        return {};
    }
    void halt_capture() override { is_recording = false; }
    void clear_temp() override {}
    void keep_temp() override {}
    QString current_temp_dir() const override { return folder_; }
    // Nothing is ever queued, pending or lost here, so a close in these tests has no frame writing
    // to wait for, only the camera's thread.
    std::size_t queued_bytes() const override { return 0; }
    int pending_writes() const override { return 0; }
    int frames_in_memory() const override { return 0; }
    bool recording() const override { return is_recording; }
    int recorded_frames() const override { return 0; }
    QString write_failure() const override { return {}; }
    int lost_frames() const override { return 0; }
    bool is_recording = false;

  private:
    QString folder_;
};

class CloseControllerTest : public TempDirTest {
  public:
    void SetUp() override {
        TempDirTest::SetUp();
        translations.clear();  // every text is its key in brackets
    }
    void TearDown() override {
        // Taken down from user to used: the close sequence points to the recording control, which
        // points to the recorder. All three go before the base class does its own teardown.
        close.reset();
        recording.reset();
        recorder.reset();
        TempDirTest::TearDown();
    }
    // A new sequence; recording: a recording runs.
    void fresh(bool recording_runs) {
        // The same order as in TearDown(). The old recorder is replaced further down, when nothing
        // points to it any more.
        close.reset();
        recording.reset();
        log.clear();
        answer = CloseAnswer::Cancel;
        camera_runs = true;
        recorder = std::make_unique<IdleRecorder>(path("rec"));
        RecordingController::Services services;
        // 100 GiB of free space and two clocks that stand still make the start of a recording
        // independent of the machine the test runs on.
        services.free_bytes = [](const QString&) { return qint64{100} * 1073741824; };
        services.monotonic_seconds = [] { return 1000.0; };
        services.unix_seconds = [] { return qint64{1700000000}; };
        recording = std::make_unique<RecordingController>(recorder.get(), services);
        if (recording_runs) {
            StackChoices choices;
            choices.output_dir = root();
            recording->start(choices);
            // The cases that expect a question mean nothing unless a recording really runs, so
            // this is checked before the close sequence is built.
            ASSERT_EQ(recording->state(), RecordingState::Recording);
        }
        CloseController::Services close_services;
        // The line is logged before on_ask runs, so a question raised from inside this one would
        // appear after it. The answer is read last, so on_ask could still change it.
        close_services.ask = [this](const QString& title, const QString&) {
            log << "ask " + title;
            if (on_ask) {
                on_ask();
            }
            return answer;
        };
        close_services.save_settings = [this] { log << "save"; };
        close_services.choices = [this] {
            StackChoices choices;
            choices.output_dir = root();
            return choices;
        };
        // The request is only noted. The thread goes on "running" until the test says otherwise,
        // through camera_runs or camera_finished(), which makes the wait between the two visible.
        close_services.request_camera_stop = [this] { log << "stop camera"; };
        close_services.camera_running = [this] { return camera_runs; };
        close_services.join_camera = [this] { log << "join camera"; };
        close = std::make_unique<CloseController>(recording.get(), close_services);
        QObject::connect(close.get(), &CloseController::closing, [this] { log << "closing"; });
        QObject::connect(close.get(), &CloseController::close_again,
                         [this] { log << "close again"; });
    }

    QStringList log;
    CloseAnswer answer = CloseAnswer::Cancel;
    bool camera_runs = true;
    std::function<void()> on_ask;
    std::unique_ptr<IdleRecorder> recorder;
    std::unique_ptr<RecordingController> recording;
    std::unique_ptr<CloseController> close;
};

// One action on the close sequence and its whole reaction. An action that asks nothing of
// may_close() returns true, so its row has true in may_go.
struct Step {
    const char* what;
    std::function<bool(CloseControllerTest&)> act;  // what may_close says, or true
    bool may_go;
    QStringList expected;
};

struct Case {
    const char* name;
    bool recording;
    std::vector<Step> steps;
};

// A first may_close() saves, announces the close and asks the camera to stop, then refuses until
// the thread has ended. The end of the thread asks for the close again, and that second request
// joins the thread and lets the window go.
TEST_F(CloseControllerTest, AsksDuringARecordingAndGoesOnceTheCaptureThreadHasEnded) {
    const auto request = [](CloseControllerTest& t) { return t.close->may_close(); };
    const auto finished = [](CloseControllerTest& t) {
        // camera_runs stays true here. The later request is let through all the same, so the
        // controller goes by this call and does not depend on camera_running() alone.
        t.close->camera_finished();
        return true;
    };
    // Sets the user's answer just before the close is requested, since the question is asked
    // inside may_close().
    const auto answering = [](CloseAnswer a) {
        return [a](CloseControllerTest& t) {
            t.answer = a;
            return t.close->may_close();
        };
    };
    const QStringList went = {"save", "closing", "stop camera"};
    const std::vector<Case> cases = {
        {"nothing records: the capture thread is asked to end and the window goes after it",
         false,
         {{"close", request, false, went},
          {"again before the thread ended", request, false, {}},
          {"the thread ended", finished, true, {"close again"}},
          {"close again", request, true, {"join camera"}}}},
        {"a capture thread already ended: the window goes at once",
         false,
         {{"close",
           [](CloseControllerTest& t) {
               // With the thread already gone there is no end to wait for, so the join follows in
               // the same call and the window may go at once.
               t.camera_runs = false;
               return t.close->may_close();
           },
           true,
           {"save", "closing", "stop camera", "join camera"}}}},
        {"a thread that ends by itself closes nothing", false, {{"ended", finished, true, {}}}},
        {"Cancel during a recording keeps everything as it was",
         true,
         {{"close", answering(CloseAnswer::Cancel), false, {"ask [close_recording_title]"}}}},
        {"Keep the frames and close: the close goes on without a stack",
         true,
         {{"close",
           answering(CloseAnswer::KeepAndClose),
           false,
           {"ask [close_recording_title]", "save", "closing", "stop camera"}}}},
    };
    for (const Case& c : cases) {
        fresh(c.recording);
        for (const Step& step : c.steps) {
            // Cleared for each step, while the controllers live for the whole case. Each step is
            // compared with its own lines only, but still depends on the steps before it.
            log.clear();
            EXPECT_EQ(step.act(*this), step.may_go) << c.name << ": " << step.what;
            EXPECT_EQ(log, step.expected) << c.name << ": " << step.what;
        }
        // Holds for the Cancel case alone: the other case with a recording sets its answer to
        // KeepAndClose.
        if (c.recording && answer == CloseAnswer::Cancel) {
            EXPECT_TRUE(recorder->is_recording) << c.name;  // records on
            EXPECT_FALSE(recording->closing()) << c.name;
        }
    }
}

TEST_F(CloseControllerTest, ACloseAskedWhileTheQuestionIsOpenWaitsForItsAnswer) {
    // Pins a second question (or a close behind the user's back) from a close request that
    // the open box's event loop delivers.
    fresh(true);
    // Starts as true so that the check below also fails if the question was never asked and the
    // inner request never made.
    bool inner = true;
    on_ask = [&] { inner = close->may_close(); };
    answer = CloseAnswer::Cancel;
    EXPECT_FALSE(close->may_close());
    EXPECT_FALSE(inner);
    // A single line: the inner request neither asked a second time nor began to save or close.
    EXPECT_EQ(log, QStringList{"ask [close_recording_title]"});
}

}  // namespace
}  // namespace nightcomb::test
