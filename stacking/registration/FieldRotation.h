#pragma once
// Field rotation of an altitude-azimuth mount: the rate chosen by target and hemisphere, and the
// angle between two capture times.

#include "stacking/settings/StackSettings.h"

namespace nightcomb {

// Signed rate in degrees per second: the target's rate, negative in the southern hemisphere.
double field_rotation_speed(RotationTarget target, Hemisphere hemisphere, double speed_star,
                            double speed_moon);

// Degrees a frame taken at capture_time is turned to lie like the reference frame taken at
// reference_time: the times may count from anywhere (the start of a recording, of a slice of it,
// of a SER file), only the time between the two frames turns the field.
double field_rotation_angle(double capture_time, double reference_time, double speed);

}  // namespace nightcomb
