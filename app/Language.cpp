/*
 * Keeps the language choice in config.ini and fills the shared `translations` table from a
 * language file. At start load_config yields a code, load_language refills the table for that
 * code, and tr reads the table from then on. All paths are built from APP_PATHS, so that must be
 * set before the first call. is_language_code guards every place where a code is read from a file,
 * written to one or used to name one.
 */
#include "app/Language.h"

#include "app/AppPaths.h"
#include "app/Console.h"
#include "app/Globals.h"
#include "app/IniFile.h"
#include "app/StartupFile.h"
#include "capture/AtomicReplace.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace nightcomb {

namespace {

const QString kIniName = QStringLiteral("config.ini");
const QString kSection = QStringLiteral("General");
const QString kOption = QStringLiteral("language");

// Reads config.ini. A missing or unopenable file gives an empty IniFile (no sections); a file
// the parser rejects, or one that is not a regular file of a sane size, gives false.
bool read_ini(IniFile* ini, QString* error) {
    const QString ini_path = APP_PATHS.settings_file(kIniName);
    QByteArray bytes;
    QString why;
    switch (read_startup_file(ini_path, &bytes, &why)) {
        case StartupFileRead::Missing:
            *ini = IniFile{};
            return true;
        case StartupFileRead::Failed:
            // A regular file without read permission counts as empty and not as a failure, so
            // load_config reaches "en" through the absent option.
            if (QFileInfo(ini_path).isFile() && !QFileInfo(ini_path).isReadable()) {
                *ini = IniFile{};
                return true;
            }
            *error = why;
            return false;
        case StartupFileRead::Ok:
            break;
    }
    return IniFile::parse(bytes, ini, error);
}

bool write_ini(const IniFile& ini, QString* error) {
    // Checked to the end, so a full disk leaves the old file whole and says so.
    return replace_file(APP_PATHS.settings_file(kIniName), ini.serialize(), error);
}

}  // namespace

// A file created here is read back like one that was already there, so both pass the same checks.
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
    // An absent section or option is no error: the result is "en" without a console line.
    const QString* value = ini.value(kSection, kOption);
    if (!value) {
        return QStringLiteral("en");
    }
    // Hand-edited values are evened out before the check: " HU " becomes "hu".
    const QString code = value->trimmed().toLower();
    if (!is_language_code(code)) {
        // The code becomes a file name under lang/: nothing else may reach the path.
        console_line(QStringLiteral("Hiba a config.ini olvasásakor: %1 (nyelv: en)")
                         .arg(QStringLiteral("invalid language code")));
        return QStringLiteral("en");
    }
    return code;
}

bool save_language_config(const QString& lang_code, QString* error_out) {
    IniFile ini;
    QString error;
    bool ok = is_language_code(lang_code);
    if (!ok) {
        error = QStringLiteral("invalid language code");
    } else {
        // Each step runs only if the one before it succeeded. The file is read first so that its
        // other options are written back, and one that read_ini refuses is never overwritten.
        ok = read_ini(&ini, &error);
    }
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
    // With `ec` passed in, a missing folder throws nothing here and leads to the fallback list
    // below.
    fs::directory_iterator it(QFile::encodeName(APP_PATHS.lang_dir).toStdString(), ec);
    if (!ec) {
        for (const fs::directory_entry& entry : it) {
            const QString name = QString::fromStdString(entry.path().filename().string());
            if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".txt"))) {
                continue;
            }
            // Cuts the four characters of ".txt": "hu.txt" gives "hu".
            const QString code = name.left(name.size() - 4);
            // load_language makes the same test, so a listed code is not turned away there for its
            // spelling.
            if (is_language_code(code)) {
                codes << code;
            }
        }
    }
    if (codes.isEmpty()) {
        codes << QStringLiteral("hu") << QStringLiteral("en");
    }
    return codes;
}

void load_language(const QString& lang_code) {
    // Emptied before any check, so each early return below leaves an empty table and tr shows
    // bracketed keys, not the previous language.
    translations.clear();
    const QString path = APP_PATHS.lang_file(lang_code);
    QByteArray bytes;
    QString error;
    // A malformed code never opens a file; it is reported as missing, and `path` then serves only
    // the console line.
    const StartupFileRead read = is_language_code(lang_code)
                                     ? read_startup_file(path, &bytes, &error)
                                     : StartupFileRead::Missing;
    if (read == StartupFileRead::Missing) {
        console_line(QStringLiteral("\u26A0\uFE0F Nyelvi fájl nem található: %1").arg(path));
        return;
    }
    if (read == StartupFileRead::Failed) {
        console_line(QStringLiteral("Hiba a nyelvi fájl megnyitásakor (%1): %2").arg(path, error));
        return;
    }
    // Tested before decoding, because fromUtf8 replaces malformed bytes without reporting them.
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
        // Only the first '=' splits the line: "a = b = c" gives key "a" and text "b = c".
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        // The last of several lines with the same key wins. "key=" stores an empty text, which tr
        // returns without brackets.
        translations.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
}

bool is_language_code(const QString& code) {
    if (code.isEmpty()) {
        return false;
    }
    for (const QChar c : code) {
        // Compares plain ASCII ranges, since QChar::isLetter would also let in letters such as é.
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

QString tr(const QString& key) {
    // constFind never inserts, so a lookup leaves the table unchanged for other threads reading
    // it; operator[] would add the missing key.
    const auto it = translations.constFind(key);
    if (it == translations.constEnd()) {
        return QLatin1Char('[') + key + QLatin1Char(']');
    }
    return it.value();
}

}  // namespace nightcomb
