#include "stacking/frames/CaptureTime.h"

#include <QStringList>
#include <cmath>

namespace nightcomb {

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
