#include "ui/WindowScreenshot.h"

#include "app/Console.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace nightcomb {

void arm_window_screenshot(QWidget* window) {
    const QString path = qEnvironmentVariable("NIGHTCOMB_SCREENSHOT");
    if (path.isEmpty()) {
        return;
    }
    bool ok = false;
    int delay_ms = qEnvironmentVariableIntValue("NIGHTCOMB_SCREENSHOT_DELAY_MS", &ok);
    if (!ok || delay_ms < 0) {
        delay_ms = 3000;
    }
    QTimer::singleShot(delay_ms, window, [window, path] {
        if (window->grab().save(path, "PNG")) {
            console_line(QStringLiteral("Screenshot: %1").arg(path));
        } else {
            console_line(QStringLiteral("Screenshot failed: %1").arg(path));
        }
        // close() rather than quitting the loop, so the window's own shutdown runs.
        window->close();
    });
}

}  // namespace nightcomb
