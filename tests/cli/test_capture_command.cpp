// nightcomb-capture: its command line as a table, and the program run as a user runs it on the
// simulated camera: exact frame counts in SER and TIFF, what it prints, its exit codes, and
// Ctrl-C in the middle of a recording leaving a whole SER file.

#include "capture/CameraFacts.h"
#include "capture/RecordingRates.h"
#include "capture/SerLayout.h"
#include "capture/VideoDevices.h"
#include "cli/CaptureCommand.h"
#include "stacking/frames/SerReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

using namespace nightcomb;

namespace {

// Runs the parser alone, with no camera and no child process. A row with ok set checks only that
// the line is accepted; a row without it also needs error_part inside the message. Each refused
// row is meant to be wrong in one way, so a new row should be complete in everything but the fault
// it is there for.
TEST(CaptureCommandLine, Table) {
    struct Case {
        const char* name;
        QStringList args;
        bool ok;
        const char* error_part;  // in the error when !ok
    };
    const QString cam = QStringLiteral("Cam");
    const Case cases[] = {
        {"list", {"--list"}, true, ""},
        {"controls", {"--camera", cam, "--controls"}, true, ""},
        {"frames", {"--camera", cam, "--frames", "5", "-o", "rec"}, true, ""},
        {"seconds and settings",
         {"--camera", cam,  "--exposure", "2.5", "--gain",   "120",
          "--offset", "10", "--binning",  "2",   "--roi",    "10,20,640,480",
          "--depth",  "16", "--seconds",  "1.5", "--format", "tiff",
          "-o",       "rec"},
         true,
         ""},
        {"nothing", {}, false, "--camera NAME is needed"},
        {"no length", {"--camera", cam, "-o", "rec"}, false, "one of --frames N and --seconds S"},
        {"both lengths",
         {"--camera", cam, "--frames", "2", "--seconds", "1", "-o", "rec"},
         false,
         "one of --frames N and --seconds S"},
        {"no output", {"--camera", cam, "--frames", "2"}, false, "-o PATH is needed"},
        {"zero frames", {"--camera", cam, "--frames", "0", "-o", "rec"}, false, "--frames"},
        {"frames not a number",
         {"--camera", cam, "--frames", "ten", "-o", "rec"},
         false,
         "--frames"},
        {"negative seconds", {"--camera", cam, "--seconds", "-1", "-o", "rec"}, false, "--seconds"},
        {"depth 12",
         {"--camera", cam, "--depth", "12", "--frames", "1", "-o", "rec"},
         false,
         "--depth: 8 or 16"},
        {"roi of three",
         {"--camera", cam, "--roi", "1,2,3", "--frames", "1", "-o", "rec"},
         false,
         "--roi"},
        {"roi of width 0",
         {"--camera", cam, "--roi", "0,0,0,10", "--frames", "1", "-o", "rec"},
         false,
         "--roi"},
        {"format avi",
         {"--camera", cam, "--format", "avi", "--frames", "1", "-o", "rec"},
         false,
         "--format: ser or tiff"},
        {"exposure 0",
         {"--camera", cam, "--exposure", "0", "--frames", "1", "-o", "rec"},
         false,
         "--exposure"},
        {"value missing", {"--camera", cam, "--frames"}, false, "--frames needs a value"},
        {"unknown option", {"--camera", cam, "--fps", "30"}, false, "unknown option: --fps"},
        {"list with more", {"--list", "--camera", cam}, false, "--list takes no other option"},
        {"controls with more",
         {"--camera", cam, "--controls", "--frames", "3"},
         false,
         "--controls takes only --camera"},
        {"output a file",
         {"--camera", cam, "--frames", "1", "-o", "afile"},
         false,
         "exists and is not a folder"},
        {"output not empty", {"--camera", cam, "--frames", "1", "-o", "full"}, false, "not empty"},
        {"output parent missing",
         {"--camera", cam, "--frames", "1", "-o", "nowhere/rec"},
         false,
         "no folder"},
    };
    // The parser looks at the disk for -o: the last rows expect it to tell a file, a folder with
    // something in it and a missing parent apart. Their paths are relative, so a temporary folder
    // becomes the working folder before the loop.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // Opening for writing creates the file, and the temporary QFile closes it again at the end of
    // the statement. An empty file is enough for the "output a file" row.
    QFile("afile").open(QIODevice::WriteOnly);
    QDir().mkpath("full");
    // One entry inside is what makes this folder "not empty"; the folder "empty" made below stays
    // bare for the last check of the test.
    QFile("full/x").open(QIODevice::WriteOnly);
    QDir().mkpath("empty");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureCommandParse p = parse_capture_command(c.args);
        EXPECT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(p.error.contains(QLatin1String(c.error_part))) << p.error.toStdString();
        }
    }
    // Index 3 is the "seconds and settings" row, picked by position: a row added above it must
    // move this index too. The loop only saw that it parses; here its values are compared field by
    // field.
    const CaptureCommandParse full = parse_capture_command(cases[3].args);
    ASSERT_TRUE(full.ok);
    // Compared without a tolerance: 2.5 here and 1.5 below are exact in binary, so a correct parse
    // gives the very same double.
    EXPECT_EQ(full.command.exposure_ms, 2.5);
    EXPECT_EQ(full.command.gain, 120.0);
    EXPECT_EQ(full.command.offset, 10.0);
    EXPECT_EQ(full.command.binning, 2);
    // The four numbers of --roi are x, y, width and height, in the order cv::Rect takes them.
    EXPECT_EQ(full.command.roi, cv::Rect(10, 20, 640, 480));
    EXPECT_EQ(full.command.depth, 16);
    EXPECT_EQ(full.command.seconds, 1.5);
    EXPECT_EQ(full.command.format, RecordFormat::TiffFrames);
    // SER unless asked otherwise; an empty folder named by -o is taken.
    const CaptureCommandParse plain =
        parse_capture_command({"--camera", cam, "--frames", "2", "-o", "empty"});
    ASSERT_TRUE(plain.ok) << plain.error.toStdString();
    EXPECT_EQ(plain.command.format, RecordFormat::Ser);
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow, and before dir goes out of scope and deletes the folder.
    QDir::setCurrent(old);
}

// What one finished run left behind. Besides the program's own exit status, code can be -2 for a
// run that ended by a crash or a signal; out and err stay empty when code is -1.
struct CliRun {
    int code = -1;  // -1: did not end in time
    QString out;
    QString err;
};

// The variables go into a copy of the environment that is handed to the child, so the test process
// itself and its other children do not see them.
QProcessEnvironment camera_env() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NIGHTCOMB_TEST_CAMERA", "1");
    env.insert("NIGHTCOMB_TEST_CAMERA_FPS", "30");
    return env;
}

// Starts the program and blocks until it ends, so it suits runs that stop by themselves; the
// interrupt test needs to act in the middle and drives its own QProcess. Tests compare code first
// and print err when it differs.
CliRun run_capture(const QStringList& args, int bound_ms = 120000) {
    QProcess p;
    p.setProcessEnvironment(camera_env());
    p.start(QStringLiteral(NIGHTCOMB_CAPTURE_EXE), args);
    CliRun r;
    // False also when the program could not be started at all, so a wrong path to the executable
    // shows up as code -1 too.
    if (!p.waitForFinished(bound_ms)) {
        p.kill();
        // Waits for the killed child to be gone, so the QProcess is not destroyed while its
        // process still runs. What it printed until then is dropped.
        p.waitForFinished();
        return r;
    }
    // exitCode() has no meaning after a crash, so such a run gets -2, which no expected status in
    // these tests equals.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Decoded as UTF-8, the same way run_capture decodes the program's output, so the two can be
// compared as QStrings.
const QString CAMERA = QString::fromUtf8(TEST_CAMERA_NAME);

// Gives each test a temporary folder through root() and path(), and adds the two checks that the
// recording tests share.
class CaptureProgramTest : public test::TempDirTest {
  protected:
    // A failed open is recorded with the reader's own error and null is returned. An ASSERT cannot
    // be used in a function that returns a value, so callers assert on the pointer before they use
    // it.
    std::unique_ptr<SerReader> open_ser(const QString& p) {
        std::string error;
        auto reader = SerReader::open(QFile::encodeName(p).toStdString(), &error);
        EXPECT_TRUE(reader) << error;
        return reader;
    }
    // No recording folder of the run is left beside the one asked for.
    void expect_no_leftover() {
        // Looks only at the direct entries of root(), files and folders alike, and not inside the
        // recording folder; the lock file in there has its own check.
        const QStringList left =
            QDir(root()).entryList({"nightcomb_*"}, QDir::AllEntries | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
};

TEST_F(CaptureProgramTest, ListPrintsTheSimulatedCameraTabSeparated) {
    const CliRun r = run_capture({"--list"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Looks for one whole line among the others instead of comparing the full output, because the
    // machine running the test may have cameras of its own in the list.
    EXPECT_TRUE(r.out.split('\n').contains("test\t" + CAMERA + "\tsimulated"))
        << r.out.toStdString();
}

// Pins --controls listing what the camera reports, one control a line: name, kind, range, unit
// and value, separated by tabs, and nothing else on standard output.
TEST_F(CaptureProgramTest, ControlsListWhatTheCameraReports) {
    const CliRun r = run_capture({"--camera", CAMERA, "--controls"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Compared as a whole, so one extra line fails. Neither control has a unit, which leaves that
    // field empty and puts two tabs in a row before the value.
    EXPECT_EQ(r.out, "Exposure\tnumber\t-13..100 step 1\t\t-1\nGain\tnumber\t0..100 step 1\t\t0\n");
    // A camera that is not there ends --controls with status 2, the same as it does for a
    // recording.
    const CliRun unknown = run_capture({"--camera", "Nobody", "--controls"});
    EXPECT_EQ(unknown.code, 2);
}

// Pins --frames N giving exactly N frames, in one whole SER file (trailer and all) whose path is
// all standard output holds, and exit 0.
TEST_F(CaptureProgramTest, FramesToSerRecordsExactlyThatMany) {
    const CliRun r = run_capture({"--camera", CAMERA, "--frames", "7", "-o", path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString ser = path("rec/recording.ser");
    EXPECT_EQ(r.out, ser + "\n");
    const auto reader = open_ser(ser);
    ASSERT_TRUE(reader);
    // The reader's count and the count in the header are checked one by one, so a header that was
    // not brought up to date at the end is noticed.
    EXPECT_EQ(reader->count(), 7);
    EXPECT_EQ(reader->header().frame_count, 7);
    EXPECT_TRUE(reader->has_capture_times());
    EXPECT_TRUE(reader->warning().empty()) << reader->warning();
    EXPECT_EQ(reader->header().instrument, CAMERA.toStdString());
    EXPECT_FALSE(QFileInfo::exists(ser + SER_TIMES_SUFFIX))
        << "finished: the trailer holds the times";
    // The lock may only exist while the recording runs; one left behind would sit in a finished
    // folder.
    EXPECT_FALSE(QFileInfo::exists(path("rec/.nightcomb.lock")));
    expect_no_leftover();
    // The summary line and the side files say how it went and with which camera.
    EXPECT_TRUE(QRegularExpression("recorded 7 frames: camera [0-9.]+ frames/s, writer [0-9.]+ "
                                   "frames/s, dropped 0\n")
                    .match(r.err)
                    .hasMatch())
        << r.err.toStdString();
    // The numbers of the summary line are also kept beside the SER file; they are read back with
    // the program's own parser, so writer and parser are held to the same format.
    QFile rates_file(path("rec/recording.rates"));
    ASSERT_TRUE(rates_file.open(QIODevice::ReadOnly));
    const auto rates = parse_recording_rates(rates_file.readAll().toStdString());
    ASSERT_TRUE(rates);
    EXPECT_EQ(rates->recorded, 7);
    EXPECT_EQ(rates->dropped, 0);
    QFile facts_file(path("rec/recording.camera"));
    ASSERT_TRUE(facts_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(parse_camera_facts(facts_file.readAll().toStdString()).camera, CAMERA.toStdString());
    // Its capture log inside the folder (standard output lists only the frames).
    QFile log(path("rec/recording.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // The newline is part of the text looked for, so the line must end right after the camera's
    // name.
    EXPECT_TRUE(lines.contains(QStringLiteral("camera: ") + CAMERA + QLatin1Char('\n')))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("frames_recorded: 7\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("start_utc: "))) << lines.toStdString();
}

// Pins a recording folder of nightcomb-capture being what nightcomb-stack takes: the folder
// stacks, and the stack's summary line repeats how the recording went.
TEST_F(CaptureProgramTest, TheRecordingFolderStacksAndItsSummarySaysTheRates) {
    const CliRun r =
        run_capture({"--camera", CAMERA, "--frames", "4", "--gain", "20", "-o", path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QProcess stack;
    // Started with the test's own environment and not with camera_env(): stacking works from the
    // recorded folder and needs no camera. The folder is passed as it is, with its side files next
    // to the SER file.
    stack.start(QStringLiteral(NIGHTCOMB_STACK_EXE), {"-o", path("out"), path("rec")});
    ASSERT_TRUE(stack.waitForFinished(120000));
    const QString err = QString::fromUtf8(stack.readAllStandardError());
    EXPECT_EQ(stack.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(QFileInfo(path("out.png")).size() > 0);
    // The rates differ from run to run, so only their form is checked; the dropped count is fixed
    // at 0.
    EXPECT_TRUE(QRegularExpression(", recorded with camera [0-9.]+ frames/s, writer [0-9.]+ "
                                   "frames/s, dropped 0")
                    .match(err)
                    .hasMatch())
        << err.toStdString();
}

TEST_F(CaptureProgramTest, FramesToTiffWritesOneFileAFrame) {
    const CliRun r =
        run_capture({"--camera", CAMERA, "--frames", "4", "--format", "tiff", "-o", path("tif")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The output ends with a newline, and splitting there would give an empty fifth entry;
    // skipping empty parts leaves one entry a file.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Files are numbered from 0 in six digits and printed in that order: for i = 3 the name
        // starts with f_000003_. The fixed zeros in the text only fit a single digit, so this
        // check works for up to ten frames.
        EXPECT_TRUE(lines[i].startsWith(path("tif/f_00000") + QString::number(i) + "_"));
        // A size above 1000 bytes rules out an empty file or one holding little more than a
        // header.
        EXPECT_GT(QFileInfo(lines[i]).size(), 1000);
    }
    // Together with the four printed lines this shows that no frame was written without being
    // listed.
    EXPECT_EQ(QDir(path("tif")).entryList({"f_*.tiff"}, QDir::Files).size(), 4);
    expect_no_leftover();
}

TEST_F(CaptureProgramTest, SecondsRecordUntilTheTimeIsUp) {
    const CliRun r = run_capture({"--camera", CAMERA, "--seconds", "1", "-o", path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const auto reader = open_ser(path("rec/recording.ser"));
    ASSERT_TRUE(reader);
    // How many frames fit into one second depends on the machine and its load, so only a recording
    // that is not empty is asked for.
    EXPECT_GE(reader->count(), 1);
}

// Status 2 stands for a run that never began: the reason is on standard error, standard output
// stays empty for scripts reading paths from it, and no folder is made. The first two cases fail
// on the command line, the last one only when the camera is looked up.
TEST_F(CaptureProgramTest, BadCommandLineAndUnknownCameraExitWithTwo) {
    struct Case {
        const char* name;
        QStringList args;
        const char* said;
    };
    const Case cases[] = {
        {"no length", {"--camera", CAMERA, "-o", "rec"}, "one of --frames N and --seconds S"},
        {"unknown option",
         {"--camera", CAMERA, "--frames", "2", "--colour", "-o", "rec"},
         "unknown option"},
        {"unknown camera",
         {"--camera", "No such camera", "--frames", "2", "-o", "rec"},
         "no camera No such camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run_capture(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("rec")));
    }
}

// Pins the settings reaching the camera before the first frame is recorded (they were refused
// with status 2 before): each as the camera took it, a clamp said, a refused value or a setting
// the camera lacks ending with status 2 and no recording, the frames recorded at the region
// and depth asked for.
TEST_F(CaptureProgramTest, SettingsReachTheCameraBeforeTheRecording) {
    // What the SER header must say about the frames; it shows that a setting changed the recorded
    // frames and not just the facts file.
    struct Ser {
        int width, height, bits, colour_id;
    };
    struct Case {
        const char* name;
        QStringList settings;
        int code;
        const char* said;   // on standard error (CAM: the camera's name); empty: nothing
        Ser ser;            // the recording's, when made
        const char* facts;  // a line of recording.camera; empty: none checked
    };
    // Fills the column for cases that end with status 2; the loop leaves those before any header
    // is read.
    const Ser none{0, 0, 0, 0};
    // clang-format off: a case a line or two
    const Case cases[] = {
        {"gain clamped",
         {"--gain", "500"},
         0,
         "--gain 500: CAM took 100",
         {1280, 720, 8, SER_COLOR_BGR},
         "gain=100"},
        {"exposure and region",
         {"--exposure", "12", "--roi", "100,50,320,240"},
         0,
         "",
         {320, 240, 8, SER_COLOR_BGR},
         "exposure_ms=12"},
        {"region clipped",
         {"--roi", "1000,50,320,240"},
         0,
         "--roi 1000,50,320,240: CAM took 1000,50,280,240",
         {280, 240, 8, SER_COLOR_BGR},
         ""},
        {"16-bit mono region",
         {"--depth", "16", "--roi", "0,0,64,48"},
         0,
         "",
         {64, 48, 16, SER_COLOR_MONO},
         "bits=16"},
        {"region outside",
         {"--roi", "5000,0,10,10"},
         2,
         "--roi 5000,0,10,10: refused by CAM: region outside",
         none,
         ""},
        {"no offset", {"--offset", "10"}, 2, "--offset: CAM has no offset control", none, ""},
        {"no binning", {"--binning", "2"}, 2, "--binning: CAM has no binning control", none, ""},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case records into a folder of its own, since -o refuses one that already holds
        // files.
        const QString out = path(QStringLiteral("rec%1").arg(n++));
        const CliRun r = run_capture(QStringList{"--camera", CAMERA} + c.settings +
                                     QStringList{"--frames", "3", "-o", out});
        ASSERT_EQ(r.code, c.code) << r.err.toStdString();
        // CAM in the table stands for the camera's name, which is put in here so that the expected
        // messages stay readable.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said).replace("CAM", CAMERA)))
            << r.err.toStdString();
        // A refusal must come before anything is made on disk, so not even an empty output folder
        // may exist.
        if (c.code != 0) {
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
            continue;
        }
        const auto reader = open_ser(out + "/recording.ser");
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->count(), 3);
        // In the clipped case the region starts at column 1000 of 1280, so 280 of the 320 columns
        // asked for are left; the header must have the size the camera took.
        EXPECT_EQ(reader->header().width, c.ser.width);
        EXPECT_EQ(reader->header().height, c.ser.height);
        EXPECT_EQ(reader->header().pixel_depth, c.ser.bits);
        EXPECT_EQ(reader->header().color_id, c.ser.colour_id);
        QFile facts(out + "/recording.camera");
        ASSERT_TRUE(facts.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(facts.readAll());
        // Whole lines are compared, so gain=1000 would not pass for gain=100. The second half lets
        // cases through that name no line.
        EXPECT_TRUE(text.split('\n').contains(QString::fromUtf8(c.facts)) || !*c.facts)
            << text.toStdString();
    }
    expect_no_leftover();
}

// Pins Ctrl-C ending a recording cleanly: every frame taken is in a whole SER file (the header's
// count, the frames and a trailer of their times, nothing cut short), the count is said, and the
// exit status is 1 because fewer frames than asked for were recorded.
TEST_F(CaptureProgramTest, InterruptMidRecordingLeavesAWholeSer) {
    QProcess p;
    p.setProcessEnvironment(camera_env());
    // Far more frames than can be recorded before the signal is sent, so the run ends by the
    // interrupt and not by reaching its count.
    p.start(QStringLiteral(NIGHTCOMB_CAPTURE_EXE),
            {"--camera", CAMERA, "--frames", "100000", "-o", path("rec")});
    ASSERT_TRUE(p.waitForStarted());
    QString err;
    const QRegularExpression progress("recording: (\\d+)/100000 frames");
    // Some frames in, so the file has something to keep.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each read takes only what is new, so the pieces are joined in err; a progress line
            // may arrive cut in two and match only after the next read.
            err += QString::fromUtf8(p.readAllStandardError());
            auto matches = progress.globalMatch(err);
            int last = 0;
            while (matches.hasNext()) {
                // The matches come in the order printed, so the last one is the newest count.
                last = matches.next().captured(1).toInt();
            }
            return last >= 5;
        },
        60000))
        << err.toStdString();
    // Sends what Ctrl-C sends, to this one process; kill() returns 0 once the signal has been
    // sent.
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    err += QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // SIGINT left to its default action would end the process by the signal and show as CrashExit,
    // so a normal exit means that the program handled it.
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    const QRegularExpressionMatch said =
        QRegularExpression("recorded (\\d+) of 100000 frames").match(err);
    ASSERT_TRUE(said.hasMatch()) << err.toStdString();
    // The count the program reports is the measure for the file: reader, header and file size must
    // all agree with it. Progress had already reached 5, so it cannot be lower.
    const int frames = said.captured(1).toInt();
    EXPECT_GE(frames, 5);
    const QString ser = path("rec/recording.ser");
    EXPECT_EQ(out, ser + "\n");
    const auto reader = open_ser(ser);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->warning().empty()) << reader->warning();
    EXPECT_EQ(reader->count(), frames);
    EXPECT_EQ(reader->header().frame_count, frames);
    // Three bytes a pixel, as no settings are given and the camera then sends 8-bit BGR: 1280 x
    // 720 x 3 = 2764800 bytes. The 64-bit type matters for the product below, which passes the
    // 32-bit int limit from 777 frames on.
    const qint64 frame_bytes =
        static_cast<qint64>(reader->header().width) * reader->header().height * 3;
    // The trailer holds 8 bytes of time for each frame. With 5 frames the file is the header plus
    // 13824000 bytes of pixels plus 40 bytes of times; a half-written last frame or a missing time
    // changes the size.
    EXPECT_EQ(QFileInfo(ser).size(),
              static_cast<qint64>(SER_HEADER_SIZE) + frames * frame_bytes + frames * 8)
        << "the header, the frames and the trailer, nothing more, nothing less";
    EXPECT_FALSE(QFileInfo::exists(ser + SER_TIMES_SUFFIX));
    expect_no_leftover();
}

}  // namespace
