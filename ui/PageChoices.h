#pragma once
// The choices of the window's three pages and its live column as plain values: what a page's
// settings() returns and its apply() shows. The defaults are what a page starts with.

#include "capture/RecordFormat.h"
#include "stacking/results/ResultNaming.h"
#include "stacking/settings/StackSettings.h"
#include "ui/DisplayStretch.h"
#include "ui/LiveView.h"

namespace nightcomb {

struct CameraChoices {
    int resolution_index = 0;
    bool auto_exposure = true;
    double exposure = 5.0;  // the manual value, kept while automatic exposure is on
    int gain = 0;
    int brightness = 0;
    // White balance in hundredths of the multiplier, as the sliders hold it.
    int wb_r = 100;
    int wb_g = 100;
    int wb_b = 100;
};

struct StackingChoices {
    // Method, alignment, kept share and field rotation. The result formats and the camera name
    // are not this page's: they keep their defaults here.
    StackSettings stack;
    int frame_limit = 0;  // 0: unlimited
    // False when the hemisphere list shows no entry (a stored index outside it); the job then
    // reads the northern hemisphere, which stack.hemisphere holds.
    bool hemisphere_listed = true;
    bool live_stack = false;  // the running stack in the preview while recording
};

// How the live column draws its picture and histogram.
struct LiveChoices {
    DisplayStretch stretch = DisplayStretch::Linear;
    bool histogram_log = false;
    bool focus_aid = false;  // the focus number under the preview
    LiveZoom zoom = LiveZoom::Fit;
    bool reticle = false;
};

struct ExportChoices {
    bool png = true;
    bool tiff = false;
    bool fits = false;  // never true on a build without the FITS writer
    RecordFormat record_format = RecordFormat::TiffFrames;
    bool keep_recording = true;
    int result_depth = 8;  // bits per channel of PNG and TIFF: 8 or 16
    // How the results and kept recordings are named; the target as typed.
    NamingChoice naming;
};

}  // namespace nightcomb
