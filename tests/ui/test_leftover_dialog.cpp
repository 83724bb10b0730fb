// The question about recordings left behind: however many folders, the dialog fits the screen
// with its answers on it, the folders scroll in a list, each says why it is there, when, how many
// frames and how big, and each answer is what it says; Delete only after a second Yes.

#include "app/Globals.h"
#include "tests/support/TestSupport.h"
#include "ui/LeftoverDialog.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <vector>

namespace nightcomb {
namespace {

// Builds n leftovers whose names carry the index padded to six digits, so index 7 becomes
// /tmp/nightcomb_000007 and no two rows share a folder. The reason and the recording time are left
// as LeftoverRecording sets them; a test that checks those sets them itself.
QList<LeftoverRecording> folders(int n) {
    QList<LeftoverRecording> leftovers;
    for (int i = 0; i < n; ++i) {
        LeftoverRecording leftover;
        leftover.folder = QStringLiteral("/tmp/nightcomb_%1").arg(i, 6, 10, QLatin1Char('0'));
        leftover.frames = 10;
        // 1 << 20 is 1,048,576 bytes, shifted as a 64-bit value because the left operand is a
        // qint64.
        leftover.bytes = qint64{1} << 20;
        leftovers << leftover;
    }
    return leftovers;
}

// Pins the 96,000 px tall box of 3000 leftovers whose buttons were off screen.
TEST(LeftoverDialog, ThousandsOfFoldersFitTheScreenAndScroll) {
    // The translation table is global and outlives a test, so each test here sets it before
    // building a dialog.
    translations.clear();
    // The available geometry leaves out space reserved by the desktop, such as a task bar, so it
    // is the stricter limit for the dialog with its frame.
    const int screen_height = QGuiApplication::primaryScreen()->availableGeometry().height();
    for (const int n : {1, 40, 3000}) {
        SCOPED_TRACE(n);
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), folders(n));
        // Shown without exec(), so the test goes on at once. Without show() the isVisible() checks
        // below would fail, since a child of a hidden window is never visible.
        box.show();
        EXPECT_LE(box.frameGeometry().height(), screen_height);
        auto* list = box.findChild<QListWidget*>(QStringLiteral("leftover_list"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), n);
        for (const char* name :
             {"leftover_stack_btn", "leftover_keep_btn", "leftover_delete_btn"}) {
            auto* button = box.findChild<QAbstractButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            // A widget's own position is relative to its direct parent, which may be a container
            // inside the dialog. mapTo() brings it into the dialog's coordinates, where it can be
            // compared with box.rect().
            const QRect inside(button->mapTo(&box, QPoint(0, 0)), button->size());
            EXPECT_TRUE(box.rect().contains(inside)) << name;
        }
        // The last line of the text must belong to the last folder, for 3000 leftovers
        // /tmp/nightcomb_002999, so text() covers the whole list and not just the rows in view.
        // The blank after the number makes sure the name ends there.
        EXPECT_TRUE(
            box.text()
                .section(QLatin1Char('\n'), -1)
                .startsWith(
                    QStringLiteral("/tmp/nightcomb_%1 ").arg(n - 1, 6, 10, QLatin1Char('0'))));
    }
}

// Runs each dialog modally and answers it from inside its own event loop. Each row gets a new
// dialog, so no answer carries over.
TEST(LeftoverDialog, EachButtonGivesItsAnswerAndClosingKeeps) {
    translations.clear();
    const struct {
        const char* button;  // null: closed with Escape
        LeftoverDialog::Answer answer;
    } cases[] = {
        {"leftover_stack_btn", LeftoverDialog::Answer::Stack},
        {"leftover_keep_btn", LeftoverDialog::Answer::Keep},
        {"leftover_delete_btn", LeftoverDialog::Answer::Delete},
        {nullptr, LeftoverDialog::Answer::Keep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button != nullptr ? c.button : "escape");
        // The callback takes the place of the second question and says Yes at once, so the Delete
        // row ends with a single click.
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), folders(2), nullptr,
                           [](QWidget*, const QString&, const QString&) { return true; });
        // exec() blocks until the dialog closes, so the click has to be queued beforehand; the
        // zero timer fires as soon as the loop runs. The captured references stay valid because
        // exec() returns within the same round.
        QTimer::singleShot(0, &box, [&] {
            if (c.button != nullptr) {
                box.findChild<QAbstractButton*>(QString::fromLatin1(c.button))->click();
            } else {
                // QDialog handles Escape by calling reject(), so this row checks the answer left
                // when no button was pressed.
                box.reject();
            }
        });
        box.exec();
        EXPECT_EQ(box.answer(), c.answer);
    }
}

// Pins the box that said "cut off" for every recording and gave no date, frames or size.
TEST(LeftoverDialog, EachLineSaysWhyWhenHowManyFramesAndHowBig) {
    // The real English texts are needed because the expected lines below spell out the wording
    // instead of the keys.
    translations = test::shipped_language("en");
    // The five seconds must not appear: the expected line ends its time at 22:14.
    const QDateTime when(QDate(2026, 12, 31), QTime(22, 14, 5), Qt::LocalTime);
    // The sizes cover each form: 3 * 1073741824 + 429496729 bytes is just under 3.4 units of
    // 1073741824 and shows as 3.40 GB, 5 * 1048576 shows as 5 MB without decimals, zero stays 0
    // MB, and -1 becomes a question mark.
    const struct {
        KeptReason reason;
        const char* english;
        qint64 frames;
        qint64 bytes;
        const char* size;
    } cases[] = {
        {KeptReason::CutOff, "cut off", 1234, qint64{3} * 1073741824 + 429496729, "3.40 GB"},
        {KeptReason::NoFormat, "kept: no format was ticked", 58, 5 * 1048576, "5 MB"},
        {KeptReason::StackFailed, "kept: the stack failed", 1, 0, "0 MB"},
        {KeptReason::AtClose, "kept at close", 300, -1, "?"},  // a size that could not be read
    };
    const QHash<QString, QString> hungarian = test::shipped_language("hu");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        // The wording is checked apart from the line, so a changed translation can be told from a
        // changed layout.
        EXPECT_EQ(translations.value(QString::fromLatin1(kept_reason_key(c.reason))),
                  QString::fromUtf8(c.english));
        // value() returns an empty string for an absent key, so this fails when a reason has no
        // Hungarian text.
        EXPECT_FALSE(hungarian.value(QString::fromLatin1(kept_reason_key(c.reason))).isEmpty());
        LeftoverRecording leftover;
        leftover.folder = QStringLiteral("/tmp/nightcomb_1");
        leftover.reason = c.reason;
        leftover.recorded = when;
        leftover.frames = c.frames;
        leftover.bytes = c.bytes;
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), {leftover});
        // The three texts go in with one arg() call, which replaces all markers in a single pass.
        // The last row gives "/tmp/nightcomb_1 — kept at close — 2026-12-31 22:14 — 300 frames —
        // ?".
        const QString line = QStringLiteral(
                                 "/tmp/nightcomb_1 \u2014 %1 \u2014 2026-12-31 22:14 \u2014 %2 "
                                 "frames \u2014 %3")
                                 .arg(QString::fromUtf8(c.english), QString::number(c.frames),
                                      QString::fromUtf8(c.size));
        auto* list = box.findChild<QListWidget*>(QStringLiteral("leftover_list"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), line);
        EXPECT_EQ(box.text(), QStringLiteral("message\n\n") + line);
    }
    translations.clear();
}

// Pins Delete removing the folders at once: it asks, with every frame and byte that would go,
// and only a Yes deletes; a No leaves the box open with nothing chosen.
TEST(LeftoverDialog, DeleteAsksOnceMoreAndOnlyYesDeletes) {
    translations = test::shipped_language("en");
    // The totals in the question come from these two: 1200 + 34 frames make 1234, and 2 GB plus
    // half a GB make 2.50 GB.
    QList<LeftoverRecording> leftovers = folders(2);
    leftovers[0].frames = 1200;
    leftovers[0].bytes = qint64{2} * 1073741824;
    leftovers[1].frames = 34;
    leftovers[1].bytes = 1073741824 / 2;
    // A separate list with one size unknown. The total then has to read "? GB" instead of adding
    // up just the known part, while the frames still come to 1234.
    QList<LeftoverRecording> unknown = leftovers;
    unknown[1].bytes = -1;
    const struct {
        const char* name;
        QList<LeftoverRecording> leftovers;
        std::vector<bool> replies;  // to each question, in order
        LeftoverDialog::Answer answer;
        const char* question;
    } cases[] = {
        {"yes",
         leftovers,
         {true},
         LeftoverDialog::Answer::Delete,
         "Delete 1234 frames (2.50 GB)? This cannot be undone."},
        {"no, then keep",
         leftovers,
         {false},
         LeftoverDialog::Answer::Keep,
         "Delete 1234 frames (2.50 GB)? This cannot be undone."},
        {"no, then yes",
         leftovers,
         {false, true},
         LeftoverDialog::Answer::Delete,
         "Delete 1234 frames (2.50 GB)? This cannot be undone."},
        {"a size unknown",
         unknown,
         {true},
         LeftoverDialog::Answer::Delete,
         "Delete 1234 frames (? GB)? This cannot be undone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        std::size_t replied = 0;
        // The callback notes each question as "title|text" and returns the scripted replies in
        // order. at() throws if more questions come than the row has replies.
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), c.leftovers, nullptr,
                           [&](QWidget*, const QString& title, const QString& text) {
                               asked << title + QLatin1Char('|') + text;
                               return c.replies.at(replied++);
                           });
        EXPECT_EQ(box.delete_question(), QString::fromUtf8(c.question));
        QTimer::singleShot(0, &box, [&] {
            auto* remove = box.findChild<QAbstractButton*>(QStringLiteral("leftover_delete_btn"));
            for (std::size_t i = 0; i < c.replies.size(); ++i) {
                remove->click();
                // A No leaves the box up for another answer.
                EXPECT_EQ(box.isVisible(), !c.replies[i]);
            }
            // The row that ends on a No still has its dialog open here, and exec() would not
            // return without this click.
            if (box.isVisible()) {
                box.findChild<QAbstractButton*>(QStringLiteral("leftover_keep_btn"))->click();
            }
        });
        box.exec();
        EXPECT_EQ(box.answer(), c.answer);
        // One question for each click: none was skipped and none was asked twice.
        EXPECT_EQ(asked.size(), static_cast<int>(c.replies.size()));
        for (const QString& question : asked) {
            EXPECT_EQ(question,
                      QStringLiteral("Delete recordings|") + QString::fromUtf8(c.question));
        }
    }
    translations.clear();
}

// The real second question: a message box whose default is No, so a stray Enter deletes nothing.
TEST(LeftoverDialog, TheSecondQuestionIsABoxThatDefaultsToNo) {
    // With no translations the question shows its key in brackets, which is the text compared at
    // the end. No callback is passed below, so the dialog opens its own message box.
    translations.clear();
    for (const QMessageBox::StandardButton reply : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(reply == QMessageBox::Yes ? "yes" : "no");
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), folders(1));
        QString seen;
        // The question runs its own modal loop inside the click, so code after the click could not
        // answer it. A repeating timer still fires in that loop and finds the box whenever it
        // appears.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (question == nullptr || !question->isVisible()) {
                return;
            }
            seen = question->text();
            // defaultButton() and button() return different pointer types, so one is cast to the
            // common base for the comparison.
            EXPECT_EQ(static_cast<QAbstractButton*>(question->defaultButton()),
                      question->button(QMessageBox::No));
            question->button(reply)->click();
            // A No leaves the leftover dialog open; rejecting it lets exec() return, with Keep as
            // the answer.
            if (reply == QMessageBox::No) {
                box.reject();
            }
        });
        poll.start(10);
        QTimer::singleShot(0, &box, [&] {
            box.findChild<QAbstractButton*>(QStringLiteral("leftover_delete_btn"))->click();
        });
        box.exec();
        // This also proves that the question appeared, since the string stays empty if the timer
        // never found the box.
        EXPECT_EQ(seen, QStringLiteral("[leftover_delete_confirm]"));
        EXPECT_EQ(box.answer(), reply == QMessageBox::Yes ? LeftoverDialog::Answer::Delete
                                                          : LeftoverDialog::Answer::Keep);
    }
}

}  // namespace
}  // namespace nightcomb
