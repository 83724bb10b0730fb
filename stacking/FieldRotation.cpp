#include "stacking/FieldRotation.h"

#include "stacking/JobTexts.h"

#include <QStringList>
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

double capture_time_from_name(const QString& path) {
    // Only the file name counts: folders may hold underscores of their own.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QStringList pieces = name.split(QLatin1Char('_'));
    if (pieces.size() < 3) {
        return 0.0;
    }
    QString field = pieces[2];
    field.remove(QStringLiteral(".tiff"));
    field.remove(QStringLiteral(".tif"));
    bool ok = false;
    const double seconds = field.toDouble(&ok);
    // "nan" and "inf" parse too, but would turn the frame into garbage; they are no time.
    if (!ok || !std::isfinite(seconds)) {
        return 0.0;
    }
    return seconds;
}

}  // namespace nightcomb
