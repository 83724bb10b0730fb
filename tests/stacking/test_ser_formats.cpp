// SER files as other capture programs write them, made byte by byte here: every colour layout
// (mono, the four Bayer mosaics, RGB, BGR) at 8, 12 and 16 bits, in both byte orders with the
// LittleEndian flag either way, read back to the pixels they hold; odd-sized mosaics, formats
// that are refused, and files whose frames stop short of their header.

#include "capture/SerLayout.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/SerReader.h"
#include "stacking/job/StackingWorker.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace nightcomb {
namespace {

// With 10000 ticks to a millisecond, the added 17000000000000000 ticks are 1700000000 whole
// seconds after the Unix epoch. Header date and first frame stamp both use this value, so they
// agree.
constexpr std::int64_t T0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;

// The byte order the samples really have in the file. It is kept apart from the header's flag so
// that a test can make the two disagree.
enum class Order { Little, Big };

// The stored samples of one frame, row by row, the planes of a pixel side by side.
using Samples = std::vector<std::uint32_t>;

// What a writer puts in the file: a header, the frames' samples at its depth in the given order
// and, when stamped, one time stamp a frame after them.
struct SerFixture {
    // Written to the header as it stands and never checked here, so a test can also ask for a
    // ColorID the reader must refuse.
    std::int32_t color_id = SER_COLOR_MONO;
    // Decides the sample size too: up to 8 bits a sample takes one byte, above that two bytes, so
    // 12-bit data is stored in 16-bit words with the value in the low bits.
    int depth = 8;
    // Has no effect at 8 bits or less, where bytes() writes single bytes.
    Order order = Order::Little;
    std::int32_t flag = 0;  // the header's LittleEndian word, whatever the data
    // Width and height go into the header only. bytes() does not compare them with the number of
    // samples in a frame, so the caller must keep them in step or mean the mismatch.
    int width = 0;
    int height = 0;
    std::vector<Samples> frames;
    std::int32_t header_count = -1;  // -1: the number of frames
    int stamps = -1;                 // -1: one a frame
    std::int64_t cut_bytes = 0;      // bytes of frame data left off the end of the frames

    // Builds the file in the order it has on disk: header, samples, cut, stamps. The fixture
    // itself is not changed, so one fixture can be copied, altered and written again.
    QByteArray bytes() const {
        SerHeader h;
        h.color_id = color_id;
        h.little_endian = flag;
        h.width = width;
        h.height = height;
        h.pixel_depth = depth;
        // Zero counts as a given value and is written as zero; only a negative header_count falls
        // back to the real number of frames.
        h.frame_count = header_count >= 0 ? header_count : static_cast<int>(frames.size());
        h.date_time_utc = T0;
        const auto head = encode_ser_header(h);
        // The length is passed explicitly because the header is binary and may hold zero bytes, at
        // which a plain C string would end.
        QByteArray out(reinterpret_cast<const char*>(head.data()), static_cast<int>(head.size()));
        for (const Samples& frame : frames) {
            for (const std::uint32_t v : frame) {
                if (depth <= 8) {
                    // The cast keeps the low 8 bits, so samples for an 8-bit fixture must stay at
                    // or below 255 to come back unchanged.
                    out.append(static_cast<char>(v));
                } else if (order == Order::Little) {
                    // Low byte first: 3000 is 0x0BB8 and is stored as B8 0B. The high part is cut
                    // to one byte, so a sample must fit in 16 bits, though it may exceed the
                    // declared depth.
                    out.append(static_cast<char>(v & 0xff)).append(static_cast<char>(v >> 8));
                } else {
                    // High byte first: the same 3000 is stored as 0B B8.
                    out.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xff));
                }
            }
        }
        // The cut has to come before the stamps are added. Done afterwards it would eat the
        // trailer first and leave the frame data whole.
        out.chop(static_cast<int>(cut_bytes));
        // Zero stamps means no trailer at all, as in a recording that was never finished. A number
        // below the frame count gives a trailer that is too short.
        const int n = stamps >= 0 ? stamps : static_cast<int>(frames.size());
        for (int k = 0; k < n; ++k) {
            unsigned char stamp[8];
            // Frame k is stamped k seconds after T0, so the times rise strictly and none of them
            // looks like a clock that was set back.
            put_le64(stamp, T0 + k * SER_TICKS_PER_SECOND);
            // The explicit 8 keeps zero bytes inside the stamp, which would otherwise end the
            // append early.
            out.append(reinterpret_cast<const char*>(stamp), 8);
        }
        return out;
    }
};

const char* order_name(Order order) {
    return order == Order::Little ? "little" : "big";
}

// The colour layouts used here with three planes, RGB and BGR, have ids from 100 up. Mono is 0 and
// the mosaics are 8 to 11, with one sample a pixel.
int planes_of(std::int32_t color_id) {
    return color_id >= 100 ? 3 : 1;
}

// A gentle slope, different in every plane and frame and the same whatever the depth's range,
// so a swapped byte, a swapped plane or a frame read from the wrong place shows.
std::uint32_t slope_sample(int depth, int frame, int x, int y, int c) {
    switch (depth) {
        case 8:
            // The factors keep the largest sample within a byte: at x 7, y 4, plane 2, frame 2 it
            // is 3 + 91 + 68 + 80 + 2 = 244. A larger frame or more frames can pass 255 and lose
            // its top bits in the file.
            return static_cast<std::uint32_t>(3 + 13 * x + 17 * y + 40 * c + frame);
        case 12:
            // For an 8 x 5 frame the top value is 100 + 259 + 212 + 1400 + 2 = 1973, well inside
            // 4095, so the clamp in expected_value() plays no part. Swapped bytes stand out: 100
            // is 0x0064 and would read as 0x6400, or 25600.
            return static_cast<std::uint32_t>(100 + 37 * x + 53 * y + 700 * c + frame);
        default:
            return static_cast<std::uint32_t>(20000 + 37 * x + 53 * y + 3000 * c + frame);
    }
}

// The plane loop is innermost because SER colour frames store a pixel's samples together. Rows run
// outermost, so sample (x, y, c) sits at (y * w + x) * planes + c.
Samples slope_frame(int depth, int frame, int w, int h, int planes) {
    Samples s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < planes; ++c) {
                s.push_back(slope_sample(depth, frame, x, y, c));
            }
        }
    }
    return s;
}

// What read() must give for a stored sample: itself at 8 bits, else scaled to 16 bits.
double expected_value(std::uint32_t v, int depth) {
    if (depth <= 8) {
        return v;
    }
    const double max = std::pow(2.0, depth) - 1.0;
    return std::round(std::min<double>(v, max) * 65535.0 / max);
}

// A scene of one flat colour (0 blue, 1 green, 2 red: BGR's channel) with a faint slope on it,
// mosaicked in the pattern: each pixel keeps only the sample of its filter's colour.
Samples mosaic_frame(const std::string& pattern, int colour, int depth, int w, int h) {
    // The position in this array is the colour number the callers pass, which is also the channel
    // index in OpenCV's BGR frames.
    const char names[3] = {'B', 'G', 'R'};
    // About three quarters of each range: 200 of 255, 3000 of 4095 and 50000 of 65535. That leaves
    // room for the slope and keeps the lit channel far from the dark ones.
    const std::uint32_t level = depth == 8 ? 200 : depth == 12 ? 3000 : 50000;
    Samples s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The pattern is read as two rows of two. In GBRG, x 0 and y 1 give index 2, the R, so
            // red lies on even columns of odd rows.
            const char filter = pattern[static_cast<std::size_t>((y % 2) * 2 + x % 2)];
            // The slope adds 0 to 15 and then starts again, so a lit sample never falls below the
            // level: at x 5, y 1 it is 17 % 16 = 1 above it. Filters of the other colours see
            // exactly zero.
            s.push_back(filter == names[colour]
                            ? level + static_cast<std::uint32_t>(3 * x + 2 * y) % 16
                            : 0u);
        }
    }
    return s;
}

class SerFormatsTest : public test::TempDirTest {
  protected:
    // Returns the path in the bytes QFile uses for file names, because SerReader and FrameList
    // take std::string paths. The loops reuse one name, and the reader is opened only after the
    // new bytes are written.
    std::string write(const QString& name, const SerFixture& fixture) {
        write_file(name, fixture.bytes());
        return QFile::encodeName(path(name)).toStdString();
    }
};

TEST_F(SerFormatsTest, MonoRgbAndBgrReadBackExactlyAtEveryDepthAndByteOrder) {
    struct Layout {
        std::int32_t color_id;
        const char* name;
        int channel_of_plane[3];  // the BGR channel each stored plane lands in
    };
    // Stored RGB has red as plane 0, and red is channel 2 of a BGR frame, hence 2, 1, 0. For mono
    // only the first entry is used.
    const Layout layouts[] = {
        {SER_COLOR_MONO, "mono", {0, 0, 0}},
        {SER_COLOR_RGB, "RGB", {2, 1, 0}},
        {SER_COLOR_BGR, "BGR", {0, 1, 2}},
    };
    // Width and height differ so that a reader mixing up rows and columns cannot give the right
    // pixels by chance.
    const int w = 8;
    const int h = 5;
    int cases = 0;
    for (const Layout& layout : layouts) {
        for (const int depth : {8, 12, 16}) {
            for (const Order order : {Order::Little, Order::Big}) {
                // The same pixels are expected for either flag with the same data, so the reader
                // cannot take the byte order from the header's word alone.
                for (const std::int32_t flag : {0, 1}) {
                    if (depth == 8 && order == Order::Big) {
                        continue;  // one byte a sample has no order
                    }
                    SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(depth) +
                                 " bits, " + order_name(order) + "-endian data, flag " +
                                 std::to_string(flag));
                    ++cases;
                    const int planes = planes_of(layout.color_id);
                    SerFixture f;
                    f.color_id = layout.color_id;
                    f.depth = depth;
                    f.order = order;
                    f.flag = flag;
                    f.width = w;
                    f.height = h;
                    // Three frames, each brighter by one than the one before, so an error in the
                    // offset of a later frame shows even when frame 0 reads well.
                    for (int k = 0; k < 3; ++k) {
                        f.frames.push_back(slope_frame(depth, k, w, h, planes));
                    }
                    std::string error;
                    const auto reader = SerReader::open(write("f.ser", f), &error);
                    ASSERT_TRUE(reader) << error;
                    // An assertion that ends the test, since the loop below reads frames 0 to 2
                    // and would only add failures that follow from a wrong count.
                    ASSERT_EQ(reader->count(), 3);
                    // 12-bit data counts as 16 here, because read() scales it to the full 16-bit
                    // range.
                    EXPECT_EQ(reader->bits(), depth == 8 ? 8 : 16);
                    EXPECT_EQ(reader->bayer_pattern(), "");
                    // Only data in the unusual order is worth a note.
                    EXPECT_EQ(reader->warning().find("big-endian") != std::string::npos,
                              order == Order::Big)
                        << reader->warning();
                    for (int k = 0; k < 3; ++k) {
                        const cv::Mat frame = reader->read(k, &error);
                        ASSERT_FALSE(frame.empty()) << error;
                        // Mono frames also come back with three channels, so later stages meet one
                        // layout whatever was recorded.
                        ASSERT_EQ(frame.type(), depth == 8 ? CV_8UC3 : CV_16UC3);
                        ASSERT_EQ(frame.size(), cv::Size(w, h));
                        for (int y = 0; y < h; ++y) {
                            for (int x = 0; x < w; ++x) {
                                for (int c = 0; c < 3; ++c) {
                                    // A mono file holds one plane, so c folds to plane 0 and the
                                    // expected value is never taken from a plane that was not
                                    // stored.
                                    const int plane = planes == 1 ? 0 : c;
                                    const double want =
                                        expected_value(slope_sample(depth, k, x, y, plane), depth);
                                    const int channel = layout.channel_of_plane[plane];
                                    const double got = depth == 8
                                                           ? frame.at<cv::Vec3b>(y, x)[channel]
                                                           : frame.at<cv::Vec3w>(y, x)[channel];
                                    // Exact comparison of doubles is fine here, as both sides are
                                    // whole numbers below 65536. The first wrong sample ends the
                                    // test instead of flooding the log.
                                    ASSERT_EQ(got, want) << "frame " << k << " at " << x << "," << y
                                                         << " plane " << plane;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // Guards the loops against skipping too much: each of the three layouts has 2 cases at 8 bits
    // (the flags) and 4 each at 12 and 16 bits (orders times flags), 30 together.
    EXPECT_EQ(cases, 3 * (2 + 4 + 4));
}

TEST_F(SerFormatsTest, EachBayerPatternGivesTheSceneItsColour) {
    const struct {
        std::int32_t color_id;
        const char* pattern;
    } patterns[] = {{8, "RGGB"}, {9, "GRBG"}, {10, "GBRG"}, {11, "BGGR"}};
    const char* colour_names[3] = {"blue", "green", "red"};
    const int w = 16;
    const int h = 12;
    for (const auto& p : patterns) {
        for (const int depth : {8, 12, 16}) {
            for (const Order order : {Order::Little, Order::Big}) {
                for (const std::int32_t flag : {0, 1}) {
                    if (depth == 8 && order == Order::Big) {
                        continue;
                    }
                    // One scene per colour shows which channel each filter ends up in. With RGGB
                    // taken for BGGR, for example, the red scene would come out blue.
                    for (int colour = 0; colour < 3; ++colour) {
                        SCOPED_TRACE(std::string(p.pattern) + " " + colour_names[colour] + " " +
                                     std::to_string(depth) + " bits, " + order_name(order) +
                                     "-endian data, flag " + std::to_string(flag));
                        SerFixture f;
                        f.color_id = p.color_id;
                        f.depth = depth;
                        f.order = order;
                        f.flag = flag;
                        f.width = w;
                        f.height = h;
                        f.frames.push_back(mosaic_frame(p.pattern, colour, depth, w, h));
                        std::string error;
                        const auto reader = SerReader::open(write("b.ser", f), &error);
                        ASSERT_TRUE(reader) << error;
                        EXPECT_EQ(reader->bayer_pattern(), p.pattern);
                        const cv::Mat frame = reader->read(0, &error);
                        ASSERT_FALSE(frame.empty()) << error;
                        ASSERT_EQ(frame.type(), depth == 8 ? CV_8UC3 : CV_16UC3);
                        cv::Mat bgr;
                        // Brings both sample sizes to the range 0 to 1, so the limits below hold
                        // for 8-bit and 16-bit frames alike.
                        frame.convertTo(bgr, CV_64F, depth == 8 ? 1.0 / 255.0 : 1.0 / 65535.0);
                        // The brightness the lit channel should have without the slope: 200 / 255
                        // = 0.784 at 8 bits, 48011 / 65535 = 0.733 at 12 and 50000 / 65535 = 0.763
                        // at 16.
                        const double full = expected_value(depth == 8    ? 200
                                                           : depth == 12 ? 3000
                                                                         : 50000,
                                                           depth) /
                                            (depth == 8 ? 255.0 : 65535.0);
                        // The interior, two pixels in from every side.
                        const cv::Mat inner = bgr(cv::Rect(2, 2, w - 4, h - 4));
                        std::vector<cv::Mat> channels;
                        // Split because minMaxLoc gives the extremes of a single-channel image
                        // only.
                        cv::split(inner, channels);
                        for (int c = 0; c < 3; ++c) {
                            double lo = 0;
                            double hi = 0;
                            cv::minMaxLoc(channels[static_cast<std::size_t>(c)], &lo, &hi);
                            if (c == colour) {
                                // The darkest pixel is tested, so a single missed site fails. The
                                // slope only adds to the level, so interpolating between lit
                                // samples should not fall below it; the tenth is slack.
                                EXPECT_GT(lo, 0.9 * full) << "channel " << c;
                            } else {
                                // The brightest pixel of the unlit channels must stay near zero.
                                // At 8 bits 0.05 is 12.75, far below the lit level of 200.
                                EXPECT_LT(hi, 0.05) << "channel " << c;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Pins a demosaic reading past the last row or column of a mosaic with an odd side (caught by
// AddressSanitizer), and colours gone wrong at such an edge.
TEST_F(SerFormatsTest, OddSizedMosaicsAreDemosaicedWithinTheFrame) {
    // Either side odd, both odd, both even, and then down to a single pixel, where a two by two
    // cell does not even fit once.
    const cv::Size sizes[] = {{15, 11}, {15, 12}, {16, 11}, {16, 12}, {9, 8}, {8, 8},
                              {5, 3},   {3, 5},   {4, 6},   {2, 2},   {1, 1}};
    for (const cv::Size size : sizes) {
        for (const int depth : {8, 16}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " at " +
                         std::to_string(depth) + " bits");
            SerFixture f;
            // In GBRG red lies on odd rows only. With 11 rows the last one, row 10, holds no red
            // sample, so its red has to come from outside the row.
            f.color_id = SER_COLOR_BAYER_GBRG;
            f.depth = depth;
            f.width = size.width;
            f.height = size.height;
            f.frames.push_back(mosaic_frame("GBRG", 2, depth, size.width, size.height));
            // A second frame puts data right behind the first, while the last frame is followed
            // only by the stamps. Both positions in the file are read.
            f.frames.push_back(mosaic_frame("GBRG", 2, depth, size.width, size.height));
            std::string error;
            const auto reader = SerReader::open(write("odd.ser", f), &error);
            ASSERT_TRUE(reader) << error;
            ASSERT_EQ(reader->count(), 2);
            for (int k = 0; k < 2; ++k) {
                const cv::Mat frame = reader->read(k, &error);
                ASSERT_FALSE(frame.empty()) << error;
                ASSERT_EQ(frame.size(), size);
                if (size.width < 3 || size.height < 3) {
                    continue;  // too small to hold every colour of the pattern
                }
                // The mirrored border continues the pattern: red to the last row and column.
                cv::Mat red;
                // One channel at a time, since minMaxLoc does not take a three-channel image.
                cv::extractChannel(frame, red, 2);
                cv::Mat others;
                cv::extractChannel(frame, others, 1);
                double lowest_red = 0;
                double highest_green = 0;
                cv::minMaxLoc(red, &lowest_red);
                // The null pointer skips the minimum; only the brightest green matters here.
                cv::minMaxLoc(others, nullptr, &highest_green);
                const double full = depth == 8 ? 255.0 : 65535.0;
                // Tested over the whole frame, edges included. The red level is 0.784 of the range
                // at 8 bits and 0.763 at 16, so 0.7 leaves a little room for interpolation but
                // none for a dark border.
                EXPECT_GT(lowest_red, 0.7 * full);
                EXPECT_LT(highest_green, 0.05 * full);
            }
        }
    }
}

// Pins 8-bit values times 256 in a 16-bit SER read in the wrong byte order, as a picture below
// 1/256 of full scale ("aligned 0/29"): samples whose lowest bits are always 0 are data
// left-aligned in the word, read at their own depth whichever order they were stored in.
TEST_F(SerFormatsTest, SamplesThatUseFewerBitsReadAtTheirOwnDepthInEitherByteOrder) {
    struct Case {
        const char* name;
        int data_bits;  // the camera's values: 0 .. 2^data_bits - 1
        int factor;     // what the writer multiplied them by
        int declared;   // the header's PixelDepthPerPlane
    };
    const Case cases[] = {
        {"8-bit values times 256", 8, 256, 16},
        {"8-bit values times 257", 8, 257, 16},
        {"12-bit left-aligned (times 16), declared 16", 12, 16, 16},
        {"12-bit left-aligned (times 16), declared 12", 12, 16, 12},
        {"12-bit right-aligned, declared 12", 12, 1, 12},
        {"10-bit left-aligned (times 64), declared 16", 10, 64, 16},
    };
    const int w = 32;
    const int h = 24;
    for (const Case& c : cases) {
        for (const Order order : {Order::Little, Order::Big}) {
            SCOPED_TRACE(std::string(c.name) + ", " + order_name(order) + "-endian");
            const std::uint32_t top = (1u << c.data_bits) - 1u;
            // A slope with a little noise on it, well inside the range, as a camera sees a scene.
            cv::RNG rng(7);
            std::vector<Samples> values;
            SerFixture f;
            f.depth = c.declared;
            f.order = order;
            f.flag = 0;
            f.width = w;
            f.height = h;
            for (int k = 0; k < 3; ++k) {
                Samples frame;
                Samples stored;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const double level = (0.1 + 0.8 * (x + y) / (w + h)) * top;
                        const auto v = static_cast<std::uint32_t>(
                            std::clamp(level + rng.gaussian(top / 100.0 + 1.0), 0.0, 1.0 * top));
                        frame.push_back(v);
                        stored.push_back(v * static_cast<std::uint32_t>(c.factor));
                    }
                }
                values.push_back(frame);
                f.frames.push_back(stored);
            }
            std::string error;
            const auto reader = SerReader::open(write("fewer.ser", f), &error);
            ASSERT_TRUE(reader) << error;
            for (int k = 0; k < 3; ++k) {
                const cv::Mat frame = reader->read(k, &error);
                ASSERT_FALSE(frame.empty()) << error;
                ASSERT_EQ(frame.type(), CV_16UC3);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const std::uint32_t v = values[static_cast<std::size_t>(k)]
                                                      [static_cast<std::size_t>(y * w + x)];
                        // The camera's value at its own depth, scaled to 16 bits.
                        ASSERT_EQ(frame.at<cv::Vec3w>(y, x)[0],
                                  std::round(v * 65535.0 / static_cast<double>(top)))
                            << "frame " << k << " at " << x << "," << y << ": "
                            << reader->warning();
                    }
                }
            }
        }
    }
}

TEST_F(SerFormatsTest, ASampleAboveTheDeclaredDepthIsClampedNotWrapped) {
    SerFixture f;
    f.depth = 12;
    f.width = 8;
    f.height = 5;
    f.frames.push_back(slope_frame(12, 0, 8, 5, 1));
    // Row 0, column 3 of the mono frame. The value still fits the 16-bit word; cut to 12 bits it
    // would be 904, and scaled without a clamp it would be 80018, too large for a 16-bit pixel.
    f.frames[0][3] = 5000;  // beyond 4095
    std::string error;
    const auto reader = SerReader::open(write("hot.ser", f), &error);
    ASSERT_TRUE(reader) << error;
    const cv::Mat frame = reader->read(0, &error);
    ASSERT_FALSE(frame.empty()) << error;
    EXPECT_EQ(frame.at<cv::Vec3w>(0, 3), cv::Vec3w(65535, 65535, 65535));
    // The neighbour keeps its own scaling, 174 * 65535 / 4095 rounded to 2785, so one hot sample
    // does not change the range of the whole frame.
    EXPECT_EQ(frame.at<cv::Vec3w>(0, 2)[0], expected_value(f.frames[0][2], 12));
    // A single sample out of range must not be taken as a sign of big-endian data, which would
    // bring a note.
    EXPECT_TRUE(reader->warning().empty()) << reader->warning();
}

TEST_F(SerFormatsTest, UnknownFormatsAreRefusedNamingColourAndDepth) {
    // The first four rows have a ColorID that is not read, at depths that would be fine. The last
    // three have a known ColorID with a depth outside 8 to 16.
    const struct {
        std::int32_t color_id;
        int depth;
        const char* message;
    } cases[] = {
        {12, 16, "unsupported SER format: ColorID 12, 16 bits per sample"},
        {16, 8, "unsupported SER format: ColorID 16, 8 bits per sample"},
        {102, 8, "unsupported SER format: ColorID 102, 8 bits per sample"},
        {-1, 12, "unsupported SER format: ColorID -1, 12 bits per sample"},
        {SER_COLOR_BAYER_RGGB, 17, "unsupported SER format: ColorID 8, 17 bits per sample"},
        {SER_COLOR_MONO, 0, "unsupported SER format: ColorID 0, 0 bits per sample"},
        {SER_COLOR_RGB, 32, "unsupported SER format: ColorID 100, 32 bits per sample"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SerFixture f;
        f.color_id = c.color_id;
        f.depth = c.depth;
        f.width = 4;
        f.height = 2;
        // 48 samples for 8 pixels. At 32 bits RGB would need 8 * 3 * 4 = 96 bytes, just what 48
        // two-byte samples give, so the refusal cannot be put down to a file that is too short.
        f.frames.push_back(Samples(8 * 6, 7));  // enough bytes for any of them
        std::string error;
        EXPECT_FALSE(SerReader::open(write("bad.ser", f), &error));
        // Only part of the message is compared, so text around it, such as a path, may change
        // freely.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find("read are ColorID 0 (mono), 8-11 (Bayer RGGB, GRBG, GBRG, BGGR), "
                             "100 (RGB) and 101 (BGR) at 8 to 16 bits"),
                  std::string::npos)
            << error;
    }
}

// Two-byte samples change every size the frames are counted by: these are the files a crash or
// a careless writer leaves, read as far as they hold whole frames.
TEST_F(SerFormatsTest, FilesThatStopShortAreReadToTheirLastWholeFrame) {
    const int w = 10;
    const int h = 6;
    // 10 * 6 samples of two bytes are 120 bytes. Counting one byte a sample would find twice as
    // many frames in the same file.
    const std::int64_t frame_bytes = w * h * 2;
    struct Case {
        const char* name;
        // Applied to a complete fixture of four frames, so each case states only what is wrong
        // with its file.
        std::function<void(SerFixture&)> change;
        int frames;
        bool timed;
        const char* note;  // in the warning
    };
    const Case cases[] = {
        {"count beyond the data, last frame half written",
         [&](SerFixture& f) {
             f.header_count = 40;
             f.stamps = 0;
             // Half of 120 bytes is cut from four frames: 480 - 60 = 420 bytes, which hold three
             // whole frames and a rest of 60 that must not become a frame.
             f.cut_bytes = frame_bytes / 2;
         },
         3, false, "the header's frame count 40 does not match the file; 3 whole frames read"},
        {"trailer cut short", [](SerFixture& f) { f.stamps = 2; }, 4, false,
         "no time stamps for the frames"},
        {"count beyond the data, whole trailer", [](SerFixture& f) { f.header_count = 9; }, 4, true,
         "the header's frame count 9 does not match the file; 4 whole frames read before "
         "its trailer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerFixture f;
        f.color_id = SER_COLOR_BAYER_RGGB;
        f.depth = 16;
        f.width = w;
        f.height = h;
        for (int k = 0; k < 4; ++k) {
            // Frames differ by 100 levels, far more than neighbouring pixels do, so reading the
            // wrong frame cannot pass for the right one.
            f.frames.push_back(slope_frame(16, k * 100, w, h, 1));
        }
        c.change(f);
        const std::string p = write("short.ser", f);
        std::string error;
        const auto reader = SerReader::open(p, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->count(), c.frames);
        EXPECT_EQ(reader->has_capture_times(), c.timed);
        EXPECT_NE(reader->warning().find(c.note), std::string::npos) << reader->warning();
        // A sound file holding only the frame expected to be last. It serves as the reference, so
        // this test needs no demosaic arithmetic of its own.
        SerFixture one = f;
        one.frames = {f.frames[static_cast<std::size_t>(c.frames - 1)]};
        // The copy carries the damage of the case with it; these three fields go back to their
        // defaults, or the reference file would be broken as well.
        one.header_count = -1;
        one.stamps = -1;
        one.cut_bytes = 0;
        const auto last_alone = SerReader::open(write("one.ser", one), &error);
        ASSERT_TRUE(last_alone) << error;
        const cv::Mat last = reader->read(c.frames - 1, &error);
        ASSERT_FALSE(last.empty()) << error;
        // The largest difference of any sample is zero, so the frames are identical. A wrong frame
        // size or offset in the damaged file would show here.
        EXPECT_EQ(cv::norm(last, last_alone->read(0), cv::NORM_INF), 0.0);
        // The first index past the end gives an empty frame. In the cut file that is the
        // half-written frame, which must not be handed out.
        EXPECT_TRUE(reader->read(c.frames).empty());
        // The job's console shows the same words.
        std::vector<std::string> errors;
        std::vector<std::string> notes;
        // The same file is opened through the list, where damage is a note and not an error, so
        // the job still runs.
        const auto list = FrameList::open({p}, &errors, &notes);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(list->count(), c.frames);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
    }
}

TEST_F(SerFormatsTest, FrameListHandsTheJobEightBitFramesAndNamesTheFirstMosaic) {
    const int w = 12;
    const int h = 8;
    SerFixture mono;
    mono.depth = 12;
    mono.width = w;
    mono.height = h;
    mono.frames.push_back(slope_frame(12, 0, w, h, 1));
    SerFixture gbrg;
    gbrg.color_id = SER_COLOR_BAYER_GBRG;
    gbrg.depth = 16;
    gbrg.order = Order::Big;
    gbrg.width = w;
    gbrg.height = h;
    gbrg.frames.push_back(mosaic_frame("GBRG", 1, 16, w, h));
    // Only the ColorID changes; the samples stay laid out for GBRG. That is enough, because the
    // frames are compared with SerReader's own reading and not with a known scene.
    SerFixture bggr = gbrg;
    bggr.color_id = SER_COLOR_BAYER_BGGR;
    const std::string mono_path = write("mono.ser", mono);
    const std::string gbrg_path = write("gbrg.ser", gbrg);
    const std::string bggr_path = write("bggr.ser", bggr);

    std::vector<std::string> errors;
    std::vector<std::string> notes;
    // A list without a mosaic has an empty pattern, and open() may be called without a place for
    // notes.
    EXPECT_EQ(FrameList::open({mono_path}, &errors)->bayer_pattern(), "");
    const auto list = FrameList::open({mono_path, gbrg_path, bggr_path}, &errors, &notes);
    EXPECT_TRUE(errors.empty());
    // The mono file in front has no pattern and is passed over; of the two mosaics the earlier one
    // in the list gives its name.
    EXPECT_EQ(list->bayer_pattern(), "GBRG");
    // The big-endian mosaics say how they were read.
    ASSERT_EQ(notes.size(), 2u);
    // The little-endian mono file adds no note, so the first one belongs to the second file of the
    // list.
    EXPECT_NE(notes[0].find("gbrg.ser: samples read big-endian"), std::string::npos) << notes[0];

    // Each file holds one frame, so the list index is also the index of its path.
    const std::string paths[] = {mono_path, gbrg_path, bggr_path};
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(paths[i]);
        const FrameRead colour = list->read(i, MAX_FRAME_PIXELS);
        ASSERT_EQ(colour.status, FrameStatus::Ok);
        ASSERT_EQ(colour.frame.type(), CV_8UC3);
        std::string error;
        const cv::Mat sixteen = SerReader::open(paths[i], &error)->read(0);
        ASSERT_EQ(sixteen.type(), CV_16UC3);
        // Each 8-bit value is the nearest to its 16-bit one.
        cv::Mat back;
        // 257 is 65535 / 255, the step between neighbouring 8-bit values on the 16-bit scale.
        colour.frame.convertTo(back, CV_64F, 257.0);
        cv::Mat wide;
        sixteen.convertTo(wide, CV_64F);
        // Half a step, the most that rounding to the nearest value can be off. 50000 / 257 is
        // 194.55 and becomes 195, which is 50115 again, 115 away. Dropping the low byte or
        // rounding down can miss by more.
        EXPECT_LE(cv::norm(back, wide, cv::NORM_INF), 128.5);
        const FrameRead grey = list->read_grey(i, MAX_FRAME_PIXELS);
        ASSERT_EQ(grey.status, FrameStatus::Ok);
        cv::Mat expected;
        cv::cvtColor(colour.frame, expected, cv::COLOR_BGR2GRAY);
        // The grey frame must equal the grey made from the 8-bit colour frame, sample for sample.
        // Greying the 16-bit data first and reducing it afterwards could round differently.
        EXPECT_EQ(cv::norm(grey.frame, expected, cv::NORM_INF), 0.0);
    }

    // A 16-bit job takes the 16-bit frames as they are, and knows they were 16-bit data.
    const auto deep = FrameList::open({mono_path, gbrg_path, bggr_path}, &errors, nullptr, 16);
    for (int i = 0; i < deep->count(); ++i) {
        SCOPED_TRACE(paths[i]);
        const FrameRead colour = deep->read(i, MAX_FRAME_PIXELS);
        ASSERT_EQ(colour.status, FrameStatus::Ok);
        // Holds for the 12-bit mono file as well, as its samples are already scaled to 16 bits.
        EXPECT_EQ(colour.bits, 16);
        std::string error;
        const cv::Mat sixteen = SerReader::open(paths[i], &error)->read(0);
        ASSERT_EQ(colour.frame.type(), CV_16UC3);
        EXPECT_EQ(cv::norm(colour.frame, sixteen, cv::NORM_INF), 0.0);
    }
}

// A 16-bit Bayer recording stacked at 16 bits: the FITS says which mosaic it came from and holds
// the frames' own 16-bit values.
TEST_F(SerFormatsTest, SixteenBitJobOfABayerRecordingNamesItsPattern) {
    if (!fits_writer_in_build()) {
        GTEST_SKIP() << "this build has no FITS writer";
    }
    const int w = 16;
    const int h = 12;
    SerFixture rggb;
    rggb.color_id = SER_COLOR_BAYER_RGGB;
    rggb.depth = 16;
    rggb.width = w;
    rggb.height = h;
    for (int k = 0; k < 3; ++k) {
        // Three equal frames of a red scene leave nothing to align or average away, so the result
        // should keep the level of the recording.
        rggb.frames.push_back(mosaic_frame("RGGB", 2, 16, w, h));
    }
    const std::string ser = write("rggb.ser", rggb);
    StackSettings settings;
    settings.fits = true;
    settings.result_depth = RESULT_DEPTH_16;
    // The output is given without an ending; the job adds .fits and .png to it, and both files are
    // read below.
    StackingWorker worker(QStringList{QFile::decodeName(ser.c_str())}, settings, path("out"));
    worker.run();
    ASSERT_EQ(worker.outcome(), JobOutcome::Ok);
    QFile fits(path("out.fits"));
    ASSERT_TRUE(fits.open(QIODevice::ReadOnly));
    // FITS headers come in blocks of 2880 bytes, 36 cards of 80 characters each. Two blocks give
    // 72 cards to search.
    const QByteArray header = fits.read(2880 * 2);
    // FITS pads a short string value with blanks to eight characters inside the quotes, so the
    // four letters are followed by four spaces.
    EXPECT_TRUE(header.contains("BAYERPAT= 'RGGB    '"));
    // In FITS -32 means 32-bit floating point samples. The spaces matter, because a fixed-format
    // number ends in column 30 of its card.
    EXPECT_TRUE(header.contains("BITPIX  =                  -32"));
    const cv::Mat png =
        cv::imread(QFile::encodeName(path("out.png")).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_16UC3);
    // Red, at the mosaic's 16-bit level, in the middle of the frame.
    const cv::Vec3w centre = png.at<cv::Vec3w>(h / 2, w / 2);
    // Row 6, column 8 is a red site of RGGB, with a stored sample of 50000 + 36 % 16 = 50004. The
    // limits allow some change in stacking but not a stretch down to 8-bit values.
    EXPECT_GT(centre[2], 45000);
    EXPECT_LT(centre[1], 5000);
}

}  // namespace
}  // namespace nightcomb
