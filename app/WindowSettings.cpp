#include "app/WindowSettings.h"

#include "app/Console.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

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
    if (!QFileInfo::exists(path)) {
        return SettingsRead::Missing;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return SettingsRead::Failed;
    }
    const QByteArray bytes = file.readAll();
    if (!is_valid_utf8(bytes)) {
        *error = QStringLiteral("not valid UTF-8");
        return SettingsRead::Failed;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 at offset %2")
                     .arg(parse_error.errorString())
                     .arg(parse_error.offset);
        return SettingsRead::Failed;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the top level is not an object");
        return SettingsRead::Failed;
    }
    *object = doc.object();
    return SettingsRead::Ok;
}

}  // namespace nightcomb
