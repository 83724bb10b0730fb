#pragma once
// Field rotation of an altitude-azimuth mount: the rate chosen by target and hemisphere, and the
// capture time that the recorder writes into each frame's file name ("f_{counter}_{seconds}.tiff").

#include <QString>

namespace nightcomb {

// Signed rate in degrees per second: the Moon's rate for exactly "Hold", the stars' otherwise;
// negative when the hemisphere text contains "Déli" or "South" (case-sensitive).
double field_rotation_speed(const QString& target_type, const QString& hemisphere,
                            double speed_star, double speed_moon);

// Degrees a frame taken at capture_time is turned to lie like the reference frame taken at
// reference_time: the times may count from anywhere (the start of a recording, of a slice of it,
// of a SER file), only the time between the two frames turns the field.
double field_rotation_angle(double capture_time, double reference_time, double speed);

// Seconds since the start of recording, from the third "_"-separated piece of the file name with
// ".tiff" and ".tif" removed; 0.0 whenever that piece is missing or not a finite decimal number.
double capture_time_from_name(const QString& path);

}  // namespace nightcomb
