// What the preview draws: the camera's frames, a result or the live stack, as the controller
// decides it; every picture drawn and every change of the result's controls is one line.

#include "control/PreviewController.h"
#include "tests/control/StepTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

namespace nightcomb::test {
namespace {

// Feeds a PreviewController camera frames, results and live-stack pictures and logs what it
// signals back as text lines. Each case is a list of named steps, an action on the fixture
// followed by the lines that action must add, and run_cases plays them. The members are public
// because the step functions get the fixture by reference and reach preview through it. A picture
// is recognised by its width alone, so every side length stands for one particular picture.
class PreviewControllerTest : public TempDirTest {
  public:
    void SetUp() override {
        TempDirTest::SetUp();
        fresh();
    }
    // The signal handlers belong to the controller they were connected to, so replacing it drops
    // the old connections and each new one has to be connected again here.
    void fresh() {
        log.clear();
        preview = std::make_unique<PreviewController>();
        QObject::connect(preview.get(), &PreviewController::draw, [this](const cv::Mat& picture) {
            log << QStringLiteral("draw %1").arg(picture.cols);
        });
        QObject::connect(preview.get(), &PreviewController::result_controls,
                         [this](bool on) { log << QStringLiteral("controls %1").arg(on); });
        QObject::connect(preview.get(), &PreviewController::result_on_screen,
                         [this] { log << QStringLiteral("result said"); });
    }

    // Declared before preview, so it is destroyed after it: the connected handlers write into this
    // list.
    QStringList log;
    std::unique_ptr<PreviewController> preview;
};

using Case = StepCase<PreviewControllerTest>;

// The side doubles as the picture's identity, since draw logs the column count: picture(6) shows
// up as "draw 6".
cv::Mat picture(int side) {
    return cv::Mat(side, side, CV_8UC3, cv::Scalar::all(1));
}

TEST_F(PreviewControllerTest, DrawsTheCameraUntilAResultOrALiveStackHoldsTheScreen) {
    // The returned step runs after this call has ended, so it copies side and due instead of
    // referring to them.
    const auto camera = [](int side, bool due) {
        return [=](PreviewControllerTest& t) { t.preview->camera_frame(picture(side), due); };
    };
    const auto result = [](PreviewControllerTest& t) { t.preview->show_result(picture(6)); };
    const auto back = [](PreviewControllerTest& t) { t.preview->back_to_live(); };
    const auto recording = [](bool on) {
        return [on](PreviewControllerTest& t) { t.preview->set_recording(on); };
    };
    // One call of show_result gives all three lines in this order: the picture first, then the
    // controls, then the word that a result is on screen.
    const QStringList shown = {"draw 6", "controls 1", "result said"};
    // In the second case the frame of side 5 arrives while the result holds the screen and logs
    // nothing, yet the way back draws 5, not 4: frames that are not drawn are still remembered. In
    // the last case the same holds for the live stack, whose end brings back the camera's newest
    // frame, again 5. A step with an empty list states that nothing may be signalled.
    const std::vector<Case> cases = {
        {"only the frames due for drawing",
         {{"due", camera(4, true), {"draw 4"}}, {"not due", camera(5, false), {}}}},
        {"a result stays until Back to live view, which draws the newest frame at once",
         {{"camera", camera(4, true), {"draw 4"}},
          {"result", result, shown},
          {"camera", camera(5, true), {}},
          {"sharpened",
           [](PreviewControllerTest& t) { t.preview->show_sharpened(picture(7)); },
           {"draw 7"}},
          {"as saved",
           [](PreviewControllerTest& t) { t.preview->show_result_as_saved(); },
           {"draw 6"}},
          {"back", back, {"controls 0", "draw 5"}},
          {"sharpened after",
           [](PreviewControllerTest& t) { t.preview->show_sharpened(picture(7)); },
           {}}}},
        {"a new recording puts the camera back, a halt or a second start does not",
         {{"camera", camera(4, true), {"draw 4"}},
          {"result", result, shown},
          {"halted", recording(false), {}},
          {"start", recording(true), {"controls 0", "draw 4"}},
          {"result while recording", result, shown},
          {"still recording", recording(true), {}}}},
        {"the live stack's picture replaces the camera's once it has one, and the end gives it "
         "back",
         {{"camera", camera(4, true), {"draw 4"}},
          {"live stack", [](PreviewControllerTest& t) { t.preview->live_stack_started(); }, {}},
          {"camera while it waits", camera(4, true), {"draw 4"}},
          {"its picture",
           [](PreviewControllerTest& t) { t.preview->live_stack_picture(picture(8)); },
           {"draw 8"}},
          {"camera", camera(5, true), {}},
          {"result", result, shown},
          {"back to the live stack", back, {"controls 0", "draw 8"}},
          {"ended", [](PreviewControllerTest& t) { t.preview->live_stack_ended(); }, {"draw 5"}}}},
    };
    run_cases(*this, cases);
}

}  // namespace
}  // namespace nightcomb::test
