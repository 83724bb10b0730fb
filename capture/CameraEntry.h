#pragma once
// One camera as discovery lists it: which back end reaches it, the name shown for it (in
// camera_selector, and printed by the capture command's --list), and where it is. The
// back-end words below are the ones printed and read; nothing else spells them.

#include <QString>

namespace nightcomb {

inline const QString V4L2_BACKEND = QStringLiteral("v4l2");      // a webcam on Linux
inline const QString OPENCV_BACKEND = QStringLiteral("opencv");  // a camera elsewhere
inline const QString TEST_BACKEND = QStringLiteral("test");      // the simulated sky
inline const QString INDI_BACKEND = QStringLiteral("indi");      // an astronomy camera

struct CameraEntry {
    QString backend;
    QString name;
    QString detail;  // /dev/video0, the server's host:port, "simulated"
    // The device index of a webcam or of the simulated camera (TEST_CAMERA_INDEX); -1 for a
    // camera reached by name (INDI).
    int index = -1;

    bool operator==(const CameraEntry& other) const {
        return backend == other.backend && name == other.name && detail == other.detail &&
               index == other.index;
    }
};

// The entry a bare device index stands for, as the window's camera list has always given
// them: the simulated camera for TEST_CAMERA_INDEX, otherwise the webcam of that index, named
// by its node.
CameraEntry camera_entry_for_index(int index);

}  // namespace nightcomb
