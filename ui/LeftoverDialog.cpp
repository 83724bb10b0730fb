/*
 * Asks what to do with leftover recordings in a modal dialog and hands the choice back as a value;
 * no file is touched here. The constructor builds the message, the list and the buttons, and adds
 * up the frames and bytes that the delete question names. Each button stores its answer before it
 * closes the dialog, and ask reads that answer once exec returns, so the dialog's own result code
 * plays no part. The answer starts as Keep, so Escape or the window's close button keeps the
 * recordings.
 */
#include "ui/LeftoverDialog.h"

#include "ui/PageParts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace nightcomb {

namespace {

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    // No is the default: a stray Enter must not delete a night's frames.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

QString LeftoverDialog::line_of(const LeftoverRecording& leftover) {
    const QString when =
        leftover.recorded.isValid()
            ? leftover.recorded.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
            : QStringLiteral("?");
    // One arg call fills all six places in a single pass, so a folder with %2 in its name is shown
    // as it is; chained calls would take that for a place to fill.
    return QStringLiteral("%1 \u2014 %2 \u2014 %3 \u2014 %4 %5 \u2014 %6")
        .arg(QDir::toNativeSeparators(leftover.folder), text_of(kept_reason_key(leftover.reason)),
             when, QString::number(leftover.frames), text_of("frames_suffix"),
             size_text(leftover.bytes));
}

RecordingController::LeftoverChoice LeftoverDialog::ask(const QList<LeftoverRecording>& leftovers,
                                                       QWidget* parent) {
    LeftoverDialog box(text_of("leftover_title"), text_of("leftover_msg"), leftovers, parent);
    box.exec();
    if (box.answer() == Answer::Stack) {
        return RecordingController::LeftoverChoice::Stack;
    }
    // Every answer but Stack and Delete ends as Keep, the choice that loses nothing.
    return box.answer() == Answer::Delete ? RecordingController::LeftoverChoice::Delete
                                          : RecordingController::LeftoverChoice::Keep;
}

LeftoverDialog::LeftoverDialog(const QString& title, const QString& message,
                               const QList<LeftoverRecording>& leftovers, QWidget* parent,
                               Confirm confirm)
    : QDialog(parent) {
    setObjectName(QStringLiteral("leftover_box"));
    setWindowTitle(title);
    setModal(true);

    QStringList lines;
    qint64 frames = 0;
    qint64 bytes = 0;
    for (const LeftoverRecording& leftover : leftovers) {
        lines << line_of(leftover);
        frames += leftover.frames;
        // One negative size turns the total into -1 and it stays there: sizes 5, -1 and 7 run 5,
        // -1, -1. Adding on would name a figure smaller than what is deleted.
        bytes = bytes < 0 || leftover.bytes < 0 ? -1 : bytes + leftover.bytes;
    }
    _text = QStringLiteral("%1\n\n%2").arg(message, lines.join(QLatin1Char('\n')));
    _delete_question = text_of("leftover_delete_confirm")
                           .replace(QLatin1String("%1"), QString::number(frames))
                           .replace(QLatin1String("%2"), gigabytes_text(bytes));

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
    // Enter lands on Keep, so a stray key press neither stacks nor deletes.
    keep->setDefault(true);
    keep->setFocus();
    layout->addWidget(buttons);

    // The clicks are connected one by one because a button box emits neither accepted nor rejected
    // for a DestructiveRole button.
    connect(stack, &QPushButton::clicked, this, [this] {
        _answer = Answer::Stack;
        accept();
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        _answer = Answer::Keep;
        reject();
    });
    // An empty Confirm falls back to the message box; passing one in lets a caller answer the
    // second question without it.
    connect(remove, &QPushButton::clicked, this,
            [this, confirm = confirm ? std::move(confirm) : Confirm(ask_yes_no)] {
                // Only a Yes deletes; No leaves the question open for another answer.
                if (confirm(this, text_of("leftover_delete_title"), _delete_question)) {
                    _answer = Answer::Delete;
                    accept();
                }
            });

    // As tall as its list needs, but never beyond two thirds of the screen: the list scrolls.
    const QScreen* screen = parent != nullptr && parent->screen() != nullptr
                                ? parent->screen()
                                : QGuiApplication::primaryScreen();
    const int room = screen != nullptr ? screen->availableGeometry().height() * 2 / 3 : 600;
    // The first row's height stands for all rows: 5 lines of 20 pixels in a frame of 1 want 102.
    // With 1080 usable screen pixels room is 720, so the list never demands more than 360 and the
    // message and buttons keep their share.
    const int wanted = list->sizeHintForRow(0) * std::max(1, static_cast<int>(lines.size())) +
                       2 * list->frameWidth();
    list->setMinimumHeight(std::min(wanted, room / 2));
    setMaximumHeight(std::max(room, 200));
    resize(std::max(520, sizeHint().width()), std::min(sizeHint().height(), room));
}

}  // namespace nightcomb
