#pragma once
// The choices of one stacking job as one typed value: the window, the command line, the
// recording control and the job all pass this. Display texts exist only at the window's edge and
// stable words only where a choice is stored or written (StackWords.h).

#include <QString>

namespace nightcomb {

enum class StackMethod { Average, Maximum, Median, SigmaClipped };

// The bits per channel of the PNG and TIFF results; FITS is 8-bit or 32-bit float.
constexpr int RESULT_DEPTH_8 = 8;
constexpr int RESULT_DEPTH_16 = 16;

// How far from the mean of a pixel's values, in standard deviations, the sigma-clipped average
// leaves a value out.
constexpr double DEFAULT_KAPPA = 2.5;

// What the user asks for: Automatic chooses per recording from the base frame.
enum class AlignMode { Automatic, Features, Planet, Surface };

// The rate of the field-rotation correction.
enum class RotationTarget { Stars, Moon };

// The sign of the field-rotation correction.
enum class Hemisphere { North, South };

// Alignment patch by patch on top of the frame's own alignment: Automatic uses it for planets
// and surfaces (what the alignment resolves to), never for star fields.
enum class LocalAlign { Automatic, On, Off };

// Red and blue registered on green after the stack: Automatic does it for planets and surfaces,
// whose colours the atmosphere's dispersion pulls apart, never for star fields.
enum class RgbAlign { Automatic, Off };

// The alignment point sizes a user may ask for, in pixels; 0 (automatic) besides them.
constexpr int AP_SIZE_MIN = 16;
constexpr int AP_SIZE_MAX = 256;

// How the results of a job are named: "stacked_<unix time>" of the stacking, or the UTC of the
// recording's start and the target ("2027-01-02-0808_40-Jupiter"; stacking/results/ResultNaming).
enum class ResultNaming { UnixTime, DateTarget };

struct StackSettings {
    StackMethod method = StackMethod::Average;
    AlignMode align = AlignMode::Automatic;
    // Percent of the sharpest frames stacked (1..100); 100 stacks every frame.
    int keep_best = 100;
    bool field_rotation = false;
    RotationTarget target = RotationTarget::Stars;
    Hemisphere hemisphere = Hemisphere::North;
    LocalAlign local_align = LocalAlign::Automatic;
    // Side of an alignment point's box in pixels; 0 chooses it from the image.
    int ap_size = 0;
    RgbAlign rgb_align = RgbAlign::Automatic;
    // The sigma-clipped average's clipping distance; used by that method only.
    double kappa = DEFAULT_KAPPA;
    // Result formats.
    bool png = true;
    bool tiff = false;
    bool fits = false;
    // RESULT_DEPTH_8 or RESULT_DEPTH_16: at 16 the frames are processed at 16 bits, PNG and TIFF
    // have 16 bits per channel and FITS is 32-bit float.
    int result_depth = RESULT_DEPTH_8;
    // The recording camera's display name, for the FITS header; empty when unknown.
    QString camera_name;
    // What was recorded ("Jupiter"), for the FITS header's OBJECT and the capture log; empty
    // when not said.
    QString object_name;
    // Master calibration frames, empty for none: the dark is taken off every frame before it is
    // registered, then the flat (normalised to a mean of 1) is divided out.
    QString dark_file;
    QString flat_file;

    bool operator==(const StackSettings& o) const {
        return method == o.method && align == o.align && keep_best == o.keep_best &&
               field_rotation == o.field_rotation && target == o.target &&
               hemisphere == o.hemisphere && local_align == o.local_align && ap_size == o.ap_size &&
               rgb_align == o.rgb_align && kappa == o.kappa && png == o.png && tiff == o.tiff &&
               fits == o.fits && result_depth == o.result_depth && camera_name == o.camera_name &&
               object_name == o.object_name && dark_file == o.dark_file && flat_file == o.flat_file;
    }
    bool operator!=(const StackSettings& o) const { return !(*this == o); }
};

}  // namespace nightcomb
