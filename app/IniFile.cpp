/*
 * Turns INI text into an ordered list of sections and back. parse fills a local result line by
 * line and hands it over only when the whole text was accepted; the lookups and edits then scan
 * that list, and serialize writes it in its stored order. Option names are lower-cased by parse,
 * set and value, while section names are compared exactly as written.
 */
#include "app/IniFile.h"

#include "app/Console.h"

#include <QStringList>

namespace nightcomb {

bool IniFile::parse(const QByteArray& bytes, IniFile* out, QString* error) {
    // This check must precede fromUtf8, which would silently turn bad bytes into replacement
    // characters.
    if (!is_valid_utf8(bytes)) {
        *error = QStringLiteral("not valid UTF-8");
        return false;
    }
    IniFile result;
    const QStringList lines = split_lines(QString::fromUtf8(bytes));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // A comment is recognised only at the start of a line: "a = b ; c" keeps "b ; c" as its
        // value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            if (result.section(name)) {
                *error = where + QStringLiteral("section [%1] given twice").arg(name);
                return false;
            }
            result.sections.push_back(IniSection{name, {}});
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // indexOf gives -1 without an equals sign and 0 when the name before it is empty; both are
        // refused.
        if (eq <= 0) {
            *error = where + QStringLiteral("neither a section, an option nor a comment");
            return false;
        }
        if (result.sections.empty()) {
            *error = where + QStringLiteral("option before any section");
            return false;
        }
        const QString name = line.left(eq).trimmed().toLower();
        // Only the first equals sign splits, so "a = b=c" has the value "b=c". An empty value is
        // allowed.
        const QString value = line.mid(eq + 1).trimmed();
        IniSection& section = result.sections.back();
        for (const auto& option : section.options) {
            if (option.first == name) {
                *error = where + QStringLiteral("option '%1' given twice").arg(name);
                return false;
            }
        }
        section.options.emplace_back(name, value);
    }
    *out = std::move(result);
    return true;
}

// The pointer leads into the sections vector, so adding a section can invalidate it. The same
// holds for the reference from ensure_section.
const IniSection* IniFile::section(const QString& name) const {
    for (const auto& s : sections) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

IniSection& IniFile::ensure_section(const QString& name) {
    for (auto& s : sections) {
        if (s.name == name) {
            return s;
        }
    }
    sections.push_back(IniSection{name, {}});
    return sections.back();
}

// An option stored with an empty value gives a pointer to an empty string; nullptr means that the
// section or the option is absent.
const QString* IniFile::value(const QString& section_name, const QString& option) const {
    const IniSection* s = section(section_name);
    if (!s) {
        return nullptr;
    }
    const QString key = option.toLower();
    for (const auto& o : s->options) {
        if (o.first == key) {
            return &o.second;
        }
    }
    return nullptr;
}

void IniFile::set(const QString& section_name, const QString& option, const QString& value) {
    IniSection& s = ensure_section(section_name);
    const QString key = option.toLower();
    for (auto& o : s.options) {
        if (o.first == key) {
            o.second = value;
            return;
        }
    }
    s.options.emplace_back(key, value);
}

// Names and values go out without escaping, so a value must hold no line break to read back as one
// option.
QByteArray IniFile::serialize() const {
    QString text;
    for (const auto& s : sections) {
        text += QLatin1Char('[') + s.name + QStringLiteral("]\n");
        for (const auto& o : s.options) {
            text += o.first + QStringLiteral(" = ") + o.second + QLatin1Char('\n');
        }
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

}  // namespace nightcomb
