/*
 * Builds a modal question whose result is read from answer(), not from the dialog's return code,
 * since stacking and deleting both accept. The folder lines are made once and serve both the list
 * and text(). The size is worked out last, when the list has its rows.
 */
#include "ui/LeftoverDialog.h"

#include "ui/PageParts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace nightcomb {

LeftoverDialog::LeftoverDialog(const QString& title, const QString& message,
                               const QStringList& folders, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("leftover_box"));
    setWindowTitle(title);
    setModal(true);

    QStringList lines;
    for (const QString& folder : folders) {
        lines << QDir::toNativeSeparators(folder);
    }
    _text = QStringLiteral("%1\n\n%2").arg(message, lines.join(QLatin1Char('\n')));

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(message);
    label->setObjectName(QStringLiteral("leftover_message"));
    label->setWordWrap(true);
    layout->addWidget(label);

    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("leftover_list"));
    list->addItems(lines);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(list, 1);

    auto* buttons = new QDialogButtonBox;
    QPushButton* stack =
        buttons->addButton(text_of("leftover_stack"), QDialogButtonBox::AcceptRole);
    stack->setObjectName(QStringLiteral("leftover_stack_btn"));
    QPushButton* keep = buttons->addButton(text_of("leftover_keep"), QDialogButtonBox::RejectRole);
    keep->setObjectName(QStringLiteral("leftover_keep_btn"));
    QPushButton* remove =
        buttons->addButton(text_of("leftover_delete"), QDialogButtonBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("leftover_delete_btn"));
    // Enter on the freshly opened dialog therefore keeps the recordings. Escape or the title bar's
    // close sets no answer, so the initial Keep stands.
    keep->setDefault(true);
    keep->setFocus();
    layout->addWidget(buttons);

    connect(stack, &QPushButton::clicked, this, [this] {
        _answer = Answer::Stack;
        accept();
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        _answer = Answer::Keep;
        reject();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        _answer = Answer::Delete;
        accept();
    });

    // As tall as its list needs, but never beyond two thirds of the screen: the list scrolls.
    const QScreen* screen = parent != nullptr && parent->screen() != nullptr
                                ? parent->screen()
                                : QGuiApplication::primaryScreen();
    // A screen with 1080 usable rows gives a room of 720; with no screen known it is 600.
    const int room = screen != nullptr ? screen->availableGeometry().height() * 2 / 3 : 600;
    const int wanted = list->sizeHintForRow(0) * std::max(1, static_cast<int>(lines.size())) +
                       2 * list->frameWidth();
    // Five rows of 20 pixels and a frame of 1 want 102, which is granted. Fifty rows want 1002 and
    // get half the room, 360, and the rest scrolls.
    list->setMinimumHeight(std::min(wanted, room / 2));
    setMaximumHeight(std::max(room, 200));
    resize(std::max(520, sizeHint().width()), std::min(sizeHint().height(), room));
}

}  // namespace nightcomb
