/*
 * Writes the window's settings as JSON text and reads them back member by member. Saving runs from
 * save_window_config through format_window_settings to replace_file. Loading runs from
 * load_window_config through read_window_settings, which vets the file as a whole, to
 * check_window_settings, which applies one Rule to each known member. The result is a
 * StoredSettings whose empty fields mean "keep the default", so one bad member does not cost the
 * others. The two directions share only the key names and stored words, which therefore have to
 * agree.
 */
#include "app/WindowSettings.h"

#include "app/Console.h"
#include "app/StartupFile.h"
#include "capture/AtomicReplace.h"
#include "stacking/settings/StackWords.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtEndian>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <utility>

namespace nightcomb {

// Builds a JSON string literal with its quotes. Quote, backslash and control characters are
// escaped; everything else, accented letters included, stays as it is and becomes UTF-8 when
// format_window_settings encodes the whole text.
QString json_quote(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"':
                out += QStringLiteral("\\\"");
                break;
            case '\\':
                out += QStringLiteral("\\\\");
                break;
            case '\b':
                out += QStringLiteral("\\b");
                break;
            case '\f':
                out += QStringLiteral("\\f");
                break;
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            default:
                if (c.unicode() < 0x20) {
                    out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                } else {
                    out += c;
                }
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The check of "display_stretch" takes exactly these words, so a setting saved with any other word
// is refused at the next load.
QStringList display_stretch_words() {
    return {QStringLiteral("linear"), QStringLiteral("auto")};
}

// Compared as whole texts by one_of: "1:1" is taken, "1 : 1" is refused.
QStringList live_zoom_words() {
    return {QStringLiteral("fit"), QStringLiteral("1:1"), QStringLiteral("2:1")};
}

namespace {

// The sharpening's members, one a line, indented one step further than the file's own.
QString sharpen_object(const SharpenSettings& sharpen) {
    QStringList lines;
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        // Keys count from 1 and the array from 0, so layers[0] is stored as "layer1". read_sharpen
        // makes the same shift; changing one side alone would move every amount to a neighbouring
        // layer.
        lines << QStringLiteral("        \"layer%1\": %2")
                     .arg(k + 1)
                     .arg(sharpen.layers[static_cast<size_t>(k)]);
    }
    lines << QStringLiteral("        \"denoise\": %1").arg(sharpen.denoise);
    // Saves the table's stored word for the mode, the same word read_sharpen looks up when
    // loading.
    lines << QStringLiteral("        \"deconvolution\": %1")
                 .arg(json_quote(words_of(sharpen.deconvolution).stored));
    // The closing brace is indented by four spaces to line up with the "sharpen" key, because this
    // text is placed as a value inside the outer object.
    return QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n    }");
}

}  // namespace

// Assembles the text by hand, which keeps the members in the order of the table below; a
// QJsonObject would sort them by key. Each value must already be valid JSON text when it enters
// the table, since nothing quotes or checks it afterwards.
QByteArray format_window_settings(const WindowSettings& s) {
    const auto flag = [](bool value) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    };
    // White balance is held in hundredths and stored as a multiplier: 150 is written as 1.5, and
    // multiplier_in turns 1.5 back into 150.
    const auto multiplier = [](int hundredths) { return QString::number(hundredths / 100.0); };
    // null records that no folder was chosen; the folder rule skips it on loading without a
    // console line.
    const QString temp =
        s.custom_temp_dir ? json_quote(*s.custom_temp_dir) : QStringLiteral("null");
    QStringList quoted;
    for (const QString& server : s.indi_servers) {
        quoted << json_quote(server);
    }
    const QString servers = QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
    // Each key here needs a row with the same key in stored_members. A key without one would be
    // written but ignored on loading. The geometry is binary, so it goes in as base64 text.
    const std::pair<const char*, QString> members[] = {
        {"output_dir", json_quote(s.output_dir)},
        {"custom_temp_dir", temp},
        {"az_alt_correct", flag(s.az_alt_correct)},
        {"az_target_type", json_quote(s.az_target_type)},
        {"resolution_index", QString::number(s.resolution_index)},
        {"hemisphere_index", QString::number(s.hemisphere_index)},
        {"align_mode", json_quote(s.align_mode)},
        {"keep_best", QString::number(s.keep_best)},
        {"record_format", json_quote(s.record_format)},
        {"keep_recording", flag(s.keep_recording)},
        {"save_png", flag(s.save_png)},
        {"save_tiff", flag(s.save_tiff)},
        {"save_fits", flag(s.save_fits)},
        {"method", json_quote(s.method)},
        {"frame_limit", QString::number(s.frame_limit)},
        {"auto_exposure", flag(s.auto_exposure)},
        {"exposure", QString::number(s.exposure)},
        {"gain", QString::number(s.gain)},
        {"brightness", QString::number(s.brightness)},
        {"wb_r", multiplier(s.wb_r)},
        {"wb_g", multiplier(s.wb_g)},
        {"wb_b", multiplier(s.wb_b)},
        {"local_align", json_quote(s.local_align)},
        {"ap_size", QString::number(s.ap_size)},
        {"live_stack", flag(s.live_stack)},
        {"display_stretch", json_quote(s.display_stretch)},
        {"histogram_log", flag(s.histogram_log)},
        {"result_depth", QString::number(s.result_depth)},
        {"dark_file", json_quote(s.dark_file)},
        {"flat_file", json_quote(s.flat_file)},
        {"sharpen", sharpen_object(s.sharpen)},
        {"indi_servers", servers},
        {"rgb_align", flag(s.rgb_align)},
        {"focus_aid", flag(s.focus_aid)},
        {"zoom", json_quote(s.zoom)},
        {"reticle", flag(s.reticle)},
        {"night_view", flag(s.night_view)},
        {"target_name", json_quote(s.target_name)},
        {"naming", json_quote(s.naming)},
        {"night_folders", flag(s.night_folders)},
        {"window_geometry", json_quote(QString::fromLatin1(s.window_geometry.toBase64()))},
    };
    QStringList lines;
    for (const auto& member : members) {
        // Key and value are passed to one arg call, which fills both places in a single pass. With
        // two chained calls, a "%1" or "%2" inside a folder name or target name could be taken for
        // a placeholder.
        lines << QStringLiteral("    \"%1\": %2").arg(QLatin1String(member.first), member.second);
    }
    // The cameras' values, only when there are some, so a file without cameras reads and
    // writes as it always has.
    if (!s.cameras.isEmpty()) {
        // Written from the stored QJsonObject as it stands, on a single line. With no cameras the
        // key is absent, and loading then leaves the field unset.
        lines << QStringLiteral("    \"cameras\": %1")
                     .arg(QString::fromUtf8(
                         QJsonDocument(s.cameras).toJson(QJsonDocument::Compact)));
    }
    // The members are joined with commas between them only, as JSON permits none after the last.
    // Encoding to UTF-8 happens once, here, for the whole text.
    return (QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}"))
        .toUtf8();
}

bool save_window_settings(const QString& path, const WindowSettings& settings, QString* error) {
    // Checked to the end: a full disk must not leave an empty file that loses every setting.
    return replace_file(path, format_window_settings(settings), error);
}

// Vets the file in stages: readable, valid UTF-8, well-formed JSON, an object at the top. *object
// is assigned only when all of them pass. Missing is kept apart from Failed because
// load_window_config stays silent for the first and prints a line for the second.
SettingsRead read_window_settings(const QString& path, QJsonObject* object, QString* error) {
    QByteArray bytes;
    // `error` is handed straight on, so a failed read already carries its reason when this
    // returns.
    switch (read_startup_file(path, &bytes, error)) {
        case StartupFileRead::Missing:
            return SettingsRead::Missing;
        case StartupFileRead::Failed:
            return SettingsRead::Failed;
        case StartupFileRead::Ok:
            break;
    }
    if (!is_valid_utf8(bytes)) {
        *error = QStringLiteral("not valid UTF-8");
        return SettingsRead::Failed;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 at offset %2")
                     .arg(parse_error.errorString(), QString::number(parse_error.offset));
        return SettingsRead::Failed;
    }
    // Well-formed JSON may still be an array: "[]" parses without an error and is stopped here.
    if (!doc.isObject()) {
        *error = QStringLiteral("the top level is not an object");
        return SettingsRead::Failed;
    }
    *object = doc.object();
    return SettingsRead::Ok;
}

namespace {

// An integer member: a JSON number without a fraction that fits an int.
std::optional<int> whole_number(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double d = value.toDouble();
    // The range is tested before the cast below, because converting a double that does not fit an
    // int is undefined behaviour. 5.0 passes as 5, while 5.5 and 3000000000 are refused.
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(d);
}

QString json_text(const QJsonValue& value) {
    // QJsonDocument holds only an array or an object at the top, so a single value is wrapped in
    // an array and the brackets are cut off again: 8.5 becomes "[8.5]", then "8.5]", then "8.5".
    // It gives refusal lines the value as JSON, with text still in quotes.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// What the check of one member decided: take its value, leave it out without a word (a folder
// that is gone), or refuse it with a console line.
enum class Verdict { Take, Skip, Refuse };

// A pointer to an optional field of StoredSettings. It lets one rule function serve many fields:
// flag(&S::save_png) and flag(&S::reticle) differ only in where they store the value.
template <typename T>
using Slot = std::optional<T> StoredSettings::*;
using Check = std::function<Verdict(const QJsonValue&, StoredSettings*)>;

// A kind of member: how its value is checked and stored, and the end of its refusal line.
struct Rule {
    // A check writes to the settings only once the value has passed. All members share one
    // StoredSettings, so a refusing or skipping check has to leave it as it found it.
    Check check;
    // Printed after the key and the value, so it is worded to follow them, as in "result_depth =
    // 12: not 8 or 16".
    QString why;
    // The same check, refused in words of its own ("not an index of the resolution list").
    Rule refused_as(const QString& words) const { return {check, words}; }
};

// One member of the file as the table below names it.
struct Member {
    // Looked up as Latin-1 text, so keys are plain ASCII literals.
    const char* key;
    Rule rule;
};

// Takes only JSON true and false; 1 or "true" is refused. Without the type test, toBool would
// quietly turn such values into false.
Rule flag(Slot<bool> slot) {
    return {[slot](const QJsonValue& v, StoredSettings* s) {
                if (!v.isBool()) {
                    return Verdict::Refuse;
                }
                s->*slot = v.toBool();
                return Verdict::Take;
            },
            QStringLiteral("not true or false")};
}

// Takes any string, the empty one included. An empty text is therefore stored as a value, which is
// different from an absent member that leaves the field unset.
Rule text(Slot<QString> slot) {
    return {[slot](const QJsonValue& v, StoredSettings* s) {
                if (!v.isString()) {
                    return Verdict::Refuse;
                }
                s->*slot = v.toString();
                return Verdict::Take;
            },
            QStringLiteral("not a text")};
}

// A folder is only taken while it still exists; null or empty means none was chosen.
Rule folder(Slot<QString> slot) {
    return {[slot](const QJsonValue& v, StoredSettings* s) {
                if (v.isNull()) {
                    return Verdict::Skip;
                }
                if (!v.isString()) {
                    return Verdict::Refuse;
                }
                const QString path = v.toString();
                // Skipping leaves the field unset, so the default folder applies and no error line
                // appears for a folder removed since the last run.
                if (path.isEmpty() || !QFileInfo::exists(path)) {
                    return Verdict::Skip;
                }
                s->*slot = path;
                return Verdict::Take;
            },
            QStringLiteral("not a text")};
}

// "not a, b or c"
QString not_one_of(const QStringList& words) {
    // Joins all words but the last with commas: three words give "not fit, 1:1 or 2:1", two give
    // "not linear or auto". The list needs at least two words, since last() requires one and the
    // part before "or" would otherwise be blank.
    return QStringLiteral("not %1 or %2")
        .arg(words.mid(0, words.size() - 1).join(QStringLiteral(", ")), words.last());
}

// Collects the file's words from a choice table in row order. The check and its refusal text both
// come from this list, so a new row in the table is accepted and named without further change.
template <typename E>
QStringList stored_words(const std::vector<ChoiceWords<E>>& table) {
    QStringList words;
    for (const ChoiceWords<E>& row : table) {
        words << row.stored;
    }
    return words;
}

// The comparison is case-sensitive: "ser" is taken, "SER" is refused. The lambda keeps its own
// copy of the words, because the rule outlives this call.
Rule one_of(Slot<QString> slot, const QStringList& words) {
    return {[slot, words](const QJsonValue& v, StoredSettings* s) {
                if (!v.isString() || !words.contains(v.toString())) {
                    return Verdict::Refuse;
                }
                s->*slot = v.toString();
                return Verdict::Take;
            },
            not_one_of(words)};
}

// Both ends of the range are included. An empty range refuses every number: a resolution list
// without entries gives 0 to -1, which no index can meet.
Rule whole_in(Slot<int> slot, WholeRange range) {
    return {[slot, range](const QJsonValue& v, StoredSettings* s) {
                const std::optional<int> n = whole_number(v);
                if (!n || *n < range.min || *n > range.max) {
                    return Verdict::Refuse;
                }
                s->*slot = n;
                return Verdict::Take;
            },
            QStringLiteral("not a whole number from %1 to %2").arg(range.min).arg(range.max)};
}

Rule number_in(Slot<double> slot, WholeRange range) {
    return {[slot, range](const QJsonValue& v, StoredSettings* s) {
                const double d = v.toDouble();
                if (!v.isDouble() || !(d >= range.min && d <= range.max)) {
                    return Verdict::Refuse;
                }
                s->*slot = d;
                return Verdict::Take;
            },
            QStringLiteral("not a number from %1 to %2").arg(range.min).arg(range.max)};
}

// A whole number inside the range, or 0 for a choice the program makes itself.
Rule zero_or_whole_in(Slot<int> slot, WholeRange range) {
    return {[slot, range](const QJsonValue& v, StoredSettings* s) {
                const std::optional<int> n = whole_number(v);
                // 0 is let through ahead of the range test, so it is accepted even when the range
                // starts above it.
                if (!n || (*n != 0 && (*n < range.min || *n > range.max))) {
                    return Verdict::Refuse;
                }
                s->*slot = n;
                return Verdict::Take;
            },
            QStringLiteral("not 0 (automatic) or a whole number from %1 to %2")
                .arg(range.min)
                .arg(range.max)};
}

// A multiplier as the hundredths a white-balance slider holds.
Rule multiplier_in(Slot<int> slot, WholeRange hundredths_range) {
    return {[slot, hundredths_range](const QJsonValue& v, StoredSettings* s) {
                // Rounding undoes the small error of the decimal form: 1.15 * 100.0 comes out just
                // under 115, and a plain cast would give 114. The range is tested on the rounded
                // value and before the cast, so the int always holds it.
                const double hundredths = std::round(v.toDouble() * 100.0);
                if (!v.isDouble() ||
                    !(hundredths >= hundredths_range.min && hundredths <= hundredths_range.max)) {
                    return Verdict::Refuse;
                }
                s->*slot = static_cast<int>(hundredths);
                return Verdict::Take;
            },
            QStringLiteral("not a multiplier from %1 to %2")
                .arg(hundredths_range.min / 100.0)
                .arg(hundredths_range.max / 100.0)};
}

// An index outside the hemisphere list leaves it without a current entry, read as northern.
Rule hemisphere_index(int hemisphere_count) {
    return {[hemisphere_count](const QJsonValue& v, StoredSettings* s) {
                const std::optional<int> index = whole_number(v);
                if (!index) {
                    return Verdict::Refuse;
                }
                // A whole number outside the list is taken as -1 and not refused. With two entries
                // 0 and 1 are kept, while 2 and -5 both become -1. The field is then set, unlike
                // that of an absent member.
                s->hemisphere_index = *index >= 0 && *index < hemisphere_count ? *index : -1;
                return Verdict::Take;
            },
            QStringLiteral("not a whole number")};
}

// Two separate values and not a range, so 12 is refused although it lies between them.
Rule result_depth() {
    return {[](const QJsonValue& v, StoredSettings* s) {
                const std::optional<int> bits = whole_number(v);
                if (!bits || (*bits != 8 && *bits != 16)) {
                    return Verdict::Refuse;
                }
                s->result_depth = *bits;
                return Verdict::Take;
            },
            QStringLiteral("not 8 or 16")};
}

// One amount of the sharpening object into *slot; an absent one keeps the default there.
bool read_amount(const QJsonObject& object, const QString& key, int lo, int hi, int* slot) {
    const QJsonValue member = object.value(key);
    // Undefined means the key is absent. An explicit null is a value, fails whole_number and
    // refuses the whole object.
    if (member.isUndefined()) {
        return true;
    }
    const std::optional<int> n = whole_number(member);
    if (!n || *n < lo || *n > hi) {
        return false;
    }
    *slot = *n;
    return true;
}

// Accepts or refuses the sharpening as a whole, so amounts from the file are never mixed with
// those left over from a refused object. Absent parts keep their defaults, and keys it does not
// know are ignored.
Verdict read_sharpen(const QJsonValue& v, StoredSettings* s) {
    if (!v.isObject()) {
        return Verdict::Refuse;
    }
    const QJsonObject o = v.toObject();
    // Filled apart from *s and copied over only at the end; a bad "denoise" after six good layers
    // thus leaves the stored settings untouched.
    SharpenSettings read;
    for (int k = 0; k < WAVELET_LAYERS; ++k) {
        if (!read_amount(o, QStringLiteral("layer%1").arg(k + 1), LAYER_AMOUNT_MIN,
                         LAYER_AMOUNT_MAX, &read.layers[static_cast<size_t>(k)])) {
            return Verdict::Refuse;
        }
    }
    if (!read_amount(o, QStringLiteral("denoise"), DENOISE_MIN, DENOISE_MAX, &read.denoise)) {
        return Verdict::Refuse;
    }
    const QJsonValue deconvolution = o.value(QLatin1String("deconvolution"));
    if (!deconvolution.isUndefined()) {
        // A value that is not a string is not looked up at all; it gives an empty mode and so
        // refuses the object.
        const std::optional<Deconvolution> mode =
            deconvolution.isString() ? from_stored(deconvolution_words(), deconvolution.toString())
                                     : std::nullopt;
        if (!mode) {
            return Verdict::Refuse;
        }
        read.deconvolution = *mode;
    }
    s->sharpen = read;
    return Verdict::Take;
}

Rule sharpen_amounts() {
    // mid(4) drops the leading "not " from the word list, as the sentence already begins with it.
    // The name layer6 is fixed text while the loops follow WAVELET_LAYERS, so a change of that
    // constant needs a change of these words.
    return {read_sharpen,
            QStringLiteral("not an object of layer1..layer6 from %1 to %2, denoise from %3 to %4 "
                           "and deconvolution %5")
                .arg(LAYER_AMOUNT_MIN)
                .arg(LAYER_AMOUNT_MAX)
                .arg(DENOISE_MIN)
                .arg(DENOISE_MAX)
                .arg(not_one_of(stored_words(deconvolution_words())).mid(4))};
}

// QWidget::restoreGeometry reads past the end of bytes cut short as zeros and takes them: so
// the bytes must hold at least what their version wrote (magic, version, two rectangles, the
// screen, two flags; the screen's width from version 2, one more rectangle from 3).
bool whole_saved_geometry(const QByteArray& bytes) {
    // The size test comes first because the magic number and the version are read directly from
    // the first bytes, big-endian as QDataStream writes them by default.
    if (bytes.size() < 8 || qFromBigEndian<quint32>(bytes.constData()) != SAVED_GEOMETRY_MAGIC) {
        return false;
    }
    const quint16 major = qFromBigEndian<quint16>(bytes.constData() + 4);
    // Sizes in bytes: magic 4 and version 4, two rectangles of 16, the screen number 4 and two
    // flags of 1 make 46. The screen width adds 4 for 50, and the third rectangle adds 16 for 66.
    // Versions above 3 must hold at least the 66 of version 3.
    const int needed = major >= 3 ? 66 : major == 2 ? 50 : 46;
    return major >= 1 && bytes.size() >= needed;
}

Rule saved_geometry() {
    return {[](const QJsonValue& v, StoredSettings* s) {
                if (!v.isString()) {
                    return Verdict::Refuse;
                }
                // format_window_settings writes an empty text when there is no geometry. It counts
                // as taken, so no line is printed, but the field stays unset.
                if (v.toString().isEmpty()) {
                    return Verdict::Take;  // none was saved
                }
                // Without the abort flag, characters outside the base64 alphabet would be skipped
                // and a damaged text could still yield bytes. toLatin1 turns characters it cannot
                // hold into '?', which is outside that alphabet and so ends the decoding as well.
                const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
                    v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                const QByteArray& bytes = *decoded;
                // The decoding result is tested first, so the bytes are examined only after a
                // complete decode.
                if (!decoded || !whole_saved_geometry(bytes)) {
                    return Verdict::Refuse;
                }
                s->window_geometry = bytes;
                return Verdict::Take;
            },
            QStringLiteral("not a saved window geometry in base64")};
}

// Checks one camera's object. "controls" and "region" may each be absent, so an empty object
// passes, but any other key refuses the entry.
bool camera_entry(const QJsonValue& entry) {
    if (!entry.isObject()) {
        return false;
    }
    const QJsonObject object = entry.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("controls")) {
            if (!it.value().isObject()) {
                return false;
            }
            const QJsonObject controls = it.value().toObject();
            for (const QJsonValue value : controls) {
                // Control values may have fractions and are not held to a range here; only their
                // type is checked.
                if (!value.isDouble()) {
                    return false;
                }
            }
        } else if (it.key() == QLatin1String("region")) {
            const QJsonArray region = it.value().toArray();
            // The order of the tests matters: four elements are established before region[3] is
            // read, and whole numbers before toInt, which would give 0 for a fraction. [0, 0, 640,
            // 480] passes; [0, 0, 0, 480] fails because width and height must be above zero.
            if (!it.value().isArray() || region.size() != 4 ||
                !std::all_of(region.begin(), region.end(),
                             [](const QJsonValue& v) { return whole_number(v).has_value(); }) ||
                region[0].toInt() < 0 || region[1].toInt() < 0 || region[2].toInt() <= 0 ||
                region[3].toInt() <= 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

Rule camera_values() {
    return {[](const QJsonValue& v, StoredSettings* s) {
                if (!v.isObject()) {
                    return Verdict::Refuse;
                }
                const QJsonObject cameras = v.toObject();
                // One bad entry refuses the member for all cameras. If all pass, the object is
                // kept in its JSON form, which is also how format_window_settings writes it back.
                for (const QJsonValue entry : cameras) {
                    if (!camera_entry(entry)) {
                        return Verdict::Refuse;
                    }
                }
                s->cameras = cameras;
                return Verdict::Take;
            },
            QStringLiteral("not an object keyed by camera name, each with \"controls\" (numbers) "
                           "and \"region\" ([x, y, width, height])")};
}

// Takes the list whole or not at all. An empty list is a valid value and is stored as such, so it
// is not the same as an absent member.
Rule server_list() {
    return {[](const QJsonValue& v, StoredSettings* s) {
                if (!v.isArray()) {
                    return Verdict::Refuse;
                }
                QStringList servers;
                for (const QJsonValue server : v.toArray()) {
                    // Blank entries are refused, and the others are stored without surrounding
                    // spaces. The form of an address is not examined here.
                    if (!server.isString() || server.toString().trimmed().isEmpty()) {
                        return Verdict::Refuse;
                    }
                    servers << server.toString().trimmed();
                }
                s->indi_servers = servers;
                return Verdict::Take;
            },
            QStringLiteral("not a list of servers (host:port or localhost:/path/to/socket)")};
}

// The members of the file, in the order they are checked and their lines printed: each its key
// and its kind, with the range or words it takes. A member without a value here keeps the
// window's default (WindowSettings). A new member is one more row.
std::vector<Member> stored_members(int resolution_count, int hemisphere_count) {
    using S = StoredSettings;
    // Built anew for each check, since the two index rows depend on the list lengths passed in:
    // three resolutions allow 0 to 2. A row takes effect on saved files only if
    // format_window_settings writes the same key.
    return {
        {"output_dir", folder(&S::output_dir)},
        {"custom_temp_dir", folder(&S::custom_temp_dir)},
        {"az_alt_correct", flag(&S::az_alt_correct)},
        {"az_target_type", text(&S::az_target_type)},
        {"resolution_index",
         whole_in(&S::resolution_index, {0, resolution_count - 1})
             .refused_as(QStringLiteral("not an index of the resolution list"))},
        {"hemisphere_index", hemisphere_index(hemisphere_count)},
        {"align_mode", one_of(&S::align_mode, stored_words(align_words()))},
        {"keep_best", whole_in(&S::keep_best, KEEP_BEST_RANGE)
                          .refused_as(QStringLiteral("not a whole percentage from 1 to 100"))},
        {"record_format",
         one_of(&S::record_format, {QStringLiteral("tiff"), QStringLiteral("ser")})},
        {"keep_recording", flag(&S::keep_recording)},
        {"save_png", flag(&S::save_png)},
        {"save_tiff", flag(&S::save_tiff)},
        {"save_fits", flag(&S::save_fits)},
        {"method", one_of(&S::method, stored_words(method_words()))},
        {"frame_limit", whole_in(&S::frame_limit, FRAME_LIMIT_RANGE)},
        {"auto_exposure", flag(&S::auto_exposure)},
        {"exposure", number_in(&S::exposure, EXPOSURE_RANGE)},
        {"gain", whole_in(&S::gain, GAIN_RANGE)},
        {"brightness", whole_in(&S::brightness, BRIGHTNESS_RANGE)},
        {"wb_r", multiplier_in(&S::wb_r, WB_RANGE)},
        {"wb_g", multiplier_in(&S::wb_g, WB_RANGE)},
        {"wb_b", multiplier_in(&S::wb_b, WB_RANGE)},
        {"local_align", one_of(&S::local_align, stored_words(local_words()))},
        {"ap_size", zero_or_whole_in(&S::ap_size, AP_SIZE_RANGE)},
        {"live_stack", flag(&S::live_stack)},
        {"display_stretch", one_of(&S::display_stretch, display_stretch_words())},
        {"histogram_log", flag(&S::histogram_log)},
        {"result_depth", result_depth()},
        {"dark_file", text(&S::dark_file)},
        {"flat_file", text(&S::flat_file)},
        {"sharpen", sharpen_amounts()},
        {"rgb_align", flag(&S::rgb_align)},
        {"focus_aid", flag(&S::focus_aid)},
        {"zoom", one_of(&S::zoom, live_zoom_words())},
        {"reticle", flag(&S::reticle)},
        {"night_view", flag(&S::night_view)},
        {"target_name", text(&S::target_name)},
        {"naming", one_of(&S::naming, stored_words(naming_words()))},
        {"night_folders", flag(&S::night_folders)},
        {"window_geometry", saved_geometry()},
        {"cameras", camera_values()},
        {"indi_servers", server_list()},
    };
}

}  // namespace

// Starts with every field unset and lets each row's check fill in its own. Keys in the file that
// have no row are passed over without a line. `errors` must not be null; refusals are appended to
// what it already holds.
StoredSettings check_window_settings(const QJsonObject& object, int resolution_count,
                                     int hemisphere_count, QStringList* errors) {
    StoredSettings stored;
    for (const Member& member : stored_members(resolution_count, hemisphere_count)) {
        const QJsonValue value = object.value(QLatin1String(member.key));
        // Only an absent key is passed over here. A null reaches the check, where folder skips it
        // and the other rules refuse it.
        if (value.isUndefined()) {
            continue;
        }
        // Skip needs no handling of its own: the field is simply still unset, and nothing is
        // printed.
        if (member.rule.check(value, &stored) == Verdict::Refuse) {
            // All three parts go into one arg call, so a percent sign in the refused value is not
            // taken for a placeholder.
            errors->append(
                QStringLiteral("Hiba a konfiguráció betöltésekor: %1 = %2: %3")
                    .arg(QString::fromLatin1(member.key), json_text(value), member.rule.why));
        }
    }
    return stored;
}

// Never fails towards the caller. A missing file gives empty settings silently, and an unusable
// one gives the same with a single console line, so in both cases the defaults apply.
StoredSettings load_window_config(const QString& path, int resolution_count, int hemisphere_count) {
    QJsonObject object;
    QString error;
    switch (read_window_settings(path, &object, &error)) {
        case SettingsRead::Missing:
            return {};
        case SettingsRead::Failed:
            console_line(QStringLiteral("Hiba a konfiguráció betöltésekor: %1").arg(error));
            return {};
        case SettingsRead::Ok:
            break;
    }
    QStringList errors;
    const StoredSettings stored =
        check_window_settings(object, resolution_count, hemisphere_count, &errors);
    // A refused member is reported and left out; the others still apply.
    for (const QString& line : errors) {
        console_line(line);
    }
    return stored;
}

// A failed save is reported only on the console; the caller gets no result and carries on.
void save_window_config(const QString& path, const WindowSettings& settings) {
    QString error;
    if (!save_window_settings(path, settings, &error)) {
        console_line(QStringLiteral("Hiba a konfiguráció mentésekor: %1").arg(error));
    }
}

}  // namespace nightcomb
