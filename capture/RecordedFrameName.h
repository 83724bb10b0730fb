#pragma once
// The name under which a recorded frame is written; the stacking job reads the elapsed seconds
// back from its third "_"-separated field.

#include <QString>

namespace nightcomb {

// "f_{counter}_{elapsed}.tiff": counter zero-padded to at least 6 digits, elapsed seconds since
// the start of the recording with exactly 3 decimals.
QString recorded_frame_name(long long counter, double elapsed_seconds);

}  // namespace nightcomb
