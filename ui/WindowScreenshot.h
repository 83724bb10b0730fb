#pragma once
// Developer aid for tools/screenshot.sh: when the environment variable NIGHTCOMB_SCREENSHOT
// names a PNG file, the window grabs itself NIGHTCOMB_SCREENSHOT_DELAY_MS milliseconds
// (default 3000) after it is created, saves the picture there and closes, which ends the
// program. With NIGHTCOMB_SCREENSHOT_RECORD=N it first records N frames and stacks them, and
// grabs the moment the finished stack is shown. Without the variable nothing happens.

namespace nightcomb {

class MainWindow;

void arm_window_screenshot(MainWindow* window);

}  // namespace nightcomb
