// What an opened path holds, case by case over files made here: a SER file, a folder of frames
// in their order, one image, and every reason for refusing one; nothing is written to them.

#include "app/Globals.h"
#include "capture/SerWriter.h"
#include "control/OpenRecording.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>

namespace nightcomb::test {
namespace {

// Builds real files in a temporary directory, passes each path to inspect_opened and compares the
// kind, the frame list and the reason that come back. The helpers write images and SER files by a
// path relative to that directory; the single test makes its whole set of files first and then
// only reads them, so its rows do not depend on each other's order. SetUp empties the global
// translation table, which is why a reason is compared as its key in brackets.
class OpenRecordingTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        translations.clear();
    }
    // ASSERT_TRUE leaves just this helper when it fails, so the failure is recorded here but the
    // calling test runs on.
    void image(const QString& relative) {
        QDir().mkpath(QFileInfo(path(relative)).path());
        ASSERT_TRUE(
            cv::imwrite(path(relative).toStdString(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
    }
    // With frames at 0 the loop is skipped and the file is opened and finished without a frame,
    // the case the reader must refuse. Otherwise frame i is filled with the value i and stamped i.
    void ser(const QString& relative, int frames) {
        QDir().mkpath(QFileInfo(path(relative)).path());
        SerHeader header;
        header.width = 8;
        header.height = 8;
        SerWriter writer;
        QString error;
        ASSERT_TRUE(writer.open(path(relative), header, &error)) << error.toStdString();
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(writer.append(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(i)), i, &error));
        }
        ASSERT_TRUE(writer.finish(&error));
    }
};

TEST_F(OpenRecordingTest, EachKindOfPathIsTakenOrRefusedWithItsReason) {
    image("frames/f_10.png");
    image("frames/f_9.png");
    // Natural order reads the digits as numbers: 9 and 09 are equal, so the trailing b puts this
    // file after f_9, and both come before f_10. Plain text order would give f_09b, f_10, f_9.
    image("frames/f_09b.tif");
    write_file("frames/notes.txt", "seeing 3/5");
    ser("one_ser/night.ser", 3);
    ser("empty.ser", 0);
    write_file("broken.ser", "LUCAM but not really");
    image("picture.png");
    write_file("fake.png", "no PNG here");
    write_file("result.fits", "SIMPLE  =                    T");
    QDir().mkpath(path("empty_folder"));
    write_file("only_text/readme.txt", "nothing to stack");
    write_file("broken_frames/f_1.png", "no PNG here");

    using Kind = OpenedInput::Kind;
    const struct {
        const char* name;
        const char* chosen;
        Kind kind;
        QStringList frames;  // relative
        const char* reason;  // the start of it
    } cases[] = {
        {"a folder's frames in natural order, other files aside",
         "frames",
         Kind::Recording,
         {"frames/f_9.png", "frames/f_09b.tif", "frames/f_10.png"},
         ""},
        {"a folder holding one SER file", "one_ser", Kind::Recording, {"one_ser/night.ser"}, ""},
        {"a SER file", "one_ser/night.ser", Kind::Recording, {"one_ser/night.ser"}, ""},
        {"a SER file without a frame: the reader's reason",
         "empty.ser",
         Kind::Refused,
         {},
         "[open_bad_ser]: "},
        {"an unreadable SER file", "broken.ser", Kind::Refused, {}, "[open_bad_ser]: "},
        {"an image", "picture.png", Kind::Image, {"picture.png"}, ""},
        {"a PNG that is none", "fake.png", Kind::Refused, {}, "[open_bad_image]"},
        {"a FITS file, which the preview cannot read",
         "result.fits",
         Kind::Refused,
         {},
         "[open_not_viewable]"},
        {"an empty folder", "empty_folder", Kind::Refused, {}, "[open_empty_folder]"},
        {"a folder without frames", "only_text", Kind::Refused, {}, "[open_no_frames]"},
        {"a folder whose frames cannot be read",
         "broken_frames",
         Kind::Refused,
         {},
         "[open_no_frames]"},
        {"nothing there", "missing", Kind::Refused, {}, "[open_missing]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is handed over as it is, existing or not; the row for a missing path relies on
        // nothing having been created under that name.
        const OpenedInput input = inspect_opened(path(QLatin1String(c.chosen)));
        EXPECT_EQ(input.kind, c.kind);
        QStringList expected;
        for (const QString& frame : c.frames) {
            expected << path(frame);
        }
        // The order of the list counts as well as its content, and a refused path must bring no
        // frames.
        EXPECT_EQ(input.frames, expected);
        if (c.kind == Kind::Refused) {
            EXPECT_TRUE(input.reason.startsWith(QLatin1String(c.reason)))
                << input.reason.toStdString();
        }
        // Holds in both directions: a refusal without a reason fails here, and so does a reason
        // beside an accepted path.
        EXPECT_EQ(input.reason.isEmpty(), c.kind != Kind::Refused);
    }
}

}  // namespace
}  // namespace nightcomb::test
