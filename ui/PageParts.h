#pragma once
// What every part of the window builds its widgets with: user texts through the language table,
// and widgets named after their fields so tests and the style sheet find them.

#include "app/Language.h"

#include <QString>

namespace nightcomb {

// Inside a QObject the bare name tr is Qt's; every user text of the window goes through ours.
inline QString text_of(const char* key) {
    return nightcomb::tr(QString::fromLatin1(key));
}

template <typename W>
W* named(W* widget, const char* field) {
    widget->setObjectName(QString::fromLatin1(field));
    return widget;
}

}  // namespace nightcomb
