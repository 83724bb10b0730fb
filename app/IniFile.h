#pragma once
// A small INI reader and writer for config.ini: sections in order, options in order, option
// names in lower case. Comments and blank lines are not kept.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace nightcomb {

struct IniSection {
    QString name;
    std::vector<std::pair<QString, QString>> options;  // lower-case name, value
};

class IniFile {
  public:
    // Parses UTF-8 text. Rejects invalid UTF-8, an option before any section, a section or an
    // option given twice, and a line that is neither a section, an option nor a comment.
    static bool parse(const QByteArray& bytes, IniFile* out, QString* error);

    const IniSection* section(const QString& name) const;
    IniSection& ensure_section(const QString& name);
    // The value of an option (name in any case), or nullptr.
    const QString* value(const QString& section, const QString& option) const;
    // Sets an option; an existing one keeps its place, a new one goes last.
    void set(const QString& section, const QString& option, const QString& value);

    QByteArray serialize() const;

    std::vector<IniSection> sections;
};

}  // namespace nightcomb
