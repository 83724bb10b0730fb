#pragma once
// The camera feature's wiring for MainWindow::_connect_camera: what the camera control needs
// of the window (the capture thread, the recorder, the cameras' search), and the connections
// from the capture thread's reports and the camera page to it and from it back to the page,
// the live column and the status bar. GUI thread only.

#include "app/WindowSettings.h"
#include "control/CameraController.h"

#include <functional>

namespace nightcomb {

class MainWindow;
struct WindowHooks;

// The camera control of the window, with what config.json remembers and the window's devices
// offered in camera_selector's order; the window owns it. The window and the hooks must
// outlive it.
CameraController* make_camera_control(MainWindow& window, const WindowHooks& hooks,
                                      const StoredSettings& stored);
// Every connection of the feature, the region drawn on the live view, and the rates line's
// check each second on this clock.
void connect_camera(MainWindow& window, CameraController& control, std::function<double()> clock);

}  // namespace nightcomb
