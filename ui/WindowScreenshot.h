#pragma once
// Developer aid for tools/screenshot.sh: when the environment variable NIGHTCOMB_SCREENSHOT
// names a PNG file, the window grabs itself NIGHTCOMB_SCREENSHOT_DELAY_MS milliseconds
// (default 3000) after it is created, saves the picture there and closes, which ends the
// program. Without the variable nothing happens.

class QWidget;

namespace nightcomb {

void arm_window_screenshot(QWidget* window);

}  // namespace nightcomb
