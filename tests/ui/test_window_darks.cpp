// A master dark chosen with Browse…, typed and confirmed, or named by config.json is judged off
// the GUI thread: one that does not look dark asks Use or Discard (answered here through the
// window's hook), and Discard puts the field back as it was without touching the user's file.

#include "app/Globals.h"
#include "control/DarkChecker.h"
#include "tests/ui/WindowTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb::test {
namespace {

constexpr int kBoundMs = 30000;

const QString kNotDark = QStringLiteral(
    "Master dark|These frames do not look dark (median 500 of 65535). Use them anyway?");

class WindowDarksTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        use_shipped_language(QStringLiteral("en"));
        // A planet in view with the telescope open: the sky's level is a dark's, the disc not.
        cv::Mat lit(120, 160, CV_16UC1, cv::Scalar(500));
        cv::circle(lit, {80, 60}, 30, cv::Scalar(30000), cv::FILLED);
        lit_path = write_image("lit.tiff", lit);
        cv::Mat dark(120, 160, CV_16UC1, cv::Scalar(300));
        dark.at<ushort>(60, 80) = 65535;  // a hot pixel
        dark_path = write_image("dark.tiff", dark);
    }
    void TearDown() override {
        translations.clear();
        WindowTest::TearDown();
    }

    QString write_image(const char* name, const cv::Mat& image) {
        const QString p = path(QString::fromLatin1(name));
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(p).toStdString(), image));
        return p;
    }
    QLineEdit* field() { return window->stacking_page->dark_file_edit; }
    QString status() const { return window->status_bar->currentMessage(); }
    // Every check asked for has answered, and the window has acted on the answer.
    bool checks_answered() {
        auto* checker = window->findChild<DarkChecker*>();
        EXPECT_NE(checker, nullptr);
        return checker != nullptr && wait_until([&] { return checker->busy() == 0; }, kBoundMs);
    }
    void browse_dark(const QString& file) {
        file_answers = {file};
        QTest::mouseClick(window->stacking_page->dark_browse_btn, Qt::LeftButton);
    }

    QString lit_path;
    QString dark_path;
};

// Pins a chosen or typed dark with a lit planet in it being taken silently: Browse… and a typed
// path confirmed with Return both ask; Discard puts back the dark the field held and leaves the
// file, Use takes it. A dark that looks dark asks nothing.
TEST_F(WindowDarksTest, AChosenOrTypedDarkThatIsNotDarkAsksUseOrDiscard) {
    build_window();
    browse_dark(dark_path);
    ASSERT_TRUE(checks_answered());
    EXPECT_EQ(dark_questions, QStringList()) << "a dark with a hot pixel is a dark";
    EXPECT_EQ(field()->text(), dark_path);
    EXPECT_EQ(status(), QStringLiteral("Master dark: median 300 of 65535"));

    const struct {
        const char* name;
        bool typed;
        bool use;
    } cases[] = {
        {"chosen, discarded", false, false},
        {"typed, discarded", true, false},
        {"chosen, used", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dark_questions.clear();
        use_dark_answer = c.use;
        if (c.typed) {
            field()->clear();
            QTest::keyClicks(field(), lit_path);
            QTest::keyClick(field(), Qt::Key_Return);
        } else {
            browse_dark(lit_path);
        }
        ASSERT_TRUE(checks_answered());
        EXPECT_EQ(dark_questions, QStringList{kNotDark});
        EXPECT_EQ(field()->text(), c.use ? lit_path : dark_path);
        EXPECT_TRUE(QFileInfo::exists(lit_path)) << "the user's file is never deleted";
    }
    // Confirmed again once taken: not asked again.
    dark_questions.clear();
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(window->findChild<DarkChecker*>()->busy(), 0);
    EXPECT_EQ(dark_questions, QStringList());
}

// Pins a chosen master whose median cannot be computed (not an image) being taken: it is refused
// with the reason, and the field keeps what it held.
TEST_F(WindowDarksTest, AChosenDarkThatCannotBeReadIsRefusedWithTheReason) {
    write_file("notes.tiff", "not an image");
    build_window();
    browse_dark(dark_path);
    ASSERT_TRUE(checks_answered());
    ModalBoxCloser closer;
    browse_dark(path("notes.tiff"));
    ASSERT_TRUE(checks_answered());
    ASSERT_EQ(closer.seen.size(), 1);
    EXPECT_TRUE(closer.seen[0].startsWith(QStringLiteral("Calibration frame not usable|")))
        << closer.seen[0].toStdString();
    EXPECT_TRUE(closer.seen[0].contains(path("notes.tiff"))) << closer.seen[0].toStdString();
    EXPECT_EQ(field()->text(), dark_path);
    EXPECT_EQ(dark_questions, QStringList());
}

// Pins the dark config.json names being used unjudged at start: one with light in it asks, and
// Discard leaves the field empty, as it was before; one that cannot be read (a disk not mounted)
// stays, with the reason in the status bar, for Start to refuse.
TEST_F(WindowDarksTest, TheDarkConfigJsonNamesIsJudgedAtStart) {
    const struct {
        const char* name;
        QString file;
        QStringList asked;
        QString field_after;
    } cases[] = {
        {"lit", lit_path, {kNotDark}, QString()},
        {"missing", path("gone.tiff"), {}, path("gone.tiff")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("config.json", QStringLiteral("{\"dark_file\": \"%1\"}").arg(c.file).toUtf8());
        dark_questions.clear();
        build_window();
        ASSERT_TRUE(checks_answered());
        EXPECT_EQ(dark_questions, c.asked);
        EXPECT_EQ(field()->text(), c.field_after);
        EXPECT_TRUE(c.asked.isEmpty() || QFileInfo::exists(c.file));
        if (c.asked.isEmpty()) {
            EXPECT_TRUE(
                status().startsWith(QStringLiteral("\u2716 The master dark cannot be used:")))
                << status().toStdString();
        }
        window.reset();
    }
}

}  // namespace
}  // namespace nightcomb::test
