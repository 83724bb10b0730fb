// The window at any size: every page's tab in view at the first start's size, in each shipped
// language; the window's place, size and maximised state kept in config.json; the histogram and
// the picture redrawn at once when the window is resized; and check boxes and disabled controls
// that can be told apart in the dark style.

#include "app/Globals.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/HistogramWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace nightcomb::test {
namespace {

using WindowSizeTest = WindowTest;

cv::Mat grey_frame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    return frame;
}

// Pins the Sharpen tab hidden behind the tab bar's scroll arrows at the default size.
TEST_F(WindowSizeTest, EveryTabIsInViewWithoutScrollArrowsAt1150x750) {
    for (const char* language : {"en", "hu", ""}) {  // "": the keys themselves, longer still
        SCOPED_TRACE(language);
        translations = *language != '\0' ? shipped_language(language) : QHash<QString, QString>();
        build_window();
        window->resize(1150, 750);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("page_tabs"));
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 4);
        QTabBar* bar = tabs->tabBar();
        for (int i = 0; i < tabs->count(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i)))
                << bar->tabRect(i).x() << "+" << bar->tabRect(i).width() << " in " << bar->width();
            EXPECT_EQ(tabs->tabToolTip(i), tabs->tabText(i));
        }
        for (const QToolButton* arrow : bar->findChildren<QToolButton*>()) {
            EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow is shown";
        }
        if (*language != '\0') {
            // The shipped names fit whole: nothing is elided.
            EXPECT_LE(bar->sizeHint().width(), bar->width());
        }
        window.reset();
    }
    translations.clear();
}

// Pins the window that forgot its place, size and maximised state at every start.
TEST_F(WindowSizeTest, PlaceSizeAndMaximisedStateComeBackFromConfigJson) {
    build_window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // As far inside the offscreen screen (800 x 600) as restoring lets a window of the minimum
    // size be: Qt keeps 20 pixels above for a title bar and the minimum outgrows the screen.
    const QRect PLACE(0, 20, 800, 620);
    window->setGeometry(PLACE);
    ASSERT_TRUE(wait_until([&] { return window->geometry() == PLACE; }));
    const QByteArray saved = window->saveGeometry();
    window->close();
    const QByteArray config = read_file("config.json");
    EXPECT_TRUE(config.contains("\"window_geometry\": \"" + saved.toBase64() + "\"\n}"))
        << config.toStdString();
    window.reset();

    build_window();
    EXPECT_EQ(window->geometry(), PLACE);
    EXPECT_FALSE(window->isMaximized());
    window->showMaximized();
    ASSERT_TRUE(wait_until([&] { return window->isMaximized(); }));
    window->close();
    window.reset();

    build_window();
    EXPECT_TRUE(window->isMaximized());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->normalGeometry(), PLACE);
}

// Pins a refused window_geometry member moving the window: it keeps the first start's place.
TEST_F(WindowSizeTest, ARefusedGeometryKeepsTheDefaultPlaceWithALine) {
    const QByteArray magic_only = QByteArray::fromHex("01d9d0cb0003");  // Qt's start, cut short
    const struct {
        const char* name;
        QByteArray json;
    } cases[] = {
        {"a number", "5"},
        {"not base64", "\"%%%not base64%%%\""},
        {"not a saved geometry", "\"" + QByteArray("hello world").toBase64() + "\""},
        {"cut short", "\"" + magic_only.toBase64() + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("config.json", "{\"keep_best\": 40, \"window_geometry\": " + c.json + "}");
        StdoutCapture console;
        build_window();
        EXPECT_EQ(window->geometry(), MainWindow::DEFAULT_GEOMETRY);
        EXPECT_FALSE(window->isMaximized());
        EXPECT_TRUE(console.text().contains(
            QStringLiteral("Hiba a konfiguráció betöltésekor: window_geometry")))
            << console.text().toStdString();
        EXPECT_EQ(window->keep_best_spin->value(), 40) << "the other members still apply";
        window.reset();
    }
}

// Pins the histogram that kept its old width after a resize until the next frame came.
TEST_F(WindowSizeTest, HistogramAndPictureFollowAResizeWithoutANewFrame) {
    build_window();
    window->resize(1150, 750);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    emit spy->frame_signal(grey_frame(640, 480), true);
    ASSERT_TRUE(wait_until([&] {
        return window->preview->pixmap() != nullptr && !window->preview->pixmap()->isNull();
    }));
    ASSERT_EQ(window->histogram->pixmap()->width(), window->histogram->width());
    const int first_width = window->histogram->width();

    for (const QSize size : {QSize(1500, 950), QSize(900, 660)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        ASSERT_TRUE(wait_until([&] { return window->size() == size; }));
        QCoreApplication::processEvents();
        EXPECT_NE(window->histogram->width(), first_width);
        EXPECT_EQ(window->histogram->pixmap()->width(), window->histogram->width());
        EXPECT_EQ(window->histogram->pixmap()->height(), window->histogram->height());
        // The picture fills its label one way and fits the other (4:3 kept).
        const QSize drawn = window->preview->pixmap()->size();
        const QSize room = window->preview->size();
        EXPECT_TRUE((drawn.width() == room.width() && drawn.height() <= room.height()) ||
                    (drawn.height() == room.height() && drawn.width() <= room.width()))
            << drawn.width() << "x" << drawn.height() << " in " << room.width() << "x"
            << room.height();
    }
}

// Mean brightness (0..255) of the pixels of an image inside a rectangle.
double brightness(const QImage& image, const QRect& area) {
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += qGray(image.pixel(x, y));
            ++n;
        }
    }
    return n > 0 ? sum / n : 0.0;
}

// Pixels of an image inside a rectangle that differ from the colour by more than a step.
int pixels_apart(const QImage& image, const QRect& area, QColor from, int step) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - from.red()) + std::abs(c.green() - from.green()) +
                    std::abs(c.blue() - from.blue()) >
                step) {
                count++;
            }
        }
    }
    return count;
}

// Pins the unticked check boxes that were nearly invisible and the disabled controls that looked
// enabled in the dark style.
TEST(DarkStyle, CheckBoxesAndDisabledControlsStandOut) {
    QWidget page;
    page.setStyleSheet(DARK_STYLE);
    auto* layout = new QVBoxLayout(&page);
    const auto box = [&](bool checked, bool enabled) {
        auto* b = new QCheckBox(QStringLiteral("Keep the recording"));
        b->setChecked(checked);
        b->setEnabled(enabled);
        layout->addWidget(b);
        return b;
    };
    QCheckBox* off = box(false, true);
    QCheckBox* on = box(true, true);
    QCheckBox* off_disabled = box(false, false);
    QCheckBox* on_disabled = box(true, false);
    auto* stop = new QPushButton(QStringLiteral("STOP AND STACK"));
    stop->setObjectName(QStringLiteral("red_btn"));
    layout->addWidget(stop);
    auto* stop_disabled = new QPushButton(QStringLiteral("STOP AND STACK"));
    stop_disabled->setObjectName(QStringLiteral("red_btn"));
    stop_disabled->setEnabled(false);
    layout->addWidget(stop_disabled);
    page.resize(300, 260);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    const QColor ground(0x1a, 0x1a, 0x2e);
    const auto grabbed = [](QWidget* w) { return w->grab().toImage(); };
    // The indicator is the leftmost square of the box's height; the text lies right of it.
    const auto indicator = [](QWidget* w) { return QRect(0, 0, 20, w->height()); };
    const auto text = [](QWidget* w) { return QRect(24, 0, w->width() - 24, w->height()); };

    // An unticked box is drawn: a frame that stands off the ground.
    EXPECT_GE(pixels_apart(grabbed(off), indicator(off), ground, 120), 30);
    // Ticked and unticked differ by a mark, not by a shade.
    const QImage off_image = grabbed(off);
    const QImage on_image = grabbed(on);
    int mark = 0;
    for (int y = 0; y < off->height(); ++y) {
        for (int x = 0; x < 20; ++x) {
            const QColor a = off_image.pixelColor(x, y);
            const QColor b = on_image.pixelColor(x, y);
            if (std::abs(qGray(a.rgb()) - qGray(b.rgb())) > 80) {
                ++mark;
            }
        }
    }
    EXPECT_GE(mark, 20);
    // Disabled text is dimmed, ticked or not.
    for (QCheckBox* disabled : {off_disabled, on_disabled}) {
        const double lit = brightness(grabbed(off), text(off));
        const double dim = brightness(grabbed(disabled), text(disabled));
        EXPECT_LT(dim - brightness(grabbed(disabled), QRect(0, 0, 1, 1)),
                  0.6 * (lit - brightness(grabbed(off), QRect(0, 0, 1, 1))))
            << "text above the ground: disabled " << dim << ", enabled " << lit;
    }
    // The Stop button, disabled, loses its colour.
    const auto redness = [](const QImage& image) {
        double sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += c.red() - (c.green() + c.blue()) / 2.0;
            }
        }
        return sum / (image.width() * image.height());
    };
    EXPECT_LT(redness(grabbed(stop_disabled)), 0.3 * redness(grabbed(stop)));
}

}  // namespace
}  // namespace nightcomb::test
