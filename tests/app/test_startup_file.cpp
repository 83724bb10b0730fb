// The start-up files are read only when they are regular files of a bounded size: a FIFO once
// hung the start, config.ini linked to /dev/zero aborted it, and a 300 MB file took 2 GB.

#include "app/Globals.h"
#include "app/Language.h"
#include "app/StartupFile.h"
#include "app/WindowSettings.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonObject>

using namespace nightcomb;
using test::StdoutCapture;

namespace {

// The number of a kind shows up in the last test, as the trace and as the folder name: Fifo gives
// "kind2", DevZero "kind3", Huge "kind5". A new entry in the middle only shifts those names.
enum class Make { Regular, Missing, Fifo, DevZero, Folder, Huge, DanglingLink, LinkToRegular };

struct FileCase {
    const char* name;
    Make make;
    StartupFileRead expected;
};

class StartupFileTest : public test::TempDirTest {
  protected:
    // Puts the kind of thing under the name; the regular file holds `content`.
    void make(const QString& name, Make kind, const QByteArray& content) {
        // mkfifo and symlink take bytes, not a QString, so the name is turned into the file
        // system's encoding once, up here.
        const QByteArray p = QFile::encodeName(path(name));
        switch (kind) {
            case Make::Regular:
                write_file(name, content);
                break;
            case Make::Missing:
                break;
            case Make::Fifo:
                // A failed ASSERT in this helper returns from the helper only; the calling test is
                // marked as failed but runs on.
                ASSERT_EQ(::mkfifo(p.constData(), 0600), 0);
                break;
            case Make::DevZero:
                ASSERT_EQ(::symlink("/dev/zero", p.constData()), 0);
                break;
            case Make::Folder:
                ASSERT_TRUE(QDir().mkpath(path(name)));
                break;
            case Make::Huge: {
                // Sparse: 300 MB by its size, nothing on disk.
                QFile f(path(name));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_TRUE(f.resize(300LL * 1024 * 1024));
                break;
            }
            case Make::DanglingLink:
                ASSERT_EQ(::symlink("nowhere", p.constData()), 0);
                break;
            case Make::LinkToRegular:
                write_file(name + ".real", content);
                // The link holds a relative target, which is looked up from the link's own folder.
                // This kind therefore needs a plain name: for "a/b" the target "a/b.real" would be
                // sought below "a".
                ASSERT_EQ(::symlink(QFile::encodeName(name + ".real").constData(), p.constData()),
                          0);
                break;
        }
    }
};

// Missing is kept for names that lead to nothing, a dangling link included. Something that exists
// but may not be read is Failed.
const FileCase kCases[] = {
    {"regular file", Make::Regular, StartupFileRead::Ok},
    {"link to a regular file", Make::LinkToRegular, StartupFileRead::Ok},
    {"missing", Make::Missing, StartupFileRead::Missing},
    {"dangling link", Make::DanglingLink, StartupFileRead::Missing},
    {"fifo", Make::Fifo, StartupFileRead::Failed},
    {"link to /dev/zero", Make::DevZero, StartupFileRead::Failed},
    {"folder", Make::Folder, StartupFileRead::Failed},
    {"300 MB file", Make::Huge, StartupFileRead::Failed},
};

}  // namespace

TEST_F(StartupFileTest, OnlySmallRegularFilesAreRead) {
    for (const FileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The index gives each case its own name, as mkfifo and symlink fail on a name already in
        // use. The subtraction works only because c is a reference into kCases; a copy would have
        // an unrelated address.
        const QString name = QStringLiteral("case%1").arg(&c - kCases);
        make(name, c.make, "hello");
        QByteArray bytes;
        QString error;
        EXPECT_EQ(read_startup_file(path(name), &bytes, &error), c.expected);
        if (c.expected == StartupFileRead::Ok) {
            EXPECT_EQ(bytes, QByteArray("hello"));
        }
        // Only Failed carries a message; Ok and Missing both leave the error empty.
        EXPECT_EQ(error.isEmpty(), c.expected != StartupFileRead::Failed) << error.toStdString();
    }
}

TEST_F(StartupFileTest, TheLimitIsInclusive) {
    write_file("f", QByteArray(16, 'x'));
    QByteArray bytes;
    QString error;
    // The file has 16 bytes: a limit of 16 still reads it, a limit of 15 refuses it.
    EXPECT_EQ(read_startup_file(path("f"), &bytes, &error, 16), StartupFileRead::Ok);
    EXPECT_EQ(read_startup_file(path("f"), &bytes, &error, 15), StartupFileRead::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
}

// Each start-up reader gives its load-error line and its defaults, and returns at once.
TEST_F(StartupFileTest, StartUpReadersFallBackForEveryHostileKind) {
    const Make hostile[] = {Make::Fifo, Make::DevZero, Make::Huge};
    for (Make kind : hostile) {
        SCOPED_TRACE(static_cast<int>(kind));
        // A fresh working folder for each kind.
        const QString folder = QStringLiteral("kind%1").arg(static_cast<int>(kind));
        // make() creates no parent folders, so "lang" has to exist before lang/hu.txt can be put
        // into it.
        ASSERT_TRUE(QDir().mkpath(path(folder + "/lang")));
        const auto make_in = [&](const QString& name) { make(folder + "/" + name, kind, {}); };
        // load_config() and load_language() are given no path, so the working folder decides which
        // files they meet.
        ASSERT_TRUE(QDir::setCurrent(path(folder)));

        make_in("config.ini");
        {
            // Each reader gets its own capture in its own block, so the line of one cannot satisfy
            // the check of the other.
            StdoutCapture out;
            EXPECT_EQ(load_config(), QStringLiteral("en"));
            EXPECT_TRUE(out.text().startsWith(QStringLiteral("Hiba a config.ini olvasásakor")));
        }

        make_in("lang/hu.txt");
        {
            StdoutCapture out;
            load_language(QStringLiteral("hu"));
            EXPECT_TRUE(out.text().contains(QStringLiteral("lang/hu.txt")));
            EXPECT_TRUE(translations.isEmpty());
        }

        make_in("config.json");
        QJsonObject object;
        QString error;
        EXPECT_EQ(read_window_settings(QStringLiteral("config.json"), &object, &error),
                  SettingsRead::Failed);
        EXPECT_FALSE(error.isEmpty());
        ASSERT_TRUE(QDir::setCurrent(root()));
    }
}
