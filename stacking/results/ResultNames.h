#pragma once
// The result files of a job for its base path (folder and "stacked_{ts}", no extension): the one
// home of their names, for the job, the window, the recording control and the command line.

#include <QString>
#include <QStringList>

namespace nightcomb::result_names {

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

}  // namespace nightcomb::result_names
