// The question about recordings a crash left: however many folders, the dialog fits the screen
// with its answers on it, the folders scroll in a list, and each answer is what it says.

#include "app/Globals.h"
#include "ui/LeftoverDialog.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTimer>

namespace nightcomb {
namespace {

QStringList folders(int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) {
        names << QStringLiteral("/tmp/nightcomb_%1").arg(i, 6, 10, QLatin1Char('0'));
    }
    return names;
}

// Pins the 96,000 px tall box of 3000 leftovers whose buttons were off screen.
TEST(LeftoverDialog, ThousandsOfFoldersFitTheScreenAndScroll) {
    translations.clear();
    const int screen_height = QGuiApplication::primaryScreen()->availableGeometry().height();
    for (const int n : {1, 40, 3000}) {
        SCOPED_TRACE(n);
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), folders(n));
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
            const QRect inside(button->mapTo(&box, QPoint(0, 0)), button->size());
            EXPECT_TRUE(box.rect().contains(inside)) << name;
        }
        EXPECT_TRUE(box.text().endsWith(
            QStringLiteral("/tmp/nightcomb_%1").arg(n - 1, 6, 10, QLatin1Char('0'))));
    }
}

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
        LeftoverDialog box(QStringLiteral("title"), QStringLiteral("message"), folders(2));
        QTimer::singleShot(0, &box, [&] {
            if (c.button != nullptr) {
                box.findChild<QAbstractButton*>(QString::fromLatin1(c.button))->click();
            } else {
                box.reject();
            }
        });
        box.exec();
        EXPECT_EQ(box.answer(), c.answer);
    }
}

}  // namespace
}  // namespace nightcomb
