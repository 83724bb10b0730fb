// The FITS result read back with CFITSIO: axes, cards, plane and row order against the PNG
// written from the same result, the header size, literal file names, and fitsverify's verdict.

#include "app/Version.h"
#include "stacking/results/FitsWriter.h"
#include "stacking/results/ResultFiles.h"
#include "tests/support/TestSupport.h"

#include <fitsio.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

// A picture whose rows, columns and channels all differ, so a flip or a swapped plane shows.
cv::Mat pattern(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Channels are in BGR order and the casts wrap modulo 256, so sizes past the byte
            // range still work: at x = 639 the red is 200 - 639 = -439, stored as 73.
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 7 + y), static_cast<uchar>(y * 3),
                          static_cast<uchar>(200 - x));
        }
    }
    return m;
}

// What read_fits found in one file. The data lie plane by plane, then row by row, so pixel (x, y)
// of plane p is at (p * height + y) * width + x. If the file could not be opened, status is
// non-zero and the rest keeps these defaults.
struct FitsContent {
    int status = 0;
    int bitpix = 0;
    int naxis = 0;
    long axes[3] = {0, 0, 0};
    std::vector<std::string> cards;
    std::vector<unsigned char> data;

    // A card that begins with the text (value cards: keyword, "= ", value).
    bool has(const std::string& prefix) const {
        for (const std::string& c : cards) {
            // The match is on raw card text, so an expected string must carry the exact padding
            // between "=" and the value.
            if (c.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    std::string card(const std::string& key) const {
        for (const std::string& c : cards) {
            // The character after the key must end the keyword, otherwise a search for "DATE"
            // would also accept "DATE-OBS". Eight-character keywords are followed directly by "=",
            // shorter ones by a space.
            if (c.compare(0, key.size(), key) == 0 &&
                (c.size() == key.size() || c[key.size()] == ' ' || c[key.size()] == '=')) {
                return c;
            }
        }
        // An empty string means there is no such card, which is how the tests check that a card
        // was left out.
        return {};
    }
};

// Reads the header cards as text and the pixels as bytes. CFITSIO calls do nothing once the status
// is non-zero, so the first error is carried through to the end and callers need to check only
// f.status.
FitsContent read_fits(const QString& path) {
    FitsContent f;
    fitsfile* file = nullptr;
    // The diskfile variant takes the name literally. The ordinary open call would read the
    // brackets in a name such as "stacked[1].fits" as a choice of extension.
    fits_open_diskfile(&file, QFile::encodeName(path).constData(), READONLY, &f.status);
    // Without an open file there is no handle to query or close, so this error returns at once.
    if (f.status != 0) {
        return f;
    }
    fits_get_img_param(file, 3, &f.bitpix, &f.naxis, f.axes, &f.status);
    int count = 0;
    fits_get_hdrspace(file, &count, nullptr, &f.status);
    // CFITSIO numbers header records from 1, and the count leaves out the END record.
    for (int k = 1; k <= count; ++k) {
        char card[FLEN_CARD] = {};
        fits_read_record(file, k, card, &f.status);
        f.cards.emplace_back(card);
    }
    // An axis the file lacks stays 0 and makes the product 0, so a two-dimensional image yields no
    // data.
    const long n = f.axes[0] * f.axes[1] * f.axes[2];
    f.data.resize(static_cast<size_t>(n));
    int anynul = 0;
    // Pixels are converted to bytes whatever their stored type, and the first element is number 1.
    // Float pixels lose their fraction here, and a value outside the byte range would set an
    // overflow status, so float pictures read this way must stay within 0 to 255.
    fits_read_img(file, TBYTE, 1, n, nullptr, f.data.data(), &anynul, &f.status);
    fits_close_file(file, &f.status);
    return f;
}

class FitsWriterTest : public TempDirTest {
  protected:
    void SetUp() override { TempDirTest::SetUp(); }
};

}  // namespace

TEST(FitsAscii, TransliterationTable) {
    struct Case {
        std::u32string in;
        std::string out;
    };
    // Accented Hungarian letters lose their accents, while a control character or a character
    // without a counterpart in the table becomes a single "?". The inputs are UTF-32, so the star
    // counts as one character and gives one "?", not one for each of its UTF-8 bytes.
    const Case cases[] = {
        {U"Átlagolás", "Atlagolas"},
        {U"Medián (Közelítő, kis RAM)", "Median (Kozelito, kis RAM)"},
        {U"Északi félteke (N)", "Eszaki felteke (N)"},
        {U"Déli félteke (S)", "Deli felteke (S)"},
        {U"ŐÜŰÓÍÚÉöüű", "OUUOIUEouu"},
        {U"Maximum (Lucky Imaging)", "Maximum (Lucky Imaging)"},
        {U"tab\there", "tab?here"},
        {U"Stern ★ ß", "Stern ? ?"},
        {U"~ and space", "~ and space"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fits_ascii(c.in), c.out);
    }
}

// Sends one result through write_results as both PNG and FITS, then checks the header cards one by
// one and compares the pixels of the two files.
TEST_F(FitsWriterTest, CardsAxesAndPlanesMatchThePng) {
    const cv::Mat result = pattern(37, 23);
    ResultRequest req;
    req.output_paths = QStringList{path("stacked_5.png")};
    req.output_base = path("stacked_5");
    req.settings.fits = true;
    req.fits_available = true;
    req.nframes = 50;
    req.ncombine = 48;
    req.naligned = 45;
    req.nkept = 48;
    // These three scores are exact in binary, so their cards hold short decimals that can be
    // compared as text.
    req.score_min = 0.25;
    req.score_max = 1.5;
    req.score_cut = 0.5;
    req.settings.method = StackMethod::Median;
    req.settings.field_rotation = true;
    req.settings.target = RotationTarget::Moon;
    req.settings.hemisphere = Hemisphere::North;
    QStringList lines;
    // The capture has to exist before the write, because a successful write must print nothing to
    // standard output and send no line to the callback.
    StdoutCapture capture;
    const QStringList saved =
        write_results(result, req, nullptr, [&lines](const QString& line) { lines << line; });
    EXPECT_TRUE(capture.text().isEmpty()) << capture.text().toStdString();
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    // The order counts too: the PNG comes first and the FITS file last.
    ASSERT_EQ(saved, QStringList({path("stacked_5.png"), path("stacked_5.fits")}));

    const FitsContent f = read_fits(path("stacked_5.fits"));
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.bitpix, BYTE_IMG);
    EXPECT_EQ(f.naxis, 3);
    EXPECT_EQ(f.axes[0], 37);
    EXPECT_EQ(f.axes[1], 23);
    EXPECT_EQ(f.axes[2], 3);
    EXPECT_TRUE(f.has("COMMENT Stacking: Median (Kozelito, kis RAM)"));
    // Numbers are right-justified to column 30, the fixed format of FITS, which is where the run
    // of spaces comes from.
    EXPECT_TRUE(f.has("NFRAMES =                   50"));
    // FITS pads short string values to eight characters inside the quotes; longer ones such as
    // 'BOTTOM-UP' get no padding.
    EXPECT_TRUE(f.has("AZALT   = 'True    '"));
    // "Hold" is the Hungarian word for the Moon, matching the target set above.
    EXPECT_TRUE(f.has("AZTARGET= 'Hold    '"));
    EXPECT_TRUE(f.has("HEMISPHE= 'Eszaki felteke (N)'"));
    EXPECT_TRUE(f.has("ROWORDER= 'BOTTOM-UP'"));
    EXPECT_TRUE(f.has("NCOMBINE=                   48"));
    EXPECT_TRUE(f.has("NALIGNED=                   45"));
    // How many frames the sharpness ranking kept, and the range of the scores.
    EXPECT_TRUE(f.has("NKEPT   =                   48"));
    EXPECT_TRUE(f.has("SCOREMIN=                 0.25"));
    EXPECT_TRUE(f.has("SCOREMAX=                  1.5"));
    EXPECT_TRUE(f.has("SCORECUT=                  0.5"));
    EXPECT_TRUE(f.has("CREATOR = 'Nightcomb'"));
    EXPECT_TRUE(f.has("SWCREATE= 'Nightcomb " + program_version().toStdString() + "'"));
    // The value is the time of writing or otherwise not predictable here, so only the card's
    // presence is checked.
    EXPECT_FALSE(f.card("DATE").empty());
    // Unsigned bytes are the native 8-bit type of FITS, so the stored numbers are the pixel values
    // and no scaling cards are needed.
    EXPECT_TRUE(f.card("BSCALE").empty());
    EXPECT_TRUE(f.card("BZERO").empty());
    for (const std::string& c : f.cards) {
        for (char ch : c) {
            // A FITS header may hold only printable ASCII, codes 32 to 126.
            EXPECT_TRUE(ch >= 32 && ch <= 126) << c;
        }
    }

    // Plane p of the FITS data is channel (R, G, B)[p] of the PNG flipped upside down: FITS row 0
    // is the PNG's bottom row.
    cv::Mat png = cv::imread(QFile::encodeName(path("stacked_5.png")).toStdString());
    // An unreadable PNG gives an empty matrix and stops the test here, before the loops index it.
    ASSERT_EQ(png.size(), result.size());
    cv::flip(png, png, 0);
    const int bgr_of_plane[3] = {2, 1, 0};
    // Mismatches are counted and reported once, as a swapped plane could otherwise print up to 37
    // * 23 * 3 = 2553 failures.
    size_t mismatches = 0;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < png.rows; ++y) {
            for (int x = 0; x < png.cols; ++x) {
                // With 37 columns and 23 rows, the green plane (p = 1) starts at 23 * 37 = 851.
                const size_t k = static_cast<size_t>((p * png.rows + y) * png.cols + x);
                mismatches += f.data[k] != png.at<cv::Vec3b>(y, x)[bgr_of_plane[p]];
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Calls write_fits directly with a hand-filled header. The picture's size makes the data end
// exactly on a block boundary, so an unneeded padding block would change the file size, as would a
// header longer than the 36 cards of 80 bytes that fit in one block.
TEST_F(FitsWriterTest, HeaderInOneBlockAndDataUnitSize) {
    FitsHeader h;
    h.method = "Atlagolas";
    h.nframes = 3;
    h.target = "Csillag";
    h.hemisphere = "Eszaki felteke (N)";
    const FitsResult r = write_fits(path("big.fits").toStdString(), pattern(640, 480), h);
    ASSERT_TRUE(r.ok) << r.error;
    // One header block and exactly 320 data blocks: 640 * 480 * 3 = 921600 = 320 * 2880.
    EXPECT_EQ(QFileInfo(path("big.fits")).size(), 2880 * 321);
}

TEST_F(FitsWriterTest, NamesAreLiteralAndOldFilesReplaced) {
    struct Case {
        const char* name;
    };
    // Brackets, parentheses, "+", "!" and a leading "-" can all have a meaning in CFITSIO's
    // extended file names, so each of these could be cut short or redirected if the name were
    // parsed.
    const Case cases[] = {{"stacked[1].fits"},
                          {"a (b) c.fits"},
                          {"ékezet+!.fits"},
                          {"stacked.fits[compress]"},
                          {"-dash.fits"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString p = path(QString::fromUtf8(c.name));
        // The target already exists and is not valid FITS, so the write must replace it whole
        // rather than open and update it.
        write_file(QString::fromUtf8(c.name), "an older file that is not FITS");
        const FitsResult r =
            write_fits(QFile::encodeName(p).toStdString(), pattern(8, 4), FitsHeader());
        ASSERT_TRUE(r.ok) << r.error;
        // Status 0 shows that the old text is gone, since it could not be opened as FITS.
        EXPECT_EQ(read_fits(p).status, 0);
        EXPECT_EQ(read_fits(p).axes[0], 8);
    }
    // Only the named files exist: no file under a name cut at CFITSIO's syntax.
    EXPECT_EQ(QDir(root()).entryList(QDir::Files).size(), 5);
}

TEST_F(FitsWriterTest, FailureNamesTheCauseAndLeavesNoFile) {
    // The parent folder does not exist, so the file cannot be created.
    const QString p = path("missing folder/x.fits");
    const FitsResult r =
        write_fits(QFile::encodeName(p).toStdString(), pattern(8, 4), FitsHeader());
    EXPECT_FALSE(r.ok);
    // The system's own cause, with the file that could not be written.
    EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("missing folder/x.fits"), std::string::npos) << r.error;
    EXPECT_FALSE(QFileInfo::exists(p));
}

// Rows are stored bottom row first: the first row of data read back is the image's last row.
TEST_F(FitsWriterTest, RowsAreStoredBottomRowFirst) {
    // Small enough to index by hand: a plane is 5 * 4 = 20 values, so red starts at 0, green at 20
    // and blue at 40. Index 3 * 5 + 4 = 19 is the last value of the red plane, the top-right
    // pixel.
    const cv::Mat result = pattern(5, 4);
    ASSERT_TRUE(write_fits(path("rows.fits").toStdString(), result, FitsHeader()).ok);
    const FitsContent f = read_fits(path("rows.fits"));
    ASSERT_EQ(f.status, 0);
    // Red plane, first stored row, first column: the red of the bottom-left pixel.
    EXPECT_EQ(f.data[0], result.at<cv::Vec3b>(3, 0)[2]);
    // Red plane, last stored row: the top row.
    EXPECT_EQ(f.data[3 * 5 + 4], result.at<cv::Vec3b>(0, 4)[2]);
    // Blue plane (third), first stored row: the bottom row's blue.
    EXPECT_EQ(f.data[2 * 20 + 1], result.at<cv::Vec3b>(3, 1)[0]);
}

// Fills in the times, camera name and exposure in one case and leaves them at their defaults in
// the other, where the four cards must be missing rather than present with empty values.
TEST_F(FitsWriterTest, ObservationCardsOnlyWhenKnown) {
    struct Case {
        const char* name;
        bool known;
    };
    for (const Case c : {Case{"known", true}, Case{"unknown", false}}) {
        SCOPED_TRACE(c.name);
        ResultRequest req;
        req.output_base = path(QString("obs_%1").arg(c.name));
        // With the PNG turned off the FITS file is the only output, hence the expected size of 1
        // below.
        req.settings.png = false;
        req.settings.fits = true;
        req.fits_available = true;
        if (c.known) {
            req.first_frame_utc = QDateTime(QDate(2026, 3, 4), QTime(21, 5, 6, 789), Qt::UTC);
            // A local time is written as UTC.
            req.last_frame_utc =
                QDateTime(QDate(2026, 3, 4), QTime(23, 7, 8, 9), Qt::OffsetFromUTC, 2 * 3600);
            req.settings.camera_name = QStringLiteral("Kamera ő");
            req.exposure_seconds = 0.025;
        }
        ASSERT_EQ(write_results(pattern(8, 4), req).size(), 1);
        const FitsContent f = read_fits(req.output_base + ".fits");
        ASSERT_EQ(f.status, 0);
        if (c.known) {
            EXPECT_TRUE(f.has("DATE-OBS= '2026-03-04T21:05:06.789'")) << f.card("DATE-OBS");
            // 23:07:08.009 at two hours ahead of UTC is 21:07:08.009, with the milliseconds padded
            // to three digits.
            EXPECT_TRUE(f.has("DATE-END= '2026-03-04T21:07:08.009'")) << f.card("DATE-END");
            // The camera name is transliterated like other header text, so its "ő" becomes "o".
            EXPECT_TRUE(f.has("INSTRUME= 'Kamera o'")) << f.card("INSTRUME");
            EXPECT_TRUE(f.has("EXPTIME =                0.025")) << f.card("EXPTIME");
        } else {
            for (const char* key : {"DATE-OBS", "DATE-END", "INSTRUME", "EXPTIME"}) {
                EXPECT_TRUE(f.card(key).empty()) << f.card(key);
            }
        }
    }
}

// The alignment point count goes in only for a stack aligned patch by patch.
TEST_F(FitsWriterTest, NapsCardOnlyWhenAlignedLocally) {
    struct Case {
        const char* name;
        int naps;
        const char* card;  // the expected card's beginning; empty: no NAPS card
    };
    // A single alignment point still gets the card; only a count of 0 leaves it out. The expected
    // text for one point stops after the slash, so the wording of its comment is left open.
    const Case cases[] = {
        {"local", 120, "NAPS    =                  120 / alignment points"},
        {"one_point", 1, "NAPS    =                    1 / "},
        {"whole_frames", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultRequest req;
        req.output_base = path(QString("naps_%1").arg(c.name));
        req.settings.png = false;
        req.settings.fits = true;
        req.fits_available = true;
        req.naps = c.naps;
        ASSERT_EQ(write_results(pattern(8, 4), req).size(), 1);
        const FitsContent f = read_fits(req.output_base + ".fits");
        ASSERT_EQ(f.status, 0);
        // An empty expected string marks the case where no card may exist. It needs its own
        // branch, because has() with an empty prefix would match the first card.
        if (*c.card != '\0') {
            EXPECT_TRUE(f.has(c.card)) << f.card("NAPS");
        } else {
            EXPECT_TRUE(f.card("NAPS").empty()) << f.card("NAPS");
        }
    }
}

// The colour channels' shifts go in only when the job moved them onto green.
TEST_F(FitsWriterTest, RgbShiftCardsOnlyWhenChannelsWereAligned) {
    struct Case {
        const char* name;
        std::optional<cv::Point2d> red;
        std::optional<cv::Point2d> blue;
    };
    // Positive values check the explicit plus sign, and -0.857 checks rounding to two decimals,
    // giving -0.86 where cutting off digits would give -0.85.
    const Case cases[] = {
        {"aligned", cv::Point2d(0.42, -1.1), cv::Point2d(-0.857, 2.0)},
        {"not aligned", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultRequest req;
        req.output_base = path(QString("rgb_%1").arg(c.red ? 1 : 0));
        req.settings.png = false;
        req.settings.fits = true;
        req.fits_available = true;
        req.rgb_shift_red = c.red;
        req.rgb_shift_blue = c.blue;
        ASSERT_EQ(write_results(pattern(8, 4), req).size(), 1);
        const FitsContent f = read_fits(req.output_base + ".fits");
        ASSERT_EQ(f.status, 0);
        if (c.red) {
            EXPECT_TRUE(f.has("RGBSHFTR= '+0.42,-1.10'")) << f.card("RGBSHFTR");
            EXPECT_TRUE(f.has("RGBSHFTB= '-0.86,+2.00'")) << f.card("RGBSHFTB");
        } else {
            // An absent shift must leave no card at all; a zero shift in its place would claim
            // that the channels had been measured.
            EXPECT_TRUE(f.card("RGBSHFTR").empty()) << f.card("RGBSHFTR");
            EXPECT_TRUE(f.card("RGBSHFTB").empty()) << f.card("RGBSHFTB");
        }
    }
}

// fitsverify (HEASARC) must find neither errors nor warnings in a result file.
TEST_F(FitsWriterTest, FitsverifyFindsNoErrorsOrWarnings) {
    const QString tool = QStringLiteral(NIGHTCOMB_FITSVERIFY);
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_FALSE(tool.isEmpty()) << "fitsverify not found; install the Debian package fitsverify";
    ResultRequest req;
    // The optional values are filled in so that their cards are in the header that fitsverify
    // examines.
    req.first_frame_utc = QDateTime(QDate(2026, 3, 4), QTime(21, 5, 6, 789), Qt::UTC);
    req.last_frame_utc = QDateTime(QDate(2026, 3, 4), QTime(21, 7, 8), Qt::UTC);
    req.settings.camera_name = QStringLiteral("USB Camera");
    req.exposure_seconds = 0.5;
    req.output_base = path("stacked_1700000000");
    req.settings.png = false;
    req.settings.fits = true;
    req.fits_available = true;
    req.nframes = 12;
    req.ncombine = 11;
    req.naps = 96;  // the card of a stack aligned patch by patch is checked too
    req.settings.method = StackMethod::Average;
    req.settings.target = RotationTarget::Stars;
    req.settings.hemisphere = Hemisphere::South;
    ASSERT_EQ(write_results(pattern(64, 48), req).size(), 1);
    QProcess verify;
    verify.start(tool, {path("stacked_1700000000.fits")});
    // This is also false when the program could not be started, not only when it runs past 60
    // seconds.
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(verify.readAllStandardOutput());
    // The verdict is taken from the summary line, which must report zero warnings as well as zero
    // errors.
    EXPECT_TRUE(out.contains(QStringLiteral("0 warning(s) and 0 error(s)"))) << out.toStdString();
}

// A 16-bit job's result is float in the frames' own scale: PNG and TIFF carry it at 16 bits,
// FITS as 32-bit float with its range, and both checkers read it as written.
TEST_F(FitsWriterTest, FloatResultIsSixteenBitImagesAndFloatFits) {
    cv::Mat result(6, 10, CV_32FC3);
    for (int y = 0; y < result.rows; ++y) {
        for (int x = 0; x < result.cols; ++x) {
            // Blue varies by column, green by row and red falls by column, all with fractions that
            // bytes would lose. The largest value is 254.9, inside the 0 to 255 scale and inside
            // the range read_fits can convert.
            result.at<cv::Vec3f>(y, x) = cv::Vec3f(x * 25.3f + 0.25f, y * 40.7f, 254.9f - x);
        }
    }
    ResultRequest req;
    req.output_base = path("deep");
    req.output_paths = QStringList{path("deep.png"), path("deep.tiff")};
    req.settings.tiff = true;
    req.settings.fits = true;
    req.settings.method = StackMethod::SigmaClipped;
    req.settings.kappa = 3.25;
    req.settings.result_depth = RESULT_DEPTH_16;
    req.bayer_pattern = "RGGB";
    req.fits_available = true;
    req.white = 255.0;
    ASSERT_EQ(write_results(result, req).size(), 3);

    cv::Mat expected;
    // The factor is 65535 / 255 = 257, which stretches the white level of 255 to the full 16 bits:
    // 254.9 becomes 65509.3 and is rounded to 65509.
    result.convertTo(expected, CV_16UC3, 257.0);
    for (const char* name : {"deep.png", "deep.tiff"}) {
        SCOPED_TRACE(name);
        // IMREAD_UNCHANGED keeps the 16-bit depth; the default flags would reduce the image to 8
        // bits and the type check below would fail.
        const cv::Mat image =
            cv::imread(QFile::encodeName(path(name)).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(image.type(), CV_16UC3);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
    }

    // Used for the header only: read_fits turns the pixels into bytes, so the float values are
    // compared through astropy further down.
    const FitsContent f = read_fits(path("deep.fits"));
    ASSERT_EQ(f.status, 0);
    // A negative BITPIX means floating point, here 32-bit IEEE values.
    EXPECT_EQ(f.bitpix, -32);
    EXPECT_TRUE(f.card("BSCALE").empty());
    EXPECT_TRUE(f.card("BZERO").empty());
    // The smallest value in the picture is the green of row 0, which is 0. The decimal point shows
    // that the card is written as a real number.
    EXPECT_TRUE(f.has("DATAMIN =                   0.")) << f.card("DATAMIN");
    EXPECT_TRUE(f.has("DATAMAX =")) << f.card("DATAMAX");
    EXPECT_TRUE(f.has("KAPPA   =                 3.25")) << f.card("KAPPA");
    EXPECT_TRUE(f.has("BAYERPAT= 'RGGB    '")) << f.card("BAYERPAT");
    EXPECT_TRUE(f.has("COMMENT Stacking: Sigma-clipped average"));

    const QString tool = QStringLiteral(NIGHTCOMB_FITSVERIFY);
    ASSERT_FALSE(tool.isEmpty()) << "fitsverify not found; install the Debian package fitsverify";
    QProcess verify;
    verify.start(tool, {path("deep.fits")});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(verify.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("0 warning(s) and 0 error(s)"))) << out.toStdString();

    // astropy, as users read results: the red plane's first stored row is the image's bottom
    // row, and every value is the float written.
    const QString python = QStringLiteral(NIGHTCOMB_SYSTEM_PYTHON);
    ASSERT_FALSE(python.isEmpty()) << "python3 not found; install the Debian package python3";
    QProcess astropy;
    // The script prints one line with the type and shape, then one value per line in storage
    // order. repr gives enough digits for each value to convert back to the same float.
    astropy.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import sys\n"
                                          "from astropy.io import fits\n"
                                          "d = fits.getdata(sys.argv[1])\n"
                                          "print(d.dtype.kind, d.shape)\n"
                                          "for v in d.ravel(): print(repr(float(v)))\n"),
                           path("deep.fits")});
    ASSERT_TRUE(astropy.waitForFinished(120000));
    const QStringList lines = QString::fromLocal8Bit(astropy.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A Python error, such as astropy not being installed, stops the test here and shows the
    // interpreter's own message.
    ASSERT_EQ(astropy.exitCode(), 0) << astropy.readAllStandardError().toStdString();
    // One shape line and 3 * 6 * 10 = 180 values make 181 lines; asserting it keeps the indexing
    // below within the list.
    ASSERT_EQ(lines.size(), 1 + 3 * result.rows * result.cols);
    // numpy lists the axes in the reverse of FITS order: planes, rows, columns.
    EXPECT_EQ(lines[0], QStringLiteral("f (3, 6, 10)"));
    int k = 1;
    // The loops follow the file's storage order, with red, green and blue at BGR indices 2, 1 and
    // 0 and rows from the bottom up, so k simply steps through the printed lines after the shape.
    for (int c : {2, 1, 0}) {
        for (int y = result.rows - 1; y >= 0; --y) {
            for (int x = 0; x < result.cols; ++x) {
                EXPECT_EQ(lines[k++].toFloat(), result.at<cv::Vec3f>(y, x)[c])
                    << "plane " << c << " row " << y << " column " << x;
            }
        }
    }
}
