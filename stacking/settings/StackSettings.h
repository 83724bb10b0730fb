#pragma once
// The choices of one stacking job as one typed value: the window, the command line, the
// recording control and the job all pass this. Display texts exist only at the window's edge and
// stable words only where a choice is stored or written (StackWords.h).

#include <QString>

namespace nightcomb {

enum class StackMethod { Average, Maximum, Median };

// What the user asks for: Automatic chooses per recording from the base frame.
enum class AlignMode { Automatic, Features, Planet, Surface };

// The rate of the field-rotation correction.
enum class RotationTarget { Stars, Moon };

// The sign of the field-rotation correction.
enum class Hemisphere { North, South };

// Alignment patch by patch on top of the frame's own alignment: Automatic uses it for planets
// and surfaces (what the alignment resolves to), never for star fields.
enum class LocalAlign { Automatic, On, Off };

// The alignment point sizes a user may ask for, in pixels; 0 (automatic) besides them.
constexpr int AP_SIZE_MIN = 16;
constexpr int AP_SIZE_MAX = 256;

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
    // Result formats.
    bool png = true;
    bool tiff = false;
    bool fits = false;
    // The recording camera's display name, for the FITS header; empty when unknown.
    QString camera_name;

    bool operator==(const StackSettings& o) const {
        return method == o.method && align == o.align && keep_best == o.keep_best &&
               field_rotation == o.field_rotation && target == o.target &&
               hemisphere == o.hemisphere && local_align == o.local_align && ap_size == o.ap_size &&
               png == o.png && tiff == o.tiff && fits == o.fits && camera_name == o.camera_name;
    }
    bool operator!=(const StackSettings& o) const { return !(*this == o); }
};

}  // namespace nightcomb
