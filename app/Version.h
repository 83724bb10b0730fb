#pragma once
// The program's version, set once in the top CMakeLists.txt (project VERSION) and shown by
// --version, the About text and the FITS SWCREATE card.

#include <QString>

namespace nightcomb {

// For example "0.1.0".
QString program_version();

}  // namespace nightcomb
