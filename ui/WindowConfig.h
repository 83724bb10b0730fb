#pragma once
// config.json and the window: read into the folders, the pages and the window's place before the
// camera starts, and written from them when the window closes (app/WindowSettings holds the
// format, ui/StoredChoices the pages' part).

#include "app/WindowSettings.h"

namespace nightcomb {

class MainWindow;

// Applies config.json to the window's folders and pages and returns what it read, so the camera
// values can follow once the capture thread exists.
StoredSettings load_window_choices(MainWindow& window);
void save_window_choices(const MainWindow& window);

}  // namespace nightcomb
