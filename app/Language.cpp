#include "app/Language.h"

#include "app/AppPaths.h"
#include "app/Console.h"
#include "app/Globals.h"
#include "app/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>
#include <system_error>

namespace nightcomb {

namespace {

const QString kIniName = QStringLiteral("config.ini");
const QString kSection = QStringLiteral("General");
const QString kOption = QStringLiteral("language");

// Reads config.ini. A missing or unopenable file gives an empty IniFile (no sections); a file
// the parser rejects gives false.
bool read_ini(IniFile* ini, QString* error) {
    QFile file(APP_PATHS.settings_file(kIniName));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        *ini = IniFile{};
        return true;
    }
    return IniFile::parse(file.readAll(), ini, error);
}

bool write_ini(const IniFile& ini, QString* error) {
    // Write-then-rename, so a failure part-way leaves the old file whole.
    QSaveFile file(APP_PATHS.settings_file(kIniName));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(ini.serialize());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

QString load_config() {
    if (!QFileInfo::exists(APP_PATHS.settings_file(kIniName))) {
        IniFile fresh;
        fresh.set(kSection, kOption, QStringLiteral("en"));
        QString error;
        if (!write_ini(fresh, &error)) {
            console_line(
                QStringLiteral("Hiba a config.ini létrehozásakor: %1 (nyelv: en)").arg(error));
            return QStringLiteral("en");
        }
    }
    IniFile ini;
    QString error;
    if (!read_ini(&ini, &error)) {
        console_line(QStringLiteral("Hiba a config.ini olvasásakor: %1 (nyelv: en)").arg(error));
        return QStringLiteral("en");
    }
    const QString* value = ini.value(kSection, kOption);
    if (!value) {
        return QStringLiteral("en");
    }
    return value->trimmed().toLower();
}

bool save_language_config(const QString& lang_code, QString* error_out) {
    IniFile ini;
    QString error;
    bool ok = read_ini(&ini, &error);
    if (ok) {
        ini.set(kSection, kOption, lang_code);
        ok = write_ini(ini, &error);
    }
    if (!ok) {
        console_line(
            QStringLiteral("Hiba a nyelvi beállítás mentésekor (config.ini): %1").arg(error));
        if (error_out) {
            *error_out = error;
        }
    }
    return ok;
}

QStringList get_available_languages() {
    namespace fs = std::filesystem;
    QStringList codes;
    std::error_code ec;
    fs::directory_iterator it(QFile::encodeName(APP_PATHS.lang_dir).toStdString(), ec);
    if (!ec) {
        for (const fs::directory_entry& entry : it) {
            const QString name = QString::fromStdString(entry.path().filename().string());
            if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".txt"))) {
                continue;
            }
            codes << name.left(name.size() - 4);
        }
    }
    if (codes.isEmpty()) {
        codes << QStringLiteral("hu") << QStringLiteral("en");
    }
    return codes;
}

void load_language(const QString& lang_code) {
    translations.clear();
    const QString path = APP_PATHS.lang_file(lang_code);
    if (!QFileInfo::exists(path)) {
        console_line(QStringLiteral("\u26A0\uFE0F Nyelvi fájl nem található: %1").arg(path));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        console_line(QStringLiteral("Hiba a nyelvi fájl megnyitásakor (%1): %2")
                         .arg(path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (!is_valid_utf8(bytes)) {
        console_line(
            QStringLiteral("Hiba a nyelvi fájl olvasásakor (%1): nem érvényes UTF-8").arg(path));
        return;
    }
    const QStringList lines = split_lines(QString::fromUtf8(bytes));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        translations.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
}

QString tr(const QString& key) {
    const auto it = translations.constFind(key);
    if (it == translations.constEnd()) {
        return QLatin1Char('[') + key + QLatin1Char(']');
    }
    return it.value();
}

}  // namespace nightcomb
