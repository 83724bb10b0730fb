#pragma once
// The numbers under the histogram, as the user reads them: per channel of the camera's own data
// the share of samples at the top value and the brightest sample against full scale
// (capture/FrameLevels.h measures them). Plain text, no widget.

#include "capture/FrameLevels.h"

#include <QString>

namespace nightcomb {

// "clipped 0.4 %": one decimal; a share above nothing that would round to 0.0 is "< 0.1 %", so
// a few clipped pixels are never shown as none.
QString clipped_text(double share);
// "R clipped 0.4 % · brightest 87 %   G ...", red, green, blue (a mono frame without the letter);
// empty when nothing was measured.
QString histogram_numbers_text(const FrameLevels& levels);

}  // namespace nightcomb
