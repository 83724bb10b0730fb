// A recording read from one SER file must stack exactly as the same frames stored as TIFF files
// named by the recorder: the frames, their order and their capture times (and so the field
// rotation) all come out the same. The FITS header then also carries the SER's times and camera.

#include "JobRunner.h"
#include "capture/SerLayout.h"
#include "capture/SerWriter.h"
#include "fixtures/StarField.h"
#include "stacking/frames/FrameList.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/settings/StackWords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

// 2026-11-14 21:30:00.250 UTC, in SER ticks.
constexpr std::int64_t START_MS = 1794691800250LL;
// 10000 ticks of 100 ns make a millisecond, so the start is kept exactly, with its 250 ms.
constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + START_MS * 10000;
// 12.5 has an exact binary form, so its multiples turn into whole ticks and milliseconds without
// rounding. The last of twelve frames is 137.5 s after the first.
constexpr double FRAME_SECONDS = 12.5;  // long steps, so the field rotation shows

// A job that writes the FITS file alone.
StackSettings fits_only() {
    StackSettings settings;
    settings.png = false;
    settings.fits = true;
    return settings;
}

// Each test gets the same twelve frames in two forms, one SER file and a row of TIFF files, both
// made in SetUp(). Tests that need a damaged recording write a changed copy under another name.
class SerInputTest : public TempDirTest {
  protected:
    void SetUp() override {
        // The override hides the base class's SetUp(), which GoogleTest then does not call by
        // itself. It has to run before path() is used.
        TempDirTest::SetUp();
        const cv::Size size(320, 240);
        const std::vector<Star> stars = make_stars(size, 250, 11);
        const cv::Point2d centre(size.width / 2, size.height / 2);
        // A fixed seed, so the frame shifts do not change from run to run.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> shift(-5.0, 5.0);
        SerHeader header;
        header.width = size.width;
        header.height = size.height;
        header.instrument = "Simulated sky";
        header.date_time_utc = T0;
        header.date_time = T0;
        SerWriter writer;
        QString error;
        ser_path = path(QStringLiteral("recording.ser"));
        ASSERT_TRUE(writer.open(ser_path, header, &error)) << error.toStdString();
        for (int k = 0; k < 12; ++k) {
            const double t = FRAME_SECONDS * k;
            // The angle grows in step with the time, up to 0.004178 * 137.5 = 0.574 for the last
            // frame. Each frame also gets its own shift of up to 5 either way.
            const cv::Matx33d motion = rotation_about(centre, 0.004178 * t, shift(rng), shift(rng));
            const cv::Mat frame =
                render_frame(size, stars, motion, 4.0, static_cast<std::uint32_t>(k));
            // Frame 3 becomes f_000003_37.500.tiff. The seconds in the name are the time the TIFF
            // frames are expected to give back, so the three decimals have to stay.
            const QString p = path(
                QStringLiteral("f_%1_%2.tiff").arg(k, 6, 10, QLatin1Char('0')).arg(t, 0, 'f', 3));
            ASSERT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), frame));
            tiff_paths.append(p);
            // The very same image goes into the SER, stamped with the time the TIFF name carries.
            // Frame 1 is 12.5 s or 125000000 ticks after T0.
            ASSERT_TRUE(writer.append(
                frame, T0 + static_cast<std::int64_t>(t * SER_TICKS_PER_SECOND), &error))
                << error.toStdString();
        }
        ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
    }

    // Runs one job and returns the PNG it wrote. A failed job is reported here and normally leads
    // to an empty image, which callers check before they compare. With record set, the caller also
    // gets the console text and the progress.
    cv::Mat stack(const QStringList& frames, StackMethod method, bool az_alt, int lanes,
                  JobRecord* record = nullptr) {
        // A new name for each call, out_0, out_1 and so on, so a job that writes nothing cannot be
        // mistaken for the one before it.
        const QString out_base = path(QStringLiteral("out_%1").arg(counter_++));
        const QString out = out_base + QStringLiteral(".png");
        StackSettings settings;
        settings.method = method;
        settings.field_rotation = az_alt;
        StackingWorker worker(frames, settings, out_base);
        worker.set_lane_count(lanes);
        const JobRecord r = run_job(worker);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns nothing.
        EXPECT_TRUE(r.success);
        if (record != nullptr) {
            *record = r;
        }
        return cv::imread(QFile::encodeName(out).toStdString(), cv::IMREAD_UNCHANGED);
    }

    QString ser_path;
    QStringList tiff_paths;
    int counter_ = 0;
};

TEST_F(SerInputTest, FrameListReadsTheSerFramesAndTheirTimes) {
    std::vector<std::string> errors;
    const auto list = FrameList::open({QFile::encodeName(ser_path).toStdString()}, &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(list->count(), tiff_paths.size());
    for (int k = 0; k < list->count(); ++k) {
        SCOPED_TRACE(k);
        const FrameRead read = list->read(k, MAX_FRAME_PIXELS);
        ASSERT_EQ(read.status, FrameStatus::Ok);
        // Read with imread's default flags, which give 8-bit BGR, the same type the list returns
        // for these frames.
        const cv::Mat tiff = cv::imread(QFile::encodeName(tiff_paths[k]).toStdString());
        EXPECT_EQ(cv::norm(read.frame, tiff, cv::NORM_INF), 0.0);
        // Capture times count from the first stamp of the recording: 0, 12.5, 25 seconds and so
        // on. utc_ms() below gives the same moments as absolute time, START_MS + 37500 for frame
        // 3.
        EXPECT_DOUBLE_EQ(list->capture_time(k), FRAME_SECONDS * k);
        ASSERT_TRUE(list->utc_ms(k).has_value());
        EXPECT_EQ(*list->utc_ms(k), START_MS + static_cast<std::int64_t>(FRAME_SECONDS * 1000) * k);
    }
    EXPECT_EQ(list->instrument(), "Simulated sky");
    // A frame larger than the limit is refused before it is read.
    EXPECT_EQ(list->read(0, 320 * 240 - 1).status, FrameStatus::TooLarge);
}

TEST_F(SerInputTest, MixedListFindsEveryFrameInOrder) {
    write_file(QStringLiteral("broken.ser"), "not a SER file at all");
    const auto enc = [](const QString& p) { return QFile::encodeName(p).toStdString(); };
    std::vector<std::string> errors;
    // The unreadable file stands between good ones, so the frames behind it must still be found
    // under the right index.
    const auto list = FrameList::open({enc(tiff_paths[3]), enc(path(QStringLiteral("broken.ser"))),
                                       enc(ser_path), enc(tiff_paths[7])},
                                      &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("broken.ser"), std::string::npos) << errors[0];
    // One TIFF, nothing from the broken file, twelve SER frames and one TIFF.
    ASSERT_EQ(list->count(), 14);
    // Which file each list index reads, and which recorded frame it is.
    const int recorded[] = {3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 7};
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(i);
        const FrameRead read = list->read(i, MAX_FRAME_PIXELS);
        ASSERT_EQ(read.status, FrameStatus::Ok);
        const cv::Mat expected = cv::imread(enc(tiff_paths[recorded[i]]));
        EXPECT_EQ(cv::norm(read.frame, expected, cv::NORM_INF), 0.0);
        // One rule for both kinds: the SER frame takes its time from the stamp, the TIFF from its
        // name, and the two agree for the same frame.
        EXPECT_DOUBLE_EQ(list->capture_time(i), FRAME_SECONDS * recorded[i]);
        // Only indices 1 to 12 come from the SER. The TIFF names hold seconds without a date, and
        // this folder has no start time written for them.
        EXPECT_EQ(list->utc_ms(i).has_value(), i > 0 && i < 13);
    }
    // Index 5 less the one TIFF in front is frame 4 of the SER, counted from zero. A single-image
    // file is described by its path alone.
    EXPECT_EQ(list->describe(5), enc(ser_path) + " frame 4");
    EXPECT_EQ(list->describe(13), enc(tiff_paths[7]));
}

TEST_F(SerInputTest, SerAndTiffGiveIdenticalStacks) {
    // Goes through the table of method words, so a method added there is compared here without a
    // change to the test.
    for (const auto& row : method_words()) {
        const StackMethod method = row.value;
        for (bool az_alt : {false, true}) {
            SCOPED_TRACE(row.command.toStdString() + (az_alt ? " with field rotation" : ""));
            const cv::Mat from_tiff = stack(tiff_paths, method, az_alt, 2);
            const cv::Mat from_ser = stack({ser_path}, method, az_alt, 2);
            // The same SER with no lanes must give the same image as with two, so the result does
            // not depend on how the work is divided.
            const cv::Mat from_ser_sequential = stack({ser_path}, method, az_alt, 0);
            ASSERT_FALSE(from_tiff.empty());
            // Checked first, since cv::norm throws when the two images differ in size.
            ASSERT_EQ(from_ser.size(), from_tiff.size());
            EXPECT_EQ(cv::norm(from_ser, from_tiff, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(from_ser_sequential, from_tiff, cv::NORM_INF), 0.0);
        }
    }
}

TEST_F(SerInputTest, FieldRotationTurnsSerFramesByTheirTimeStamps) {
    // Pins that the SER times reach the rotation: without them the corrected stack would
    // equal the uncorrected one.
    const cv::Mat corrected = stack({ser_path}, StackMethod::Average, true, 2);
    const cv::Mat plain = stack({ser_path}, StackMethod::Average, false, 2);
    ASSERT_FALSE(corrected.empty());
    // One differing sample is enough. How far the frames turn is not measured here.
    EXPECT_GT(cv::norm(corrected, plain, cv::NORM_INF), 0.0);
}

TEST_F(SerInputTest, FramesOfASerCountLikeFramesOfAFileList) {
    JobRecord record;
    stack({ser_path}, StackMethod::Average, false, 2, &record);
    // Twelve frames: per-frame progress at 5, 10 and 11 of 12, as for twelve files.
    EXPECT_EQ(record.percents(), (std::vector<int>{1, 37, 75, 82, 95, 100}));
}

TEST_F(SerInputTest, ACutOffSerStacksItsWholeFramesAndSaysSo) {
    // As a crash leaves it: the header's count still 0, the last frame half written, no trailer
    // and no side file.
    QFile whole(ser_path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // A frame is 320 * 240 * 3 = 230400 bytes. The header, five of them and 1000 bytes of the
    // sixth are kept.
    QByteArray bytes = whole.read(SER_HEADER_SIZE + 320 * 240 * 3 * 5 + 1000);
    whole.close();
    // Overwrites the count in the header in place, so the number of frames can only come from the
    // size of the file.
    put_le32(reinterpret_cast<unsigned char*>(bytes.data()) + SER_FRAME_COUNT_OFFSET, 0);
    write_file(QStringLiteral("cut.ser"), bytes);
    JobRecord record;
    const cv::Mat cut =
        stack({path(QStringLiteral("cut.ser"))}, StackMethod::Average, false, 2, &record);
    const std::string out = record.console_text().toStdString();
    EXPECT_TRUE(record.success);
    // Five whole frames: per-frame progress only for the last, 4 of 5.
    EXPECT_EQ(record.percents(), (std::vector<int>{1, 72, 95, 100}));
    EXPECT_NE(out.find("Stacking megjegyzés: "), std::string::npos) << out;
    EXPECT_NE(out.find("5 whole frames read"), std::string::npos) << out;
    // Frames 0 to 4 as TIFF files, the same five the cut file still holds whole.
    const cv::Mat first_five = stack(tiff_paths.mid(0, 5), StackMethod::Average, false, 2);
    EXPECT_EQ(cv::norm(cut, first_five, cv::NORM_INF), 0.0);
}

TEST_F(SerInputTest, AnUnreadableSerFailsTheJobWithAMessage) {
    // Begins with the name that opens a SER header but ends after 31 bytes, so the opening text
    // alone must not be enough to accept the file.
    write_file(QStringLiteral("broken.ser"), "LUCAM-RECORDER but nothing more");
    JobRecord record;
    // Run directly, as stack() expects its job to succeed.
    StackingWorker worker({path(QStringLiteral("broken.ser"))}, StackSettings(),
                          path(QStringLiteral("o")));
    record = run_job(worker);
    const std::string out = record.console_text().toStdString();
    EXPECT_FALSE(record.success);
    // No progress at all may be reported, so the job has to give up before its first step.
    EXPECT_TRUE(record.progress.empty());
    EXPECT_NE(out.find("Stacking hiba: "), std::string::npos) << out;
    EXPECT_NE(out.find("broken.ser"), std::string::npos) << out;
}

TEST_F(SerInputTest, FitsHeaderTakesTheSerTimesAndCamera) {
    if (!fits_writer_in_build()) {
        GTEST_SKIP() << "built without a FITS writer";
    }
    const QString base = path(QStringLiteral("with_times"));
    StackingWorker worker({ser_path}, fits_only(), base);
    const JobRecord record = run_job(worker);
    ASSERT_TRUE(record.success);
    QFile fits(base + QStringLiteral(".fits"));
    ASSERT_TRUE(fits.open(QIODevice::ReadOnly));
    const QByteArray header = fits.read(2880 * 2);
    EXPECT_TRUE(header.contains("DATE-OBS= '2026-11-14T21:30:00.250'")) << header.toStdString();
    // The last of twelve frames, 11 x 12.5 s later.
    EXPECT_TRUE(header.contains("DATE-END= '2026-11-14T21:32:17.750'")) << header.toStdString();
    EXPECT_TRUE(header.contains("INSTRUME= 'Simulated sky'")) << header.toStdString();

    // The window's camera name comes first.
    const QString named = path(QStringLiteral("named"));
    // The recording still names its own instrument; a camera name in the settings replaces it in
    // the header.
    StackSettings with_camera = fits_only();
    with_camera.camera_name = QStringLiteral("USB Camera 2");
    StackingWorker job({ser_path}, with_camera, named);
    ASSERT_TRUE(run_job(job).success);
    QFile named_fits(named + QStringLiteral(".fits"));
    ASSERT_TRUE(named_fits.open(QIODevice::ReadOnly));
    EXPECT_TRUE(named_fits.read(2880 * 2).contains("INSTRUME= 'USB Camera 2'"));
}

TEST_F(SerInputTest, TiffFramesLeaveTheDatesOut) {
    if (!fits_writer_in_build()) {
        GTEST_SKIP() << "built without a FITS writer";
    }
    const QString base = path(QStringLiteral("no_times"));
    StackingWorker worker(tiff_paths, fits_only(), base);
    ASSERT_TRUE(run_job(worker).success);
    QFile fits(base + QStringLiteral(".fits"));
    ASSERT_TRUE(fits.open(QIODevice::ReadOnly));
    const QByteArray header = fits.read(2880 * 2);
    // The names give only seconds since the start, and without a start time no date can be made
    // from them.
    EXPECT_FALSE(header.contains("DATE-OBS")) << header.toStdString();
    EXPECT_FALSE(header.contains("INSTRUME")) << header.toStdString();
}

// Pins DATE-END before DATE-OBS and frames turned by nonsense angles: a SER whose stamps go
// backwards (a clock stepped back an hour) dates nothing and is not rotated, and says so.
TEST_F(SerInputTest, BackwardStampsGiveNoDatesAndNoRotation) {
    QByteArray bytes = read_file(QStringLiteral("recording.ser"));
    // The stamps are the last 12 * 8 = 96 bytes of the file, so they are found from the end.
    const int trailer = bytes.size() - 12 * 8;
    auto* stamps = reinterpret_cast<unsigned char*>(bytes.data()) + trailer;
    for (int k = 6; k < 12; ++k) {
        // Frames 6 to 11 move back together and still rise among themselves. The only backward
        // step is from frame 5 at 62.5 s to frame 6 at 75 - 3600 = -3525 s.
        put_le64(stamps + 8 * k, get_le64(stamps + 8 * k) - 3600 * SER_TICKS_PER_SECOND);
    }
    write_file(QStringLiteral("stepped.ser"), bytes);
    const QString stepped = path(QStringLiteral("stepped.ser"));

    JobRecord record;
    const cv::Mat corrected = stack({stepped}, StackMethod::Average, true, 2, &record);
    const std::string out = record.console_text().toStdString();
    const cv::Mat plain = stack({stepped}, StackMethod::Average, false, 2);
    ASSERT_FALSE(corrected.empty());
    // Rotation was asked for but the stamps are ignored as a whole, the good first six included,
    // so the image equals the one stacked without it.
    EXPECT_EQ(cv::norm(corrected, plain, cv::NORM_INF), 0.0);
    EXPECT_NE(out.find("time stamps ignored: frame 6 is stamped before frame 5"), std::string::npos)
        << out;
    EXPECT_NE(out.find("nincs látómező-forgatás"), std::string::npos) << out;

    if (!fits_writer_in_build()) {
        // A plain return and not a skip, because the checks above have already run and count.
        return;
    }
    const QString base = path(QStringLiteral("stepped_result"));
    StackingWorker worker({stepped}, fits_only(), base);
    ASSERT_TRUE(run_job(worker).success);
    QFile fits(base + QStringLiteral(".fits"));
    ASSERT_TRUE(fits.open(QIODevice::ReadOnly));
    const QByteArray header = fits.read(2880 * 2);
    EXPECT_FALSE(header.contains("DATE-OBS")) << header.toStdString();
    EXPECT_FALSE(header.contains("DATE-END")) << header.toStdString();
}

// Pins a TIFF recording without dates although the recorder knew when each frame was taken.
TEST_F(SerInputTest, TiffFramesAreDatedByTheirRecordingsStart) {
    // The start time is written beside the TIFF files. Joined with the seconds in their names, it
    // dates each frame.
    write_file(QLatin1String(RECORDING_START_NAME),
               QByteArray::fromStdString(format_recording_start(START_MS)));
    const auto enc = [](const QString& p) { return QFile::encodeName(p).toStdString(); };
    std::vector<std::string> errors;
    const auto list = FrameList::open({enc(tiff_paths[2]), enc(tiff_paths[9])}, &errors);
    ASSERT_TRUE(list->utc_ms(0).has_value());
    // Frame 2 is 25 s after the start and frame 9 is 112.5 s after it. The list holds only these
    // two, so the times must come from the names and not from the place in the list.
    EXPECT_EQ(*list->utc_ms(0), START_MS + 25000);
    EXPECT_EQ(*list->utc_ms(1), START_MS + 112500);
    if (!fits_writer_in_build()) {
        GTEST_SKIP() << "built without a FITS writer";
    }
    const QString base = path(QStringLiteral("dated"));
    // Frames 1 to 10: the dates are those of the first and last stacked frame.
    StackingWorker worker(tiff_paths.mid(1, 10), fits_only(), base);
    ASSERT_TRUE(run_job(worker).success);
    QFile fits(base + QStringLiteral(".fits"));
    ASSERT_TRUE(fits.open(QIODevice::ReadOnly));
    const QByteArray header = fits.read(2880 * 2);
    // Frame 1 is 12.5 s after 21:30:00.250. Frame 10, the last one stacked, is 125 s after it,
    // which gives 21:32:05.250.
    EXPECT_TRUE(header.contains("DATE-OBS= '2026-11-14T21:30:12.750'")) << header.toStdString();
    EXPECT_TRUE(header.contains("DATE-END= '2026-11-14T21:32:05.250'")) << header.toStdString();
}

TEST(RecordingStartText, RoundTripsAndRefusesWhatIsNoTime) {
    // The epoch itself, the start used above, and a leap day in a year divisible by 400 with 999
    // ms, where a rounded fraction would spill into the next second.
    for (const std::int64_t ms : {std::int64_t{0}, START_MS, std::int64_t{951782400999}}) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(parse_recording_start(format_recording_start(ms)), ms);
    }
    // The text ends in a line break, and the round trip above shows that the parser accepts it.
    EXPECT_EQ(format_recording_start(START_MS), "2026-11-14T21:30:00.250Z\n");
    // In turn: nothing, a word, a time without milliseconds, a day the month does not have, hour
    // 24, and a good time with text behind it.
    for (const char* text : {"", "yesterday", "2026-11-14T21:30:00Z", "2026-02-30T00:00:00.000Z",
                             "2026-11-14T24:00:00.000Z", "2026-11-14T21:30:00.250Z trailing"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_recording_start(text).has_value());
    }
}

}  // namespace
