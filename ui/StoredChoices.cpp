/*
 * Translates between stored settings, whose fields may be absent, and the choice structs of the
 * pages. Each restored() receives the present choices by value, overwrites the fields that were
 * stored and returns the result, so an absent field keeps what the caller passed in.
 * window_settings() goes the other way and gathers all the structs into one WindowSettings. Most
 * enums are stored as words from their tables, and both directions have to use the same table for
 * a choice to survive.
 */
#include "ui/StoredChoices.h"

#include "stacking/settings/StackWords.h"

namespace nightcomb {

namespace {

// The building block of every restored(): an empty optional leaves the choice untouched, while a
// stored false, 0 or empty text does replace it.
template <typename T>
void take(const std::optional<T>& stored, T* choice) {
    if (stored) {
        *choice = *stored;
    }
}

// A stored word the check accepted; the choice stays when the table has no such word.
template <typename E>
void take_word(const std::optional<QString>& stored, const std::vector<ChoiceWords<E>>& table,
               E* choice) {
    if (stored) {
        *choice = from_stored(table, *stored).value_or(*choice);
    }
}

// Shared by restored() and window_settings(), so the word written is the word recognised.
const QString SER_WORD = QStringLiteral("ser");
const QString TIFF_WORD = QStringLiteral("tiff");

}  // namespace

CameraChoices restored(CameraChoices c, const StoredSettings& s) {
    take(s.resolution_index, &c.resolution_index);
    take(s.auto_exposure, &c.auto_exposure);
    take(s.exposure, &c.exposure);
    take(s.gain, &c.gain);
    take(s.brightness, &c.brightness);
    take(s.wb_r, &c.wb_r);
    take(s.wb_g, &c.wb_g);
    take(s.wb_b, &c.wb_b);
    return c;
}

StackingChoices restored(StackingChoices c, const StoredSettings& s) {
    take(s.az_alt_correct, &c.stack.field_rotation);
    // Unlike take_word(), an unknown word here does not keep the present choice but sets the
    // stars.
    if (s.az_target_type) {
        // Only the Moon's word exactly selects the Moon; any other text is the stars.
        c.stack.target =
            from_stored(target_words(), *s.az_target_type).value_or(RotationTarget::Stars);
    }
    // The index is turned into text to look it up: 1 becomes "1". If no row has that word,
    // hemisphere_listed becomes false and North merely fills the field; the stacking page then
    // shows no entry.
    if (s.hemisphere_index) {
        // The file keeps the hemisphere as its index in the list, the table's stored word.
        const std::optional<Hemisphere> listed =
            from_stored(hemisphere_words(), QString::number(*s.hemisphere_index));
        c.hemisphere_listed = listed.has_value();
        c.stack.hemisphere = listed.value_or(Hemisphere::North);
    }
    take_word(s.align_mode, align_words(), &c.stack.align);
    take(s.keep_best, &c.stack.keep_best);
    take_word(s.method, method_words(), &c.stack.method);
    take(s.frame_limit, &c.frame_limit);
    take_word(s.local_align, local_words(), &c.stack.local_align);
    take(s.ap_size, &c.stack.ap_size);
    take(s.live_stack, &c.live_stack);
    // Stored as a yes or no but held as an enum, so take() does not fit.
    if (s.rgb_align) {
        c.stack.rgb_align = *s.rgb_align ? RgbAlign::Automatic : RgbAlign::Off;
    }
    take(s.dark_file, &c.stack.dark_file);
    take(s.flat_file, &c.stack.flat_file);
    return c;
}

ExportChoices restored(ExportChoices c, const StoredSettings& s) {
    // Any stored word other than exactly "ser" gives TIFF frames; "SER" does too, since the
    // comparison heeds case.
    if (s.record_format) {
        c.record_format =
            *s.record_format == SER_WORD ? RecordFormat::Ser : RecordFormat::TiffFrames;
    }
    take(s.keep_recording, &c.keep_recording);
    take(s.save_png, &c.png);
    take(s.save_tiff, &c.tiff);
    take(s.save_fits, &c.fits);
    take(s.result_depth, &c.result_depth);
    take(s.target_name, &c.naming.target);
    take_word(s.naming, naming_words(), &c.naming.naming);
    take(s.night_folders, &c.naming.night_folders);
    return c;
}

LiveChoices restored(LiveChoices c, const StoredSettings& s) {
    // These words form a plain list in which a word's position is the enum's number, so the order
    // of the list must follow the enum. A word not found gives -1 and the present choice stays.
    if (s.display_stretch) {
        const int index = display_stretch_words().indexOf(*s.display_stretch);
        if (index >= 0) {
            c.stretch = static_cast<DisplayStretch>(index);
        }
    }
    take(s.histogram_log, &c.histogram_log);
    take(s.focus_aid, &c.focus_aid);
    // Matched by position, as the stretch is.
    if (s.zoom) {
        const int index = live_zoom_words().indexOf(*s.zoom);
        if (index >= 0) {
            c.zoom = static_cast<LiveZoom>(index);
        }
    }
    take(s.reticle, &c.reticle);
    return c;
}

SharpenSettings restored(SharpenSettings c, const StoredSettings& s) {
    // The amounts are stored as one unit: either the whole set replaces the present one or none of
    // it does.
    take(s.sharpen, &c);
    return c;
}

// Every field added here needs its counterpart in the restored() of its struct, or the choice is
// saved but not taken up again.
WindowSettings window_settings(const QString& output_dir, const QString& custom_temp_dir,
                               const CameraChoices& camera, const StackingChoices& stacking,
                               const ExportChoices& results, const LiveChoices& live,
                               const SharpenSettings& sharpen) {
    WindowSettings s;
    s.output_dir = output_dir;
    // An empty folder is not assigned, so the field keeps its default state.
    if (!custom_temp_dir.isEmpty()) {
        s.custom_temp_dir = custom_temp_dir;
    }
    s.az_alt_correct = stacking.stack.field_rotation;
    s.az_target_type = words_of(stacking.stack.target).stored;
    s.resolution_index = camera.resolution_index;
    // Reverses the lookup in restored(): the table's word is a number in text form, so "1" is
    // written as 1. -1 records that no entry was selected.
    s.hemisphere_index =
        stacking.hemisphere_listed ? words_of(stacking.stack.hemisphere).stored.toInt() : -1;
    s.align_mode = words_of(stacking.stack.align).stored;
    s.keep_best = stacking.stack.keep_best;
    s.record_format = results.record_format == RecordFormat::Ser ? SER_WORD : TIFF_WORD;
    s.keep_recording = results.keep_recording;
    s.save_png = results.png;
    s.save_tiff = results.tiff;
    s.save_fits = results.fits;
    s.method = words_of(stacking.stack.method).stored;
    s.frame_limit = stacking.frame_limit;
    s.auto_exposure = camera.auto_exposure;
    s.exposure = camera.exposure;
    s.gain = camera.gain;
    s.brightness = camera.brightness;
    s.wb_r = camera.wb_r;
    s.wb_g = camera.wb_g;
    s.wb_b = camera.wb_b;
    s.local_align = words_of(stacking.stack.local_align).stored;
    s.ap_size = stacking.stack.ap_size;
    s.live_stack = stacking.live_stack;
    // The enum's number picks the word by position; value() returns an empty text for a number
    // outside the list, where plain indexing would not be allowed.
    s.display_stretch = display_stretch_words().value(static_cast<int>(live.stretch));
    s.histogram_log = live.histogram_log;
    s.result_depth = results.result_depth;
    s.dark_file = stacking.stack.dark_file;
    s.flat_file = stacking.stack.flat_file;
    s.sharpen = sharpen;
    s.rgb_align = stacking.stack.rgb_align == RgbAlign::Automatic;
    s.focus_aid = live.focus_aid;
    s.zoom = live_zoom_words().value(static_cast<int>(live.zoom));
    s.reticle = live.reticle;
    s.target_name = results.naming.target;
    s.naming = words_of(results.naming.naming).stored;
    s.night_folders = results.naming.night_folders;
    return s;
}

}  // namespace nightcomb
