#pragma once
// The window settings file: six window choices kept between runs, as one JSON object whose
// members are written in a fixed order and form (Qt's JSON writer sorts keys, so the writer is
// our own). Applying the read members to the widgets is the window's business.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace nightcomb {

struct WindowSettings {
    QString output_dir;
    std::optional<QString> custom_temp_dir;  // no value is written as null
    bool az_alt_correct = false;
    QString az_target_type = QStringLiteral("Csillag");
    int resolution_index = 0;
    int hemisphere_index = 0;
    QString align_mode = QStringLiteral("auto");  // "auto", "features", "planet" or "surface"
};

// The file's exact text: four-space indent, members in order, no line end after the brace.
QByteArray format_window_settings(const WindowSettings& settings);

// Writes the file through a temporary file and a rename, so a failure never leaves it cut off.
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
    std::optional<QString> align_mode;      // "auto", "features", "planet" or "surface"
};

// Checks the members of a parsed file against the sizes of the two lists. A member of the wrong
// kind gets no value and one console line in *errors ("Hiba a konfiguráció betöltésekor: {key} =
// {json}: {why}"), in member order; the members after it are still checked.
StoredSettings check_window_settings(const QJsonObject& object, int resolution_count,
                                     int hemisphere_count, QStringList* errors);

// A JSON string literal with the usual escapes; other characters are kept as they are.
QString json_quote(const QString& text);

}  // namespace nightcomb
