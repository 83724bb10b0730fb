#include "ui/WindowScreenshot.h"

#include "app/Console.h"
#include "ui/MainWindow.h"

#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace nightcomb {

namespace {

void grab_and_close(MainWindow* window, const QString& path) {
    // Which page shows, for a picture of each (NIGHTCOMB_SCREENSHOT_TAB, counted from 0).
    bool ok = false;
    const int tab = qEnvironmentVariableIntValue("NIGHTCOMB_SCREENSHOT_TAB", &ok);
    auto* tabs = window->findChild<QTabWidget*>();
    if (ok && tabs != nullptr && tab >= 0 && tab < tabs->count()) {
        tabs->setCurrentIndex(tab);
    }
    if (window->grab().save(path, "PNG")) {
        console_line(QStringLiteral("Screenshot: %1").arg(path));
    } else {
        console_line(QStringLiteral("Screenshot failed: %1").arg(path));
    }
    // close() rather than quitting the loop, so the window's own shutdown runs.
    window->close();
}

}  // namespace

void arm_window_screenshot(MainWindow* window) {
    const QString path = qEnvironmentVariable("NIGHTCOMB_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    bool ok = false;
    int delay_ms = qEnvironmentVariableIntValue("NIGHTCOMB_SCREENSHOT_DELAY_MS", &ok);
    if (!ok || delay_ms < 0) {
        delay_ms = 3000;
    }
    const int record = qEnvironmentVariableIntValue("NIGHTCOMB_SCREENSHOT_RECORD", &ok);
    if (!ok || record <= 0) {
        QTimer::singleShot(delay_ms, window, [window, path] { grab_and_close(window, path); });
        return;
    }
    QTimer::singleShot(delay_ms, window, [window, record] {
        window->frame_limit_spin->setValue(record);
        window->start_btn->click();
    });
    // The stacked picture stays in the preview only until the next live frame is drawn, so the
    // grab follows the result's status message at once.
    QObject::connect(window->status_bar, &QStatusBar::messageChanged, window,
                     [window, path](const QString& message) {
                         if (message.startsWith(QStringLiteral("\u2714 ")) ||
                             message.startsWith(QStringLiteral("\u2716 "))) {
                             QTimer::singleShot(0, window,
                                                [window, path] { grab_and_close(window, path); });
                         }
                     });
}

}  // namespace nightcomb
