/*
 * Turns measured shares into the text under the histogram, one part per channel in the order
 * given, joined by three spaces.
 */
#include "ui/HistogramNumbers.h"

#include "app/Language.h"

#include <QStringList>
#include <cmath>

namespace nightcomb {

QString clipped_text(double share) {
    const double percent = 100.0 * share;
    // A share of 0.0004 is 0.04 percent and reads "< 0.1"; 0.004 reads "0.4", and exactly zero
    // reads "0.0".
    const QString number = percent > 0.0 && percent < 0.05 ? QStringLiteral("< 0.1")
                                                           : QString::number(percent, 'f', 1);
    return QStringLiteral("%1 %2 %").arg(text_of("histogram_clipped"), number);
}

QString histogram_numbers_text(const FrameLevels& levels) {
    QStringList parts;
    for (const ChannelLevel& c : levels.channels) {
        QString part = QStringLiteral("%1 \u00B7 %2 %3 %")
                           .arg(clipped_text(c.clipped), text_of("histogram_brightest"),
                                QString::number(std::lround(100.0 * c.brightest)));
        // A colour of 0 means no letter.
        if (c.colour != 0) {
            part = QString(QLatin1Char(c.colour)) + QLatin1Char(' ') + part;
        }
        parts << part;
    }
    return parts.join(QStringLiteral("   "));
}

}  // namespace nightcomb
