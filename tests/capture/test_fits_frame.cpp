// Decoding an INDI camera's FITS frame from memory.

#include "capture/FitsFrame.h"
#include "tests/capture/IndiTestServer.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <cstdint>

namespace nightcomb {
namespace {

// Multiplying by 977, an odd number, gives each of up to 65536 pixels its own value before the
// three fixed samples go in, so a shifted sample or swapped row shows. At width 37 the ramp first
// wraps at index 68: 68 * 977 = 66436, stored as 900.
cv::Mat ramp16(int width, int height) {
    cv::Mat image(height, width, CV_16UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at<std::uint16_t>(y, x) =
                static_cast<std::uint16_t>((y * width + x) * 977 % 65536);
        }
    }
    // The two ends and the middle of the unsigned range, where a wrong sign or offset in the
    // 16-bit conversion would show. The image must be at least three pixels wide.
    image.at<std::uint16_t>(0, 0) = 0;
    image.at<std::uint16_t>(0, 1) = 65535;
    image.at<std::uint16_t>(0, 2) = 32768;
    return image;
}

// Rewrites one header card (keyword padded to 8) with a new value text.
QByteArray with_card(QByteArray fits, const char* key, const QString& value) {
    // The array is taken by value, so the caller's bytes stay as they were and one good file can
    // serve for several variants.
    QByteArray name = QByteArray(key).leftJustified(8, ' ');
    // Looks through the first header block only: 2880 bytes are 36 cards of 80. A value text of up
    // to 70 characters keeps the card at 80, so nothing behind it moves.
    for (int pos = 0; pos < 2880; pos += 80) {
        if (fits.mid(pos, 8) == name) {
            QByteArray card = (name + "= " + value.toLatin1()).leftJustified(80, ' ');
            fits.replace(pos, 80, card);
            return fits;
        }
    }
    // A missing card fails the test but does not end it; the bytes go back unchanged.
    ADD_FAILURE() << "no card " << key;
    return fits;
}

// 37 by 11 has unequal, odd sides, so swapped dimensions or a wrong row length cannot pass
// unnoticed.
TEST(FitsFrame, SixteenBitSamplesComeBackExactlyInTheirRows) {
    const cv::Mat image = ramp16(37, 11);
    const QByteArray fits = test::fits_file_of(image);
    const FitsFrameResult result = decode_fits_frame(fits.constData(), fits.size());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // Checked before the comparison below, since OpenCV throws when it compares matrices of
    // different types.
    ASSERT_EQ(result.frame.image.type(), CV_16UC1);
    EXPECT_EQ(cv::countNonZero(result.frame.image != image), 0);
    EXPECT_EQ(result.frame.format.layout, SensorLayout::Mono);
    EXPECT_EQ(result.frame.format.significant_bits, 16);
}

TEST(FitsFrame, EightBitFramesAndExposureAreRead) {
    cv::Mat image(3, 4, CV_8UC1);
    for (int i = 0; i < 12; ++i) {
        image.data[i] = static_cast<unsigned char>(i * 20);
    }
    // An 8-bit file: the 16-bit writer's header with BITPIX 8, no BZERO, and the bytes.
    QByteArray fits = test::fits_file_of(cv::Mat(3, 4, CV_16UC1, cv::Scalar(0)));
    // Numbers are right-aligned in 20 characters, which after the ten of keyword and "= " end at
    // column 30, as FITS fixed format wants.
    fits = with_card(fits, "BITPIX", QStringLiteral("%1").arg(8, 20));
    fits = with_card(fits, "BZERO", QStringLiteral("%1").arg(0, 20));
    // with_card can only rewrite a card that exists, so PIXSIZE2 gets the exposure value first and
    // is renamed after; the other way round it would no longer be found.
    fits = with_card(fits, "PIXSIZE2", QStringLiteral("%1").arg(0.015, 20, 'f', 3));
    fits.replace(fits.indexOf("PIXSIZE2"), 8, "EXPTIME ");
    // Samples start right after the single header block. The 12 bytes cover half of the 24 the
    // 16-bit image took, so the file keeps its length.
    fits.replace(2880, 12, QByteArray(reinterpret_cast<const char*>(image.data), 12));
    const FitsFrameResult result = decode_fits_frame(fits.constData(), fits.size());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.frame.image.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(result.frame.image != image), 0);
    EXPECT_EQ(result.frame.format.significant_bits, 8);
    EXPECT_DOUBLE_EQ(result.exposure_s, 0.015);
}

// The mosaic is the pattern's as seen from the offsets: one column over swaps the columns, one
// row over the rows.
TEST(FitsFrame, BayerPatternFollowsItsOffsets) {
    struct Case {
        const char* pattern;
        int x, y;
        SensorLayout layout;
    };
    // For example, RGGB is RG over GB; from one column over it reads GR over BG, which is GRBG.
    // Even offsets change nothing, lower case is accepted, and an empty or unsupported pattern
    // falls back to Mono.
    const Case cases[] = {
        {"RGGB", 0, 0, SensorLayout::BayerRGGB}, {"RGGB", 1, 0, SensorLayout::BayerGRBG},
        {"RGGB", 0, 1, SensorLayout::BayerGBRG}, {"RGGB", 1, 1, SensorLayout::BayerBGGR},
        {"GRBG", 0, 0, SensorLayout::BayerGRBG}, {"GBRG", 1, 0, SensorLayout::BayerBGGR},
        {"BGGR", 2, 2, SensorLayout::BayerBGGR}, {"bggr", 0, 0, SensorLayout::BayerBGGR},
        {"", 0, 0, SensorLayout::Mono},          {"CMYG", 0, 0, SensorLayout::Mono},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        EXPECT_EQ(bayer_layout_of(QLatin1String(c.pattern), c.x, c.y), c.layout);
    }
    // The same rule through a whole file: the offset has to be read from the header and applied to
    // the pattern.
    QByteArray fits = test::fits_file_of(ramp16(8, 8), QStringLiteral("RGGB"));
    fits = with_card(fits, "XBAYROFF", QStringLiteral("%1").arg(1, 20));
    const FitsFrameResult result = decode_fits_frame(fits.constData(), fits.size());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.frame.format.layout, SensorLayout::BayerGRBG);
}

// Bytes that are no usable frame are refused with a reason, never read past their end.
TEST(FitsFrame, MalformedFramesAreRefused) {
    const QByteArray good = test::fits_file_of(ramp16(16, 16));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each case but the first two and "no END" spoils one property of the good file. "cut short"
    // keeps 100 of the 512 sample bytes; "huge" has a width that fits 32 bits, while its
    // 2000000000 * 16 * 2 bytes do not.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not FITS", QByteArray(2880, 'x')},
        {"cut short", good.left(2880 + 100)},
        {"no END", QByteArray("SIMPLE  =                    T").leftJustified(2880, ' ')},
        {"BITPIX -32", with_card(good, "BITPIX", QStringLiteral("%1").arg(-32, 20))},
        {"three planes", with_card(with_card(good, "NAXIS", QStringLiteral("%1").arg(3, 20)),
                                   "PIXSIZE1", QStringLiteral("%1").arg(3, 20))
                             .replace("PIXSIZE1", "NAXIS3  ")},
        {"huge", with_card(good, "NAXIS1", QStringLiteral("%1").arg(2000000000, 20))},
        {"zero width", with_card(good, "NAXIS1", QStringLiteral("%1").arg(0, 20))},
        {"scaled", with_card(good, "BSCALE", QStringLiteral("%1").arg(2, 20))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty array constData() still gives a valid pointer, so this case tests a length
        // of zero, not a null pointer.
        const FitsFrameResult result = decode_fits_frame(c.bytes.constData(), c.bytes.size());
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
    }
}

}  // namespace
}  // namespace nightcomb
