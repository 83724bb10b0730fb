#pragma once
// What every part of the window builds its widgets with: user texts through the language table,
// and widgets named after their fields so tests and the style sheet find them.

#include "app/Language.h"

#include <QString>

namespace nightcomb {

template <typename W>
W* named(W* widget, const char* field) {
    widget->setObjectName(QString::fromLatin1(field));
    return widget;
}

}  // namespace nightcomb
