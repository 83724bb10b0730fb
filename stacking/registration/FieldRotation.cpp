/*
 * Multiplies a signed rate by the time since the reference frame: at 0.004 degrees a second, 30 s
 * later gives 0.12 degrees and 30 s earlier -0.12.
 */
#include "stacking/registration/FieldRotation.h"

#include <cmath>

namespace nightcomb {

double field_rotation_speed(RotationTarget target, Hemisphere hemisphere, double speed_star,
                            double speed_moon) {
    const double base = target == RotationTarget::Moon ? speed_moon : speed_star;
    if (hemisphere == Hemisphere::South) {
        return -base;
    }
    return base;
}

double field_rotation_angle(double capture_time, double reference_time, double speed) {
    return (capture_time - reference_time) * speed;
}

}  // namespace nightcomb
