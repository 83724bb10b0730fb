/*
 * Ties key sequences to a window: add_shortcut() runs a callback when they are pressed, and
 * show_keys() puts their native names into a tooltip through tip_with_keys().
 */
#include "ui/Shortcuts.h"

#include <QShortcut>
#include <QWidget>

namespace nightcomb {

QString tip_with_keys(const QString& tip, const QKeySequence& keys) {
    const QString named = keys.toString(QKeySequence::NativeText);
    if (named.isEmpty()) {
        return tip;
    }
    if (tip.isEmpty()) {
        return named;
    }
    return QStringLiteral("%1 (%2)").arg(tip, named);
}

QShortcut* add_shortcut(QWidget* window, const QKeySequence& keys, std::function<void()> act) {
    auto* shortcut = new QShortcut(keys, window);
    // Anywhere in the window, never in another one (a box asking a question).
    shortcut->setContext(Qt::WindowShortcut);
    // The window is the connection's context, so the callback is not called once the window is
    // destroyed.
    QObject::connect(shortcut, &QShortcut::activated, window, std::move(act));
    return shortcut;
}

void show_keys(QWidget* widget, const QString& tip, const QKeySequence& keys) {
    widget->setToolTip(tip_with_keys(tip, keys));
}

}  // namespace nightcomb
