// Every choice of a stacking job with the words it travels as: the display key both language
// files translate, the word config.json stores, the command-line word nightcomb-stack accepts
// and the FITS value; and a job's settings written as the offered command line read back the
// same.

#include "cli/StackCommand.h"
#include "control/RecordingController.h"
#include "stacking/results/ResultNames.h"
#include "stacking/settings/StackWords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QSet>
#include <QTextStream>
#include <functional>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

// The keys of a language file: "key = text", the first "=" separating them.
QSet<QString> language_keys(const QString& code) {
    // The file is read from the source tree, so the test checks the texts as they are in the
    // repository.
    QFile file(source_dir() + QStringLiteral("/lang/%1.txt").arg(code));
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which a function
    // returning a set can't do.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << code.toStdString();
    QSet<QString> keys;
    QTextStream in(&file);
    // Qt 5 would otherwise decode with the locale's codec, and the accented texts would depend on
    // the machine running the test.
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Only the first "=" counts, so a text may hold more of them: "a = b = c" gives the key
        // "a". A line without one gives -1 and is skipped below with blank and "#" lines.
        const int eq = line.indexOf(QLatin1Char('='));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || eq < 0) {
            continue;
        }
        // Trimming drops the space before the "=", which would otherwise stay in the key and make
        // every lookup miss. A key listed twice counts once in the set.
        keys.insert(line.left(eq).trimmed());
    }
    return keys;
}

// One expected row, spelled out here so a changed table shows.
struct Row {
    // All four words are UTF-8 literals. The last three are decoded with fromUtf8 before
    // comparing, because some FITS values hold accented letters.
    const char* display_key;
    const char* stored;
    const char* command;
    const char* fits;
};

// Checks one table against its expected rows. values and rows run in parallel, so values needs an
// entry for each row; only the table's length is compared with that of rows.
template <typename E>
void expect_table(const std::vector<ChoiceWords<E>>& table, const std::vector<E>& values,
                  const std::vector<Row>& rows) {
    // Ends this helper before a shorter table could be indexed past its end. The calling test
    // still goes on to its next table.
    ASSERT_EQ(table.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].command);
        // Found by value, while the next check goes by position. Together they catch both a wrong
        // word and a reordered table.
        const ChoiceWords<E>& row = words_of(table, values[i]);
        EXPECT_EQ(table[i].value, values[i]) << "the window lists the rows in this order";
        // STREQ compares the characters; EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ(row.display_key, rows[i].display_key);
        EXPECT_EQ(row.stored, QString::fromUtf8(rows[i].stored));
        EXPECT_EQ(row.command, QString::fromUtf8(rows[i].command));
        EXPECT_EQ(row.fits, QString::fromUtf8(rows[i].fits));
        // The way back, from word to value. Two rows sharing a stored word would fail here, since
        // one lookup can't give both values; the same goes for command words below.
        EXPECT_EQ(from_stored(table, row.stored), values[i]);
        EXPECT_EQ(from_command(table, row.command), values[i]);
    }
}

class StackWordsTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Gives the parser a recording folder with one file named like a frame. Its content is no
        // image, which is enough because these tests only parse and never stack.
        write_file(QStringLiteral("rec/f_000000_0.000.tiff"), "x");
    }

    // The settings nightcomb-stack reads from these options, or a failure.
    StackSettings parsed(const QStringList& options) {
        // The options under test come first, followed by the output base and the recording folder
        // that each parse here is given.
        const StackCommandParse parse = parse_stack_command(
            options + QStringList{QStringLiteral("-o"), path(QStringLiteral("out")),
                                  path(QStringLiteral("rec"))},
            true);
        // A refused command line is reported with the parser's own message, but the settings are
        // still returned, so the caller's comparison runs as well.
        EXPECT_TRUE(parse.ok) << parse.error.toStdString();
        return parse.command.settings;
    }
};

}  // namespace

TEST(StackWords, EveryTableMapsEachValueToItsWords) {
    {
        // Each table has its own block so that its trace ends with it and a failure names only the
        // table concerned.
        SCOPED_TRACE("method");
        expect_table(method_words(),
                     {StackMethod::Average, StackMethod::Maximum, StackMethod::Median,
                      StackMethod::SigmaClipped},
                     {{"method_average", "average", "average", "Átlagolás"},
                      {"method_maximum", "maximum", "maximum", "Maximum (Lucky Imaging)"},
                      {"method_median", "median", "median", "Medián (Közelítő, kis RAM)"},
                      {"method_sigma", "sigma", "sigma", "Sigma-clipped average"}});
    }
    {
        SCOPED_TRACE("align");
        expect_table(
            align_words(),
            {AlignMode::Automatic, AlignMode::Features, AlignMode::Planet, AlignMode::Surface},
            {{"align_auto", "auto", "auto", "auto"},
             {"align_features", "features", "features", "features"},
             {"align_planet", "planet", "planet", "planet"},
             {"align_surface", "surface", "surface", "surface"}});
    }
    {
        SCOPED_TRACE("target");
        // The stored and command words differ here: the Moon is "Hold" in config.json but "moon"
        // on the command line. Mixing up the two lookups would show in this table.
        expect_table(
            target_words(), {RotationTarget::Stars, RotationTarget::Moon},
            {{"star_speed", "Csillag", "star", "Csillag"}, {"moon_speed", "Hold", "moon", "Hold"}});
    }
    {
        SCOPED_TRACE("hemisphere");
        // The stored words are the digits "0" and "1" as text, not numbers.
        expect_table(hemisphere_words(), {Hemisphere::North, Hemisphere::South},
                     {{"hemi_north", "0", "north", "Északi félteke (N)"},
                      {"hemi_south", "1", "south", "Déli félteke (S)"}});
    }
    {
        SCOPED_TRACE("local");
        expect_table(local_words(), {LocalAlign::Automatic, LocalAlign::On, LocalAlign::Off},
                     {{"local_auto", "auto", "auto", "auto"},
                      {"local_on", "on", "on", "on"},
                      {"local_off", "off", "off", "off"}});
    }
}

TEST(StackWords, EveryDisplayKeyIsInBothLanguageFiles) {
    // Keys from all five tables are gathered first, so each language file is read just once. A
    // further table needs its own loop here to be covered.
    std::vector<const char*> keys;
    for (const auto& row : method_words()) {
        keys.push_back(row.display_key);
    }
    for (const auto& row : align_words()) {
        keys.push_back(row.display_key);
    }
    for (const auto& row : target_words()) {
        keys.push_back(row.display_key);
    }
    for (const auto& row : hemisphere_words()) {
        keys.push_back(row.display_key);
    }
    for (const auto& row : local_words()) {
        keys.push_back(row.display_key);
    }
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("hu")}) {
        SCOPED_TRACE(code.toStdString());
        const QSet<QString> known = language_keys(code);
        for (const char* key : keys) {
            EXPECT_TRUE(known.contains(QString::fromLatin1(key))) << key;
        }
    }
}

TEST(StackWords, UnknownWordsAreNoValue) {
    // Matching is case-sensitive: "average" is the command word, "Average" is none.
    EXPECT_FALSE(from_command(method_words(), QStringLiteral("Average")));
    // "Hold" is a stored word, so the command lookup must refuse it; the two sets of words are not
    // interchangeable.
    EXPECT_FALSE(from_command(target_words(), QStringLiteral("Hold")));
    EXPECT_FALSE(from_stored(target_words(), QStringLiteral("hold")));
    EXPECT_FALSE(from_command(hemisphere_words(), QStringLiteral("South")));
    // An empty word must not fall back to the first row or a default.
    EXPECT_FALSE(from_command(align_words(), QString()));
}

TEST_F(StackWordsTest, TheCommandLineTakesEveryCommandWord) {
    // Looping over the table itself covers a new row without a change here. The values in a table
    // differ, so an option that the parser ignored would match one row at most.
    for (const auto& row : method_words()) {
        SCOPED_TRACE(row.command.toStdString());
        EXPECT_EQ(parsed({QStringLiteral("--method"), row.command}).method, row.value);
    }
    for (const auto& row : align_words()) {
        SCOPED_TRACE(row.command.toStdString());
        EXPECT_EQ(parsed({QStringLiteral("--align"), row.command}).align, row.value);
    }
    for (const auto& row : target_words()) {
        SCOPED_TRACE(row.command.toStdString());
        EXPECT_EQ(parsed({QStringLiteral("--target"), row.command}).target, row.value);
    }
    for (const auto& row : hemisphere_words()) {
        SCOPED_TRACE(row.command.toStdString());
        EXPECT_EQ(parsed({QStringLiteral("--hemisphere"), row.command}).hemisphere, row.value);
    }
    for (const auto& row : local_words()) {
        SCOPED_TRACE(row.command.toStdString());
        EXPECT_EQ(parsed({QStringLiteral("--local"), row.command}).local_align, row.value);
    }
}

// Every combination of the choices, offered as a command line after a failed save, reads back
// as the job's own settings (the camera name is the window's alone).
TEST_F(StackWordsTest, TheOfferedCommandReadsBackAsTheSameSettings) {
    // Each variant turns on at least one output format. Between them they take each LocalAlign
    // value once, keep_best at 100, 30 and 1, and ap_size at 0 and at both limits.
    const struct {
        bool png, tiff, fits;
        int keep_best;
        bool rotation;
        LocalAlign local;
        int ap_size;
    } variants[] = {
        {true, false, false, 100, false, LocalAlign::Automatic, 0},
        {false, true, true, 30, true, LocalAlign::On, AP_SIZE_MIN},
        {true, true, false, 1, true, LocalAlign::Off, AP_SIZE_MAX},
    };
    // With the tables' 4 methods, 4 alignments, 2 targets and 2 hemispheres, the 3 variants make 3
    // * 4 * 4 * 2 * 2 = 192 command lines.
    for (const auto& v : variants) {
        for (const auto& method : method_words()) {
            for (const auto& align : align_words()) {
                for (const auto& target : target_words()) {
                    for (const auto& hemisphere : hemisphere_words()) {
                        StackSettings settings;
                        settings.png = v.png;
                        settings.tiff = v.tiff;
                        settings.fits = v.fits;
                        settings.keep_best = v.keep_best;
                        settings.field_rotation = v.rotation;
                        settings.method = method.value;
                        settings.align = align.value;
                        settings.local_align = v.local;
                        settings.ap_size = v.ap_size;
                        // Without the correction the target and hemisphere are not offered.
                        settings.target = v.rotation ? target.value : RotationTarget::Stars;
                        // With rotation off, the four target and hemisphere pairs thus become the
                        // same settings, the ones a command line without these options must read
                        // back as.
                        settings.hemisphere = v.rotation ? hemisphere.value : Hemisphere::North;
                        StackOrder order;
                        order.folder = path(QStringLiteral("rec"));
                        order.output_base = path(QStringLiteral("out"));
                        // Only PNG and TIFF paths are listed here; the FITS choice travels in the
                        // settings alone.
                        order.image_paths =
                            result_names::image_paths(order.output_base, v.png, v.tiff);
                        order.stack = settings;
                        const QString line = restack_command(order);
                        SCOPED_TRACE(line.toStdString());
                        // A plain split at spaces, with no handling of quotes, so the test's
                        // folder path must hold no space or it would come apart into several
                        // words.
                        QStringList words = line.split(QLatin1Char(' '));
                        // The program name is taken off because the parser expects only the
                        // arguments after it. An ASSERT here ends the whole test at the first bad
                        // line.
                        ASSERT_EQ(words.takeFirst(), QStringLiteral("nightcomb-stack"));
                        const StackCommandParse parse = parse_stack_command(words, true);
                        ASSERT_TRUE(parse.ok) << parse.error.toStdString();
                        EXPECT_EQ(parse.command.settings, settings);
                        // Compared separately because the output base belongs to the order, not to
                        // its settings.
                        EXPECT_EQ(parse.command.output_base, order.output_base);
                    }
                }
            }
        }
    }
}
