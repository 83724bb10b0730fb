// The master dark's control and the Start check of the masters, over stand-in recorders and
// checkers: Record darks and its cancel, which check's answer counts, the question for a master
// that does not look dark, and what Start waits for. Every call, question and signal is one
// line, so a case states the whole, ordered reaction.

#include "app/Globals.h"
#include "control/DarkController.h"
#include "control/MasterCheckController.h"
#include "stacking/frames/MasterFiles.h"
#include "tests/control/StepTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace nightcomb::test {
namespace {

// A recorder that only counts what it is handed; the test says when it is full and sends its end.
class StandInDarks : public DarkRecorder {
  public:
    // The parent passed on to the base class owns the recorder. The log belongs to the fixture and
    // is only borrowed.
    StandInDarks(const QString& folder, qint64 unix_time, int frames, QStringList* log,
                 QObject* parent)
        : DarkRecorder(folder, unix_time, frames, parent), log_(log) {}
    // Logs the width of the frame, so the 4 by 4 frames of these tests read "recorder add 4".
    void add(const cv::Mat& frame) override {
        *log_ << QStringLiteral("recorder add %1").arg(frame.cols);
    }
    bool full() const override { return is_full; }
    bool is_full = false;

  private:
    QStringList* log_;
};

// A checker whose thread only idles: it numbers the checks asked and answers when told.
class StandInChecker : public DarkChecker {
  public:
    StandInChecker(QStringList* log, QObject* parent) : DarkChecker(parent), log_(log) {}
    int check(const QString& path) override {
        *log_ << QStringLiteral("check %1").arg(path);
        // The first check gets number 1. The answers in the cases use these numbers, so answer(2,
        // ...) belongs to the second "check" line of a case.
        return ++asked_;
    }

  private:
    QStringList* log_;
    int asked_ = 0;
};

class DarkControllerTest : public ControllerTest<DarkController> {
  public:
    // Puts the user's answers back to their defaults, confirming the question before recording and
    // declining a master that is not dark, and builds a controller whose services and signals
    // write into log. The old controller goes first and takes the recorder and checker it owned
    // with it, so darks may be used only after a new recording of darks has started.
    void fresh() override {
        control.reset();
        log.clear();
        field.clear();
        confirm = true;
        use = false;
        DarkController::Services services;
        services.make_recorder = [this](const QString& folder, qint64 unix_time, int frames,
                                        QObject* parent) {
            log << QStringLiteral("make recorder %1 %2 %3").arg(folder).arg(unix_time).arg(frames);
            // The controller owns the recorder through parent. The pointer is kept only so that a
            // test can declare it full and send its end.
            darks = new StandInDarks(folder, unix_time, frames, &log, parent);
            return darks;
        };
        services.make_checker = [this](QObject* parent) {
            checker = new StandInChecker(&log, parent);
            return checker;
        };
        services.unix_seconds = [] { return qint64{1700000000}; };
        services.confirm = [this](const QString& title, const QString&) {
            log << "confirm " + title;
            return confirm;
        };
        services.use_dark = [this](const QString& title, const QString& text) {
            // Typed() is called while the question is still open and the field holds the doubtful
            // file. The expected lines show no second check, so the controller has to ignore it
            // until the answer is in.
            log << "ask " + title + " " + text;
            // The field losing the focus to the box confirms nothing.
            control->typed();
            return use;
        };
        services.field = [this] { return field; };
        // The number of darks to record. It comes back in the "make recorder" line and in the
        // progress text 0/3.
        services.frames = 3;
        control = std::make_unique<DarkController>(services);
        DarkController* c = control.get();
        QObject::connect(c, &DarkController::status,
                         [this](const QString& text) { log << "status " + text; });
        QObject::connect(c, &DarkController::clear_status, [this] { log << "clear"; });
        QObject::connect(c, &DarkController::show_file, [this](const QString& path) {
            log << "field " + path;
            field = path;
        });
        QObject::connect(c, &DarkController::alert,
                         [this](RecordingController::Alert, const QString& title,
                                const QString& text) { log << "alert " + title + " " + text; });
    }
    // The checker's answer to check number n of the field's file.
    void answer(int n, const QString& problem, bool looks_dark) {
        // The signal carries the path the field holds now, not the one that was checked. When the
        // field has changed in between, an old answer can be told from a new one only by its
        // number. The last two values do not show in the expected lines, since those hold bare
        // text keys.
        emit checker->checked(n, field, problem, looks_dark, 40, 255);
    }
    // The recorder's end, as its thread sends it (queued).
    void recorded(const QString& path, bool looks_dark) {
        // An empty path means that no master was made, and the reason then comes in the second
        // argument. With a path, that argument is empty.
        emit darks->finished(path, path.isEmpty() ? QStringLiteral("disk full") : QString(),
                             looks_dark, 900, 65535);
        // Delivers the queued signal, so the reaction is in log when this returns.
        QCoreApplication::processEvents();
    }

    QString field;  // the dark field's text
    bool confirm = true;
    bool use = false;
    StandInDarks* darks = nullptr;      // owned by the controller
    StandInChecker* checker = nullptr;  // owned by the controller
};

using Case = StepCase<DarkControllerTest>;

const QString kAsk = QStringLiteral("ask [dark_check_title] [dark_not_dark_msg]");

// Follows the dark the field names through its check. A newly chosen or typed file counts only
// once its answer is accepted; until then the controller knows the last dark taken and can put it
// back. The cases differ in how the path arrived, in what the checker answers, and in what
// happened while the check ran.
TEST_F(DarkControllerTest, ChecksTheDarkTheFieldHoldsAndAsksWhenItIsNotDark) {
    // A chosen file is handed to the controller directly, whereas typed() gets no path and the
    // controller has to read the field itself.
    const auto choose = [](const char* path) {
        return [path](DarkControllerTest& t) {
            t.field = QString::fromLatin1(path);
            t.control->chosen(t.field);
        };
    };
    const auto type = [](const char* path) {
        return [path](DarkControllerTest& t) {
            t.field = QString::fromLatin1(path);
            t.control->typed();
        };
    };
    const auto answer = [](int n, const char* problem, bool dark) {
        return [=](DarkControllerTest& t) { t.answer(n, QString::fromLatin1(problem), dark); };
    };
    const QStringList checking_a = {"check /d/a.tiff", "status [dark_checking]"};
    // In the case of two open checks, both answers carry /d/b.tiff, so number 1 is dropped for its
    // number alone. Typing the dark already taken starts no new check, but it still makes the
    // answer on its way void. An emptied field and a close do the same.
    const std::vector<Case> cases = {
        {"a dark that looks dark is taken and its median said",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"answer", answer(1, "", true), {"clear", "status [dark_median]"}},
          {"confirmed again: nothing", type("/d/a.tiff"), {}}}},
        {"not dark and discarded: the field goes back to what it held",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"taken", answer(1, "", true), {"clear", "status [dark_median]"}},
          {"typed", type("/d/lit.tiff"), {"check /d/lit.tiff", "status [dark_checking]"}},
          {"answer",
           answer(2, "", false),
           {"clear", kAsk, "field /d/a.tiff", "status \u2716 [dark_not_taken]"}}}},
        {"not dark and used: taken",
         {{"chosen", choose("/d/lit.tiff"), {"check /d/lit.tiff", "status [dark_checking]"}},
          {"answer",
           [](DarkControllerTest& t) {
               // Set before the answer is sent, because the question is asked while the answer is
               // being handled.
               t.use = true;
               t.answer(1, QString(), false);
           },
           {"clear", kAsk, "status [dark_median]"}}}},
        {"only the newest question's answer counts",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"typed another", type("/d/b.tiff"), {"check /d/b.tiff", "status [dark_checking]"}},
          {"the first answer", answer(1, "", false), {}},
          {"the newest", answer(2, "", true), {"clear", "status [dark_median]"}}}},
        {"typed back to the dark taken: the answer on its way no longer counts",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"taken", answer(1, "", true), {"clear", "status [dark_median]"}},
          {"typed", type("/d/b.tiff"), {"check /d/b.tiff", "status [dark_checking]"}},
          {"typed back", type("/d/a.tiff"), {}},
          {"late answer", answer(2, "", false), {}}}},
        {"a file that cannot serve: told in a box, and the field goes back",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"answer",
           answer(1, "unreadable", true),
           {"clear", "alert [calibration_error_title] unreadable", "field ",
            "status \u2716 [dark_not_taken]"}}}},
        {"the dark config.json named stays with its reason when it cannot serve",
         {{"loaded",
           [](DarkControllerTest& t) {
               // A dark named by the settings is treated more gently than a chosen one. If it
               // cannot serve, the reason goes to the status line without a box, the path stays in
               // the field, and it counts as taken, so confirming it again checks nothing.
               t.field = QStringLiteral("/d/a.tiff");
               t.control->loaded(t.field);
           },
           checking_a},
          {"answer",
           answer(1, "not mounted", true),
           {"clear", "status \u2716 [dark_not_usable] not mounted"}},
          {"confirmed again: it is the one taken", type("/d/a.tiff"), {}}}},
        {"an emptied field takes no dark and asks nothing",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"emptied", type(""), {}},
          {"answer", answer(1, "", false), {}}}},
        {"after the close nothing is asked",
         {{"chosen", choose("/d/a.tiff"), checking_a},
          {"close", [](DarkControllerTest& t) { t.control->close(); }, {}},
          {"answer", answer(1, "", false), {}}}},
    };
    run_cases(*this, cases);
}

// One button starts and cancels. A press asks, makes a recorder and shows 0/3; the next press
// drops that recorder while it still wants frames. Once it is full, presses and further frames
// have no effect until its end arrives.
TEST_F(DarkControllerTest, RecordsDarksCancelsAndDiscardsOnlyTheFileJustRecorded) {
    const auto press = [](DarkControllerTest& t) { t.control->record(QStringLiteral("/out")); };
    const auto frame = [](DarkControllerTest& t) {
        // A 16-bit frame of 4 by 4 pixels, all set to 1. Only its width reaches the log.
        t.control->frame(cv::Mat(4, 4, CV_16UC1, cv::Scalar::all(1)));
    };
    const QStringList started = {"confirm [record_darks_title]", "make recorder /out 1700000000 3",
                                 "status [record_darks_busy] 0/3"};
    // The third case declares the second recorder full before it got a single frame. The
    // controller goes by what the recorder says and not by a count of its own.
    const std::vector<Case> cases = {
        {"during a recording: refused",
         {{"recording", [](DarkControllerTest& t) { t.control->set_recording(true); }, {}},
          {"press", press, {"status [record_darks_recording]"}}}},
        {"cancelled question: nothing recorded",
         {{"press",
           [&](DarkControllerTest& t) {
               // Declining leaves no recorder behind, so the frame in the next step goes nowhere
               // and logs nothing.
               t.confirm = false;
               press(t);
           },
           {"confirm [record_darks_title]"}},
          {"frame", frame, {}}}},
        {"a second press while frames come in cancels; once full it is let finish",
         {{"press", press, started},
          {"frame", frame, {"recorder add 4"}},
          {"press again", press, {"status [record_darks_cancelled]"}},
          {"frame", frame, {}},
          {"press anew", press, started},
          {"full", [](DarkControllerTest& t) { t.darks->is_full = true; }, {}},
          {"frame", frame, {}},
          {"press while the median is made", press, {}}}},
        {"a failed master is said",
         {{"press", press, started},
          {"failed",
           [](DarkControllerTest& t) { t.recorded(QString(), true); },
           {"status \u2716 [record_darks_failed] disk full"}}}},
    };
    run_cases(*this, cases);

    // Pins a discarded master staying on disk, or the field's own master being deleted.
    for (const bool used : {false, true}) {
        // These rounds run outside the table of cases, so each has to build its own controller.
        fresh();
        const QString kept = path("earlier.tiff");
        // The flag becomes 0 or 1 in the name, which gives each round its own file.
        const QString made = path(QStringLiteral("master_dark_%1.tiff").arg(used));
        for (const QString& file : {kept, made}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // Only the field is set; the controller is not told. It has therefore taken no dark yet,
        // which is why taken() is expected to be empty when the new master is discarded.
        field = kept;
        press(*this);
        // Set after fresh(), which puts it back to false. Clearing the log then drops the lines of
        // the start, so the first one left is the question.
        use = used;
        log.clear();
        recorded(made, false);
        ASSERT_TRUE(test::wait_until([&] { return !log.isEmpty(); }));
        EXPECT_TRUE(QFileInfo::exists(kept));
        // The new master stays on disk only if it is used. The earlier file has to survive both
        // rounds, whatever the answer.
        EXPECT_EQ(QFileInfo::exists(made), used);
        EXPECT_EQ(log.first(), QStringLiteral("ask [dark_check_title] [dark_not_dark_msg]"));
        // Used: the field and the dark taken both name the new master. Discarded: the field keeps
        // the earlier path.
        EXPECT_EQ(field, used ? made : kept);
        EXPECT_EQ(control->taken(), used ? made : QString());
        EXPECT_FALSE(control->recording_darks());
    }
}

// A checker that starts no thread: it notes the check and answers when told.
class StandInMasterChecker : public MasterChecker {
  public:
    // Both arguments are borrowed or passed on: the log belongs to the test, and the parent given
    // to the base class owns the checker.
    StandInMasterChecker(QStringList* log, QObject* parent) : MasterChecker(parent), log_(log) {}
    bool check(const StackSettings& settings, cv::Size frame_size, const QString& where) override {
        *log_ << QStringLiteral("check %1 %2 %3x%4 %5")
                     .arg(settings.dark_file, settings.flat_file)
                     .arg(frame_size.width)
                     .arg(frame_size.height)
                     .arg(where);
        // False means that a check is already running and this one was not started. The call is
        // still logged, so the test can see that it was asked for.
        return !busy;
    }
    bool busy = false;

  private:
    QStringList* log_;
};

// Without a master, a start goes ahead at once. With one, Start is withdrawn until the checker
// answers; a problem then brings a box and offers Start again, while good masters are kept for the
// one job that follows.
TEST(MasterCheckControllerTest, StartWaitsForTheCheckAndHandsTheMastersToOneJob) {
    translations.clear();
    // The log, the checker pointer and idle are declared before the controller, whose services and
    // signals refer to them. Locals are destroyed in reverse order, so they outlive it.
    QStringList log;
    StandInMasterChecker* checker = nullptr;
    MasterCheckController::Services services;
    bool idle = true;
    services.idle = [&] { return idle; };
    services.make_checker = [&](QObject* parent) {
        checker = new StandInMasterChecker(&log, parent);
        return checker;
    };
    MasterCheckController control(services);
    QObject::connect(&control, &MasterCheckController::start_ready, [&] { log << "start"; });
    QObject::connect(&control, &MasterCheckController::start_enabled,
                     [&](bool on) { log << QStringLiteral("start offered %1").arg(on); });
    QObject::connect(&control, &MasterCheckController::status,
                     [&](const QString& text) { log << "status " + text; });
    QObject::connect(&control, &MasterCheckController::clear_status, [&] { log << "clear"; });
    QObject::connect(&control, &MasterCheckController::alert,
                     [&](RecordingController::Alert, const QString& title, const QString& text) {
                         log << "alert " + title + " " + text;
                     });
    StackSettings none;
    StackSettings dark;
    dark.dark_file = QStringLiteral("/d/dark.tiff");
    const cv::Size size(640, 480);

    control.start(none, size, QStringLiteral("cam"));
    EXPECT_EQ(log, QStringList{"start"});  // no master: nothing to wait for
    log.clear();
    control.start(dark, size, QStringLiteral("cam"));
    // The two blanks after the dark's path enclose the empty name of the flat file.
    EXPECT_EQ(log, (QStringList{"check /d/dark.tiff  640x480 [camera]: cam", "start offered 0",
                                "status [status_checking_masters]"}));
    log.clear();
    // Pins a second Start while a check runs starting a second wait.
    checker->busy = true;
    // The checker turns this one down, so only its "check" line appears. Start is not withdrawn a
    // second time and the status is not repeated.
    control.start(dark, size, QStringLiteral("cam"));
    EXPECT_EQ(log, QStringList{"check /d/dark.tiff  640x480 [camera]: cam"});
    log.clear();
    // A problem comes with no masters. Nothing starts, and masters() stays null, so a failed check
    // leaves nothing for a later job to pick up.
    emit checker->checked({QStringLiteral("size differs"), nullptr});
    EXPECT_EQ(log, (QStringList{"start offered 1", "clear",
                                "alert [calibration_error_title] size differs"}));
    EXPECT_EQ(control.masters(), nullptr);
    log.clear();
    // An empty set of masters is enough: the test only checks that the very same object is handed
    // on.
    const auto files = std::make_shared<const MasterFiles>();
    // Pins Start offered again while a recording (started meanwhile, from the leftovers) runs.
    idle = false;
    // With idle false the good answer leaves Start withdrawn, yet the waiting start still goes
    // ahead, and the masters can be fetched through masters().
    emit checker->checked({QString(), files});
    EXPECT_EQ(log, (QStringList{"start offered 0", "start"}));
    EXPECT_EQ(control.masters(), files);
    // Pins a later job reusing masters read for an earlier one.
    control.stacking_started();
    // Once stacking has begun, the controller lets go of its share, so the next job has to go
    // through a check of its own.
    EXPECT_EQ(control.masters(), nullptr);
    log.clear();
    // Pins a check answering after the close starting a recording.
    control.close();
    // The same good answer that led to a start above now has no effect at all: after close() no
    // line is logged.
    emit checker->checked({QString(), files});
    EXPECT_TRUE(log.isEmpty());
}

}  // namespace
}  // namespace nightcomb::test
