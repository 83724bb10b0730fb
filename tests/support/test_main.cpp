// Test entry: an offscreen QApplication (signals, timers and widgets work without a display),
// a private working directory and HOME, so no test touches the user's files.

#include "app/Globals.h"
#include "app/MatMetaType.h"
#include "app/OpenCvSetup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plugin never frees its screen objects at exit; nothing else is
// excused, so a leak of our own still fails the test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// oneTBB, OpenCV's thread pool, is not built for ThreadSanitizer: as its workers start and end
// they hand memory between themselves in ways it cannot see, and a report with only its own
// frames comes now and then, even from a run that only lists its tests. Set here rather than in
// tests/tsan.supp, since the test discovery at build time runs without TSAN_OPTIONS.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libtbb.so\n";
}
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir sandbox;
    if (!sandbox.isValid()) {
        return 2;
    }
    qputenv("HOME", sandbox.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", sandbox.path().toLocal8Bit());
    // The system's temporary folder too: recording folders another run left in /tmp would
    // otherwise be offered as recordings a crash cut off.
    qputenv("TMPDIR", sandbox.path().toLocal8Bit());
    QDir::setCurrent(sandbox.path());

    nightcomb::FITS_AVAILABLE = nightcomb::fits_writer_built();
    nightcomb::CONFIG_FILE = QStringLiteral("config.json");
    nightcomb::DARK_STYLE = nightcomb::dark_style_sheet();

    QApplication app(argc, argv);
    nightcomb::register_metatypes();
    nightcomb::prepare_opencv();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
