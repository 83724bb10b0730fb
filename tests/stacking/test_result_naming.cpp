// Result names that say what they hold: the two namings, the night folders, a target made safe
// (never a path outside the result folder), the recording's times they are taken from, and
// the capture log and FITS cards a job writes beside its result.

#include "JobRunner.h"
#include "app/Version.h"
#include "capture/CameraFacts.h"
#include "capture/RecordingRates.h"
#include "capture/SerLayout.h"
#include "capture/SerWriter.h"
#include "fixtures/StarField.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/CaptureLog.h"
#include "stacking/results/ResultFiles.h"
#include "stacking/results/ResultNaming.h"
#include "tests/support/TestSupport.h"
#ifdef NIGHTCOMB_HAVE_FITS
#include "tests/support/FitsImage.h"
#endif

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>
#include <string>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

// 2027-01-02 08:08:40.250 UTC.
const qint64 START_MS =
    QDateTime(QDate(2027, 1, 2), QTime(8, 8, 40, 250), Qt::UTC).toMSecsSinceEpoch();

// Seconds and milliseconds are zero, so a case states its instant to the minute; the value is UTC
// milliseconds, the unit of a recording's start, not the seconds used for the time of stacking.
qint64 utc_ms(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toMSecsSinceEpoch();
}

// Night folders stay off unless asked for, so a case that checks only the stem is not affected by
// them.
NamingChoice by_date(const QString& target, bool night_folders = false) {
    NamingChoice naming;
    naming.naming = ResultNaming::DateTarget;
    naming.target = target;
    naming.night_folders = night_folders;
    return naming;
}

}  // namespace

// Each row checks two separate answers for one target: whether target_name_problem objects, and
// what safe_target_name makes of it. They need not go together: "M 42: Orion?" is accepted yet
// becomes "M_42__Orion", while ".." is refused and leaves an empty name.
TEST(TargetName, UnsafeTargetsAreRefusedOnTheCommandLineAndMadeSafeInNames) {
    const struct {
        const char* name;
        QString target;
        bool refused;
        QString safe;
    } cases[] = {
        {"plain", "Jupiter", false, "Jupiter"},
        {"accented letters kept", QStringLiteral("Vénusz"), false, QStringLiteral("Vénusz")},
        {"blanks and refused characters", "M 42: Orion?", false, "M_42__Orion"},
        {"a slash", "a/b", true, "a_b"},
        {"a backslash", "a\\b", true, "a_b"},
        {"dot dot alone", "..", true, ""},
        {"a way up", "../../etc", true, "etc"},
        {"dots inside", "x..y", true, "x.y"},
        {"a line feed", "Saturn\n", true, "Saturn"},
        {"a tab and an escape", QStringLiteral("Ma\trs\x1b"), true, "Mars"},
        {"a hidden name", ".hidden", false, "hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // target_name_problem answers with a text, and an empty one means there is no objection,
        // hence the negation.
        EXPECT_EQ(!target_name_problem(c.target).isEmpty(), c.refused);
        const QString safe = safe_target_name(c.target);
        EXPECT_EQ(safe, c.safe);
        // Whatever was typed, the results stay in their folder.
        const QString stem = result_stem(by_date(c.target), START_MS, 0);
        EXPECT_FALSE(stem.contains('/') || stem.contains('\\')) << stem.toStdString();
        // filePath would return an absolute stem as it is, and cleanPath resolves any "..", so a
        // stem that led elsewhere would change the parent folder compared here.
        EXPECT_EQ(QFileInfo(QDir::cleanPath(QDir("/out").filePath(stem))).path(),
                  QStringLiteral("/out"));
    }
    // The input has to be longer than the limit for this to show a cut. The next check leaves room
    // for one UTF-16 unit where the last character needs two, so that character is dropped whole
    // instead of leaving half a surrogate pair.
    EXPECT_EQ(safe_target_name(QString(200, 'x')).size(), TARGET_NAME_MAX);
    // Cut at the limit, never inside a character of two UTF-16 units.
    EXPECT_EQ(safe_target_name(QString(TARGET_NAME_MAX - 1, 'x') + QString::fromUtf8("\U0001FA90")),
              QString(TARGET_NAME_MAX - 1, 'x'));
}

TEST(ResultStem, BothNamingsFromTheRecordingsStart) {
    // Dividing by 1000 drops the 250 ms. The 22 seconds move the time of stacking to 08:09:02, so
    // a dated stem taken from the wrong clock would read 0809_02 instead of 0808_40.
    const qint64 stacked_now = START_MS / 1000 + 22;
    const qint64 three_days_later = START_MS / 1000 + 3 * 86400;
    const struct {
        const char* name;
        NamingChoice naming;
        // In seconds, while the recording's start is in milliseconds.
        qint64 now;
        QString stem;
    } cases[] = {
        {"the names results have always had", NamingChoice{}, stacked_now,
         QStringLiteral("stacked_%1").arg(stacked_now)},
        {"date, time and target", by_date("Jupiter"), stacked_now, "2027-01-02-0808_40-Jupiter"},
        // Pins a recording stacked later being named by the stacking's time.
        {"stacked days later keeps the start", by_date("Jupiter"), three_days_later,
         "2027-01-02-0808_40-Jupiter"},
        {"no target: no trailing dash", by_date(""), stacked_now, "2027-01-02-0808_40"},
        {"a target of nothing safe", by_date("/"), stacked_now, "2027-01-02-0808_40"},
        {"a target made safe", by_date("Jupiter GRS"), stacked_now,
         "2027-01-02-0808_40-Jupiter_GRS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start is passed in every row, also for the default naming, which must still number
        // its result by the time of stacking.
        EXPECT_EQ(result_stem(c.naming, START_MS, c.now), c.stem);
    }
    // No start known: the time of stacking, in the date's form.
    EXPECT_EQ(result_stem(by_date("Moon"), std::nullopt, START_MS / 1000),
              "2027-01-02-0808_40-Moon");
}

// A night carries the date on which it began, which is the local date twelve hours earlier. At one
// hour east, 10:59 UTC on the 3rd is 11:59 local and still belongs to the 2nd; 11:01 UTC is 12:01
// local and starts the night of the 3rd.
TEST(NightFolder, ANightRunsFromNoonToNoonLocalTime) {
    // Zones of a fixed offset in seconds keep the expected nights independent of the machine's own
    // zone and of daylight saving.
    const QTimeZone plus_one(3600);
    const QTimeZone minus_five(-5 * 3600);
    const struct {
        const char* name;
        qint64 utc;
        QTimeZone zone;
        QString night;
    } cases[] = {
        {"just before local midnight", utc_ms(2027, 1, 2, 22, 59), plus_one, "2027-01-02"},
        {"just after local midnight", utc_ms(2027, 1, 2, 23, 1), plus_one, "2027-01-02"},
        {"the morning before noon", utc_ms(2027, 1, 3, 10, 59), plus_one, "2027-01-02"},
        {"past noon: the next night", utc_ms(2027, 1, 3, 11, 1), plus_one, "2027-01-03"},
        {"west of Greenwich, after UTC midnight", utc_ms(2027, 1, 3, 3, 0), minus_five,
         "2027-01-02"},
        {"new year's night", utc_ms(2027, 1, 1, 1, 30), QTimeZone(0), "2026-12-31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(night_folder_name(c.utc, c.zone), c.night);
    }
    // The folder goes by local time and the stem by UTC. 23:30 UTC is 00:30 on the 3rd in this
    // zone, which is still the night of the 2nd, and the stem keeps 2330_00. The zero time of
    // stacking would show up as 1970 if it were used.
    const ResultPlace place = result_place("/data/out", by_date("Jupiter", true),
                                           utc_ms(2027, 1, 2, 23, 30), 0, plus_one);
    EXPECT_EQ(place.folder, "/data/out/2027-01-02");
    EXPECT_EQ(place.stem, "2027-01-02-2330_00-Jupiter");
    // Without night folders the results stay in the result folder.
    EXPECT_EQ(result_place("/data/out", by_date("Jupiter"), START_MS, 0, plus_one).folder,
              "/data/out");
}

TEST(ResultFileName, BothNamingsAreKnownAndFramesAreNot) {
    // A number for a taken name and the mark of a sharpened copy may follow either naming, also
    // together and in either order, as in _sharp_2 and _2_sharp.
    for (const char* name :
         {"stacked_1700000000.png", "stacked_1700000000_2.tiff", "stacked_17_sharp_2.fits",
          "2027-01-02-0808_40.png", "2027-01-02-0808_40-Jupiter.fits",
          "2027-01-02-0808_40-Jupiter_2_sharp.png"}) {
        EXPECT_TRUE(is_result_file_name(name)) << name;
    }
    // The extension counts as well as the stem: the .txt here is the name of a result's capture
    // log and is not a result itself.
    for (const char* name : {"f_1_0.033.tiff", "recording.ser", "Jupiter.png",
                             "2027-01-02-0808_40-Jupiter.txt", "stacked_x.png"}) {
        EXPECT_FALSE(is_result_file_name(name)) << name;
    }
}

// Serial OpenCV: the job's OpenCV calls would run on TBB, which is not built for ThreadSanitizer.
class RecordingTimesTest : public SerialOpenCvTest {
  protected:
    // A SER file of `frames` star frames, stamped a second apart from START_MS.
    QString write_ser(const QString& name, int frames) {
        const cv::Size size(320, 240);
        const std::vector<Star> stars = make_stars(size, 150, 5);
        SerHeader header;
        header.width = size.width;
        header.height = size.height;
        header.instrument = "Simulated sky";
        header.date_time_utc = ser_ticks_from_unix_ms(START_MS);
        // Both header times hold the same instant, so the file shows no offset between local time
        // and UTC.
        header.date_time = header.date_time_utc;
        SerWriter writer;
        QString error;
        const QString ser = path(name);
        QDir().mkpath(QFileInfo(ser).path());
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(writer.open(ser, header, &error)) << error.toStdString();
        for (int k = 0; k < frames; ++k) {
            // The sky moves by one pixel in each direction per frame without turning, which gives
            // the job's alignment something to find.
            const cv::Mat frame = render_frame(size, stars, rotation_about({160, 120}, 0, k, -k),
                                               3.0, static_cast<std::uint32_t>(k));
            // The last of n frames is stamped 1000 * (n - 1) ms after the start: 3000 ms for four
            // frames, 5000 ms for six.
            EXPECT_TRUE(writer.append(frame, ser_ticks_from_unix_ms(START_MS + 1000 * k), &error))
                << error.toStdString();
        }
        EXPECT_TRUE(writer.finish(&error)) << error.toStdString();
        return ser;
    }
};

// Covers three sources of a recording's times: the stamps inside a SER file, a start file beside
// TIFF frames together with the seconds in their names, and a file's modification time when
// neither is there.
TEST_F(RecordingTimesTest, SerStampsTiffStartAndOtherFramesFileTime) {
    const RecordingTimes ser = recording_times({write_ser("rec/recording.ser", 4)});
    EXPECT_EQ(ser.start_ms, START_MS);
    EXPECT_EQ(ser.end_ms, START_MS + 3000);

    // The start file has to lie in the same folder as the frames, whose names give only the
    // seconds elapsed since that start.
    write_file("tiff/" + QLatin1String(RECORDING_START_NAME),
               QByteArray::fromStdString(format_recording_start(START_MS)));
    const cv::Mat grey(8, 8, CV_8UC3, cv::Scalar::all(90));
    QStringList frames;
    for (const char* name : {"tiff/f_1_0.500.tiff", "tiff/f_2_1.250.tiff"}) {
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(path(name)).toStdString(), grey));
        frames << path(name);
    }
    const RecordingTimes tiff = recording_times(frames);
    // The start is the first frame's time, not the moment in the start file: 0.500 in the name
    // adds 500 ms.
    EXPECT_EQ(tiff.start_ms, START_MS + 500);
    EXPECT_EQ(tiff.end_ms, START_MS + 1250);

    // Another program's frames: the first file's own time, not the time of stacking.
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("other.png")).toStdString(), grey));
    // A whole second, so the comparison stays exact on a file system that keeps coarser times, and
    // a date far from START_MS, so a mix-up shows.
    const QDateTime old = QDateTime(QDate(2026, 5, 6), QTime(21, 0), Qt::UTC);
    // setFileTime works only on an open file.
    QFile other(path("other.png"));
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    ASSERT_TRUE(other.setFileTime(old, QFileDevice::FileModificationTime));
    other.close();
    EXPECT_EQ(recording_times({path("other.png")}).start_ms, old.toMSecsSinceEpoch());

    // The night folder is made where the results go.
    const ResultPlace place =
        result_place_for(path("out"), by_date("Jupiter", true), frames, START_MS / 1000);
    // Nothing has created "out" before this, so the call itself must have made both folders. Only
    // the parent is compared below, since the night's own name depends on the zone of the machine
    // running the test.
    EXPECT_TRUE(QFileInfo(place.folder).isDir()) << place.folder.toStdString();
    EXPECT_EQ(QFileInfo(place.folder).path(), path("out"));
    // The first frame is at 08:08:40.750, and the fraction is dropped, not rounded up to 41.
    EXPECT_EQ(place.stem, "2027-01-02-0808_40-Jupiter");
}

// Pins the log of a webcam's TIFF frames (no depth in any side file) saying their depth, read
// from the first frame as stored.
TEST_F(RecordingTimesTest, TheLogSaysTheDepthOfFramesAsStored) {
    struct Case {
        const char* name;
        int type;
        const char* depth_line;
    };
    // The depth is that of one channel: the three-channel 8-bit image logs 8, not 24.
    for (const Case& c : {Case{"eight/f_1_0.500.tiff", CV_8UC3, "bit_depth: 8\n"},
                          Case{"sixteen/f_1_0.500.tiff", CV_16UC1, "bit_depth: 16\n"},
                          Case{"png/frame.png", CV_8UC1, "bit_depth: 8\n"}}) {
        SCOPED_TRACE(c.name);
        // imwrite does not create missing folders.
        QDir().mkpath(QFileInfo(path(c.name)).path());
        // cv::Mat takes rows before columns, so this image is 8 wide and 6 high; unequal sides
        // would reveal a swapped resolution.
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(path(c.name)).toStdString(),
                                cv::Mat(6, 8, c.type, cv::Scalar::all(40))));
        const std::string log =
            format_capture_log(capture_log_lines(capture_log_facts({path(c.name)}, QString())));
        EXPECT_NE(log.find(c.depth_line), std::string::npos) << log;
        EXPECT_NE(log.find("resolution: 8x6\n"), std::string::npos) << log;
    }
}

// The result's capture log and FITS cards of a job on a recording whose recorder left its
// camera's facts and rates beside it.
TEST_F(RecordingTimesTest, AJobWritesTheCaptureLogAndTheFitsCards) {
    const QString ser = write_ser("rec/recording.ser", 6);
    // These facts and the rates below must be in the SER file's folder before the job runs, as it
    // finds them there by name.
    CameraFacts facts;
    facts.camera = "ZWO ASI462MC";
    facts.backend = "indi";
    facts.exposure_ms = 12.5;
    facts.gain = 300;
    facts.offset = 40;
    facts.region = "0,0,320,240";
    write_file("rec/" + QLatin1String(CAMERA_FACTS_NAME),
               QByteArray::fromStdString(format_camera_facts(facts)));
    // The numbers agree with each other: 6 frames written in 5 seconds are 1.2 frames/s, and with
    // the dropped one the camera delivered 7, or 1.4 frames/s.
    RecordingRates rates;
    rates.recorded = 6;
    rates.dropped = 1;
    rates.seconds = 5.0;
    rates.camera_fps = 1.4;
    rates.writer_fps = 1.2;
    write_file("rec/" + QLatin1String(RECORDING_RATES_NAME),
               QByteArray::fromStdString(format_recording_rates(rates)));

    StackSettings settings;
    settings.fits = fits_writer_in_build();
    // Gives both the log's target line and the OBJECT card.
    settings.object_name = "Jupiter";
    const QString base = path("2027-01-02-0808_40-Jupiter");
    StackingWorker job({ser}, settings, base);
    const JobRecord record = run_job(job);
    ASSERT_TRUE(record.success) << record.console_text().toStdString();

    const QString log = QString::fromUtf8(read_file("2027-01-02-0808_40-Jupiter.txt"));
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    // Whole lines are compared, so "gain: 300" cannot be met by part of a longer value; their
    // order is left open. The end is five seconds after the start, the stamp of the sixth frame.
    for (const QString& expected :
         {"program: Nightcomb " + program_version(), QStringLiteral("camera: ZWO ASI462MC"),
          QStringLiteral("backend: indi"), QStringLiteral("resolution: 320x240"),
          QStringLiteral("region: 0,0,320,240"), QStringLiteral("exposure_ms: 12.5"),
          QStringLiteral("gain: 300"), QStringLiteral("offset: 40"),
          QStringLiteral("frame_rate: 1.4"), QStringLiteral("frames_recorded: 6"),
          QStringLiteral("frames_dropped: 1"),
          QStringLiteral("start_utc: 2027-01-02T08:08:40.250Z"),
          QStringLiteral("end_utc: 2027-01-02T08:08:45.250Z"), QStringLiteral("target: Jupiter"),
          QStringLiteral("method: average"), QStringLiteral("keep_best: 100"),
          QStringLiteral("frames_stacked: 6")}) {
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n"
                                              << log.toStdString();
    }
    // last() must not be called on an empty list, so the test stops here if the log is empty or
    // could not be read.
    ASSERT_FALSE(lines.isEmpty());
    // Six frames less the reference leave five to align. Only the beginning and end of the summary
    // are pinned, so the text between them may change.
    EXPECT_TRUE(lines.last().startsWith("summary: aligned 5 of 5 after the reference"))
        << log.toStdString();
    EXPECT_TRUE(
        lines.last().endsWith("recorded with camera 1.4 frames/s, writer 1.2 frames/s, "
                              "dropped 1"))
        << log.toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.contains(": ")) << line.toStdString();
    }
#ifdef NIGHTCOMB_HAVE_FITS
    const QString fits = base + ".fits";
    EXPECT_EQ(read_fits_key(fits, "OBJECT"), std::string("Jupiter"));
    // The same instant as start_utc in the log, but without the Z, which FITS dates do not carry.
    EXPECT_EQ(read_fits_key(fits, "DATE-OBS"), std::string("2027-01-02T08:08:40.250"));
    ASSERT_TRUE(read_fits_key(fits, "EXPTIME").has_value());
    // The card is in seconds and the facts in milliseconds, so 12.5 becomes 0.0125. Comparing as
    // numbers leaves the card's text format free.
    EXPECT_DOUBLE_EQ(std::stod(*read_fits_key(fits, "EXPTIME")), 0.0125);
    ASSERT_TRUE(read_fits_key(fits, "GAIN").has_value());
    EXPECT_DOUBLE_EQ(std::stod(*read_fits_key(fits, "GAIN")), 300.0);

    // No target said: no OBJECT card at all.
    StackSettings unnamed = settings;
    unnamed.object_name.clear();
    // A base of its own keeps this job's files apart from those of the first, so a card or line
    // left by that one cannot be read here.
    StackingWorker second({ser}, unnamed, path("unnamed"));
    ASSERT_TRUE(run_job(second).success);
    EXPECT_FALSE(read_fits_key(path("unnamed.fits"), "OBJECT").has_value());
    EXPECT_FALSE(QString::fromUtf8(read_file("unnamed.txt")).contains("target:"));
#endif
}

TEST(CaptureLogPath, BesideResultsAndKeptRecordings) {
    EXPECT_EQ(capture_log_path("/o/2027-01-02-0808_40-Jupiter"),
              "/o/2027-01-02-0808_40-Jupiter.txt");
    EXPECT_EQ(capture_log_path("/o/recording_17.ser"), "/o/recording_17.txt");
    // The trailing slash of a folder of frames has to go first, or the log would become a hidden
    // ".txt" inside the folder instead of a file beside it.
    EXPECT_EQ(capture_log_path("/o/recording_17/"), "/o/recording_17.txt");
    // A value with a line end stays one line.
    EXPECT_EQ(format_capture_log({{"target", "a\nb"}}), "target: a b\n");
}
