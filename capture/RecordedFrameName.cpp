#include "capture/RecordedFrameName.h"

namespace nightcomb {

QString recorded_frame_name(long long counter, double elapsed_seconds) {
    // A clock step backwards must not produce a signed field ("-0.000") that the stacking job
    // would misread.
    const double elapsed = elapsed_seconds > 0.0 ? elapsed_seconds : 0.0;
    return QStringLiteral("f_%1_%2.tiff")
        .arg(counter, 6, 10, QLatin1Char('0'))
        .arg(QString::number(elapsed, 'f', 3));
}

}  // namespace nightcomb
