#pragma once
// The language setting in config.ini and the translation table read from lang/{code}.txt.
// The folders are those of APP_PATHS: the working directory, or for an installed program the
// installed language files and the settings folder (see AppPaths.h).

#include <QString>
#include <QStringList>

namespace nightcomb {

// Reads the language code from config.ini (creating the file with "en" when it is missing) and
// returns it in lower case. Never fails: every problem falls back to "en" with a console line.
QString load_config();

// Stores the code as option `language` of section General. Returns false (with a console line
// and *error set) when config.ini cannot be parsed or written; the old file then stays whole.
bool save_language_config(const QString& lang_code, QString* error = nullptr);

// The codes of the lang/*.txt files in directory order, or "hu" and "en" when there are none.
QStringList get_available_languages();

// Fills `translations` from lang/{code}.txt.
void load_language(const QString& lang_code);

// Language codes name files under lang/, so only letters, digits, '-' and '_' (ASCII) are codes:
// no path separator, no dot, no line break that could reach config.ini.
bool is_language_code(const QString& code);

// The text of a key in the language in force, or "[key]" when it has no entry.
QString tr(const QString& key);

// tr for a key spelled in the code. Inside a QObject the bare name tr is Qt's; every user text
// goes through ours, and this name reaches it from anywhere.
inline QString text_of(const char* key) {
    return tr(QString::fromLatin1(key));
}

}  // namespace nightcomb
