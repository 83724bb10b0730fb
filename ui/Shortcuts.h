#pragma once
// Keyboard shortcuts of the window and how they are shown: each in the tooltip of the widget
// it stands for, in the words the user's keyboard has for it ("Ctrl+R"). GUI thread only.

#include <QKeySequence>
#include <QString>
#include <functional>

class QShortcut;
class QWidget;

namespace nightcomb {

// The window's keys: Start or Stop (whichever can be pressed), and Back to live view.
inline const QKeySequence START_STOP_KEYS{Qt::CTRL + Qt::Key_R};
inline const QKeySequence BACK_TO_LIVE_KEYS{Qt::Key_Escape};

// "Start recording (Ctrl+R)"; the keys alone for an empty tip, the tip alone without keys.
QString tip_with_keys(const QString& tip, const QKeySequence& keys);

// A shortcut anywhere in `window` that calls `act`; the window owns it.
QShortcut* add_shortcut(QWidget* window, const QKeySequence& keys, std::function<void()> act);
// The tooltip of a widget a shortcut stands for: its tip with the keys (tip_with_keys).
void show_keys(QWidget* widget, const QString& tip, const QKeySequence& keys);

}  // namespace nightcomb
