// Putting result files in place: every format replaces an existing file the same way, through a
// temporary file and a rename, never through a planted link; refusals and FITS errors say their
// real cause; and result names never reuse an existing result's name.

#include "capture/AtomicReplace.h"
#include "stacking/results/FitsWriter.h"
#include "stacking/results/ResultFiles.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

class ResultFilesTest : public TempDirTest {
  protected:
    // The formats of this build, each as the one requested format of a job.
    std::vector<QString> extensions() const {
        std::vector<QString> out = {QStringLiteral(".png"), QStringLiteral(".tiff")};
        if (fits_writer_in_build()) {
            out.push_back(QStringLiteral(".fits"));
        }
        return out;
    }

    QStringList write_one(const QString& base, const QString& extension) {
        ResultRequest request;
        request.output_base = base;
        request.settings.png = false;
        if (extension == QStringLiteral(".fits")) {
            request.settings.fits = true;
            request.fits_available = true;
        } else {
            request.output_paths = QStringList{base + extension};
        }
        console.clear();
        return write_results(cv::Mat(6, 4, CV_8UC3, cv::Scalar(1, 2, 3)), request, nullptr, sink());
    }

    // Collects the console lines into `console`, each ended by a line feed.
    ConsoleSink sink() {
        return [this](const QString& line) { console += line + QLatin1Char('\n'); };
    }
    QString console;

    QStringList leftovers() const {
        return QDir(root()).entryList({QStringLiteral(".nightcomb-*")},
                                      QDir::Files | QDir::Hidden | QDir::System);
    }
};

bool is_link(const QString& p) {
    struct stat st {};
    return ::lstat(QFile::encodeName(p).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST_F(ResultFilesTest, UniqueBaseNeverReusesAnyFormatsName) {
    const struct {
        const char* name;
        std::vector<const char*> existing;
        const char* expected;
    } cases[] = {
        {"free", {}, "stacked_5"},
        {"png taken", {"stacked_5.png"}, "stacked_5_2"},
        {"only the fits taken", {"stacked_5.fits"}, "stacked_5_2"},
        {"tiff and the second png taken", {"stacked_5.tiff", "stacked_5_2.png"}, "stacked_5_3"},
        {"dangling link", {"@stacked_5.png"}, "stacked_5_2"},
        {"a folder of that name", {"/stacked_5.tiff"}, "stacked_5_2"},
        {"other names do not count", {"stacked_50.png", "stacked_5.jpg", "stacked_5"}, "stacked_5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QString::fromLatin1(c.name).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char* e : c.existing) {
            const QString name = QString::fromLatin1(e);
            if (name.startsWith('@')) {
                ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder + "/" + name.mid(1))), 0);
            } else if (name.startsWith('/')) {
                ASSERT_TRUE(QDir().mkpath(folder + name));
            } else {
                write_file(QFileInfo(folder).fileName() + "/" + name, "x");
            }
        }
        EXPECT_EQ(unique_result_base(folder, QStringLiteral("stacked_5")),
                  folder + "/" + QString::fromLatin1(c.expected));
    }
}

// Pins two windows stopping in the same second: each choice reserves its names at once, so the
// second gets _2 even before the first has written anything, and the job replaces the
// placeholders; formats it could not write leave no empty file.
TEST_F(ResultFilesTest, ReservedNamesAreNeverHandedOutTwice) {
    const QStringList formats{QStringLiteral(".png"), QStringLiteral(".tiff")};
    const QString first = reserve_result_base(root(), QStringLiteral("stacked_7"), formats);
    const QString second = reserve_result_base(root(), QStringLiteral("stacked_7"), formats);
    EXPECT_EQ(first, path("stacked_7"));
    EXPECT_EQ(second, path("stacked_7_2"));
    EXPECT_EQ(QFileInfo(first + ".png").size(), 0);
    EXPECT_TRUE(QFileInfo::exists(second + ".tiff"));
    // Another program took only the TIFF name of _3 between the check and the creation: the
    // names created so far are given back and _4 is used.
    write_file("stacked_7_3.tiff", "x");
    EXPECT_EQ(reserve_result_base(root(), QStringLiteral("stacked_7"), formats),
              path("stacked_7_4"));
    EXPECT_FALSE(QFileInfo::exists(path("stacked_7_3.png")));

    // The job writes the PNG over its placeholder; the TIFF failed and its placeholder goes.
    const QStringList saved = write_one(first, QStringLiteral(".png"));
    ASSERT_EQ(saved, QStringList{first + ".png"});
    EXPECT_GT(QFileInfo(first + ".png").size(), 0);
    release_result_names({first + ".png", first + ".tiff"}, saved);
    EXPECT_TRUE(QFileInfo::exists(first + ".png"));
    EXPECT_FALSE(QFileInfo::exists(first + ".tiff"));
    // A name that holds a real file is never released.
    write_file("stacked_7_2.tiff", "result");
    release_result_names({second + ".png", second + ".tiff"}, {});
    EXPECT_FALSE(QFileInfo::exists(second + ".png"));
    EXPECT_TRUE(QFileInfo::exists(second + ".tiff"));
}

// Pins a reservation that counted only the result's own names: a file beside it (a sharpened
// copy, "_sharp") that is there in any format takes the name, so an earlier copy is never
// written over, and a sharpened copy's own stem is numbered like a result's.
TEST_F(ResultFilesTest, AFileBesideTheResultTakesTheNameInEveryFormat) {
    const struct {
        const char* name;
        const char* stem;
        QStringList extensions;
        QStringList present;
        const char* expected;
    } cases[] = {
        {"all free", "r", {".png", "_sharp.png"}, {}, "r"},
        {"the result taken", "r", {".png", "_sharp.png"}, {"r.fits"}, "r_2"},
        {"its copy taken in another format", "r", {".png", "_sharp.png"}, {"r_sharp.tiff"}, "r_2"},
        {"copies of two bases",
         "r",
         {".png", "_sharp.png"},
         {"r_sharp.png", "r_2_sharp.fits"},
         "r_3"},
        {"a copy's stem", "r_sharp", {".png", ".tiff"}, {"r_sharp.fits"}, "r_sharp_2"},
        {"a copy's stem, two taken",
         "r_sharp",
         {".png"},
         {"r_sharp.png", "r_sharp_2.tiff"},
         "r_sharp_3"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QStringLiteral("case%1").arg(++k));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : c.present) {
            write_file(QStringLiteral("case%1/%2").arg(k).arg(name), "earlier");
        }
        const QString base = reserve_result_base(folder, QLatin1String(c.stem), c.extensions);
        EXPECT_EQ(base, folder + "/" + QLatin1String(c.expected));
        for (const QString& name : c.present) {
            QFile earlier(folder + "/" + name);
            ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
            EXPECT_EQ(earlier.readAll(), QByteArray("earlier")) << name.toStdString();
        }
        for (const QString& extension : c.extensions) {
            EXPECT_EQ(QFileInfo(base + extension).size(), 0) << "reserved";
        }
    }
}

TEST_F(ResultFilesTest, ConcurrentReservationsGetDistinctNames) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<QStringList> bases(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                bases[t] << reserve_result_base(root(), QStringLiteral("stacked_9"),
                                                {QStringLiteral(".png"), QStringLiteral(".fits")});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    QSet<QString> all;
    for (const QStringList& list : bases) {
        for (const QString& base : list) {
            all.insert(base);
        }
    }
    EXPECT_EQ(all.size(), kThreads * kEach);
}

// A folder that refuses new files reserves nothing and still names the base.
TEST_F(ResultFilesTest, AnUnwritableFolderReservesNothing) {
    EXPECT_EQ(
        reserve_result_base(path("missing"), QStringLiteral("stacked_1"), {QStringLiteral(".png")}),
        path("missing/stacked_1"));
}

// A link planted under a result's name once had the result written into its target.
TEST_F(ResultFilesTest, PlantedLinkIsReplacedNotFollowed) {
    for (const QString& ext : extensions()) {
        SCOPED_TRACE(ext.toStdString());
        write_file("victim", "precious");
        const QString result = path("r" + ext);
        ASSERT_EQ(::symlink(QFile::encodeName(path("victim")), QFile::encodeName(result)), 0);
        EXPECT_EQ(write_one(path("r"), ext), QStringList{result});
        EXPECT_EQ(read_file("victim"), QByteArray("precious"));
        EXPECT_FALSE(is_link(result));
        EXPECT_GT(QFileInfo(result).size(), 0);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    }
}

TEST_F(ResultFilesTest, ExistingResultIsReplacedWholeWithUsualPermissions) {
    const mode_t mask = ::umask(022);
    for (const QString& ext : extensions()) {
        SCOPED_TRACE(ext.toStdString());
        write_file("r" + ext, "an older result");
        EXPECT_EQ(write_one(path("r"), ext), QStringList{path("r" + ext)});
        EXPECT_NE(read_file("r" + ext), QByteArray("an older result"));
        if (ext != QStringLiteral(".fits")) {
            const cv::Mat back = cv::imread(QFile::encodeName(path("r" + ext)).toStdString());
            ASSERT_EQ(back.size(), cv::Size(4, 6));
            EXPECT_EQ(back.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
        }
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path("r" + ext)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    ::umask(mask);
    EXPECT_TRUE(leftovers().isEmpty());
}

// A read-only .png used to be refused while a read-only .fits was removed and replaced.
TEST_F(ResultFilesTest, EveryFormatRefusesReadOnlyFilesAndFoldersAlike) {
    for (const QString& ext : extensions()) {
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(ext.toStdString() + (folder ? " folder" : " read-only file"));
            const QString base = path(folder ? "d" : "ro");
            if (folder) {
                ASSERT_TRUE(QDir().mkpath(base + ext));
            } else {
                write_file("ro" + ext, "keep me");
                ASSERT_TRUE(QFile::setPermissions(base + ext, QFileDevice::ReadOwner));
            }
            StdoutCapture capture;
            EXPECT_TRUE(write_one(base, ext).isEmpty());
            const QString text = console;
            EXPECT_EQ(capture.text(), QString());
            // PNG and TIFF used to fail without a word; every format names its cause now.
            EXPECT_TRUE(text.startsWith(ext == QStringLiteral(".fits")
                                            ? QStringLiteral("FITS hiba: ") + base + ext
                                            : QStringLiteral("Mentési hiba (") + base + ext))
                << text.toStdString();
            EXPECT_TRUE(text.contains(folder ? "Is a directory" : "Permission denied"))
                << text.toStdString();
            EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
            if (folder) {
                EXPECT_TRUE(QFileInfo(base + ext).isDir());
            } else {
                EXPECT_EQ(read_file("ro" + ext), QByteArray("keep me"));
            }
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

// FITS errors said "(already exists?)" whatever the cause.
TEST_F(ResultFilesTest, FitsErrorsNameTheRealCause) {
    if (!fits_writer_in_build()) {
        GTEST_SKIP() << "no FITS writer in this build";
    }
    const struct {
        const char* name;
        QString base;
        const char* cause;
    } cases[] = {
        {"name too long", path(QString(300, 'n')), "File name too long"},
        {"missing folder", path("gone/r"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture capture;
        EXPECT_TRUE(write_one(c.base, QStringLiteral(".fits")).isEmpty());
        const QString text = console;
        EXPECT_EQ(capture.text(), QString());
        EXPECT_TRUE(text.startsWith(QStringLiteral("FITS hiba: ") + c.base + ".fits: "))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.cause))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("already exists"))) << text.toStdString();
    }
}

TEST_F(ResultFilesTest, ReplaceFileWritesExactlyTheBytes) {
    const std::string p = QFile::encodeName(path("bytes.bin")).toStdString();
    std::string error;
    const QByteArray payload(100000, 'z');
    ASSERT_TRUE(replace_file(p, payload.constData(), static_cast<size_t>(payload.size()), &error))
        << error;
    EXPECT_EQ(read_file("bytes.bin"), payload);
    ASSERT_TRUE(replace_file(p, "", 0, &error)) << error;
    EXPECT_EQ(read_file("bytes.bin"), QByteArray());
}

// Pins the dropped cause of a PNG or TIFF that could not be written: each requested format that
// fails is reported with the system's reason, and the others are still written.
TEST_F(ResultFilesTest, EveryFailedFormatIsReportedWithItsCause) {
    ASSERT_TRUE(QDir().mkpath(path("r.tiff")));  // a folder where the TIFF should go
    const bool fits = fits_writer_in_build();
    struct Case {
        const char* name;
        QString base;
        QStringList saved;
        std::vector<std::pair<QString, QString>> failed;
    };
    const std::vector<Case> cases = {
        {"tiff blocked by a folder",
         path("r"),
         QStringList{path("r.png")} + (fits ? QStringList{path("r.fits")} : QStringList{}),
         {{path("r.tiff"), "Is a directory"}}},
        {"missing folder: every format",
         path("gone/r"),
         {},
         fits ? std::vector<std::pair<QString, QString>>{{path("gone/r.png"),
                                                          "No such file or directory"},
                                                         {path("gone/r.tiff"),
                                                          "No such file or directory"},
                                                         {path("gone/r.fits"),
                                                          "No such file or directory"}}
              : std::vector<std::pair<QString, QString>>{{path("gone/r.png"),
                                                          "No such file or directory"},
                                                         {path("gone/r.tiff"),
                                                          "No such file or directory"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultRequest request;
        request.output_base = c.base;
        request.output_paths = QStringList{c.base + ".png", c.base + ".tiff"};
        request.settings.fits = fits;
        request.fits_available = fits;
        std::vector<ResultFailure> failures;
        console.clear();
        StdoutCapture capture;
        EXPECT_EQ(
            write_results(cv::Mat(6, 4, CV_8UC3, cv::Scalar(1, 2, 3)), request, &failures, sink()),
            c.saved);
        const QString text = console;
        EXPECT_EQ(capture.text(), QString());
        ASSERT_EQ(failures.size(), c.failed.size()) << text.toStdString();
        for (size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].path, c.failed[i].first);
            // The reason alone, without the path in front.
            EXPECT_EQ(failures[i].reason, c.failed[i].second);
            EXPECT_TRUE(text.contains(c.failed[i].first + "): " + c.failed[i].second) ||
                        text.contains(c.failed[i].first + ": " + c.failed[i].second))
                << text.toStdString();
        }
        EXPECT_EQ(text.count(QLatin1Char('\n')), static_cast<int>(c.failed.size()))
            << text.toStdString();
    }
}

// An image the encoder refuses is a console line and a failure, and the next path is still
// written.
TEST_F(ResultFilesTest, EncoderErrorIsALineAndTheNextPathIsTried) {
    ResultRequest request;
    request.output_base = path("stacked_1");
    request.output_paths = QStringList{path("stacked_1.unknownext"), path("stacked_1.png")};
    std::vector<ResultFailure> failures;
    console.clear();
    StdoutCapture capture;
    EXPECT_EQ(
        write_results(cv::Mat(6, 4, CV_8UC3, cv::Scalar(1, 2, 3)), request, &failures, sink()),
        QStringList{path("stacked_1.png")});
    EXPECT_EQ(capture.text(), QString());
    EXPECT_TRUE(console.startsWith("Mentési hiba (" + path("stacked_1.unknownext") + "): "))
        << console.toStdString();
    EXPECT_EQ(console.count(QLatin1Char('\n')), 1) << console.toStdString();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, path("stacked_1.unknownext"));
    EXPECT_FALSE(failures[0].reason.isEmpty());
}

// Pins the empty stacked_<ts>.png a job killed while stacking left in the result folder for
// good: the next start removes such placeholders, and never one a running window has reserved.
TEST_F(ResultFilesTest, StalePlaceholdersOfAKilledJobAreRemoved) {
    const QStringList formats{QStringLiteral(".png"), QStringLiteral(".tiff")};
    // A window that is still stacking: its lock is held by this very process.
    std::unique_ptr<QLockFile> live_lock;
    const QString live =
        reserve_result_base(root(), QStringLiteral("stacked_100"), formats, &live_lock);
    ASSERT_EQ(live, path("stacked_100"));
    ASSERT_NE(live_lock, nullptr);
    EXPECT_TRUE(QFileInfo::exists(path(".stacked_100.lock")));
    // A job killed while stacking: its process reserved the names and died holding the lock.
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<QLockFile> lock;
        reserve_result_base(root(), QStringLiteral("stacked_200"),
                            {QStringLiteral(".png"), QStringLiteral(".fits")}, &lock);
        _exit(lock != nullptr && lock->isLocked() ? 0 : 1);  // no clean-up, as under a kill
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(path(".stacked_200.lock")));
    ASSERT_EQ(QFileInfo(path("stacked_200.png")).size(), 0);
    // Placeholders of a version that took no lock.
    write_file("stacked_300.png", "");
    write_file("stacked_300_2.fits", "");
    // Of a save of a sharpened copy killed while writing.
    write_file("stacked_300_sharp.png", "");
    write_file("stacked_300_2_sharp_2.tiff", "");
    write_file("stacked_300_sharpened.png", "");
    // Of a job naming its results by date and target.
    write_file("2027-01-02-0808_40-Jupiter.png", "");
    write_file("2027-01-02-0808_40_2.fits", "");
    write_file("2027-01-02-0808_40-Jupiter.txt", "");
    // Not placeholders: results, other names, other kinds, a link.
    write_file("stacked_400.png", "a result");
    write_file("stacked_500.jpg", "");
    write_file("stacked_x.png", "");
    write_file("notes_600.png", "");
    write_file("stacked_700.tiff.bak", "");
    write_file("target", "");
    ASSERT_EQ(::symlink("target", QFile::encodeName(path("stacked_800.png")).constData()), 0);

    // In a night's folder too; not in any other folder.
    ASSERT_TRUE(QDir().mkpath(path("2027-01-01")));
    ASSERT_TRUE(QDir().mkpath(path("old results")));
    write_file("2027-01-01/2027-01-02-0108_40-Moon.png", "");
    write_file("2027-01-01/2027-01-02-0108_40-Moon.tiff", "stacked");
    write_file("old results/stacked_900.png", "");

    QStringList removed = remove_stale_placeholders(root());
    removed.sort();
    EXPECT_EQ(removed, (QStringList{path("2027-01-01/2027-01-02-0108_40-Moon.png"),
                                    path("2027-01-02-0808_40-Jupiter.png"),
                                    path("2027-01-02-0808_40_2.fits"), path("stacked_200.fits"),
                                    path("stacked_200.png"), path("stacked_300.png"),
                                    path("stacked_300_2.fits"), path("stacked_300_2_sharp_2.tiff"),
                                    path("stacked_300_sharp.png")}));
    EXPECT_FALSE(QFileInfo::exists(path(".stacked_200.lock")));
    for (const char* kept :
         {"stacked_100.png", "stacked_100.tiff", "stacked_400.png", "stacked_500.jpg",
          "stacked_x.png", "notes_600.png", "stacked_700.tiff.bak", "target",
          "stacked_300_sharpened.png", "2027-01-02-0808_40-Jupiter.txt"}) {
        EXPECT_TRUE(QFileInfo::exists(path(QLatin1String(kept)))) << kept;
    }
    EXPECT_TRUE(QFileInfo::exists(path("2027-01-01/2027-01-02-0108_40-Moon.tiff")));
    EXPECT_TRUE(QFileInfo::exists(path("old results/stacked_900.png")));
    EXPECT_TRUE(QFileInfo(path("stacked_800.png")).isSymLink());
    EXPECT_TRUE(live_lock->isLocked());

    // Once the running job has let its names go, they are stale too.
    live_lock.reset();
    EXPECT_EQ(remove_stale_placeholders(root()),
              (QStringList{path("stacked_100.png"), path("stacked_100.tiff")}));
    EXPECT_TRUE(remove_stale_placeholders(path("missing")).isEmpty());
}
