// The sharpening control over a stand-in worker: which result is finished, when a preview is
// asked for and drawn, what the page's lines say and what Save sharpened asks the worker to
// write. Every call and signal is one line, so a case states the whole, ordered reaction.

#include "app/Globals.h"
#include "control/PreviewController.h"
#include "control/SharpenController.h"
#include "tests/control/StepTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace nightcomb::test {
namespace {

// A worker whose thread only idles: it notes what it is asked and sends what the test makes it.
class StandInSharpener : public SharpenWorker {
  public:
    // The log belongs to the fixture and is only borrowed, so it has to outlive the worker that
    // writes to it.
    StandInSharpener(QStringList* log, QObject* parent) : SharpenWorker(parent), log_(log) {}
    // Numbers start at 1 and grow with each load. A test passes such a number back with the
    // answer, which lets it send one for a result that has since been replaced.
    int load_result(const QString& path, double white) override {
        *log_ << QStringLiteral("worker load %1 %2").arg(path).arg(white);
        return ++loaded_;
    }
    // Only the first layer is noted, which is enough to tell amounts apart: 150 from the fixture
    // logs as "worker preview 150".
    void preview(const SharpenSettings& settings) override {
        *log_ << QStringLiteral("worker preview %1").arg(settings.layers[0]);
    }
    // Nothing is written to disk. The line holds the paths joined by commas, and the FITS flag
    // appears as 0 or 1.
    void save(const SharpenSettings& settings, const SaveOrder& order) override {
        *log_ << QStringLiteral("worker save %1 %2 base=%3 fits=%4 depth=%5")
                     .arg(settings.layers[0])
                     .arg(order.request.output_paths.join(QLatin1Char(',')))
                     .arg(order.request.output_base)
                     .arg(order.request.settings.fits)
                     .arg(order.depth);
    }
    void set_view_size(int width, int height) override {
        *log_ << QStringLiteral("worker view %1x%2").arg(width).arg(height);
    }

  private:
    QStringList* log_;
    int loaded_ = 0;
};

// The controller under test is wired to a worker and a preview whose effects all land in one log.
// Requests to the worker and signals to the page share that list, so their order relative to each
// other is checked too.
class SharpenControllerTest : public ControllerTest<SharpenController> {
  public:
    void fresh() override {
        // The old controller goes first, because it was given a bare pointer to the preview that
        // is replaced below.
        control.reset();
        log.clear();
        amounts = SharpenSettings();
        // Default settings count as unchanged and ask for no sharpening, so one layer is moved to
        // give the tests something to compute.
        amounts.layers[0] = 150;
        preview = std::make_unique<PreviewController>();
        SharpenController::Services services;
        // The pointer is kept so that a test can emit the worker's signals itself; the parent
        // passed in takes ownership.
        services.make_worker = [this](QObject* parent) {
            worker = new StandInSharpener(&log, parent);
            return worker;
        };
        services.view_size = [] { return QSize(320, 240); };
        // The amounts are fetched when needed, so a test edits the member and then calls changed()
        // to have the edit noticed.
        services.settings = [this] { return amounts; };
        control = std::make_unique<SharpenController>(preview.get(), services);
        // The width tells which picture was drawn: 6 is the result as read back, 7 the sharpened
        // one.
        QObject::connect(preview.get(), &PreviewController::draw, [this](const cv::Mat& picture) {
            log << QStringLiteral("draw %1").arg(picture.cols);
        });
        SharpenController* c = control.get();
        QObject::connect(c, &SharpenController::result_named,
                         [this](const QString& name) { log << "named " + name; });
        QObject::connect(c, &SharpenController::no_result, [this] { log << "no result"; });
        QObject::connect(c, &SharpenController::page_status,
                         [this](const QString& text) { log << "page " + text; });
        QObject::connect(c, &SharpenController::result_note,
                         [this](const QString& note) { log << "note " + note; });
        QObject::connect(c, &SharpenController::apply_offered,
                         [this](bool on) { log << QStringLiteral("apply %1").arg(on); });
        QObject::connect(c, &SharpenController::status,
                         [this](const QString& text) { log << "status " + text; });
        // Only the title is logged; the alert's kind and body are left out of the comparison.
        QObject::connect(c, &SharpenController::alert,
                         [this](RecordingController::Alert, const QString& title, const QString&) {
                             log << "alert " + title;
                         });
    }

    // The job saved a FITS and a PNG of "/o/a".
    void result() {
        // Of the two files the controller loads the PNG, seen as "worker load /o/a.png 255".
        control->results_saved({QStringLiteral("/o/a.fits"), QStringLiteral("/o/a.png")},
                               StackSettings(), 255.0);
    }
    // A side of 0 sends an empty picture, which stands for a file that could not be read.
    void loaded(int number, int side = 6) {
        emit worker->result_loaded(
            side > 0 ? cv::Mat(side, side, CV_8UC3, cv::Scalar::all(1)) : cv::Mat(), number);
    }
    // The answer carries the page's amounts as they are at this moment, so change them before the
    // call if the answer is meant to match the new ones.
    void sharpened(int number, bool deconvolved = false) {
        emit worker->preview_ready(cv::Mat(7, 7, CV_32FC3, cv::Scalar::all(1)), number, deconvolved,
                                   1.5, 20, amounts);
    }

    SharpenSettings amounts;  // the page's now
    std::unique_ptr<PreviewController> preview;
    StandInSharpener* worker = nullptr;  // owned by the controller
};

using Case = StepCase<SharpenControllerTest>;

// The reaction to taking a result. The view size is sent before the load, and an empty "page " or
// "note " means that line was cleared.
const QStringList kTaken = {
    "worker view 320x240", "worker load /o/a.png 255", "named a.png", "page ", "note ", "apply 1"};

TEST_F(SharpenControllerTest, FinishesTheResultOnScreenOnlyOnceThePageIsTouched) {
    const auto take = [](SharpenControllerTest& t) { t.result(); };
    const auto load = [](int number, int side) {
        return [=](SharpenControllerTest& t) { t.loaded(number, side); };
    };
    const auto touch = [](SharpenControllerTest& t) { t.control->changed(); };
    const auto recording = [](bool on) {
        return [on](SharpenControllerTest& t) { t.control->set_recording(on); };
    };
    // The reaction to a touch once the picture is there: the busy text is shown, a preview is
    // requested, the note is cleared and the offer to apply is withdrawn.
    const QStringList asked = {"page [sharpen_busy]", "worker view 320x240", "worker preview 150",
                               "note ", "apply 0"};
    // Each step pairs an action with the exact lines it adds, so an empty list demands silence. In
    // the replaced-result case the second save makes 2 the current number, and answers numbered 1
    // then log nothing.
    const std::vector<Case> cases = {
        {"a new result is drawn as saved, whatever amounts the page holds",
         {{"saved", take, kTaken},
          {"read back", load(1, 6), {"draw 6", "note ", "apply 1"}},
          {"touched", touch, asked},
          {"sharpened",
           [](SharpenControllerTest& t) { t.sharpened(1); },
           {"page ", "draw 7", "note [sharpen_preview_unsaved]", "apply 0"}}}},
        {"moved before the file was read back: sharpened once it is",
         {{"saved", take, kTaken},
          {"touched early", touch, {"note ", "apply 0"}},
          {"read back",
           load(1, 6),
           {"draw 6", "page [sharpen_busy]", "worker view 320x240", "worker preview 150", "note ",
            "apply 0", "note ", "apply 0"}}}},
        {"during a recording the result stays off screen and nothing is sharpened",
         {{"recording", recording(true), {}},
          {"saved", take, kTaken},
          {"read back", load(1, 6), {"note ", "apply 1"}},
          {"touched", touch, {"note ", "apply 0"}}}},
        {"a replaced result's answers change nothing",
         {{"saved", take, kTaken},
          {"saved again",
           take,
           {"worker view 320x240", "worker load /o/a.png 255", "named a.png", "page ", "note ",
            "apply 1"}},
          {"old read back", load(1, 6), {}},
          {"old preview", [](SharpenControllerTest& t) { t.sharpened(1); }, {}}}},
        {"an unreadable result is no result: nothing to sharpen or save",
         {{"saved", take, kTaken},
          {"read back empty", load(1, 0), {"no result"}},
          {"touched", touch, {}},
          {"save",
           [](SharpenControllerTest& t) {
               // The order is PNG, TIFF, FITS, depth. Without a readable result even a ticked
               // format brings neither a worker call nor an alert.
               t.control->save({true, false, false, 8});
           },
           {}}}},
        {"the deconvolution's blur and iterations are said",
         {{"saved", take, kTaken},
          {"read back", load(1, 6), {"draw 6", "note ", "apply 1"}},
          {"automatic",
           [](SharpenControllerTest& t) {
               t.amounts.deconvolution = Deconvolution::Automatic;
               t.control->changed();
               // Drops the lines of the request, so the step lists only what the answer causes.
               t.log.clear();
               t.sharpened(1, true);
           },
           {"page [sharpen_deconv_info]", "draw 7", "note [sharpen_preview_unsaved]", "apply 0"}}}},
        {"amounts back at unchanged: the result as saved, nothing computed",
         {{"saved", take, kTaken},
          {"read back", load(1, 6), {"draw 6", "note ", "apply 1"}},
          {"unchanged",
           [](SharpenControllerTest& t) {
               // Back at the defaults, the 6 wide picture is drawn again and no worker line
               // appears.
               t.amounts = SharpenSettings();
               t.control->changed();
           },
           {"page ", "draw 6", "note ", "apply 0"}}}},
        {"no job result the preview can show: nothing taken",
         {{"fits only",
           [](SharpenControllerTest& t) {
               t.control->results_saved({QStringLiteral("/o/a.fits")}, StackSettings(), 255.0);
           },
           {}}}},
    };
    // Cases that read a result back call it number 1, which holds only if each starts with a new
    // worker.
    run_cases(*this, cases);
}

TEST_F(SharpenControllerTest, SaveWritesTheTickedFormatsBesideTheResultAndNamesTheCopy) {
    result();
    loaded(1);
    log.clear();
    // Pins a save without any format that can be written reaching the worker: none ticked, or
    // only FITS in a build without the FITS writer.
    const bool was = FITS_AVAILABLE;
    // This is a global, so it is put back right after the call, before any check and before the
    // next save.
    FITS_AVAILABLE = false;
    control->save({false, false, true, 16});
    FITS_AVAILABLE = was;
    control->save({false, false, false, 16});
    // Exactly two lines: neither attempt got as far as a preview or a save.
    EXPECT_EQ(log, (QStringList{"alert [no_fmt_title]", "alert [no_fmt_title]"}));
    log.clear();
    // Not touched for this result: what is saved is put on screen first.
    control->save({true, true, false, 16});
    // The first five lines equal those of a touch; the save follows. The two ticked formats become
    // two paths, while the base has no extension.
    EXPECT_EQ(log, (QStringList{"page [sharpen_busy]", "worker view 320x240", "worker preview 150",
                                "note ", "apply 0", "page [sharpen_busy]",
                                "worker save 150 /o/a.png,/o/a.tiff base=/o/a fits=0 depth=16"}));
    log.clear();
    sharpened(1);
    // Pins a save's answer being wiped by a preview that was asked for before it: the save
    // still runs, so the busy line stays.
    EXPECT_EQ(log, (QStringList{"draw 7", "note [sharpen_preview_unsaved]", "apply 0"}));
    log.clear();
    // The arguments are the written paths, the failures, the result's number and the amounts
    // saved. The amounts equal those of the picture on screen, so the note may name the copy.
    emit worker->saved({QStringLiteral("/o/a_sharp.png")}, {}, 1, amounts);
    // Only the file name is shown, not its folder. A bracketed word is the key of a text that has
    // no translation loaded.
    const QString text = QStringLiteral("\u2714 [sharpen_saved] a_sharp.png");
    EXPECT_EQ(log, (QStringList{"page " + text, "status " + text, "note " + text, "apply 0"}));
    log.clear();
    // The saved copy is named only while the picture drawn is the one saved.
    amounts.layers[0] = 160;
    control->changed();
    emit worker->preview_ready(cv::Mat(7, 7, CV_32FC3), 1, false, 0, 0, amounts);
    // Only the last two lines count here, since changed() has also logged its request. The drawn
    // picture is of 160 and the saved copy of 150, so the note says unsaved again.
    EXPECT_EQ(log.mid(log.size() - 2), (QStringList{"note [sharpen_preview_unsaved]", "apply 0"}));
}

// The reverse of the order above: the save is answered while the preview asked for by changed() is
// still open.
TEST_F(SharpenControllerTest, ASavesAnswerThatCameFirstStaysOnTheLine) {
    // Pins the preview of the same amounts clearing the line that names the copy saved.
    result();
    loaded(1);
    control->changed();
    control->save({true, false, false, 8});
    emit worker->saved({QStringLiteral("/o/a_sharp_2.png")}, {}, 1, amounts);
    log.clear();
    sharpened(1);
    // There is no "page " line, so the saved text stays, and the note names the copy because both
    // answers carry the same amounts.
    EXPECT_EQ(log, (QStringList{"draw 7", "note \u2714 [sharpen_saved] a_sharp_2.png", "apply 0"}));
}

TEST(SharpenSavedText, NamesTheCopiesAndWhatFailed) {
    // With no translations each text shows as its key in brackets, which keeps the expected
    // strings independent of language.
    translations.clear();
    struct Row {
        QStringList paths;
        QStringList failures;
        QString expected;
    };
    // Successes come first and failures after a dash. The last row has neither, and it must read
    // as not saved rather than as a success.
    const std::vector<Row> rows = {
        {{"/o/a_sharp.png", "/o/a_sharp.fits"},
         {},
         QStringLiteral("\u2714 [sharpen_saved] a_sharp.png, a_sharp.fits")},
        {{"/o/a_sharp_2.png"},
         {"a_sharp_2.tiff: full"},
         QStringLiteral("\u2714 [sharpen_saved] a_sharp_2.png \u2014 \u2716 [sharpen_not_saved] "
                        "a_sharp_2.tiff: full")},
        {{}, {"a_sharp.png: full"}, QStringLiteral("\u2716 [sharpen_not_saved] a_sharp.png: full")},
        {{}, {}, QStringLiteral("\u2716 [sharpen_not_saved] ")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SharpenController::saved_text(row.paths, row.failures), row.expected)
            << row.expected.toStdString();
    }
}

}  // namespace
}  // namespace nightcomb::test
