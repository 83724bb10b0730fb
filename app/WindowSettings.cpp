#include "app/WindowSettings.h"

#include "app/Console.h"
#include "app/StartupFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <climits>
#include <cmath>

namespace nightcomb {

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

QByteArray format_window_settings(const WindowSettings& s) {
    const QString temp =
        s.custom_temp_dir ? json_quote(*s.custom_temp_dir) : QStringLiteral("null");
    QString text;
    text += QStringLiteral("{\n");
    text += QStringLiteral("    \"output_dir\": %1,\n").arg(json_quote(s.output_dir));
    text += QStringLiteral("    \"custom_temp_dir\": %1,\n").arg(temp);
    text += QStringLiteral("    \"az_alt_correct\": %1,\n")
                .arg(s.az_alt_correct ? QStringLiteral("true") : QStringLiteral("false"));
    text += QStringLiteral("    \"az_target_type\": %1,\n").arg(json_quote(s.az_target_type));
    text += QStringLiteral("    \"resolution_index\": %1,\n").arg(s.resolution_index);
    text += QStringLiteral("    \"hemisphere_index\": %1,\n").arg(s.hemisphere_index);
    text += QStringLiteral("    \"align_mode\": %1\n").arg(json_quote(s.align_mode));
    text += QStringLiteral("}");
    return text.toUtf8();
}

bool save_window_settings(const QString& path, const WindowSettings& settings, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = format_window_settings(settings);
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

SettingsRead read_window_settings(const QString& path, QJsonObject* object, QString* error) {
    QByteArray bytes;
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
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(d);
}

QString json_text(const QJsonValue& value) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

}  // namespace

StoredSettings check_window_settings(const QJsonObject& object, int resolution_count,
                                     int hemisphere_count, QStringList* errors) {
    StoredSettings stored;
    const auto reject = [errors](const char* key, const QJsonValue& value, const char* why) {
        errors->append(
            QStringLiteral("Hiba a konfiguráció betöltésekor: %1 = %2: %3")
                .arg(QString::fromLatin1(key), json_text(value), QString::fromLatin1(why)));
    };
    const auto folder = [&](const char* key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        if (!value.isString()) {
            reject(key, value, "not a text");
            return std::nullopt;
        }
        const QString path = value.toString();
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            return std::nullopt;
        }
        return path;
    };

    stored.output_dir = folder("output_dir");
    stored.custom_temp_dir = folder("custom_temp_dir");
    if (const QJsonValue v = object.value(QLatin1String("az_alt_correct")); !v.isUndefined()) {
        if (v.isBool()) {
            stored.az_alt_correct = v.toBool();
        } else {
            reject("az_alt_correct", v, "not true or false");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("az_target_type")); !v.isUndefined()) {
        if (v.isString()) {
            stored.az_target_type = v.toString();
        } else {
            reject("az_target_type", v, "not a text");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("resolution_index")); !v.isUndefined()) {
        const std::optional<int> index = whole_number(v);
        if (index && *index >= 0 && *index < resolution_count) {
            stored.resolution_index = index;
        } else {
            reject("resolution_index", v, "not an index of the resolution list");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("hemisphere_index")); !v.isUndefined()) {
        if (const std::optional<int> index = whole_number(v)) {
            // An index outside the list leaves it without a current entry, read as northern.
            stored.hemisphere_index = *index >= 0 && *index < hemisphere_count ? *index : -1;
        } else {
            reject("hemisphere_index", v, "not a whole number");
        }
    }
    if (const QJsonValue v = object.value(QLatin1String("align_mode")); !v.isUndefined()) {
        const QStringList modes = {QStringLiteral("auto"), QStringLiteral("features"),
                                   QStringLiteral("planet"), QStringLiteral("surface")};
        if (v.isString() && modes.contains(v.toString())) {
            stored.align_mode = v.toString();
        } else {
            reject("align_mode", v, "not auto, features, planet or surface");
        }
    }
    return stored;
}

}  // namespace nightcomb
