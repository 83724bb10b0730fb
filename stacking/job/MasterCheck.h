#pragma once
// Whether the master dark and flat of a job's settings can calibrate its frames, told in one
// wording by the job, the command line before it starts one, and the window at Start. The check
// keeps the masters it decoded, so the job it precedes need not decode them again.

#include "stacking/frames/MasterFiles.h"
#include "stacking/settings/StackSettings.h"

#include <QMetaType>
#include <QString>
#include <memory>
#include <opencv2/core.hpp>

namespace nightcomb {

// "the master dark D", "the master flat F", or "the master dark D and the master flat F".
QString masters_named(const StackSettings& settings);

// "the master dark D is 16x12, the frames 640x480 (where)": where names what the frames' size
// was taken from.
QString masters_size_text(const StackSettings& settings, cv::Size masters, cv::Size frames,
                          const QString& where);

struct MasterVerdict {
    // Why the masters cannot calibrate the frames, or empty when they can or none is given.
    QString problem;
    // The master files as read, for the job (StackingWorker::set_masters); null when none is
    // given or they cannot serve.
    std::shared_ptr<const MasterFiles> files;
};

// Reads the master files of the settings once and judges them against frames of frame_size (an
// empty size checks only that they load). Takes as long as decoding them: never on the GUI
// thread.
MasterVerdict check_masters(const StackSettings& settings, cv::Size frame_size,
                            const QString& where);

}  // namespace nightcomb

Q_DECLARE_METATYPE(nightcomb::MasterVerdict)
