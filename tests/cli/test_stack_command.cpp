// nightcomb-stack's command line: natural name order, option parsing, and the program run end to
// end on generated frames with its exit codes.

#include "app/Globals.h"
#include "app/Version.h"
#include "capture/SerLayout.h"
#include "capture/SerWriter.h"
#include "cli/StackCommand.h"
#include "fixtures/PlanetScene.h"
#include "fixtures/StarField.h"
#include "stacking/frames/PathBytes.h"
#include "stacking/job/StackingWorker.h"
#include "stacking/results/ResultFiles.h"
#include "tests/stacking/FloatTiff.h"
#include "tests/stacking/HostileFrames.h"
#include "tests/support/TestSupport.h"
#ifdef NIGHTCOMB_HAVE_FITS
#include "tests/support/FitsImage.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

// Both directions of a pair are given where it matters, since a comparison that is true both ways
// would break sorting. Digit runs are compared by value: 999999 comes before 1000000 although "9"
// sorts after "1" as text. In f_000041_12.346 against f_000041_9.000 the counters tie and 12 is
// greater than 9, so the answer is false where plain text order would say true.
TEST(NaturalOrder, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // The pair x.png and x.png holds the strict order rule: a name is never less than itself. For
    // img007 and img7 the numbers tie at 7, so the text decides and "0" before "7" puts img007
    // first. That fallback gives two different names one fixed order.
    const Case cases[] = {
        {"f_999999_1.0.tiff", "f_1000000_2.0.tiff", true},  // 7-digit counter after 6-digit ones
        {"f_1000000_2.0.tiff", "f_999999_1.0.tiff", false},
        {"frame2.png", "frame10.png", true},
        {"frame10.png", "frame2.png", false},
        {"a.png", "b.png", true},
        {"f_000041_12.346.tiff", "f_000041_9.000.tiff", false},
        {"img007.png", "img7.png", true},  // equal value: plain text order decides
        {"img7.png", "img007.png", false},
        {"x.png", "x.png", false},
        {"shot 2 (1).png", "shot 2 (10).png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(natural_less(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.less);
    }
}

// Bytes that form valid UTF-8 decode to ordinary text. A byte that does not is carried as one lone
// low surrogate, U+DC00 plus the byte, so 0xff becomes U+DCFF and 0xc3 becomes U+DCC3. Valid UTF-8
// never yields a lone surrogate, which lets path_to_bytes tell the two apart and restore the exact
// name.
TEST(PathBytes, EveryByteStringRoundTrips) {
    // Two rows guard against ambiguous decoding. The overlong slash c0 af must stay two escaped
    // bytes, or it would turn into a path separator. The bytes ed b3 bf spell U+DCFF itself;
    // decoded as that one character they would come back as the single byte ff, so the round trip
    // holds only if the three bytes are escaped separately.
    const struct {
        const char* name;
        QByteArray bytes;
        QString decoded;  // empty: only the round trip is checked
    } cases[] = {
        {"ascii", "rec/f_1.tiff", QStringLiteral("rec/f_1.tiff")},
        {"valid UTF-8", "\xc3\xa9j\xc3\xa9l", QStringLiteral("\u00e9j\u00e9l")},
        {"four-byte UTF-8", "\xf0\x9f\x8c\x8c.png", QStringLiteral("\U0001F30C.png")},
        {"a lone invalid byte",
         "a\xff"
         "b",
         QString::fromUtf16(u"a\xdcff"
                            u"b")},
        {"a cut sequence", "\xc3", QString::fromUtf16(u"\xdcc3")},
        {"an overlong slash", "\xc0\xaf", QString::fromUtf16(u"\xdcc0\xdcaf")},
        {"an encoded surrogate", "\xed\xb3\xbf", {}},
        {"Latin-1 text", "k\xe9p.tiff", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString decoded = path_from_bytes(c.bytes);
        // An empty expected string means that only the round trip is checked for this row. The
        // exact decoded form is pinned just for the rows that spell it out.
        if (!c.decoded.isEmpty()) {
            EXPECT_EQ(decoded, c.decoded);
        }
        EXPECT_EQ(path_to_bytes(decoded), c.bytes);
    }
    // The 128 values from 0x80 up are not valid UTF-8 on their own, so this loop walks through
    // each possible escape once, along with plain ASCII and the zero byte.
    for (int b = 0; b < 256; ++b) {
        // The length is passed explicitly, so byte 0 gives an array of one zero byte. Building it
        // from a C string would give an empty array and test nothing.
        const QByteArray one(1, static_cast<char>(b));
        EXPECT_EQ(path_to_bytes(path_from_bytes(one)), one) << b;
    }
}

// Tests on this fixture pass relative names such as a.tiff both to write_file and to the parser or
// the program. They therefore depend on the working directory being the test's temporary folder,
// the one root() and path() refer to.
class StackCommandTest : public TempDirTest {};

TEST_F(StackCommandTest, FolderListsImagesInNaturalOrder) {
    for (const char* name : {"f_1000000_9.tiff", "f_000010_1.tiff", "f_000002_0.tiff", "notes.txt",
                             "f_999999_5.TIFF", "preview.png", "night.ser", "night.ser.times"}) {
        write_file(QStringLiteral("rec/%1").arg(QString::fromLatin1(name)), "x");
    }
    // A folder whose name looks like an image must not be listed; taken as a frame it could only
    // fail later, when read.
    QDir().mkpath(path("rec/sub.tiff"));
    const QStringList files = image_files_in(path("rec"));
    // The listing returns names with their folder in front, so the folder part is stripped before
    // comparing. The order of the list is part of the comparison.
    QStringList names;
    for (const QString& f : files) {
        names.append(QFileInfo(f).fileName());
    }
    EXPECT_EQ(names, QStringList({"f_000002_0.tiff", "f_000010_1.tiff", "f_999999_5.TIFF",
                                  "f_1000000_9.tiff", "night.ser", "preview.png"}));
}

// Each accepted row states the whole group of basic settings, not just the one its options change,
// so an option that disturbs an unrelated setting is caught too. The refused rows need only a
// false ok and some message; exact wording is pinned in a separate table.
TEST_F(StackCommandTest, ParseTable) {
    // These files have to exist, because the parser looks for the frames it is given: nope.tiff is
    // refused further down. Their content does not matter, as parsing does not decode them.
    write_file("a.tiff", "x");
    write_file("b.tiff", "x");
    // Without the "--" separator this name would be read as an option. The row that uses it shows
    // that after "--" a leading dash has no special meaning.
    write_file("-c.tiff", "x");
    // A folder that exists but holds no images must be refused like a missing frame list, so it
    // has to be really there for that case to be reached.
    QDir().mkpath(path("empty"));
    struct Case {
        std::string name;
        QStringList args;
        StackMethod method;
        // PNG is the format used when none is named. Naming one turns that default off: --tiff
        // alone gives png false and tiff true, and --fits alone gives only fits.
        bool png, tiff, fits, rotation;
        RotationTarget target;
        Hemisphere hemisphere;
    };
    const StackMethod avg = StackMethod::Average;
    const StackMethod mx = StackMethod::Maximum;
    const StackMethod med = StackMethod::Median;
    const RotationTarget star = RotationTarget::Stars;
    const RotationTarget moon = RotationTarget::Moon;
    const Hemisphere north = Hemisphere::North;
    const Hemisphere south = Hemisphere::South;
    const std::vector<Case> cases = {
        {"defaults: average, png",
         {"-o", "out", "a.tiff"},
         avg,
         true,
         false,
         false,
         false,
         star,
         north},
        {"maximum tiff",
         {"--method", "maximum", "--tiff", "-o", "out", "a.tiff"},
         mx,
         false,
         true,
         false,
         false,
         star,
         north},
        {"median with = form",
         {"--method=median", "--output=out", "a.tiff", "b.tiff"},
         med,
         true,
         false,
         false,
         false,
         star,
         north},
        {"field rotation moon south",
         {"--field-rotation", "--target", "moon", "--hemisphere", "south", "-o", "o", "a.tiff"},
         avg,
         true,
         false,
         false,
         true,
         moon,
         south},
        {"after -- a name starting with a dash is a frame",
         {"-o", "o", "--", "-c.tiff"},
         avg,
         true,
         false,
         false,
         false,
         star,
         north},
        {"fits only", {"--fits", "-o", "o", "a.tiff"}, avg, false, false, true, false, star, north},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument tells the parser whether a FITS writer is available. It is a
        // parameter so that both answers can be tested in one build, whatever that build contains.
        const StackCommandParse p = parse_stack_command(c.args, true);
        EXPECT_TRUE(p.ok) << p.error.toStdString();
        const StackSettings& settings = p.command.settings;
        EXPECT_EQ(settings.method, c.method);
        EXPECT_EQ(settings.png, c.png);
        EXPECT_EQ(settings.tiff, c.tiff);
        EXPECT_EQ(settings.fits, c.fits);
        EXPECT_EQ(settings.field_rotation, c.rotation);
        EXPECT_EQ(settings.target, c.target);
        EXPECT_EQ(settings.hemisphere, c.hemisphere);
    }
    struct BadCase {
        std::string name;
        QStringList args;
    };
    // Each row is a valid command line with one thing wrong, so the refusal can be traced to that
    // one cause. "--output=" is an option with an empty value, which is refused just as a missing
    // -o is.
    const std::vector<BadCase> bad_cases = {
        {"bad method", {"--method", "mean", "-o", "o", "a.tiff"}},
        {"method is case-sensitive", {"--method", "Average", "-o", "o", "a.tiff"}},
        {"unknown option", {"--stack-harder", "-o", "o", "a.tiff"}},
        {"missing output", {"a.tiff"}},
        {"-o without value", {"a.tiff", "-o"}},
        {"no frames", {"-o", "o"}},
        {"empty folder", {"-o", "o", "empty"}},
        {"missing file", {"-o", "o", "nope.tiff"}},
        {"bad rotation target", {"--rotation-target", "sun", "-o", "o", "a.tiff"}},
        {"bad hemisphere", {"--hemisphere", "up", "-o", "o", "a.tiff"}},
        {"value on a switch", {"--png=yes", "-o", "o", "a.tiff"}},
        {"empty output", {"--output=", "a.tiff"}},
    };
    for (const BadCase& c : bad_cases) {
        SCOPED_TRACE(c.name);
        const StackCommandParse p = parse_stack_command(c.args, true);
        EXPECT_FALSE(p.ok);
        EXPECT_FALSE(p.error.isEmpty());
    }
    // The same arguments pass in the "fits only" row above, where the flag is true. Only the
    // missing writer makes the difference here.
    EXPECT_FALSE(parse_stack_command({"--fits", "-o", "o", "a.tiff"}, false).ok);
    // Help is recognised without an output or a frame on the line, so it must be noticed before
    // those are demanded.
    EXPECT_TRUE(parse_stack_command({"--help"}, true).help);
    EXPECT_TRUE(parse_stack_command({"-h"}, true).help);
    EXPECT_EQ(parse_stack_command({"--stack-harder", "-o", "o", "a.tiff"}, true).error,
              QStringLiteral("unknown option \"--stack-harder\""));
}

// Pins each option's refusal word for word, and that the options are read in a fixed order so a
// command line with two bad values is refused for the same one every time.
TEST(StackCommandParse, EachRefusedValueIsToldAndTheFirstInOptionOrderWins) {
    // The last rows hold two bad values each, written in the reverse of the order in which they
    // are checked. With --scores= before --method mean the method is still the one reported. The
    // value 50%2 is there because a percent sign followed by a digit is a placeholder to
    // QString::arg, and a message built in several steps could lose it.
    const struct {
        const char* name;
        QStringList args;
        const char* error;
    } cases[] = {
        {"method",
         {"--method", "mean"},
         "unknown method \"mean\" (use average, maximum, median or sigma)"},
        {"method with a percent sign",
         {"--method", "50%2"},
         "unknown method \"50%2\" (use average, maximum, median or sigma)"},
        {"rotation target", {"--rotation-target", "sun"}, "--rotation-target needs star or moon"},
        {"hemisphere", {"--hemisphere", "up"}, "--hemisphere needs north or south"},
        {"align", {"--align", "stars"}, "--align needs auto, features, planet or surface"},
        {"local", {"--local", "always"}, "--local needs auto, on or off"},
        {"point size",
         {"--ap-size", "15"},
         "--ap-size needs 0 (automatic) or a whole number of pixels from 16 to 256, not \"15\""},
        {"point map", {"--ap-map="}, "--ap-map needs a file name"},
        {"keep best",
         {"--keep-best", "0"},
         "--keep-best needs a whole percentage from 1 to 100, not \"0\""},
        {"depth", {"--depth", "12"}, "--depth needs 8 or 16, not \"12\""},
        {"kappa", {"--kappa=-1"}, "--kappa needs a positive number, not \"-1\""},
        {"sharpen",
         {"--sharpen", "1,2"},
         "--sharpen needs auto, or six layer amounts in percent from 0 to 400 "
         "(L1,L2,L3,L4,L5,L6) with an optional :DENOISE from 0 to 100, not \"1,2\""},
        {"scores", {"--scores="}, "--scores needs a file name"},
        {"method before scores",
         {"--scores=", "--method", "mean"},
         "unknown method \"mean\" (use average, maximum, median or sigma)"},
        {"depth before kappa", {"--kappa=0", "--depth", "12"}, "--depth needs 8 or 16, not \"12\""},
        {"point size before point map",
         {"--ap-map=", "--ap-size", "15"},
         "--ap-size needs 0 (automatic) or a whole number of pixels from 16 to 256, not \"15\""},
        {"local before point size",
         {"--ap-size", "15", "--local", "always"},
         "--local needs auto, on or off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tail added here is a valid output and a frame name. This test has no fixture and
        // makes no a.tiff, so the expected messages also show that option values are checked
        // before frames are looked up.
        const StackCommandParse p =
            parse_stack_command(c.args + QStringList{"-o", "o", "a.tiff"}, true);
        EXPECT_FALSE(p.ok);
        // The whole message is compared, not a part of it, because other tools and users may rely
        // on the wording that names the allowed values.
        EXPECT_EQ(p.error, QString::fromUtf8(c.error));
    }
}

namespace {

// The code separates three outcomes. 0 and above is the program's own exit status, -1 means it did
// not finish in time or could not be started, and -2 means a signal ended it. The negative values
// cannot collide with an expected status of 0, 1 or 2.
struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// A run that does not end within bound_ms is killed and reported with code -1.
CliRun run_cli(const QStringList& args, int bound_ms = 120000) {
    QProcess p;
    p.start(QStringLiteral(NIGHTCOMB_STACK_EXE), args);
    CliRun r;
    // waitForFinished also returns false when the program could not be started, so a wrong
    // executable path shows up as code -1 as well, with both output strings empty.
    if (!p.waitForFinished(bound_ms)) {
        p.kill();
        // After the kill the process still has to be waited for; otherwise the QProcess would be
        // destroyed while its child is running.
        p.waitForFinished();
        return r;
    }
    // exitCode has a meaning only after a normal exit. A crash is mapped to -2 so that it cannot
    // pass for a status the test expects.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Runs the program with arguments passed as raw bytes: QProcess would re-encode them through
// QString and lose the bytes that are not valid UTF-8.
struct RawRun {
    // The code follows CliRun's convention, with -2 for a death by signal. Standard output is kept
    // as bytes because the listed result path may hold bytes that no text decoding would preserve;
    // standard error is only searched and shown.
    int code = -1;
    QByteArray out;
    QString err;
};

// The child is started with fork and execv so the argument bytes reach it untouched. Its two
// output streams go to cli.out and cli.err in the given folder and are read back once it has
// ended.
RawRun run_cli_raw(const std::vector<QByteArray>& args, const QString& folder) {
    // Files are used instead of pipes: the parent only waits, and a child that filled a pipe
    // nobody reads would block for ever. Both names are encoded before the fork, so the child has
    // nothing to build.
    const QByteArray out_file = QFile::encodeName(folder + "/cli.out");
    const QByteArray err_file = QFile::encodeName(folder + "/cli.err");
    // execv wants an array of writable char pointers. They point into exe and copies, so both must
    // stay alive and unchanged in size until the child has replaced itself.
    std::vector<char*> argv;
    QByteArray exe(NIGHTCOMB_STACK_EXE);
    argv.push_back(exe.data());
    std::vector<QByteArray> copies = args;
    // The loop variable has to be a reference. A copy made per round would be destroyed at its end
    // and leave a dangling pointer in argv.
    for (QByteArray& a : copies) {
        argv.push_back(a.data());
    }
    // execv finds the end of the argument list by this null pointer, so it has to be added after
    // the last argument.
    argv.push_back(nullptr);
    // Everything that allocates memory is done before this point. Between fork and execv the child
    // makes only plain system calls, which stay usable even if the test process has other threads.
    const pid_t child = fork();
    if (child == 0) {
        const int out = ::open(out_file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // From here on what the program prints lands in the two files, since the descriptors
        // survive execv.
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which exit would run and flush a second time. 127 is the status
        // shells use for a command that could not be run.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RawRun r;
    // The raw status from waitpid packs both kinds of ending, so the exit code may be taken out
    // only after WIFEXITED says that there is one.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    QFile out(QString::fromLocal8Bit(out_file));
    QFile err(QString::fromLocal8Bit(err_file));
    if (out.open(QIODevice::ReadOnly)) {
        r.out = out.readAll();
    }
    if (err.open(QIODevice::ReadOnly)) {
        r.err = QString::fromUtf8(err.readAll());
    }
    return r;
}

// A flat frame written under a name given as bytes.
void write_flat(const QByteArray& name, int value) {
    // The picture is encoded in memory as PNG and then written with plain system calls, so the
    // name is used as bytes. The content is PNG whatever extension the name has; tests here also
    // write it under .tiff names.
    std::vector<uchar> png;
    // cv::Mat takes rows first, so this is a picture 40 wide and 30 high with the same grey in its
    // three channels.
    cv::imencode(".png", cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(value)), png);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT leaves only this helper. The test is marked as failed, but the caller goes
    // on with its next line.
    ASSERT_GE(fd, 0) << name.constData();
    ASSERT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    ::close(fd);
}

}  // namespace

// Pins frames dropped for their names: names that are not valid UTF-8 are found, keep their
// place (the first is the base frame), and a result base of such bytes is written and listed.
TEST_F(StackCommandTest, NamesThatAreNotUtf8AreTakenByteForByte) {
    // The folder is turned into bytes once, and the odd names are joined to it as bytes. Joining
    // them as QString would already put them through a decoder.
    const QByteArray dir = QFile::encodeName(root());
    // The bytes ff and fe never occur in UTF-8, so this name cannot be decoded as ordinary text.
    // It is given first on the command line and therefore must be the base frame.
    const QByteArray base_frame = dir + "/base_\xff\xfe.png";
    const QByteArray other = dir + "/other.png";
    write_flat(base_frame, 10);
    write_flat(other, 30);
    ASSERT_TRUE(QDir().mkpath(path("rec")));
    write_flat(dir + "/rec/f_1_\xe9.png", 10);
    write_flat(dir + "/rec/f_2.png", 30);
    const QByteArray result = dir + "/res_\xff";

    // The approximate median moves from the base frame by one grey level: 10 then 30 gives 11,
    // and 29 had the invalid name been dropped or moved behind.
    const RawRun r = run_cli_raw({"--method", "median", "-o", result, base_frame, other}, root());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The listed path is compared as bytes: the 0xff of the result base has to come out as that
    // one byte, not as a replacement character.
    EXPECT_EQ(r.out, result + ".png\n");
    // The result is read with system calls, again to use its name as bytes, and decoded from
    // memory afterwards.
    std::vector<uchar> bytes;
    {
        const int fd = ::open((result + ".png").constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        struct stat info {};
        fstat(fd, &info);
        bytes.resize(static_cast<size_t>(info.st_size));
        ASSERT_EQ(::read(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    const cv::Mat stacked = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_FALSE(stacked.empty());
    // The picture is flat, so one pixel near its centre, row 15 and column 20, stands for the
    // rest. 11 can only come from the frame of 10 being taken first.
    EXPECT_EQ(stacked.at<cv::Vec3b>(15, 20), cv::Vec3b(11, 11, 11));

    // Folder expansion finds the name too.
    const QStringList frames = image_files_in(path("rec"));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(path_to_bytes(frames[0]), dir + "/rec/f_1_\xe9.png");
    // A single frame followed by a folder of two gives three frames. The single one keeps the
    // first place, so folder expansion happens where the folder stands on the line rather than
    // sorting everything together.
    const StackCommandParse parse = parse_stack_command(
        {QStringLiteral("-o"), path("o"), path_from_bytes(base_frame), path("rec")}, false);
    ASSERT_TRUE(parse.ok) << parse.error.toStdString();
    ASSERT_EQ(parse.command.frames.size(), 3);
    EXPECT_EQ(path_to_bytes(parse.command.frames[0]), base_frame);
}

// Pins `-o rec/stacked rec` run twice: the first run's result is not a frame of the second.
TEST_F(StackCommandTest, AFoldersOwnResultsAreNotFrames) {
    QDir().mkpath(path("rec"));
    // Three frames with the greys 0, 10 and 20. The number matters for the progress checks below,
    // where the total stands after the slash.
    for (int k = 0; k < 3; ++k) {
        write_flat(QFile::encodeName(path(QStringLiteral("rec/f_%1.png").arg(k))), 10 * k);
    }
    // The output base lies inside the folder of frames, so the first run leaves stacked.png and
    // stacked.tiff there, both with extensions that the listing would otherwise accept.
    const QStringList args{"--png", "--tiff", "-o", path("rec/stacked"), path("rec")};
    const CliRun first = run_cli(args);
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains("Processing frame: 2/3")) << first.err.toStdString();
    const CliRun second = run_cli(args);
    ASSERT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Processing frame: 2/3")) << second.err.toStdString();
    // Five would be the three frames plus the two results of the first run.
    EXPECT_FALSE(second.err.contains("/5")) << second.err.toStdString();
    // Another spelling of the same base is recognised too.
    const StackCommandParse parse = parse_stack_command(
        {QStringLiteral("-o"), path("rec/./stacked"), path("rec") + "/"}, false);
    ASSERT_TRUE(parse.ok);
    // The folder now holds the results of two runs. The second could not use the taken base and
    // wrote under a numbered one, so the numbered names have to be recognised as results too for
    // the count to stay at 3.
    EXPECT_EQ(parse.command.frames.size(), 3);
}

// Pins `-o name.png` writing name.png.png: an extension of the results is taken off the base.
TEST_F(StackCommandTest, AResultExtensionIsTakenOffTheOutputBase) {
    write_file("a.tiff", "x");
    QDir().mkpath(path("dir"));
    // Just one extension is taken off, in upper or lower case, and only one of a result format:
    // name.png.png becomes name.png, while .jpg and the .5 of stacked_1.5 stay. dir/.png is left
    // alone because nothing would remain as a file name.
    const struct {
        const char* given;
        const char* base;
    } cases[] = {
        {"name.png", "name"},           {"name.tif", "name"},     {"name.tiff", "name"},
        {"name.fits", "name"},          {"dir/n.PNG", "dir/n"},   {"dir/n.Fits", "dir/n"},
        {"name.jpg", "name.jpg"},       {"name", "name"},         {"name.png.png", "name.png"},
        {"stacked_1.5", "stacked_1.5"}, {"dir/.png", "dir/.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const StackCommandParse p = parse_stack_command({"-o", c.given, "a.tiff"}, true);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.command.output_base, QString::fromUtf8(c.base));
        EXPECT_FALSE(p.command.overwrite);
    }
    EXPECT_TRUE(parse_stack_command({"--overwrite", "-o", "n", "a.tiff"}, true).command.overwrite);
}

// Pins a second run replacing the first one's results silently: it writes to the next free
// name as the window does (name_2.png, ...) and lists that; --overwrite replaces them.
TEST_F(StackCommandTest, AnEarlierRunsResultsAreReplacedOnlyWithOverwrite) {
    // Gives the grey of the first pixel, which is enough for flat pictures, or -1 when the file
    // cannot be read. No grey value is negative, so a missing result cannot match by accident.
    const auto grey_of = [this](const char* name) {
        const cv::Mat m = cv::imread(QFile::encodeName(path(name)).toStdString());
        return m.empty() ? -1 : static_cast<int>(m.at<cv::Vec3b>(0, 0)[0]);
    };
    QDir().mkpath(path("out"));
    // The rows depend on each other and on their order, since each finds the files the earlier
    // ones left. r is free at first, then r_2 and r_3 are the next free names. --overwrite goes
    // back to r, and the TIFF run takes r_4 because r, r_2 and r_3 are taken by PNG files.
    const struct {
        int value;
        QStringList options;
        const char* written;  // what standard output lists
    } runs[] = {
        {40, {"-o", "out/r.png"}, "out/r.png"},
        {80, {"-o", "out/r.png"}, "out/r_2.png"},
        {100, {"-o", "out/r"}, "out/r_3.png"},
        {120, {"--overwrite", "-o", "out/r.png"}, "out/r.png"},
        // A name taken in any result format is taken: r_4.tiff would not be r_3's.
        {140, {"--tiff", "-o", "out/r"}, "out/r_4.tiff"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.written);
        // The one input frame is rewritten with a new grey for each run, so the grey of a result
        // tells which run wrote it.
        write_flat(QFile::encodeName(path("frame.png")), run.value);
        // The outputs are relative here, and the program lists them as they were given, without
        // making them absolute.
        const CliRun r = run_cli(run.options + QStringList{path("frame.png")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(run.written) + '\n');
        if (QString::fromUtf8(run.written).endsWith(".png")) {
            EXPECT_EQ(grey_of(run.written), run.value);
        }
    }
    // Nothing was written twice or over another run's file, and no placeholder or lock is left.
    EXPECT_EQ(grey_of("out/r.png"), 120);
    EXPECT_EQ(grey_of("out/r_2.png"), 80);
    EXPECT_EQ(grey_of("out/r_3.png"), 100);
    // Each base has one .txt beside its result, and the overwritten r has still just one. Hidden
    // files are listed as well, so a leftover lock or temporary file with a leading dot would
    // break the comparison.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"r.png", "r.txt", "r_2.png", "r_2.txt", "r_3.png", "r_3.txt", "r_4.tiff",
                           "r_4.txt"}));
}

// Pins `--png --tiff` exiting 0 when one of them failed: the other is still written and listed.
TEST_F(StackCommandTest, AnyFailedFormatExitsNonZero) {
    write_flat(QFile::encodeName(path("good.png")), 40);
    QDir().mkpath(path("out"));
    // A file that is already there and read-only makes the TIFF fail while the PNG in the same
    // folder can still be written.
    write_file("out/r.tiff", "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(path("out/r.tiff")).constData(), 0444), 0);
    // --overwrite: without it the run would write to the free r_2.* instead.
    const CliRun r =
        run_cli({"--overwrite", "--png", "--tiff", "-o", path("out/r"), path("good.png")});
    EXPECT_EQ(r.code, 1);
    // Standard output lists only what was really saved, so a script reading it does not pick up
    // the TIFF that failed.
    EXPECT_EQ(r.out, path("out/r.png") + "\n");
    EXPECT_GT(QFileInfo(path("out/r.png")).size(), 0);
    EXPECT_TRUE(r.err.contains("not written: " + path("out/r.tiff"))) << r.err.toStdString();
    // The old content has to survive the failed write; a program that emptied the file first and
    // failed afterwards would be caught here.
    EXPECT_EQ(read_file("out/r.tiff"), QByteArray("kept"));
}

TEST_F(StackCommandTest, AlignOption) {
    write_file("a.tiff", "x");
    // For refused rows the mode is only a filler and is not compared. What counts there is that
    // the message names the option, so the user knows which value to correct.
    struct Case {
        QStringList args;
        bool ok;
        AlignMode mode;
    };
    // The option words are matched exactly, so Planet with a capital is refused. The last row puts
    // --align at the end of the line, where no value follows it.
    const std::vector<Case> cases = {
        {{"-o", "o", "a.tiff"}, true, AlignMode::Automatic},
        {{"--align", "auto", "-o", "o", "a.tiff"}, true, AlignMode::Automatic},
        {{"--align", "features", "-o", "o", "a.tiff"}, true, AlignMode::Features},
        {{"--align=planet", "-o", "o", "a.tiff"}, true, AlignMode::Planet},
        {{"--align", "surface", "-o", "o", "a.tiff"}, true, AlignMode::Surface},
        {{"--align", "Planet", "-o", "o", "a.tiff"}, false, AlignMode::Automatic},
        {{"-o", "o", "a.tiff", "--align"}, false, AlignMode::Automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const StackCommandParse p = parse_stack_command(c.args, true);
        EXPECT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(p.command.settings.align, c.mode);
        } else {
            EXPECT_TRUE(p.error.contains("--align")) << p.error.toStdString();
        }
    }
}

// Pins --threads: 0 or none leaves the lanes to the machine, a count is taken as given, and
// anything else is refused before a frame is read.
TEST_F(StackCommandTest, ThreadsOption) {
    write_file("a.tiff", "x");
    struct Case {
        QStringList args;
        bool ok;
        int threads;
    };
    // 0 stands both for the default and for an explicit 0, which mean the same. The number 100000
    // shows that there is an upper limit without pinning where it lies, and an empty value is
    // refused rather than read as 0.
    const std::vector<Case> cases = {
        {{"-o", "o", "a.tiff"}, true, 0},
        {{"--threads", "0", "-o", "o", "a.tiff"}, true, 0},
        {{"--threads", "1", "-o", "o", "a.tiff"}, true, 1},
        {{"--threads=7", "-o", "o", "a.tiff"}, true, 7},
        {{"--threads", "-1", "-o", "o", "a.tiff"}, false, 0},
        {{"--threads", "many", "-o", "o", "a.tiff"}, false, 0},
        {{"--threads", "", "-o", "o", "a.tiff"}, false, 0},
        {{"--threads", "100000", "-o", "o", "a.tiff"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const StackCommandParse p = parse_stack_command(c.args, true);
        EXPECT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(p.command.threads, c.threads);
        } else {
            EXPECT_TRUE(p.error.contains("--threads")) << p.error.toStdString();
        }
    }
    // The help text is part of the check, so the option cannot be accepted and yet be
    // undocumented.
    EXPECT_TRUE(usage_text().contains("--threads N"));
}

TEST_F(StackCommandTest, KeepBestAndScoresOptions) {
    write_file("a.tiff", "x");
    struct Case {
        QStringList args;
        bool ok;
        int keep;
    };
    // The range is 1 to 100 with both ends allowed, and 100, keeping all frames, is the default. 0
    // is refused because it would leave nothing to stack. The text must be a plain whole number,
    // so 10% fails for its sign.
    const std::vector<Case> cases = {
        {{"-o", "o", "a.tiff"}, true, 100},
        {{"--keep-best", "30", "-o", "o", "a.tiff"}, true, 30},
        {{"--keep-best=1", "-o", "o", "a.tiff"}, true, 1},
        {{"--keep-best", "100", "-o", "o", "a.tiff"}, true, 100},
        {{"--keep-best", "0", "-o", "o", "a.tiff"}, false, 100},
        {{"--keep-best", "-5", "-o", "o", "a.tiff"}, false, 100},
        {{"--keep-best", "101", "-o", "o", "a.tiff"}, false, 100},
        {{"--keep-best", "", "-o", "o", "a.tiff"}, false, 100},
        {{"--keep-best", "ten", "-o", "o", "a.tiff"}, false, 100},
        {{"--keep-best", "10%", "-o", "o", "a.tiff"}, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const StackCommandParse p = parse_stack_command(c.args, true);
        EXPECT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(p.command.settings.keep_best, c.keep);
        } else {
            EXPECT_TRUE(p.error.contains("--keep-best")) << p.error.toStdString();
        }
    }
    // An empty path means that no scores were asked for. That is why an empty --scores value has
    // to be refused below: accepted, it would look the same as the option being absent.
    EXPECT_TRUE(parse_stack_command({"-o", "o", "a.tiff"}, true).command.scores_path.isEmpty());
    EXPECT_EQ(
        parse_stack_command({"--scores", "s.csv", "-o", "o", "a.tiff"}, true).command.scores_path,
        QStringLiteral("s.csv"));
    EXPECT_FALSE(parse_stack_command({"--scores", "", "-o", "o", "a.tiff"}, true).ok);
}

TEST_F(StackCommandTest, RgbAlignOption) {
    write_file("a.tiff", "x");
    struct Case {
        const char* name;
        QStringList options;
        bool ok;
        RgbAlign rgb;
    };
    // There is no "on" for this option, only auto and off. The row for it keeps the word from
    // being accepted by analogy with --local.
    const Case cases[] = {
        {"default", {}, true, RgbAlign::Automatic},
        {"auto", {"--rgb-align", "auto"}, true, RgbAlign::Automatic},
        {"off, = form", {"--rgb-align=off"}, true, RgbAlign::Off},
        {"a word in capitals", {"--rgb-align", "Off"}, false, RgbAlign::Automatic},
        {"on is not a word of it", {"--rgb-align", "on"}, false, RgbAlign::Automatic},
        {"empty", {"--rgb-align", ""}, false, RgbAlign::Automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StackCommandParse p =
            parse_stack_command(c.options + QStringList{"-o", "o", "a.tiff"}, true);
        // A mismatch stops the test here, because the branches below read either the settings or
        // the error and only one of them has a meaning.
        ASSERT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(p.command.settings.rgb_align, c.rgb);
        } else {
            EXPECT_TRUE(p.error.contains(QStringLiteral("--rgb-align needs auto or off")))
                << p.error.toStdString();
        }
    }
    EXPECT_FALSE(parse_stack_command({"-o", "o", "a.tiff", "--rgb-align"}, true).ok);
}

TEST_F(StackCommandTest, LocalAlignmentOptions) {
    write_file("a.tiff", "x");
    // The point size 0 stands for automatic and is allowed besides the range 16 to 256. The rows
    // take both ends and their neighbours, so 16 and 256 pass while 15 and 257 are refused.
    struct Case {
        const char* name;
        QStringList options;
        bool ok;
        LocalAlign local;
        int ap_size;
        QString ap_map;
        const char* error;  // a part of the refusal
    };
    const LocalAlign automatic = LocalAlign::Automatic;
    // Accepted rows leave the expected error empty and never reach that comparison. Refused rows
    // each name a part of the message that is specific to their option.
    const std::vector<Case> cases = {
        {"defaults", {}, true, automatic, 0, {}, ""},
        {"local auto", {"--local", "auto"}, true, automatic, 0, {}, ""},
        {"local on", {"--local", "on"}, true, LocalAlign::On, 0, {}, ""},
        {"local off, = form", {"--local=off"}, true, LocalAlign::Off, 0, {}, ""},
        {"local word in capitals", {"--local", "On"}, false, automatic, 0, {}, "--local needs"},
        {"local as a flag", {"--local", "yes"}, false, automatic, 0, {}, "auto, on or off"},
        {"automatic point size", {"--ap-size", "0"}, true, automatic, 0, {}, ""},
        {"smallest point size", {"--ap-size", "16"}, true, automatic, 16, {}, ""},
        {"largest point size", {"--ap-size=256"}, true, automatic, 256, {}, ""},
        {"point size below", {"--ap-size", "15"}, false, automatic, 0, {}, "not \"15\""},
        {"point size above", {"--ap-size", "257"}, false, automatic, 0, {}, "16 to 256"},
        {"negative point size", {"--ap-size", "-1"}, false, automatic, 0, {}, "--ap-size"},
        {"fractional point size", {"--ap-size", "32.5"}, false, automatic, 0, {}, "--ap-size"},
        {"point size with a unit", {"--ap-size", "32px"}, false, automatic, 0, {}, "--ap-size"},
        {"empty point size", {"--ap-size", ""}, false, automatic, 0, {}, "--ap-size"},
        {"map file", {"--ap-map", "points.png"}, true, automatic, 0, "points.png", ""},
        {"every local option",
         {"--local", "on", "--ap-size", "48", "--ap-map", "m.png"},
         true,
         LocalAlign::On,
         48,
         "m.png",
         ""},
        {"map without a file name", {"--ap-map", ""}, false, automatic, 0, {}, "--ap-map needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StackCommandParse p =
            parse_stack_command(c.options + QStringList{"-o", "o", "a.tiff"}, true);
        ASSERT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(p.command.settings.local_align, c.local);
            EXPECT_EQ(p.command.settings.ap_size, c.ap_size);
            EXPECT_EQ(p.command.ap_map_path, c.ap_map);
        } else {
            EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.error))) << p.error.toStdString();
        }
    }
    // An option whose value is missing at the end of the line.
    for (const char* option : {"--local", "--ap-size", "--ap-map"}) {
        SCOPED_TRACE(option);
        EXPECT_FALSE(parse_stack_command({"-o", "o", "a.tiff", option}, true).ok);
    }
}

TEST_F(StackCommandTest, PngFileIsWrittenWholeOrNotAtAll) {
    cv::Mat image(12, 20, CV_8UC3);
    // The upper bound of randu is exclusive, so the bytes run from 0 to 255. Noise is used because
    // a lossy format would visibly change it, and the comparison below allows no difference.
    cv::randu(image, 0, 256);
    QString error;
    // The name's extension does not choose the format: the map is PNG whatever it is called.
    for (const char* name : {"map.png", "map.jpg", "map"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_png_file(path(name), image, &error)) << error.toStdString();
        // These are the first four bytes of the PNG signature. They are checked in the file itself
        // because imread recognises a format by content and would read a JPEG under the name
        // map.jpg just as happily.
        EXPECT_TRUE(read_file(name).startsWith("\x89PNG"));
        const cv::Mat back = cv::imread(QFile::encodeName(path(name)).toStdString());
        ASSERT_EQ(back.size(), image.size());
        EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    }
    EXPECT_FALSE(write_png_file(path("missing/map.png"), image, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("missing/map.png")));
    // The message of the earlier failure is cleared, so the check that follows sees only what the
    // second one sets.
    error.clear();
    // An image without pixels cannot be encoded. The call must report that and leave no empty file
    // behind.
    EXPECT_FALSE(write_png_file(path("empty.png"), cv::Mat(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("empty.png")));
}

TEST_F(StackCommandTest, KeepBestReportsTheKeptFramesAndWritesScores) {
    const cv::Size size(320, 240);
    const std::vector<Star> stars = make_stars(size, 250, 21);
    QDir().mkpath(path("rec"));
    // Six frames of the same stars, each moved by one more pixel to the right and half a pixel
    // down. The frames differ by a known small shift, so the features are expected to align.
    for (int k = 0; k < 6; ++k) {
        const cv::Mat f =
            render_frame(size, stars, rotation_about({160, 120}, 0.0, 1.0 * k, 0.5 * k), 3.0, k);
        ASSERT_TRUE(cv::imwrite(
            QFile::encodeName(path(QStringLiteral("rec/f_%1.tiff").arg(k))).toStdString(), f));
    }
    // Half of six frames is three. One of them is the reference, which leaves two to align, and
    // the summary line below has to say 2 of 2.
    const CliRun r = run_cli(
        {"--keep-best", "50", "--scores", path("scores.csv"), "-o", path("stacked"), path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Ranking has to look at all six frames before three can be chosen, so its count ends at 6/6
    // although only three are stacked.
    EXPECT_TRUE(r.err.contains(QStringLiteral("% Ranking frames: 6/6\n"))) << r.err.toStdString();
    // The scores themselves are matched loosely as runs of non-blank characters, since their
    // values depend on the scoring. The counts are exact, and the closing anchor makes this the
    // last line.
    EXPECT_TRUE(r.err.contains(QRegularExpression(QStringLiteral(
        "kept 3 of 6 \\(score \\S+ to \\S+, lowest kept \\S+\\), aligned 2 of 2 after the "
        "reference \\(features 2\\), unaligned 0, skipped 0\n$"))))
        << r.err.toStdString();
    QFile csv(path("scores.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    // One heading line and six frames. Frames that were not kept are listed too, so the file can
    // be used to judge the choice.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("frame,score,rank,kept,alignment"));
    int kept = 0;
    int references = 0;
    for (int k = 1; k < lines.size(); ++k) {
        const QStringList cells = lines[k].split(',');
        ASSERT_EQ(cells.size(), 5) << lines[k].toStdString();
        // The first column is the frame's place counted from 0, and the rows follow the frame
        // order rather than the rank.
        EXPECT_EQ(cells[0].toInt(), k - 1);
        kept += cells[3] == QStringLiteral("1") ? 1 : 0;
        references += cells[4] == QStringLiteral("reference") ? 1 : 0;
        // The two conditions are compared with each other, which ties them both ways: a dash
        // stands in the alignment column exactly when the frame was not kept.
        EXPECT_EQ(cells[4] == QStringLiteral("-"), cells[3] == QStringLiteral("0"));
    }
    EXPECT_EQ(kept, 3);
    EXPECT_EQ(references, 1);

    // A scores file that cannot be written fails the run after the result is saved.
    const CliRun bad =
        run_cli({"--scores", path("missing/scores.csv"), "-o", path("again"), path("rec")});
    // The exit status reports the missing scores file even though the stacking itself went
    // through.
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("cannot write the scores")))
        << bad.err.toStdString();
    // At 100 % the summary line stays as it was.
    EXPECT_TRUE(bad.err.contains(QRegularExpression(QStringLiteral("skipped 0\n"))))
        << bad.err.toStdString();
}

// A job that aligned its frames whole has no alignment points: asking for their map says so
// and writes no file, and the run still succeeds with the summary line as before.
TEST_F(StackCommandTest, ApMapIsNotWrittenWhenFramesAreAlignedWhole) {
    const cv::Size size(320, 240);
    const std::vector<Star> stars = make_stars(size, 250, 21);
    QDir().mkpath(path("rec"));
    for (int k = 0; k < 3; ++k) {
        const cv::Mat f =
            render_frame(size, stars, rotation_about({160, 120}, 0.0, 1.0 * k, 0.5 * k), 3.0, k);
        ASSERT_TRUE(cv::imwrite(
            QFile::encodeName(path(QStringLiteral("rec/f_%1.tiff").arg(k))).toStdString(), f));
    }
    // Switching local alignment off takes away the points a map would show. The point size is
    // still a valid option then and does not cause a refusal.
    const CliRun r = run_cli({"--local", "off", "--ap-size", "64", "--ap-map", path("map.png"),
                              "-o", path("stacked"), path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, path("stacked.png") + '\n');
    // The note comes directly after the summary line and is part of the same check, so nothing may
    // be printed between them. It names the map file the user asked for and will not find.
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("aligned 2 of 2 after the reference (features 2), unaligned 0, "
                       "skipped 0\n"
                       "nightcomb-stack: local alignment was not used: no "
                       "alignment point map written to ") +
        path("map.png") + '\n'))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("APs"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("map.png")));
}

TEST_F(StackCommandTest, EndToEndOnGeneratedFrames) {
    const cv::Size size(320, 240);
    const std::vector<Star> stars = make_stars(size, 250, 21);
    const cv::Point2d centre(160, 120);
    // The folder name holds a space and brackets, so the run also shows that such a path gets
    // through the command line unharmed.
    QDir().mkpath(path("rec (1)"));
    // Written out of order on purpose; the folder's natural order puts frame 0 first.
    for (int k : {10, 2, 0, 1}) {
        const cv::Mat f =
            render_frame(size, stars, rotation_about(centre, 0.0, 2.0 * k, -1.0 * k), 3.0, k);
        // The counter is padded to six digits and the time follows: frame 10 becomes
        // f_000010_10.000.tiff. The listing puts the frames in the order 0, 1, 2, 10 whatever
        // order they were written in.
        const QString p =
            path(QStringLiteral("rec (1)/f_%1_%2.000.tiff").arg(k, 6, 10, QLatin1Char('0')).arg(k));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), f));
    }
    const QString base = path("out/stacked_1");
    QDir().mkpath(path("out"));
    // Without the FITS writer the run asks for, and expects, only PNG and TIFF.
    const bool fits = fits_writer_built();
    QStringList args = {"--method", "average", "--png", "--tiff", "-o", base, path("rec (1)")};
    QStringList expected = {base + ".png", base + ".tiff"};
    if (fits) {
        // Position 4 is just behind --tiff and in front of -o. One place further on, the new
        // option would stand between -o and its value and be taken for the output base.
        args.insert(4, "--fits");
        expected << base + ".fits";
    }
    const CliRun r = run_cli(args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The list on standard output is in a fixed order, PNG, TIFF, then FITS, and FITS comes last
    // although the formats may be given in another order on the line.
    EXPECT_EQ(r.out, expected.join('\n') + '\n');
    for (const QString& p : expected) {
        EXPECT_GT(QFileInfo(p).size(), 0) << p.toStdString();
    }
    // Progress went to standard error, one line per update (not a terminal here).
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("1% "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("67% Processing frame: 3/4\n")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("100% Done\n"))) << r.err.toStdString();
    // The last line says how the frames were aligned.
    EXPECT_TRUE(
        r.err.endsWith(QStringLiteral("100% Done\naligned 3 of 3 after the reference (features 3), "
                                      "unaligned 0, skipped 0\n")))
        << r.err.toStdString();
}

// The same pictures are stored twice, once in a single SER and once as TIFF files, and stacked
// from both. The two results must agree to the last pixel, so reading a recording may not alter
// values, order or times.
TEST_F(StackCommandTest, SerArgumentStacksLikeTheSameFramesAsTiffFiles) {
    const cv::Size size(320, 240);
    const std::vector<Star> stars = make_stars(size, 250, 8);
    const cv::Point2d centre(160, 120);
    QDir().mkpath(path("tiff"));
    // SER time stamps count ticks from their own starting point, long before the Unix epoch.
    // Adding the constant for that epoch gives a stamp that is a plausible time of recording.
    const std::int64_t t0 = SER_TICKS_AT_UNIX_EPOCH + 17000000000000000LL;
    SerHeader header;
    header.width = size.width;
    header.height = size.height;
    header.date_time_utc = t0;
    SerWriter writer;
    QString error;
    // The writer is used in a fixed order: open with the header, append each frame with its stamp,
    // then finish. Only after finish is the file ready for the program to read.
    ASSERT_TRUE(writer.open(path("night.ser"), header, &error)) << error.toStdString();
    for (int k = 0; k < 6; ++k) {
        // Frames are 20 seconds apart. Both copies carry that time: for k = 3 the TIFF is named
        // f_000003_60.000.tiff and the SER stamp is t0 plus 60 seconds. Field rotation needs these
        // times, so they must agree for the results to match.
        const double t = 20.0 * k;
        const cv::Mat f = render_frame(
            size, stars, rotation_about(centre, 0.004178 * t, 1.5 * k, -1.0 * k), 3.0, k);
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(path(QStringLiteral("tiff/f_%1_%2.tiff")
                                                           .arg(k, 6, 10, QLatin1Char('0'))
                                                           .arg(t, 0, 'f', 3)))
                                    .toStdString(),
                                f));
        // The cast loses nothing, because t is a whole number of seconds here.
        ASSERT_TRUE(
            writer.append(f, t0 + static_cast<std::int64_t>(t) * SER_TICKS_PER_SECOND, &error));
    }
    ASSERT_TRUE(writer.finish(&error)) << error.toStdString();

    for (bool rotation : {false, true}) {
        SCOPED_TRACE(rotation ? "with field rotation" : "without field rotation");
        // The tag keeps the results of the two rounds under separate names, so the second round
        // does not find its output base taken and move to a numbered one.
        const QString tag = rotation ? QStringLiteral("rot") : QStringLiteral("plain");
        QStringList options = {"--method", "average"};
        if (rotation) {
            options << "--field-rotation";
        }
        const CliRun from_ser =
            run_cli(options + QStringList{"-o", path("ser_" + tag), path("night.ser")});
        ASSERT_EQ(from_ser.code, 0) << from_ser.err.toStdString();
        EXPECT_EQ(from_ser.out, path("ser_" + tag) + ".png\n");
        // Six frames in one file: progress counts the frames, not the arguments.
        EXPECT_TRUE(from_ser.err.contains(QStringLiteral("75% Processing frame: 5/6\n")))
            << from_ser.err.toStdString();
        const CliRun from_tiff =
            run_cli(options + QStringList{"-o", path("tiff_" + tag), path("tiff")});
        ASSERT_EQ(from_tiff.code, 0) << from_tiff.err.toStdString();
        const cv::Mat a = cv::imread(QFile::encodeName(path("ser_" + tag + ".png")).toStdString());
        const cv::Mat b = cv::imread(QFile::encodeName(path("tiff_" + tag + ".png")).toStdString());
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size());
        // The tolerance is zero. Both runs decode to the same pixels and take the same path from
        // there, so even one grey level would mean that the inputs were treated differently.
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    }

    // A file that only claims to be SER: the reason, and the failure exit.
    write_file("fake.ser", "LUCAM-RECORDER");
    // The file holds only the 14 characters that open a SER signature. The header of that format
    // is 178 bytes long, so the right beginning must not be enough to accept it.
    const CliRun bad = run_cli({"-o", path("bad"), path("fake.ser")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("fake.ser: not a SER file")))
        << bad.err.toStdString();
    EXPECT_TRUE(bad.out.isEmpty());
}

TEST_F(StackCommandTest, DepthMethodAndKappaOptions) {
    write_file("a.tiff", "x");
    // The first row pins the defaults, 8 bits and a kappa of 2.5, and the other rows show that
    // setting one option leaves the others at these values.
    const struct {
        const char* name;
        QStringList options;
        StackMethod method;
        int depth;
        double kappa;
    } cases[] = {
        {"defaults", {}, StackMethod::Average, 8, 2.5},
        {"16-bit", {"--depth", "16"}, StackMethod::Average, 16, 2.5},
        {"8-bit, = form", {"--depth=8"}, StackMethod::Average, 8, 2.5},
        {"sigma-clipped", {"--method", "sigma"}, StackMethod::SigmaClipped, 8, 2.5},
        {"sigma-clipped with kappa",
         {"--method", "sigma", "--kappa", "3"},
         StackMethod::SigmaClipped,
         8,
         3.0},
        {"fractional kappa, 16-bit",
         {"--method=sigma", "--kappa=1.75", "--depth", "16"},
         StackMethod::SigmaClipped,
         16,
         1.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StackCommandParse p =
            parse_stack_command(c.options + QStringList{"-o", "o", "a.tiff"}, true);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.command.settings.method, c.method);
        EXPECT_EQ(p.command.settings.result_depth, c.depth);
        // The doubles are compared exactly. That works because 2.5, 3 and 1.75 have an exact
        // binary form, so parsing the text gives the very same number.
        EXPECT_EQ(p.command.settings.kappa, c.kappa);
    }
}

// Pins a SER of a colour layout no reader here knows being taken for a damaged file: the user
// is told which ColorID and depth it has, and the run fails.
// Pins a 16-bit SER of 8-bit values times 256 stacked as "aligned 0/29" with exit status 0:
// such a file now stacks, and one whose frames cannot be aligned, or are all black or all
// saturated as read, fails with a message (its stack still written, to be looked at).
TEST_F(StackCommandTest, ASerThatCannotMakeAStackFailsWithAMessage) {
    const cv::Size size(320, 240);
    const cv::Point2d centre(160, 120);
    // Two kinds of star frames and two kinds of constant ones: the same field in each frame can be
    // aligned, a new field in each frame cannot, and black or saturated frames have nothing to
    // align on.
    enum class Fill { Stars, OtherStarsEachFrame, Black, Saturated };
    const struct {
        const char* name;
        Fill fill;
        bool big_endian;
        int code;
        const char* message;  // a part of standard error
    } cases[] = {
        {"8-bit values times 256, little-endian", Fill::Stars, false, 0,
         "aligned 5 of 5 after the reference"},
        {"8-bit values times 256, big-endian", Fill::Stars, true, 0,
         "aligned 5 of 5 after the reference"},
        {"frames that cannot be aligned", Fill::OtherStarsEachFrame, false, 1,
         "not one of the 5 frames after the reference could be aligned to it"},
        {"all black", Fill::Black, false, 1, "the frames are all black as read"},
        {"all saturated", Fill::Saturated, false, 1, "the frames are all saturated as read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerHeader header;
        // The file is put together by hand from an encoded header and raw samples, which leaves
        // the byte order of the samples to the test.
        header.color_id = SER_COLOR_MONO;
        header.pixel_depth = 16;
        header.width = size.width;
        header.height = size.height;
        // The count has to match the data that follows. One frame is 320 x 240 samples of 2 bytes,
        // which is 153600 bytes, and six of them make 921600 after the header.
        header.frame_count = 6;
        const auto head = encode_ser_header(header);
        QByteArray bytes(reinterpret_cast<const char*>(head.data()), static_cast<int>(head.size()));
        const std::vector<Star> stars = make_stars(size, 250, 8);
        for (int k = 0; k < 6; ++k) {
            // Starts as a constant picture, 255 for the saturated case and 0 otherwise. The two
            // star cases replace it, and for black and saturated frames it stays as it is.
            cv::Mat grey(size, CV_8UC1, cv::Scalar::all(c.fill == Fill::Saturated ? 255 : 0));
            if (c.fill == Fill::Stars || c.fill == Fill::OtherStarsEachFrame) {
                // The same list of stars is used for each frame in the first case. In the other
                // one the list is made anew with a different last argument per frame, so no two
                // frames share a pattern to match.
                const std::vector<Star> field =
                    c.fill == Fill::Stars ? stars : make_stars(size, 250, 100 + k);
                cv::cvtColor(render_frame(size, field,
                                          rotation_about(centre, 0.0, 1.5 * k, -1.0 * k), 3.0, k),
                             grey, cv::COLOR_BGR2GRAY);
            }
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    // The camera's 8 bits in the high byte, the low byte always 0.
                    const char high = static_cast<char>(grey.at<uchar>(y, x));
                    // The saturated case needs 0xff in the low byte as well, so that a sample is
                    // 65535, the real top of the range, and not 65280.
                    const char low = c.fill == Fill::Saturated ? '\xff' : '\0';
                    // The header is filled in the same way for both orders; only the two bytes of
                    // each sample change places. A grey of 200 is stored as 00 c8 or c8 00. Both
                    // files must stack, so the program has to find the order from the samples.
                    if (c.big_endian) {
                        bytes.append(high).append(low);
                    } else {
                        bytes.append(low).append(high);
                    }
                }
            }
        }
        write_file("night.ser", bytes);
        const CliRun r = run_cli({"--overwrite", "-o", path("o"), path("night.ser")});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        // The result is listed even when the run fails, because it was written and the user may
        // want to look at it.
        EXPECT_EQ(r.out, path("o.png") + '\n');
        // Comparing the two conditions ties them both ways: the remark must appear in each failing
        // case and must not appear in a successful one.
        EXPECT_EQ(r.err.contains("not a usable stack"), c.code != 0) << r.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path("o.png")));
        // Removed so that the existence check of the next round can only be met by a file that
        // round wrote itself.
        QFile::remove(path("o.png"));
    }
}

TEST_F(StackCommandTest, AnUnknownSerFormatIsNamedAndFailsTheRun) {
    SerHeader header;
    header.color_id = 12;
    header.pixel_depth = 16;
    header.width = 4;
    header.height = 2;
    header.frame_count = 1;
    const auto head = encode_ser_header(header);
    // The data part is complete for one frame of 4 x 2 samples of 2 bytes, 16 bytes in all. The
    // length fits the header, so the refusal has to come from the ColorID and not from a file cut
    // short.
    write_file("other.ser", QByteArray(reinterpret_cast<const char*>(head.data()),
                                       static_cast<int>(head.size())) +
                                QByteArray(4 * 2 * 2, '\x10'));
    const CliRun r = run_cli({"-o", path("o"), path("other.ser")});
    EXPECT_EQ(r.code, 1);
    // The message has to give both the ColorID and the depth, as these are what a user needs to
    // tell which camera format was recorded.
    EXPECT_TRUE(r.err.contains(QStringLiteral("ColorID 12, 16 bits per sample")))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

// A master dark or flat that cannot calibrate the frames is a wrong command line: refused
// before any frame is stacked, exit 2, with the file named (and both sizes for a size).
TEST_F(StackCommandTest, MasterThatCannotBeUsedExitsTwoBeforeStacking) {
    const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar::all(40));
    const QString good = path("good.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(good).toStdString(), frame));
    const QString dark = path("dark.png");
    // A usable dark: 16-bit grey while the frame is 8-bit colour. The rows that combine it with a
    // bad flat get past the dark, so their message has to be about the flat.
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(dark).toStdString(),
                            cv::Mat(8, 8, CV_16UC1, cv::Scalar(500))));
    // cv::Mat takes rows first, so this is 10 wide and 6 high, which the messages write as 10x6,
    // width before height.
    const QString small = path("small.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(small).toStdString(),
                            cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(100))));
    write_file("text.png", "not an image");
    // A grey SER of one 8x8 frame: its size is read from the header.
    SerHeader header;
    header.color_id = 0;
    header.pixel_depth = 8;
    header.width = 8;
    header.height = 8;
    header.frame_count = 1;
    const auto head = encode_ser_header(header);
    // The 64 bytes are the 8 x 8 samples of one byte each that the header announces, so this
    // recording is a valid frame source.
    write_file("night.ser", QByteArray(reinterpret_cast<const char*>(head.data()),
                                       static_cast<int>(head.size())) +
                                QByteArray(64, '\x20'));
    const QString missing = path("missing.png");
    const QString text = path("text.png");
    const QString ser = path("night.ser");
    // 33 bytes that claim 30000x30000 (2.7 GB decoded); a float flat with one pixel at 1e30.
    const QString huge = path("huge.png");
    // Only the header is written, and that is enough: 30000 times 30000 is 900000000 pixels, above
    // the limit of 100000000 in the message. The size must therefore be judged before any pixel is
    // decoded.
    ASSERT_TRUE(write_png_header_only(huge, 30000, 30000));
    // The flat is 0.5 everywhere except for one pixel. Its median stays at 0.5, and 1e30 divided
    // by 0.5 gives the 2e+30 that the message quotes, far above the allowed 100.
    cv::Mat hot_flat(8, 8, CV_32FC1, cv::Scalar(0.5));
    hot_flat.at<float>(2, 5) = 1e30f;
    const QString hot = path("hot.tiff");
    ASSERT_TRUE(write_float_tiff(hot, hot_flat));
    struct Case {
        std::string name;
        QStringList options;
        QString frame;
        QString message;
    };
    // Each message names the file at fault, and the size messages also name the frame whose size
    // was compared. For the row with a dark and a flat of different sizes the two masters are
    // compared with each other, not with the frame.
    const std::vector<Case> cases = {
        {"missing dark",
         {"--dark", missing},
         good,
         "the master dark cannot be read: " + missing + " (No such file or directory)"},
        {"dark not an image", {"--dark", text}, good, "the master dark is not an image: " + text},
        {"flat not an image",
         {"--dark", dark, "--flat", text},
         good,
         "the master flat is not an image: " + text},
        {"dark of another size than the frames",
         {"--dark", small},
         good,
         "the master dark " + small + " is 10x6, the frames 8x8 (" + good + ")"},
        {"flat of another size than a SER's frames",
         {"--flat", small},
         ser,
         "the master flat " + small + " is 10x6, the frames 8x8 (" + ser + ")"},
        {"dark and flat of two sizes",
         {"--dark", dark, "--flat", small},
         good,
         "the master dark " + dark + " is 8x8, the master flat " + small +
             " 10x6: they must be of one size"},
        {"dark without a file name", {"--dark="}, good, "--dark needs a file name"},
        // Pins an oversized master aborting the program (an uncaught cv::Exception, exit 134).
        {"dark too large by its header",
         {"--dark", huge},
         good,
         "the master dark " + huge +
             " is 30000x30000, more than the 100000000 pixels a master may have"},
        // Pins a flat with one pixel at 1e30 making a black result with exit 0.
        {"flat far out of range",
         {"--flat", hot},
         good,
         "the master flat " + hot +
             " is not a usable flat: its brightest value is 2e+30 times "
             "its median, more than the 100 a flat may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run_cli(c.options + QStringList{"-o", path("o"), c.frame});
        // Status 2 stands for a command line that cannot be carried out, as opposed to 1 for a run
        // that started and failed.
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("nightcomb-stack: " + c.message)) << r.err.toStdString();
        // Refused before the job: not one progress line.
        EXPECT_FALSE(r.err.contains("Reading the reference frame")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("o.png")));
    }
}

// A good pair through the whole program: hot pixels gone, the vignette evened.
TEST_F(StackCommandTest, DarkAndFlatCalibrateTheStack) {
    const cv::Size size(40, 30);
    cv::Mat vignette(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // The squared distance from the middle of the picture divided by that of a corner, so
            // it runs from about 0 in the middle to exactly 1 in the corners. The middle of 40
            // columns and 30 rows lies between pixels, at 19.5 and 14.5.
            const float r2 = static_cast<float>((x - 19.5) * (x - 19.5) + (y - 14.5) * (y - 14.5)) /
                             (19.5f * 19.5f + 14.5f * 14.5f);
            // The light falls from 1.0 in the middle to 0.6 in the corners, in all three channels
            // alike.
            vignette.at<cv::Vec3f>(y, x) = cv::Vec3f::all(1.0f - 0.4f * r2);
        }
    }
    cv::Mat dark(size, CV_8UC3, cv::Scalar::all(6));
    // Hot enough to stand out, not so hot that a frame or the flat is clipped at white.
    dark.at<cv::Vec3b>(7, 9) = cv::Vec3b::all(126);
    // The dark is 6 all over, with two hot pixels at 126 and 106. The light adds at most 120, so
    // the brightest possible sum is 246 and stays below white. A clipped pixel could not be
    // restored by subtracting the dark.
    dark.at<cv::Vec3b>(20, 30) = cv::Vec3b::all(106);
    cv::Mat frame;
    // The light gives 120 in the middle and 72 in the corners, rounded to whole grey levels.
    cv::Mat(vignette * 120.0).convertTo(frame, CV_8UC3);
    // The sum is what a camera would record, light plus dark. Taking the dark off and dividing by
    // the flat should then leave the same value at each pixel.
    frame += dark;
    // The flat comes with its own dark already taken off.
    cv::Mat flat;
    cv::Mat(vignette * 120.0).convertTo(flat, CV_8UC3);
    QDir().mkpath(path("rec"));
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(cv::imwrite(
            QFile::encodeName(path(QStringLiteral("rec/f_%1.png").arg(k))).toStdString(), frame));
    }
    const QString dark_path = path("dark.png");
    const QString flat_path = path("flat.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(dark_path).toStdString(), dark));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(flat_path).toStdString(), flat));
    const CliRun r =
        run_cli({"--dark", dark_path, "--flat", flat_path, "-o", path("o"), path("rec")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, path("o.png") + '\n');
    // The program has to say which masters it used, so a result can later be traced back to them.
    EXPECT_TRUE(r.err.contains("the frames are calibrated with the master dark " + dark_path +
                               " and the master flat " + flat_path))
        << r.err.toStdString();
    const cv::Mat out = cv::imread(QFile::encodeName(path("o.png")).toStdString());
    ASSERT_EQ(out.size(), size);
    double lo = 0.0;
    double hi = 0.0;
    // minMaxLoc works on a single channel, so the three channels are laid out as one row of
    // values. Without calibration the corners would reach only about 0.6 of the middle, and the
    // hot pixels would push the ratio lower still.
    cv::minMaxLoc(out.reshape(1), &lo, &hi);
    // Even to the rounding of 8-bit frames and flat, the hot pixels included.
    EXPECT_GT(lo / hi, 0.95) << lo << " " << hi;
}

// Two kinds of failure are kept apart by the status: 2 when the command line is wrong, 1 when the
// job ran and could not deliver. In each case standard output must stay empty, since it is
// reserved for paths that were saved.
TEST_F(StackCommandTest, ErrorExits) {
    write_file("text.png", "not an image");
    write_file("text2.png", "not an image either");
    const cv::Mat flat(8, 8, CV_8UC3, cv::Scalar::all(40));
    cv::imwrite(QFile::encodeName(path("good.png")).toStdString(), flat);
    QDir().mkpath(path("empty"));
    // Folders where the results should go: the job finds it cannot write them.
    QDir().mkpath(path("blocked/o.png"));
    // A folder with the name of the FITS file blocks that format in the same way as the one for
    // PNG, and is used only by the case added for builds with a FITS writer.
    QDir().mkpath(path("blocked/o.fits"));
    struct Case {
        std::string name;
        QStringList args;
        int code;
        QString message;
    };
    // The two unreadable text files end with 1, not 2: they exist and have an image extension, so
    // the parser accepts them and only the job can find that no reference frame can be read.
    const std::vector<Case> cases = {
        {"bad option", {"--bogus", "-o", path("o"), path("good.png")}, 2, "unknown option"},
        {"bad method", {"--method", "avg", "-o", path("o"), path("good.png")}, 2, "unknown method"},
        {"no frames in folder", {"-o", path("o"), path("empty")}, 2, "no frames"},
        {"no output", {path("good.png")}, 2, "no output"},
        {"no readable frame at all",
         {"-o", path("o"), path("text.png"), path("text2.png")},
         1,
         "cannot read a reference frame"},
        // --overwrite: a folder in the results' place would otherwise move the run to o_2.
        {"nothing written",
         {"--overwrite", "-o", path("blocked/o"), path("good.png")},
         1,
         "no result file was written"},
        {"keep-best 0", {"--keep-best", "0", "-o", path("o"), path("good.png")}, 2, "--keep-best"},
        {"keep-best 101", {"--keep-best=101", "-o", path("o"), path("good.png")}, 2, "--keep-best"},
        {"keep-best not a number",
         {"--keep-best", "best", "-o", path("o"), path("good.png")},
         2,
         "1 to 100, not \"best\""},
        {"keep-best fraction",
         {"--keep-best", "30.5", "-o", path("o"), path("good.png")},
         2,
         "--keep-best"},
        {"keep-best without value",
         {"-o", path("o"), path("good.png"), "--keep-best"},
         2,
         "keep-best"},
        {"unknown local word",
         {"--local", "always", "-o", path("o"), path("good.png")},
         2,
         "--local needs auto, on or off"},
        {"point size too small",
         {"--ap-size", "8", "-o", path("o"), path("good.png")},
         2,
         "--ap-size needs 0 (automatic) or a whole number of pixels from 16 to 256, not \"8\""},
        {"map without a file name",
         {"--ap-map=", "-o", path("o"), path("good.png")},
         2,
         "--ap-map needs a file name"},
        {"depth 12",
         {"--depth", "12", "-o", path("o"), path("good.png")},
         2,
         "--depth needs 8 or 16, not \"12\""},
        {"kappa zero",
         {"--kappa", "0", "-o", path("o"), path("good.png")},
         2,
         "--kappa needs a positive number, not \"0\""},
        {"kappa negative",
         {"--kappa=-1", "-o", path("o"), path("good.png")},
         2,
         "--kappa needs a positive number"},
        {"kappa a word",
         {"--kappa", "wide", "-o", path("o"), path("good.png")},
         2,
         "--kappa needs a positive number, not \"wide\""},
        {"kappa not finite",
         {"--kappa", "inf", "-o", path("o"), path("good.png")},
         2,
         "--kappa needs a positive number"},
    };
    // A second list is made because the last case depends on the build. Exactly one is added: a
    // failing FITS write where the writer exists, or the refusal of --fits where it does not.
    std::vector<Case> all = cases;
    if (fits_writer_built()) {
        // Console lines of the job go to standard error: standard output is only saved paths.
        all.push_back({"fits error",
                       {"--overwrite", "--fits", "-o", path("blocked/o"), path("good.png")},
                       1,
                       "FITS hiba: "});
    } else {
        all.push_back(
            {"fits not built", {"--fits", "-o", path("o"), path("good.png")}, 2, "no FITS writer"});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

// Version output needs neither -o nor a frame. The line goes to standard output with nothing on
// standard error, so a script can read it directly.
TEST_F(StackCommandTest, VersionGoesToStandardOutput) {
    const CliRun r = run_cli({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QStringLiteral("nightcomb-stack %1\n").arg(program_version()));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // The anchors at both ends allow just three numbers with dots between them, without a suffix
    // or a leading letter.
    EXPECT_TRUE(
        program_version().contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))));
}

// Pins `-o outdir/` writing a hidden "outdir/.png" with exit 0, and a missing or unwritable output
// folder found only after every frame was stacked: -o names a file base, and its folder is
// checked before the first frame is read (exit 2, like any other bad option).
TEST_F(StackCommandTest, OutputMustBeAFileBaseInAWritableFolder) {
    write_flat(QFile::encodeName(path("good.png")), 40);
    QDir().mkpath(path("outdir"));
    write_file("plain.txt", "a file, not a folder");
    QDir().mkpath(path("ro"));
    // Read and enter are allowed but not write, so the folder exists and is a folder and only the
    // permission check can refuse it.
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro")).constData(), 0555), 0);
    struct Case {
        std::string name;
        QString output;
        QString message;
    };
    // Each row breaks a different rule about the output, and the last two name the folder rather
    // than the file base in their message, since the folder is what the user has to correct.
    std::vector<Case> cases = {
        {"trailing slash", path("outdir") + "/", "not a folder"},
        {"an existing folder", path("outdir"), "is a folder"},
        {"missing folder", path("missing/r"),
         "the output folder does not exist: " + path("missing")},
        {"a file in place of the folder", path("plain.txt/r"),
         "the output folder is not a folder: " + path("plain.txt")},
    };
    // The superuser may write anywhere: the permission check cannot refuse it.
    if (::geteuid() != 0) {
        cases.push_back({"unwritable folder", path("ro/r"),
                         "the output folder is not writable: " + path("ro")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run_cli({"-o", c.output, path("good.png")});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // Refused before any frame was read: not even the first progress line.
        EXPECT_FALSE(r.err.contains("1% ")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // The folder must be completely empty after the refusals. Hidden entries are included because
    // a result written with an empty base would be called .png and would not show in an ordinary
    // listing.
    EXPECT_TRUE(QDir(path("outdir"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    ::chmod(QFile::encodeName(path("ro")).constData(), 0755);

    // A base inside a folder, and a bare base in the working folder, are what -o takes.
    const CliRun ok = run_cli({"-o", path("outdir/r"), path("good.png")});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, path("outdir/r.png") + "\n");
    // This run uses its own QProcess so that the working directory can be set. Both the output and
    // the frame are bare names, so the folder to be checked is the working directory itself.
    QProcess bare;
    bare.setWorkingDirectory(root());
    bare.start(QStringLiteral(NIGHTCOMB_STACK_EXE), {"-o", "bare", "good.png"});
    ASSERT_TRUE(bare.waitForFinished(120000));
    EXPECT_EQ(bare.exitCode(), 0) << bare.readAllStandardError().toStdString();
    EXPECT_GT(QFileInfo(path("bare.png")).size(), 0);
}

// Pins the silent hang on a FIFO named like a frame (as an argument or inside a folder): only
// regular files are read, anything else is refused at once with exit 1. Each run is bounded, so
// a hang fails the test instead of stopping it.
TEST_F(StackCommandTest, FramesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    write_flat(QFile::encodeName(path("good.png")), 40);
    // A FIFO with no writer blocks whoever opens it for reading in the ordinary way. Nothing in
    // this test ever writes to it, so a program that simply opened the frame would wait without
    // end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("x.ser")).constData(), 0600), 0);
    QDir().mkpath(path("rec_tiff"));
    write_flat(QFile::encodeName(path("rec_tiff/f_000000_0.000.png")), 40);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("rec_tiff/f_000001_0.500.tiff")).constData(), 0600),
              0);
    QDir().mkpath(path("rec_ser"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("rec_ser/recording.ser")).constData(), 0600), 0);
    // The culprit is the path the message has to name. When a folder is given, it is the file
    // found inside, not the folder. A good frame in front does not help: a FIFO among the frames
    // ends the run and is not skipped.
    const struct {
        const char* name;
        QStringList frames;
        QString culprit;
        const char* kind;
    } cases[] = {
        {"a FIFO named .ser", {path("x.ser")}, path("x.ser"), "a FIFO"},
        {"a FIFO after a good frame", {path("good.png"), path("x.ser")}, path("x.ser"), "a FIFO"},
        {"a folder holding a FIFO .tiff",
         {path("rec_tiff")},
         path("rec_tiff/f_000001_0.500.tiff"),
         "a FIFO"},
        {"a folder holding a FIFO .ser",
         {path("rec_ser")},
         path("rec_ser/recording.ser"),
         "a FIFO"},
        {"a device", {path("good.png"), "/dev/null"}, "/dev/null", "a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is 30 seconds instead of the usual two minutes, as the refusal is expected at
        // once and a blocked program should not hold up the tests for long.
        const CliRun r = run_cli(QStringList{"-o", path("r")} + c.frames, 30000);
        // The killed run is checked first and stops the test, so a hang is reported as such and
        // not as a wrong exit status.
        ASSERT_NE(r.code, -1) << "nightcomb-stack did not end: it blocked on the FIFO";
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(
            QStringLiteral("not a regular file (%1): %2").arg(QLatin1String(c.kind), c.culprit)))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("r.png")));
    }
}

// parse_sharpen gives no value for text it refuses, so the table can hold good and bad texts side
// by side. Comparing two optionals is true when both are empty or when both hold equal settings.
TEST(SharpenOption, Table) {
    // Builds the expected settings for the layer form. Only the amounts and the denoise value are
    // set, and the deconvolution stays at its default, which the row for "auto" is the only one to
    // change.
    const auto layers = [](std::array<int, WAVELET_LAYERS> amounts, int denoise) {
        SharpenSettings s;
        s.layers = amounts;
        s.denoise = denoise;
        return s;
    };
    SharpenSettings automatic;
    automatic.deconvolution = Deconvolution::Automatic;
    const struct {
        const char* name;
        const char* value;
        std::optional<SharpenSettings> expected;
    } cases[] = {
        {"automatic deconvolution", "auto", automatic},
        {"six amounts", "200,150,100,100,100,100", layers({200, 150, 100, 100, 100, 100}, 0)},
        {"amounts and denoise", "0,400,100,100,100,90:35", layers({0, 400, 100, 100, 100, 90}, 35)},
        {"spaces around amounts", "100, 100 ,100,100,100,100",
         layers({100, 100, 100, 100, 100, 100}, 0)},
        {"five amounts", "100,100,100,100,100", std::nullopt},
        {"seven amounts", "100,100,100,100,100,100,100", std::nullopt},
        {"amount above 400", "401,100,100,100,100,100", std::nullopt},
        {"negative amount", "-1,100,100,100,100,100", std::nullopt},
        {"fraction", "150.5,100,100,100,100,100", std::nullopt},
        {"denoise above 100", "100,100,100,100,100,100:101", std::nullopt},
        {"empty denoise", "100,100,100,100,100,100:", std::nullopt},
        {"two denoise parts", "100,100,100,100,100,100:1:2", std::nullopt},
        {"word in the wrong case", "Auto", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_sharpen(QString::fromLatin1(c.value)), c.expected);
    }
}

// Adds nothing to the base fixture; it only groups the sharpening runs under a name of their own.
class SharpenCommandTest : public TempDirTest {};

// Pins the sharpened copy: written beside each result under "_sharp", listed after the
// results, the result itself written as without --sharpen.
TEST_F(SharpenCommandTest, SharpenedCopiesAreWrittenBesideTheResultsAndListed) {
    const cv::Size size(160, 120);
    const std::vector<Star> stars = make_stars(size, 60, 5);
    QDir().mkpath(path("rec"));
    for (int k = 0; k < 4; ++k) {
        const cv::Mat f = render_frame(size, stars, rotation_about({80, 60}, 0.0, k, -k), 3.0, k);
        ASSERT_TRUE(cv::imwrite(
            QFile::encodeName(path(QStringLiteral("rec/f_%1.tiff").arg(k))).toStdString(), f));
    }
    QDir().mkpath(path("plain"));
    QDir().mkpath(path("sharp"));
    // The reference run, without --sharpen. The later runs use the same frames, so their plain
    // results can be compared with this one pixel by pixel.
    const CliRun plain = run_cli({"--png", "--tiff", "-o", path("plain/stacked"), path("rec")});
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    const struct {
        const char* name;
        const char* how;
    } cases[] = {{"layers", "300,200,100,100,100,100:20"}, {"automatic", "auto"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = path(QStringLiteral("sharp/%1").arg(QLatin1String(c.name)));
        const CliRun r = run_cli(
            {"--png", "--tiff", "--sharpen", QLatin1String(c.how), "-o", base, path("rec")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // The results come first and the sharpened copies after them, with the formats in the same
        // order in both groups.
        EXPECT_EQ(r.out, QStringList({base + ".png", base + ".tiff", base + "_sharp.png",
                                      base + "_sharp.tiff"})
                                 .join('\n') +
                             '\n');
        const cv::Mat result = cv::imread(QFile::encodeName(base + ".png").toStdString());
        const cv::Mat unsharpened =
            cv::imread(QFile::encodeName(path("plain/stacked.png")).toStdString());
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(cv::norm(result, unsharpened, cv::NORM_INF), 0.0) << "the result is unchanged";
        const cv::Mat sharpened = cv::imread(QFile::encodeName(base + "_sharp.png").toStdString());
        // Only the size is checked here, for both ways of sharpening. That the pixels change is
        // shown after the loop, and only for the layer amounts.
        ASSERT_EQ(sharpened.size(), result.size());
    }
    const cv::Mat layered =
        cv::imread(QFile::encodeName(path("sharp/layers_sharp.png")).toStdString());
    const cv::Mat result = cv::imread(QFile::encodeName(path("sharp/layers.png")).toStdString());
    // 100 % leaves a layer as it is, so the amounts of 300 and 200 for the first two layers must
    // make a difference somewhere. The sum of absolute differences is above zero as soon as one
    // pixel changes.
    EXPECT_GT(cv::norm(layered, result, cv::NORM_L1), 0.0) << "amounts above 100 % change it";
}

// The window's Save sharpened keeps the result's scale at the depth saved; --sharpen agrees:
// with unchanged amounts the copy is the result itself in every format, for 8- and 16-bit
// frames stacked at 8 and 16 bits, its FITS in the scale of the result's FITS.
TEST_F(SharpenCommandTest, TheSharpenedCopyIsInTheScaleOfTheResultAtEveryDepth) {
    const cv::Size size(160, 120);
    const std::vector<Star> stars = make_stars(size, 60, 5);
    for (const int frame_bits : {8, 16}) {
        const QString rec = path(QStringLiteral("rec%1").arg(frame_bits));
        QDir().mkpath(rec);
        for (int k = 0; k < 4; ++k) {
            cv::Mat f = render_frame(size, stars, rotation_about({80, 60}, 0.0, k, -k), 3.0, k);
            if (frame_bits == 16) {
                // 257 is 65535 divided by 255, so white stays white and 0 stays 0 when the 8-bit
                // frame is spread over the 16-bit range.
                f.convertTo(f, CV_16UC3, 257.0);
            }
            ASSERT_TRUE(cv::imwrite(
                QFile::encodeName(rec + QStringLiteral("/f_%1.tiff").arg(k)).toStdString(), f));
        }
        for (const char* depth : {"8", "16"}) {
            SCOPED_TRACE(std::to_string(frame_bits) + "-bit frames stacked at " + depth);
            const QString base = path(QStringLiteral("s%1_%2").arg(frame_bits).arg(depth));
            // Six amounts of 100 mean no change in any layer. What is left to see is the path the
            // copy takes, above all how it is scaled on its way into each format.
            QStringList args{"--png", "--depth", depth, "--sharpen", "100,100,100,100,100,100",
                             "-o",    base,      rec};
            if (fits_writer_in_build()) {
                // The option goes to the very front, where it cannot come between another option
                // and its value.
                args.prepend("--fits");
            }
            const CliRun r = run_cli(args);
            ASSERT_EQ(r.code, 0) << r.err.toStdString();
            const auto image = [](const QString& file) {
                // Without the flag for any depth imread would reduce a 16-bit file to 8 bits, and
                // a wrong scale in the lower byte could go unseen.
                return cv::imread(QFile::encodeName(file).toStdString(),
                                  cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
            };
            const cv::Mat result = image(base + ".png");
            const cv::Mat sharp = image(base + "_sharp.png");
            ASSERT_FALSE(result.empty());
            ASSERT_EQ(sharp.type(), result.type());
            // One step of the saved depth is allowed for rounding. For a 16-bit result that is 1
            // in 65535, so a copy scaled to another range would fail clearly.
            EXPECT_LE(cv::norm(sharp, result, cv::NORM_INF), 1.0);
#ifdef NIGHTCOMB_HAVE_FITS
            int result_bitpix = 0;
            int sharp_bitpix = 0;
            const cv::Mat result_fits = test::read_fits_image(base + ".fits", &result_bitpix);
            const cv::Mat sharp_fits = test::read_fits_image(base + "_sharp.fits", &sharp_bitpix);
            ASSERT_FALSE(result_fits.empty());
            // BITPIX is the FITS header value that gives the sample type. The copy must use the
            // same one, or equal pictures would still be stored in different forms.
            EXPECT_EQ(sharp_bitpix, result_bitpix);
            ASSERT_EQ(sharp_fits.size(), result_fits.size());
            double white = 0.0;
            // The largest value in the result sets the tolerance for formats other than 8-bit.
            // With a white of 65535 it comes to about 6.6, and the small constant keeps it above
            // zero for a dark picture.
            cv::minMaxLoc(result_fits.reshape(1), nullptr, &white);
            // 8-bit data is truncated from the float stack on both sides: one step apart at most.
            EXPECT_LE(cv::norm(sharp_fits, result_fits, cv::NORM_INF),
                      result_bitpix == 8 ? 1.0 : 1e-4 * white + 1e-3);
#endif
        }
    }
}

// Pins --sharpen writing over an earlier run's sharpened copy when that run's result was gone
// (or was never written there): the base is taken while its "_sharp" copy is there in any
// format, as by its result, and only --overwrite writes over it.
TEST_F(SharpenCommandTest, AnEarlierSharpenedCopyIsReplacedOnlyWithOverwrite) {
    const auto grey_of = [this](const QString& name) {
        const cv::Mat m = cv::imread(QFile::encodeName(path(name)).toStdString());
        return m.empty() ? -1 : static_cast<int>(m.at<cv::Vec3b>(0, 0)[0]);
    };
    QDir().mkpath(path("out"));
    // An earlier run's copy, its result since removed, and one of another format.
    write_flat(QFile::encodeName(path("out/r_sharp.png")), 7);
    // The content is PNG under a .tiff name. That is enough here, since the name alone decides
    // whether the base is taken, and imread later recognises the content.
    write_flat(QFile::encodeName(path("out/q_sharp.tiff")), 9);
    // The order of the rows matters. r and q are both taken by an old sharpened copy, q even by
    // one of another format, so the first two runs move to r_2 and q_2. The third does not
    // sharpen, finds no q result and may use q. The last replaces r_sharp.png because it is told
    // to.
    const struct {
        QStringList options;
        QStringList written;  // what standard output lists
    } runs[] = {
        {{"--sharpen", "100,100,100,100,100,100", "-o", "out/r"},
         {"out/r_2.png", "out/r_2_sharp.png"}},
        {{"--sharpen", "100,100,100,100,100,100", "-o", "out/q"},
         {"out/q_2.png", "out/q_2_sharp.png"}},
        // Without --sharpen the copy is none of the run's names.
        {{"-o", "out/q"}, {"out/q.png"}},
        {{"--overwrite", "--sharpen", "100,100,100,100,100,100", "-o", "out/r"},
         {"out/r.png", "out/r_sharp.png"}},
    };
    write_flat(QFile::encodeName(path("frame.png")), 60);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.written.join(' ').toStdString());
        const CliRun r = run_cli(run.options + QStringList{path("frame.png")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, run.written.join('\n') + '\n');
    }
    // The old copy had a grey of 7. A 60 shows that the last run wrote here, and the listing
    // checks above show that the first run did not.
    EXPECT_EQ(grey_of("out/r_sharp.png"), 60) << "replaced only by --overwrite";
    EXPECT_EQ(grey_of("out/r_2_sharp.png"), 60);
    const cv::Mat kept = cv::imread(QFile::encodeName(path("out/q_sharp.tiff")).toStdString());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.at<cv::Vec3b>(0, 0)[0], 9) << "an earlier copy of another format";
    // q_sharp.tiff is still there beside the new q.png. The sharpened copies have no .txt of their
    // own; there is one for each result base.
    EXPECT_EQ(
        QDir(path("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList{"q.png", "q.txt", "q_2.png", "q_2.txt", "q_2_sharp.png", "q_sharp.tiff",
                     "r.png", "r.txt", "r_2.png", "r_2.txt", "r_2_sharp.png", "r_sharp.png"}));
}

// Two amounts instead of six must be refused while the command line is read, with status 2, so
// that no plain result is written either.
TEST_F(SharpenCommandTest, ABadSharpenValueIsABadCommandLine) {
    cv::imwrite(QFile::encodeName(path("a.png")).toStdString(),
                cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(40)));
    const CliRun r = run_cli({"--sharpen", "100,100", "-o", path("o"), path("a.png")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--sharpen needs auto, or six layer amounts")))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("o.png")));
}

namespace {

// Gives the file type bits of whatever stands at the path, or 0 when nothing is there. lstat is
// used so that a link is reported as a link: a program that replaced it by a file would otherwise
// go unnoticed.
mode_t kind_at(const QString& p) {
    struct stat info {};
    return ::lstat(QFile::encodeName(p).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// QDir leaves FIFOs and broken links out of a listing unless System is given, and dot files unless
// Hidden is. Both are needed for a list that shows anything left behind.
QStringList names_in(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Pins a --scores or --ap-map FIFO, folder or link to a device that was replaced by a regular
// file after the stack: each is refused before any frame is read, with exit 2, and stays as it
// was.
TEST_F(StackCommandTest, CommandFilesThatAreNotRegularFilesAreRefusedBeforeStacking) {
    write_flat(QFile::encodeName(path("a.png")), 40);
    write_flat(QFile::encodeName(path("b.png")), 41);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder/inside")));
    // The link's target is relative, so it is looked up from the folder that holds the link, which
    // is where the FIFO is.
    ASSERT_EQ(::symlink("fifo", QFile::encodeName(path("link")).constData()), 0);
    // The kind is compared after the run with what lstat finds at the target. For the row with two
    // dashes no file is involved, so its target is a name that does not exist and the kind is 0.
    struct Case {
        const char* name;
        QStringList options;
        QString message;
        mode_t kind;  // what stays at the target
        QString target;
    };
    const std::vector<Case> cases = {
        {"scores onto a FIFO",
         {"--scores", path("fifo")},
         "--scores will not replace " + path("fifo") + ": not a regular file (a FIFO)",
         S_IFIFO,
         path("fifo")},
        {"map onto a FIFO",
         {"--ap-map", path("fifo")},
         "--ap-map will not replace " + path("fifo") + ": not a regular file (a FIFO)",
         S_IFIFO,
         path("fifo")},
        {"scores onto a folder",
         {"--scores", path("folder")},
         "--scores will not replace " + path("folder") + ": Is a directory",
         S_IFDIR,
         path("folder")},
        {"map onto a link to a FIFO",
         {"--ap-map", path("link")},
         "--ap-map will not replace " + path("link") + ": not a regular file (a link to a FIFO)",
         S_IFLNK,
         path("link")},
        {"both onto standard output",
         {"--scores", "-", "--ap-map", "-"},
         "--scores and --ap-map cannot both write to standard output (-)",
         0,
         path("nothing")},
    };
    // For each case the refusal must come early, name the option and the path, and leave the
    // target untouched. The missing r.png shows that no stack was made first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r =
            run_cli(c.options + QStringList{"-o", path("r"), path("a.png"), path("b.png")}, 30000);
        ASSERT_NE(r.code, -1) << "nightcomb-stack did not end: it blocked on the FIFO";
        EXPECT_EQ(r.code, 2);
        // The hint about the dash is accepted but not required, because it does not belong to each
        // of the refusals: the one for two dashes has no use for it.
        EXPECT_TRUE(r.err.startsWith("nightcomb-stack: " + c.message +
                                     " (- writes to standard "
                                     "output)\n") ||
                    r.err.startsWith("nightcomb-stack: " + c.message + "\n"))
            << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
        EXPECT_FALSE(QFileInfo::exists(path("r.png"))) << "refused only after stacking";
        EXPECT_EQ(kind_at(c.target), c.kind);
    }
    // The folder still holds its one entry and nothing else, so no temporary file was made inside
    // it before the refusal.
    EXPECT_EQ(names_in(path("folder")), QStringList{"inside"});
}

// The same refusal for the device nodes themselves. The frame named does not exist, and is
// only looked for after the check: a program that missed the device would fail on the frame
// and never write, so no node is touched whatever the code does.
TEST_F(StackCommandTest, DeviceNodesAreRefusedWithoutBeingTouched) {
    for (const char* device : {"/dev/null", "/dev/full", "/dev/stdout"}) {
        for (const char* option : {"--scores", "--ap-map"}) {
            SCOPED_TRACE(std::string(option) + " " + device);
            const QString node = QString::fromLatin1(device);
            const mode_t before = kind_at(node);
            // The node has to exist beforehand, or the comparison after the run would hold without
            // showing anything.
            ASSERT_NE(before, 0u);
            const CliRun r =
                run_cli({option, node, "-o", path("r"), path("no such frame.png")}, 30000);
            EXPECT_EQ(r.code, 2);
            // QProcess gives the program a pipe as its standard output, so /dev/stdout leads to a
            // FIFO there, while the other two nodes are devices themselves.
            const QString kind = node == "/dev/stdout" ? QStringLiteral("a link to a FIFO")
                                                       : QStringLiteral("a device");
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("nightcomb-stack: %1 will not replace "
                                                        "%2: not a regular file (%3)")
                                             .arg(QLatin1String(option), node, kind)))
                << r.err.toStdString();
            EXPECT_EQ(kind_at(node), before);
            // The same check run inside the test process. The kind is not compared here, since
            // /dev/stdout now leads to the test's own standard output, which may be something
            // else.
            const StackCommandParse p = parse_stack_command(
                {option, node, "-o", path("r"), path("no such frame.png")}, true);
            EXPECT_FALSE(p.ok);
            EXPECT_TRUE(p.error.contains("will not replace " + node)) << p.error.toStdString();
        }
    }
    // The node must still be a character device after the runs; a program that saved by renaming a
    // new file into place would have turned it into a regular file.
    EXPECT_EQ(kind_at("/dev/null"), static_cast<mode_t>(S_IFCHR));
}

// "-" is standard output: the CSV alone goes there, and the saved paths, which stand there
// otherwise, go to standard error.
TEST_F(StackCommandTest, ScoresToStandardOutput) {
    write_flat(QFile::encodeName(path("a.png")), 40);
    write_flat(QFile::encodeName(path("b.png")), 41);
    const CliRun r =
        run_cli({"--scores", "-", "-o", path("r"), path("a.png"), path("b.png")}, 120000);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The CSV must begin at the very first byte, so no path and no message may come before the
    // heading. The row for frame 0 follows directly.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("frame,score,rank,kept,alignment\n0,")))
        << r.out.toStdString();
    // One heading and two frames make three lines, so nothing follows the table either.
    EXPECT_EQ(r.out.count('\n'), 3) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(path("r.png") + '\n')) << r.err.toStdString();
    // The folder holds no file called "-", which would be there if the dash had been taken as a
    // name.
    EXPECT_EQ(names_in(root()), QStringList({"a.png", "b.png", "r.png", "r.txt"}));
    const StackCommandParse p = parse_stack_command({"--ap-map", "-", "-o", "o", "a.png"}, true);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.command.ap_map_path, QStringLiteral("-"));
    EXPECT_TRUE(writes_standard_output(p.command));
}

// Pins a --scores run onto a full disk that exited 0 and left an empty CSV in place of the old
// one: it exits 1 naming the cause, and the old file is whole.
TEST_F(StackCommandTest, ScoresOntoAFullDiskExitOneAndKeepTheOldFile) {
    write_flat(QFile::encodeName(path("a.png")), 40);
    write_flat(QFile::encodeName(path("b.png")), 41);
    write_file("scores.csv", "old scores\n");
    // Declared outside the block, so the outcome outlives the limit. The limit ends with the
    // block, and the checks below run without it.
    CliRun r;
    {
        const FileSizeLimit limit(40);  // the program inherits it; the new CSV is longer
        r = run_cli({"--scores", path("scores.csv"), "-o", path("r"), path("a.png"), path("b.png")},
                    120000);
    }
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    // The cause is the system's text for a file that grew past the allowed size, which is what the
    // limit produces in place of a disk that is really full.
    EXPECT_TRUE(r.err.contains("nightcomb-stack: cannot write the scores to " + path("scores.csv") +
                               ": File too large\n"))
        << r.err.toStdString();
    // The old file can only be whole if the new one was completed elsewhere before taking its
    // place.
    EXPECT_EQ(read_file("scores.csv"), QByteArray("old scores\n"));
    EXPECT_FALSE(names_in(root()).join(' ').contains(".nightcomb-")) << "a temporary file left";
}

// What --scores and --ap-map write with "-" reaches the descriptor given, whole, and a failing
// standard output is reported with its cause.
TEST_F(StackCommandTest, StandardOutputReceivesTheBytesOrTheCause) {
    // The pipe stands in for standard output: the function is given its write end as the
    // descriptor to use, and the test reads the other end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    cv::Mat image(12, 20, CV_8UC3);
    cv::randu(image, 0, 256);
    QString error;
    // The picture is 720 bytes before compression, so its PNG fits into the pipe's buffer and the
    // write can finish although nobody is reading yet.
    ASSERT_TRUE(write_png_file("-", image, &error, fds[1])) << error.toStdString();
    ::close(fds[1]);
    QByteArray received;
    char piece[4096];
    // Reading goes on until read returns 0, which happens only once no write end is open. That is
    // why the test closes its own before it starts; otherwise this loop would never end.
    for (ssize_t n; (n = ::read(fds[0], piece, sizeof piece)) > 0;) {
        received.append(piece, static_cast<int>(n));
    }
    ::close(fds[0]);
    const std::vector<uchar> bytes(received.begin(), received.end());
    const cv::Mat back = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    EXPECT_FALSE(QFileInfo::exists(path("-")));

    // Writing to /dev/full is harmless to it: it is opened as standard output would be.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // /dev/full can be opened like a file but refuses each write with the error for a full device,
    // so the failure comes from the write and not from the opening.
    EXPECT_FALSE(write_command_file("-", "frame,score\n", full, &error));
    EXPECT_EQ(error, QStringLiteral("No space left on device"));
    ::close(full);
    // A file's failure is its cause alone, without the path.
    EXPECT_FALSE(write_command_file(path("gone/s.csv"), "x", full, &error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
}

// "-" for --ap-map: the PNG alone reaches standard output, with the paths on standard error.
TEST_F(StackCommandTest, ApMapToStandardOutput) {
    synthetic::Planet planet;
    planet.centre = {160.0, 120.0};
    planet.radius = 70.0;
    QDir().mkpath(path("rec"));
    for (int k = 0; k < 4; ++k) {
        // A shift written as a 3 x 3 matrix: 1.5 pixels to the right and 1 up per frame, so frame
        // 3 is moved by 4.5 and -3. The frames have something to align without leaving the
        // picture.
        const cv::Matx33d shift(1, 0, 1.5 * k, 0, 1, -1.0 * k, 0, 0, 1);
        cv::Mat frame;
        synthetic::render_planet(cv::Size(320, 240), planet, shift).convertTo(frame, CV_8UC3);
        ASSERT_TRUE(cv::imwrite(
            QFile::encodeName(path(QStringLiteral("rec/f_%1.png").arg(k))).toStdString(), frame));
    }
    // The program is run directly here because run_cli decodes standard output as UTF-8, which
    // would damage the bytes of a PNG.
    QProcess p;
    p.start(QStringLiteral(NIGHTCOMB_STACK_EXE),
            {"--align", "planet", "--local", "on", "--ap-map", "-", "-o", path("r"), path("rec")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
    // The signature must stand at the very start, so nothing was printed before the picture.
    // Decoding it below shows that it is complete, with the map in the size of the frames.
    ASSERT_TRUE(out.startsWith("\x89PNG")) << err.toStdString();
    const std::vector<uchar> bytes(out.begin(), out.end());
    EXPECT_EQ(cv::imdecode(bytes, cv::IMREAD_COLOR).size(), cv::Size(320, 240));
    EXPECT_TRUE(err.contains(path("r.png") + '\n')) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("-")));
}

// -o names the folder with --name-by: made when missing, the results named by the recording's
// first time stamp and the target as the window names them, a taken name numbered on, and a
// folder of frames that is also the output folder does not take the earlier results as frames.
TEST_F(StackCommandTest, NameByDateNamesTheResultsInsideTheOutputFolder) {
    // 2027-01-02 08:08:40.250 UTC; the first frame half a second later.
    write_file(QStringLiteral("rec/") + RECORDING_START_NAME,
               QByteArray::fromStdString(format_recording_start(1798877320250LL)));
    const cv::Mat grey(30, 40, CV_8UC3, cv::Scalar::all(60));
    // The second number in each name is the time in seconds after the start. The first frame is
    // taken at 40.250 plus 0.500, which is 40.750, so the name still shows second 40.
    for (const char* name : {"rec/f_1_0.500.tiff", "rec/f_2_1.000.tiff"}) {
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(path(name)).toStdString(), grey));
    }
    const QString folder = path("out/night");
    // With --name-by the word after --target is a free name that goes into the file names. Without
    // it, an earlier test gives the same option moon as the target for field rotation.
    const QStringList args = {"--name-by", "date", "--target", "Jupiter",
                              "-o",        folder, path("rec")};
    const CliRun first = run_cli(args);
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, folder + "/2027-01-02-0808_40-Jupiter.png\n");
    // The text file beside the result records the target as well, on a line of its own.
    EXPECT_TRUE(QString::fromUtf8(read_file("out/night/2027-01-02-0808_40-Jupiter.txt"))
                    .contains("\ntarget: Jupiter\n"));
    const CliRun again = run_cli(args);
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    // The same recording gives the same date and target, so the name is already taken and the next
    // free number is added at its end.
    EXPECT_EQ(again.out, folder + "/2027-01-02-0808_40-Jupiter_2.png\n");

    // The results written into the frames' own folder are not frames of the next run.
    const QStringList inside = {"--name-by", "date", "-o", path("rec"), path("rec")};
    // The first of two equal runs only has to succeed: its purpose is to leave a result among the
    // frames for the second.
    ASSERT_EQ(run_cli(inside).code, 0);
    const CliRun third = run_cli(inside);
    ASSERT_EQ(third.code, 0) << third.err.toStdString();
    EXPECT_EQ(third.out, path("rec/2027-01-02-0808_40_2.png\n"));
    // The folder holds two frames, one of them the reference, so one is left to align. The result
    // of the run before would have made it two.
    EXPECT_TRUE(third.err.contains(" of 1 after the reference")) << third.err.toStdString();

    // The names the window has always given, in the folder.
    const CliRun stacked = run_cli({"--name-by", "stacked", "-o", path("out/plain"), path("rec")});
    ASSERT_EQ(stacked.code, 0) << stacked.err.toStdString();
    // The number after stacked_ is not fixed, so it is matched as digits. The folder is escaped
    // because its path may hold characters that have a meaning in a regular expression.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/stacked_\\d+\\.png\\n$")
                                       .arg(QRegularExpression::escape(path("out/plain"))))
                    .match(stacked.out)
                    .hasMatch())
        << stacked.out.toStdString();
}

// Pins a target or naming word that could lead out of the result folder or break a name: the
// command line refuses it with exit status 2 before anything is made or stacked.
TEST_F(StackCommandTest, BadNamingOptionsExitWithStatusTwo) {
    const cv::Mat grey(30, 40, CV_8UC3, cv::Scalar::all(60));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path("a.png")).toStdString(), grey));
    write_file("a_file", "not a folder");
    // Each bad value would end up in a file name or choose how it is made. A slash or two dots
    // could lead to another folder, and a line feed would break the list of saved paths, where
    // each path takes one line.
    const struct {
        const char* name;
        QStringList args;
        QString error;
    } cases[] = {
        {"an unknown naming word",
         {"--name-by", "unix"},
         "--name-by needs stacked or date, not \"unix\""},
        {"a slash in the target",
         {"--target", "../up/Jupiter"},
         "--target: a target name cannot hold \"/\""},
        {"dot dot in the target", {"--target", ".."}, "--target: a target name cannot hold \"..\""},
        {"a control character in the target",
         {"--target", QStringLiteral("Jup\x01iter")},
         "--target: a target name cannot hold control characters"},
        {"a line feed in the target",
         {"--target", "Jupiter\n"},
         "--target: a target name cannot hold control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The word or target under test comes last, so it is the one the command reads.
        const CliRun r = run_cli(QStringList{"--name-by", "date", "-o", path("made")} + c.args +
                                 QStringList{path("a.png")});
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("nightcomb-stack: " + c.error + "\n")) << r.err.toStdString();
        // The output folder is made when it is missing, so its absence shows that the refusal came
        // before that step.
        EXPECT_FALSE(QFileInfo::exists(path("made")));
    }
    // With --name-by the output has to be a folder. A regular file in its place is refused in the
    // same way, with status 2.
    const CliRun file = run_cli({"--name-by", "date", "-o", path("a_file"), path("a.png")});
    EXPECT_EQ(file.code, 2);
    EXPECT_TRUE(file.err.contains("-o names a folder")) << file.err.toStdString();
}
