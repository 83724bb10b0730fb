#pragma once
// How the camera's numbers are written for the user: an exposure in milliseconds (seconds
// above 1000 ms), a control's time unit in milliseconds, the frames' samples, and the rates
// line. Plain functions, no widget.

#include "capture/SensorFormat.h"

#include <QString>

namespace nightcomb {

// Milliseconds in one of the unit's steps ("s", "ms", "us"/"µs", "100 µs"); 0 for a unit that
// is not a time.
double milliseconds_per_unit(const QString& unit);
// "12.5 ms", "1.50 s" (above 1000 ms), "auto" below 0.
QString exposure_text(double milliseconds);
// "8-bit colour", "16-bit mono (12 significant)", "16-bit Bayer RGGB".
QString sensor_text(const SensorFormat& format);
// "Camera 30.0 fps · writer 29.5 fps · dropped 0".
QString rates_text(double camera_fps, double writer_fps, int dropped);

}  // namespace nightcomb
