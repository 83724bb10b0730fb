/*
 * Decides whether the named master files can serve a job: it decodes them, builds the masters at
 * the result depth and compares their size with the frames'. The steps run in that order, and the
 * first that fails returns with its reason in problem and files left null. An empty problem with
 * null files therefore means that no master was named.
 */
#include "stacking/job/MasterCheck.h"

#include "stacking/calibration/MasterFrames.h"
#include "stacking/frames/PathBytes.h"

namespace nightcomb {

// Needs at least one file named: with both empty it would return the dark's wording without a
// name, which check_masters avoids by returning early.
QString masters_named(const StackSettings& settings) {
    const QString dark = QStringLiteral("the master dark %1").arg(settings.dark_file);
    const QString flat = QStringLiteral("the master flat %1").arg(settings.flat_file);
    if (settings.flat_file.isEmpty()) {
        return dark;
    }
    return settings.dark_file.isEmpty() ? flat : QStringLiteral("%1 and %2").arg(dark, flat);
}

QString masters_size_text(const StackSettings& settings, cv::Size masters, cv::Size frames,
                          const QString& where) {
    const bool both = !settings.dark_file.isEmpty() && !settings.flat_file.isEmpty();
    // One arg call fills all seven markers in a single pass, so a "%2" inside a file name stays as
    // typed; chained calls would replace it.
    return QStringLiteral("%1 %2 %3x%4, the frames %5x%6 (%7)")
        .arg(masters_named(settings), both ? QStringLiteral("are") : QStringLiteral("is"),
             QString::number(masters.width), QString::number(masters.height),
             QString::number(frames.width), QString::number(frames.height), where);
}

MasterVerdict check_masters(const StackSettings& settings, cv::Size frame_size,
                            const QString& where) {
    MasterVerdict verdict;
    if (settings.dark_file.isEmpty() && settings.flat_file.isEmpty()) {
        return verdict;
    }
    const std::string dark = path_to_bytes(settings.dark_file).toStdString();
    const std::string flat = path_to_bytes(settings.flat_file).toStdString();
    auto files = std::make_shared<MasterFiles>(read_master_files(dark, flat));
    if (!files->ok) {
        verdict.problem = path_from_bytes(QByteArray::fromStdString(files->error));
        return verdict;
    }
    // Made as the job will make them, so whatever the job would refuse is refused here.
    const MastersLoad load = load_masters(dark, flat, settings.result_depth, files.get());
    if (!load.ok) {
        verdict.problem = path_from_bytes(QByteArray::fromStdString(load.error));
        return verdict;
    }
    if (!frame_size.empty() && frame_size != load.masters.size()) {
        verdict.problem = masters_size_text(settings, load.masters.size(), frame_size, where);
        return verdict;
    }
    verdict.files = std::move(files);
    return verdict;
}

}  // namespace nightcomb
