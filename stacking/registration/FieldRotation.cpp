#include "stacking/registration/FieldRotation.h"

#include "stacking/settings/JobTexts.h"

#include <cmath>

namespace nightcomb {

double field_rotation_speed(const QString& target_type, const QString& hemisphere,
                            double speed_star, double speed_moon) {
    const double base = job_texts::is_moon(target_type) ? speed_moon : speed_star;
    if (job_texts::is_southern(hemisphere)) {
        return -base;
    }
    return base;
}

double field_rotation_angle(double capture_time, double reference_time, double speed) {
    return (capture_time - reference_time) * speed;
}

}  // namespace nightcomb
