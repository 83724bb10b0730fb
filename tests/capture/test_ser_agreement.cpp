// The SER reader and repair_ser on crafted files: huge and nonsensical header numbers, header
// counts against the whole frames with and without a trailer, trailers cut short, frames that
// read like time stamps. Both must take the same reading of every file (the fuzz harness's
// check, SerAgreement), and that reading must be the one the file's size and header make true.

#include "capture/SerLayout.h"
#include "capture/SerRepair.h"
#include "stacking/frames/SerReader.h"
#include "tests/fuzz/SerAgreement.h"
#include "tests/fuzz/SerSamples.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <functional>

namespace nightcomb {
namespace {

class SerAgreementTest : public test::TempDirTest {
  protected:
    std::string folder() const { return QFile::encodeName(root()).toStdString(); }
};

SerRecipe mono(int width, int height, std::int32_t count, int frames, int stamps) {
    SerRecipe r;
    r.width = width;
    r.height = height;
    r.count = count;
    r.frames = frames;
    r.stamps = stamps;
    return r;
}

struct Case {
    const char* name;
    std::function<SerRecipe()> recipe;
    int side = -1;  // stamps in the side file, -1: none
    bool read;      // the reader opens it (and repair_ser finishes it)
    int frames;
    bool trailer;  // after the repair
};

void check(const std::string& folder, const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ser_bytes(c.recipe());
    const std::string side = side_stamps(std::max(c.side, 0));
    const SerVerdict v = judge_ser(folder, bytes, c.side >= 0 ? &side : nullptr);
    EXPECT_EQ(v.disagreement, "");
    EXPECT_EQ(v.read, c.read);
    EXPECT_EQ(v.repaired, c.read) << v.repair_error;
    if (c.read) {
        EXPECT_EQ(v.frames, c.frames);
        EXPECT_EQ(v.trailer, c.trailer);
    } else {
        EXPECT_FALSE(v.repair_error.empty());
    }
}

// Pins a header count believed only with a trailer: 2 frames of 8 bytes under a count of 2
// were read as 1 frame and a trailer when the last frame's bytes looked like a stamp.
TEST_F(SerAgreementTest, AHeaderCountThatMatchesTheWholeFramesIsBelieved) {
    const Case cases[] = {
        {"2 frames of 8 bytes like one stamp",
         [] {
             SerRecipe r = mono(8, 1, 2, 2, 0);
             r.frames_as_stamps = true;
             return r;
         },
         -1, true, 2, false},
        {"3 frames of 16 bytes like two stamps",
         [] {
             SerRecipe r = mono(16, 1, 3, 3, 0);
             r.frames_as_stamps = true;
             return r;
         },
         -1, true, 3, false},
        {"5 frames of 32 bytes like four stamps",
         [] {
             SerRecipe r = mono(4, 8, 5, 5, 0);
             r.frames_as_stamps = true;
             return r;
         },
         -1, true, 5, false},
        // With the side file the repair adds the trailer, and the file says the same.
        {"3 frames like stamps, side file",
         [] {
             SerRecipe r = mono(16, 1, 3, 3, 0);
             r.frames_as_stamps = true;
             return r;
         },
         3, true, 3, true},
        // Found by the fuzzer: repaired to a count of 2, the file then read as 1 frame.
        {"negative count, 2 frames like stamps and 3 bytes over",
         [] {
             SerRecipe r = mono(8, 1, -1700000000, 2, 0);
             r.frames_as_stamps = true;
             r.extra = 3;
             return r;
         },
         -1, true, 2, false},
        {"count with its frames and trailer", [] { return mono(8, 1, 4, 4, 4); }, -1, true, 4,
         true},
        {"count 0, frames and trailer", [] { return mono(8, 1, 0, 4, 4); }, -1, true, 4, true},
        {"count INT32_MAX, frames and trailer", [] { return mono(8, 1, INT32_MAX, 4, 4); }, -1,
         true, 4, true},
        {"count INT32_MAX, frames only", [] { return mono(8, 1, INT32_MAX, 4, 0); }, -1, true, 4,
         false},
        {"negative count, frames only", [] { return mono(8, 1, -3, 4, 0); }, -1, true, 4, false},
        {"count behind, half a frame more",
         [] {
             SerRecipe r = mono(4, 2, 2, 3, 0);
             r.extra = 4;
             return r;
         },
         -1, true, 3, false},
        {"trailer of zeros under a true count",
         [] {
             SerRecipe r = mono(8, 1, 3, 3, 3);
             r.zero_stamps = true;
             return r;
         },
         -1, true, 3, true},
    };
    for (const Case& c : cases) {
        check(folder(), c);
    }
}

// Pins the stamps of a trailer cut short read as frames: 10 frames of 8 bytes and 77 bytes of
// their trailer were counted as 19 frames.
TEST_F(SerAgreementTest, ATrailerCutShortIsNoFrame) {
    const auto cut = [](int width, int frames, std::int64_t bytes) {
        return [=] {
            SerRecipe r = mono(width, 1, frames, frames, frames);
            r.cut = bytes;
            return r;
        };
    };
    const Case cases[] = {
        {"tiny frames, 3 bytes short", cut(8, 10, 3), -1, true, 10, false},
        {"tiny frames, 3 bytes short, side file", cut(8, 10, 3), 10, true, 10, true},
        {"tiny frames, one stamp and a bit left", cut(8, 10, 67), -1, true, 10, false},
        {"tiny frames, a partial stamp left", cut(8, 10, 77), -1, true, 10, false},
        {"large frames, 5 bytes short", cut(256, 4, 5), -1, true, 4, false},
    };
    for (const Case& c : cases) {
        check(folder(), c);
    }
}

// Pins a repair that cut every byte after the header of a file the reader refuses (a frame
// size beyond the file, or one that overflowed), and one that finished a ColorID the reader
// cannot read.
TEST_F(SerAgreementTest, HeadersNoFrameFitsAreRefusedByBothUntouched) {
    const auto shape = [](std::int32_t color, std::int32_t depth, std::int32_t w, std::int32_t h,
                          std::int32_t count, std::int64_t extra) {
        return [=] {
            SerRecipe r;
            r.color_id = color;
            r.depth = depth;
            r.width = w;
            r.height = h;
            r.count = count;
            r.extra = extra;
            return r;
        };
    };
    const Case cases[] = {
        {"huge width", shape(SER_COLOR_MONO, 8, INT32_MAX, 1, 1, 100), -1, false, 0, false},
        {"huge height", shape(SER_COLOR_BGR, 8, 1, INT32_MAX, 1, 100), -1, false, 0, false},
        {"huge width and height, 8-bit mono", shape(SER_COLOR_MONO, 8, INT32_MAX, INT32_MAX, 1, 64),
         -1, false, 0, false},
        // Past 2^63 bytes a frame.
        {"huge width and height, 16-bit BGR", shape(SER_COLOR_BGR, 16, INT32_MAX, INT32_MAX, 1, 64),
         -1, false, 0, false},
        {"huge everything", shape(SER_COLOR_RGB, 16, INT32_MAX, INT32_MAX, INT32_MAX, 64), -1,
         false, 0, false},
        {"depth 17", shape(SER_COLOR_MONO, 17, 4, 2, 2, 32), -1, false, 0, false},
        {"depth INT32_MAX", shape(SER_COLOR_MONO, INT32_MAX, 4, 2, 2, 32), -1, false, 0, false},
        {"negative depth", shape(SER_COLOR_MONO, -8, 4, 2, 2, 32), -1, false, 0, false},
        {"ColorID 12", shape(12, 8, 4, 2, 2, 16), -1, false, 0, false},
        {"ColorID 19", shape(19, 16, 4, 2, 2, 32), -1, false, 0, false},
        {"zero width", shape(SER_COLOR_MONO, 8, 0, 2, 2, 16), -1, false, 0, false},
        {"zero height", shape(SER_COLOR_MONO, 8, 4, 0, 2, 16), -1, false, 0, false},
        {"negative width", shape(SER_COLOR_MONO, 8, -4, 2, 2, 16), -1, false, 0, false},
        {"count 1, half a frame", shape(SER_COLOR_MONO, 8, 8, 1, 1, 5), -1, false, 0, false},
        {"count 0, half a frame", shape(SER_COLOR_MONO, 8, 8, 1, 0, 4), -1, false, 0, false},
        {"header alone", shape(SER_COLOR_MONO, 8, 8, 1, 0, 0), -1, false, 0, false},
        {"header alone, side file", shape(SER_COLOR_MONO, 8, 8, 1, 0, 0), 2, false, 0, false},
    };
    for (const Case& c : cases) {
        check(folder(), c);
    }
}

// Pins a reader that read 2^31 - 1 frames of a file holding more, which repair_ser refused: a
// SER header cannot count them, so neither takes the file.
TEST_F(SerAgreementTest, MoreFramesThanAHeaderCanCountAreRefusedByBoth) {
    SerRecipe r = mono(1, 1, 1, 0, 0);
    write_file("many.ser", QByteArray::fromStdString(ser_bytes(r)));
    // Sparse: 2^31 + 1 one-byte frames (not a multiple of frame and stamp).
    const qint64 size = static_cast<qint64>(SER_HEADER_SIZE) + (qint64(1) << 31) + 1;
    ASSERT_TRUE(QFile::resize(path("many.ser"), size));
    std::string error;
    EXPECT_FALSE(SerReader::open(QFile::encodeName(path("many.ser")).toStdString(), &error));
    EXPECT_NE(error.find("more frames than a SER header can count"), std::string::npos) << error;
    QString repair_error;
    EXPECT_FALSE(repair_ser(path("many.ser"), nullptr, &repair_error));
    EXPECT_TRUE(repair_error.contains("more frames than a SER header can count"))
        << repair_error.toStdString();
    EXPECT_EQ(QFileInfo(path("many.ser")).size(), size);
}

// The fuzz corpus's seeds: every layout the reader knows, whole and as a crash leaves it.
TEST_F(SerAgreementTest, TheSeedFilesAreReadAndRepairedAlike) {
    for (const SerSample& s : ser_seed_samples()) {
        SCOPED_TRACE(s.name);
        const SerVerdict v = judge_ser(folder(), s.bytes);
        EXPECT_EQ(v.disagreement, "");
        EXPECT_TRUE(v.read);
        EXPECT_TRUE(v.repaired) << v.repair_error;
        const std::string side = side_stamps(4);
        EXPECT_EQ(judge_ser(folder(), s.bytes, &side).disagreement, "");
    }
}

}  // namespace
}  // namespace nightcomb
