#pragma once
// The fixed texts that travel between the window, the settings file, the command-line stacker
// and the stacking job as data, whatever the user's language: the target and hemisphere
// choices, the method names, and the result file names for a base name. Every user of one of
// these includes this header instead of spelling the text again.

#include <QString>
#include <QStringList>

namespace nightcomb::job_texts {

// Target of the field-rotation correction.
inline QString star() {
    return QStringLiteral("Csillag");
}
inline QString moon() {
    return QStringLiteral("Hold");
}
// The Moon's rate applies to exactly this text; anything else is read as the stars.
inline bool is_moon(const QString& target_type) {
    return target_type == moon();
}

// Hemisphere entries as the stacking page lists them.
inline QString northern() {
    return QStringLiteral("Északi félteke (N)");
}
inline QString southern() {
    return QStringLiteral("Déli félteke (S)");
}
// Southern when the text contains "Déli" or "South" (case-sensitive); northern otherwise.
inline bool is_southern(const QString& hemisphere) {
    return hemisphere.contains(QStringLiteral("Déli")) ||
           hemisphere.contains(QStringLiteral("South"));
}

// Method entries as the method list shows them, in its order: average, maximum, approximate
// median.
inline QString average() {
    return QStringLiteral("Átlagolás");
}
inline QString maximum() {
    return QStringLiteral("Maximum (Lucky Imaging)");
}
inline QString median() {
    return QStringLiteral("Medián (Közelítő, kis RAM)");
}
inline QStringList methods() {
    return {average(), maximum(), median()};
}
// The method list's entry or the English name, as whole case-sensitive texts.
inline bool is_average(const QString& method) {
    return method == average() || method == QStringLiteral("Average");
}
inline bool is_maximum(const QString& method) {
    return method == maximum() || method == QStringLiteral("Maximum");
}

// Result files for a base path (folder and "stacked_{ts}", no extension).
inline QString png_path(const QString& base) {
    return base + QStringLiteral(".png");
}
inline QString tiff_path(const QString& base) {
    return base + QStringLiteral(".tiff");
}
inline QString fits_path(const QString& base) {
    return base + QStringLiteral(".fits");
}
// The image paths for a base path: PNG first, then TIFF, each when chosen.
inline QStringList image_paths(const QString& base, bool png, bool tiff) {
    QStringList paths;
    if (png) {
        paths << png_path(base);
    }
    if (tiff) {
        paths << tiff_path(base);
    }
    return paths;
}
// True for a result the preview can show: ".png", ".tiff" or ".tif" in any case.
inline bool is_viewable_image(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".tiff")) ||
           lower.endsWith(QLatin1String(".tif"));
}

}  // namespace nightcomb::job_texts
