#pragma once
// The window settings file: the window choices kept between runs, as one JSON object whose
// members are written in a fixed order and form (Qt's JSON writer sorts keys, so the writer is
// our own). Applying the read members to the widgets is the window's business; everything here
// runs on the GUI thread, once at start and once at close.

#include "stacking/settings/SharpenSettings.h"
#include "stacking/settings/StackSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace nightcomb {

// The limits of the window's numeric choices: the pages build their widgets with them, and a
// stored value outside them is refused.
struct WholeRange {
    int min;
    int max;
};
constexpr WholeRange KEEP_BEST_RANGE{1, 100};  // percent of the sharpest frames stacked
constexpr WholeRange FRAME_LIMIT_RANGE{0, 10000};
constexpr WholeRange EXPOSURE_RANGE{-13, 100};
constexpr WholeRange GAIN_RANGE{0, 100};
constexpr WholeRange BRIGHTNESS_RANGE{-100, 100};
constexpr WholeRange WB_RANGE{10, 300};  // hundredths of a white-balance multiplier
constexpr WholeRange AP_SIZE_RANGE{AP_SIZE_MIN, AP_SIZE_MAX};  // pixels; 0 (automatic) besides

// The stored words of the display stretch, in the order of the window's list: "linear", "auto".
QStringList display_stretch_words();
// The stored words of the live view's zoom, in the order of its list: "fit", "1:1", "2:1".
QStringList live_zoom_words();

struct WindowSettings {
    QString output_dir;
    std::optional<QString> custom_temp_dir;  // no value is written as null
    bool az_alt_correct = false;
    QString az_target_type = QStringLiteral("Csillag");
    int resolution_index = 0;
    int hemisphere_index = 0;
    QString align_mode = QStringLiteral("auto");     // a stored word of align_words()
    int keep_best = 100;                             // percent of the sharpest frames stacked
    QString record_format = QStringLiteral("tiff");  // "tiff" (TIFF frames) or "ser" (SER video)
    bool keep_recording = true;  // the raw frames are what is stacked again later
    // Members added later go after the first ones, so a file of an older version reads as before.
    bool save_png = true;
    bool save_tiff = false;
    bool save_fits = false;
    QString method = QStringLiteral("average");  // a stored word of method_words()
    int frame_limit = 0;                         // 0: unlimited
    bool auto_exposure = true;
    double exposure = 5.0;  // the manual value, kept while automatic exposure is on
    int gain = 0;
    int brightness = 0;
    // White balance in hundredths, as the sliders hold it; the file shows the multipliers.
    int wb_r = 100;
    int wb_g = 100;
    int wb_b = 100;
    QString local_align = QStringLiteral("auto");  // a stored word of local_words()
    int ap_size = 0;                               // 0: automatic, else inside AP_SIZE_RANGE
    bool live_stack = false;
    QString display_stretch = QStringLiteral("linear");  // "linear" or "auto"
    bool histogram_log = false;
    int result_depth = 8;  // bits per channel of PNG and TIFF results: 8 or 16
    QString dark_file;     // the master dark; empty: none
    QString flat_file;     // the master flat; empty: none
    // The sharpening page: an object of the six layer amounts, the denoising and the
    // deconvolution's stored word.
    SharpenSettings sharpen;
    bool rgb_align = true;   // red and blue registered on green (automatic), or left as stacked
    bool focus_aid = false;  // the focus number under the live view
    QString zoom = QStringLiteral("fit");  // a stored word of live_zoom_words()
    bool reticle = false;
    bool night_view = false;                     // the window red on black
    QString target_name;                         // what is recorded ("Jupiter"); empty: unsaid
    QString naming = QStringLiteral("stacked");  // a stored word of naming_words()
    bool night_folders = false;                  // results in a folder per night
    // Position, size and maximised state as QWidget::saveGeometry gives them; written in
    // base64, empty when there is none.
    QByteArray window_geometry;
    // INDI servers whose cameras are listed ("host:port" or "localhost:/socket"), read at the
    // start by indi_servers_from_config and written back as read (before window_geometry).
    QStringList indi_servers{QStringLiteral("localhost:7624")};
    // Per camera name: its "controls" (name: value, as the camera took them) and its
    // "region" ([x, y, width, height]). Written only once something is remembered.
    QJsonObject cameras;
};

// The file's exact text: four-space indent, members in order, no line end after the brace.
QByteArray format_window_settings(const WindowSettings& settings);

// Writes the file by replace_file (capture/AtomicReplace.h): a failure, a full disk included,
// leaves the old file whole and says why; a folder or device of that name is left alone.
bool save_window_settings(const QString& path, const WindowSettings& settings, QString* error);

enum class SettingsRead { Missing, Ok, Failed };

// Reads and parses the file; on Failed, *error says why (unreadable, not UTF-8, not JSON, not
// an object).
SettingsRead read_window_settings(const QString& path, QJsonObject* object, QString* error);

// The members of a read file that may be applied, each checked on its own. A member that is
// absent, or a folder that is null, empty or no longer exists, has no value here and no line.
struct StoredSettings {
    std::optional<QString> output_dir;
    std::optional<QString> custom_temp_dir;
    std::optional<bool> az_alt_correct;
    std::optional<QString> az_target_type;  // any text; only "Hold" means the Moon
    std::optional<int> resolution_index;    // an index of the resolution list
    std::optional<int> hemisphere_index;    // an index of the list, or -1 for one outside it
    std::optional<QString> align_mode;      // a stored word of align_words()
    std::optional<int> keep_best;           // inside KEEP_BEST_RANGE
    std::optional<QString> record_format;   // "tiff" or "ser"
    std::optional<bool> keep_recording;
    std::optional<bool> save_png;
    std::optional<bool> save_tiff;
    std::optional<bool> save_fits;
    std::optional<QString> method;  // a stored word of method_words()
    std::optional<int> frame_limit;
    std::optional<bool> auto_exposure;
    std::optional<double> exposure;
    std::optional<int> gain;
    std::optional<int> brightness;
    std::optional<int> wb_r;  // hundredths, the nearest to the stored multiplier
    std::optional<int> wb_g;
    std::optional<int> wb_b;
    std::optional<QString> local_align;  // a stored word of local_words()
    std::optional<int> ap_size;          // 0, or inside AP_SIZE_RANGE
    std::optional<bool> live_stack;
    std::optional<QString> display_stretch;  // "linear" or "auto"
    std::optional<bool> histogram_log;
    std::optional<int> result_depth;   // 8 or 16
    std::optional<QString> dark_file;  // any text; empty: none
    std::optional<QString> flat_file;
    // Every amount inside its range and a known deconvolution word; an object missing a member
    // keeps that member's default.
    std::optional<SharpenSettings> sharpen;
    std::optional<bool> rgb_align;
    std::optional<bool> focus_aid;
    std::optional<QString> zoom;  // a stored word of live_zoom_words()
    std::optional<bool> reticle;
    std::optional<bool> night_view;
    std::optional<QString> target_name;  // any text: the window makes it safe for names
    std::optional<QString> naming;       // a stored word of naming_words()
    std::optional<bool> night_folders;
    // Bytes in the form QWidget::saveGeometry writes (checked by its magic number only: whether
    // they fit this screen is the window's business). An empty text has no value and no line.
    std::optional<QByteArray> window_geometry;
    // An object of objects, each with an optional "controls" object of numbers and an
    // optional "region" of four whole numbers (width and height above 0).
    std::optional<QJsonObject> cameras;
    // A list of texts, none empty.
    std::optional<QStringList> indi_servers;
};

// The first four bytes (big-endian) of what QWidget::saveGeometry writes.
constexpr quint32 SAVED_GEOMETRY_MAGIC = 0x1D9D0CB;

// Checks the members of a parsed file against the sizes of the two lists and the ranges above.
// A member of the wrong kind or out of range gets no value and one console line in *errors
// ("Hiba a konfiguráció betöltésekor: {key} = {json}: {why}"), in member order; the members
// after it are still checked.
StoredSettings check_window_settings(const QJsonObject& object, int resolution_count,
                                     int hemisphere_count, QStringList* errors);

// The window's start: the members of the file that may be applied, none when there is no file.
// An unreadable file and every refused member print their console line.
StoredSettings load_window_config(const QString& path, int resolution_count, int hemisphere_count);

// The window's close: writes the file, or prints the console line saying why it could not.
void save_window_config(const QString& path, const WindowSettings& settings);

// A JSON string literal with the usual escapes; other characters are kept as they are.
QString json_quote(const QString& text);

}  // namespace nightcomb
