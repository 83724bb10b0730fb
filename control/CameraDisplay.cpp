/*
 * Turns the camera's numbers and units into the short texts the user reads, and a time unit's name
 * into a factor to milliseconds. The functions keep no state and don't call one another;
 * translated words come from text_of, while numbers and unit signs are put together here.
 */
#include "control/CameraDisplay.h"

#include "app/Language.h"

namespace nightcomb {

double milliseconds_per_unit(const QString& unit) {
    // Case and inner spaces are dropped first, so "100 µs" and "100us" compare equal.
    const QString u = unit.trimmed().toLower().remove(QLatin1Char(' '));
    if (u == QLatin1String("s") || u == QLatin1String("sec") || u == QLatin1String("seconds")) {
        return 1000.0;
    }
    if (u == QLatin1String("ms")) {
        return 1.0;
    }
    // Unicode has two look-alike letters for micro, U+00B5 and U+03BC; a unit may come with
    // either.
    if (u == QLatin1String("us") || u == QStringLiteral("\u00b5s") ||
        u == QStringLiteral("\u03bcs")) {
        return 0.001;
    }
    // UVC's exposure_absolute.
    if (u == QLatin1String("100us") || u == QStringLiteral("100\u00b5s") ||
        u == QStringLiteral("100\u03bcs")) {
        return 0.1;
    }
    // An empty or unknown unit ends here too, so test for 0 before dividing by the result.
    return 0.0;
}

QString exposure_text(double milliseconds) {
    if (milliseconds < 0.0) {
        return text_of("auto");
    }
    // Exactly 1000 still reads "1000.0 ms"; 1500 gives "1.50 s".
    if (milliseconds > 1000.0) {
        return QString::number(milliseconds / 1000.0, 'f', 2) + QStringLiteral(" s");
    }
    // Short exposures keep their tenths of a millisecond, which planetary work uses.
    return QString::number(milliseconds, 'f', milliseconds < 10.0 ? 2 : 1) + QStringLiteral(" ms");
}

QString sensor_text(const SensorFormat& format) {
    // The sample's container size, not its depth: 12 significant bits count as 16.
    const int bits = format.significant_bits > 8 ? 16 : 8;
    QString text = QStringLiteral("%1-bit ").arg(bits);
    switch (format.layout) {
        case SensorLayout::Bgr:
            // Colour returns here, so it never gets the note on significant bits.
            return text + text_of("sensor_colour");
        case SensorLayout::Mono:
            text += text_of("sensor_mono");
            break;
        case SensorLayout::BayerRGGB:
            text += QStringLiteral("Bayer RGGB");
            break;
        case SensorLayout::BayerGRBG:
            text += QStringLiteral("Bayer GRBG");
            break;
        case SensorLayout::BayerGBRG:
            text += QStringLiteral("Bayer GBRG");
            break;
        case SensorLayout::BayerBGGR:
            text += QStringLiteral("Bayer BGGR");
            break;
    }
    if (bits == 16 && format.significant_bits < 16) {
        text += QStringLiteral(" (%1 %2)")
                    .arg(format.significant_bits)
                    .arg(text_of("sensor_significant"));
    }
    return text;
}

QString rates_text(double camera_fps, double writer_fps, int dropped) {
    // The first arg call fills %1 to %5 together, leaving %6 for the count.
    return QStringLiteral("%1 %2 fps \u00b7 %3 %4 fps \u00b7 %5 %6")
        .arg(text_of("camera_rate"), QString::number(camera_fps, 'f', 1), text_of("writer_rate"),
             QString::number(writer_fps, 'f', 1), text_of("dropped"))
        .arg(dropped);
}

}  // namespace nightcomb
