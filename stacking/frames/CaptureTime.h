#pragma once
// The capture time the recorder writes into each frame's file name ("f_{counter}_{seconds}.tiff").

#include <QString>

namespace nightcomb {

// Seconds since the start of recording, from the third "_"-separated piece of the file name with
// ".tiff" and ".tif" removed; 0.0 whenever that piece is missing or not a finite decimal number.
double capture_time_from_name(const QString& path);

}  // namespace nightcomb
