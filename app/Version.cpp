#include "app/Version.h"

// Defined for this file alone by app/CMakeLists.txt, so a new version rebuilds one file.
#ifndef NIGHTCOMB_VERSION
#error "NIGHTCOMB_VERSION is set by the build"
#endif

namespace nightcomb {

QString program_version() {
    return QStringLiteral(NIGHTCOMB_VERSION);
}

}  // namespace nightcomb
