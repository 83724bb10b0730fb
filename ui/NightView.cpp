/*
 * Switches a window between its day look and red on black, and turns pictures into the same red.
 * Switching replaces the window's own style sheet, then visits its child widgets: one with a sheet
 * of its own gets a recoloured copy, and a few are drawn through a red tint effect. Both texts of
 * a recoloured sheet stay on the widget as dynamic properties, so the day can be restored and a
 * sheet set during the night told apart. An event filter recolours such new sheets, while a flag
 * makes it ignore the changes made here.
 */
#include "ui/NightView.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// The properties a widget with a style sheet of its own keeps while the night view is on.
constexpr const char* DAY_PROPERTY = "nightcomb_day_style";
// Comparing a widget's current sheet with this text shows whether its owner has changed the sheet
// since it was recoloured.
constexpr const char* NIGHT_PROPERTY = "nightcomb_night_style";

// The weights add up to 1, so channels of 0 to 255 give 0 to 255, which fits two hex digits. Pure
// green gives 0.587 * 255 = 149.7, rounded to 150.
int luma(int r, int g, int b) {
    return static_cast<int>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
}

}  // namespace

// Each colour here has 00 for green and blue; a rule added later has to keep to that, since this
// sheet does not pass through night_colours.
QString night_style_sheet() {
    return QStringLiteral(
        "QMainWindow, QWidget { background-color: #000000; color: #d00000; "
        "font-family: 'Segoe UI', sans-serif; font-size: 13px; }\n"
        "QGroupBox { border: 1px solid #500000; border-radius: 6px; margin-top: 4px; "
        "padding-top: 4px; color: #c00000; font-weight: bold; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }\n"
        "QComboBox, QDoubleSpinBox, QSpinBox, QLineEdit { background: #0c0000; "
        "border: 1px solid #600000; border-radius: 4px; padding: 4px 8px; color: #d00000; "
        "selection-background-color: #500000; selection-color: #ff0000; }\n"
        "QComboBox QAbstractItemView { background: #000000; color: #d00000; "
        "selection-background-color: #500000; selection-color: #ff0000; }\n"
        "QPushButton { background: #200000; border: 1px solid #700000; border-radius: 6px; "
        "padding: 6px 14px; color: #d00000; font-weight: bold; }\n"
        "QPushButton:hover { background: #300000; }\n"
        "QPushButton:disabled { background: #000000; color: #500000; border-color: #300000; }\n"
        // Start and Stop keep their weight by brightness alone: no green, no blue at night.
        "QPushButton#green_btn { background: #300000; border-color: #b00000; color: #ff0000; }\n"
        "QPushButton#red_btn { background: #300000; border-color: #b00000; color: #ff0000; }\n"
        "QPushButton#green_btn:disabled, QPushButton#red_btn:disabled { background: #000000; "
        "color: #500000; border-color: #300000; }\n"
        "QProgressBar { border: 1px solid #600000; border-radius: 4px; text-align: center; "
        "background: #0c0000; color: #d00000; height: 16px; }\n"
        "QProgressBar::chunk { background: #700000; border-radius: 3px; }\n"
        "QTabWidget::pane { border: 1px solid #400000; }\n"
        "QTabBar::tab { background: #000000; color: #a00000; border: 1px solid #400000; "
        "padding: 6px 7px; }\n"
        "QTabBar::tab:selected { background: #200000; color: #ff0000; }\n"
        "QCheckBox, QRadioButton { spacing: 6px; }\n"
        // A filled box instead of the day's check mark picture, which is white.
        "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; "
        "border: 1px solid #a00000; background: #0c0000; }\n"
        "QCheckBox::indicator { border-radius: 3px; }\n"
        "QRadioButton::indicator { border-radius: 8px; }\n"
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #c00000; "
        "border-color: #ff0000; }\n"
        "QSlider::groove:horizontal { background: #300000; height: 4px; border-radius: 2px; }\n"
        "QSlider::handle:horizontal { background: #a00000; width: 12px; margin: -5px 0; "
        "border-radius: 6px; }\n"
        "QScrollBar { background: #000000; }\n"
        "QScrollBar::handle { background: #400000; border-radius: 3px; }\n"
        "QToolTip { background: #000000; color: #ff0000; border: 1px solid #700000; }\n"
        "QStatusBar { color: #d00000; }\n"
        "QWidget:disabled { color: #5a0000; }\n"
        "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { "
        "border-color: #400000; background: #000000; }\n"
        "QCheckBox::indicator:checked:disabled, QRadioButton::indicator:checked:disabled { "
        "background: #400000; }\n"
        "QComboBox:disabled, QDoubleSpinBox:disabled, QSpinBox:disabled, QLineEdit:disabled { "
        "background: #000000; border-color: #300000; color: #5a0000; }\n"
        "QGroupBox:disabled { color: #4a0000; }\n");
}

// Replaces each three- or six-digit hex colour with a red of the same brightness and copies the
// rest unchanged: "color: #0f0" becomes "color: #960000", as 150 is 96 in hex. Named colours,
// rgb() values and eight-digit hex do not match and stay as they are.
QString night_colours(const QString& sheet) {
    // A value, after a colon, a space, a comma or a parenthesis, and ending there: an object
    // name in a selector (QPushButton#red_btn) is no colour.
    static const QRegularExpression colour(
        QStringLiteral("(?<=[:\\s,(])#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})(?![0-9a-zA-Z_-])"));
    QString out;
    int from = 0;
    QRegularExpressionMatchIterator it = colour.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString hex = m.captured(1);
        int rgb[3];
        for (int c = 0; c < 3; ++c) {
            // The short form doubles each digit, so "f" is read as "ff", 255, and not as 15.
            rgb[c] = hex.size() == 3 ? hex.mid(c, 1).repeated(2).toInt(nullptr, 16)
                                     : hex.mid(2 * c, 2).toInt(nullptr, 16);
        }
        out += sheet.mid(from, m.capturedStart() - from);
        // Padded to two digits: a luma of 5 must give "#050000", since "#50000" has five digits
        // and is no colour.
        out += QStringLiteral("#%1").arg(luma(rgb[0], rgb[1], rgb[2]), 2, 16, QLatin1Char('0')) +
               QStringLiteral("0000");
        from = m.capturedEnd();
    }
    // The text after the last match; with no match at all this is the whole sheet.
    out += sheet.mid(from);
    return out;
}

// An empty picture gives an empty one. Three channels are read as BGR; anything else is taken as
// the grey itself, so it must have one channel for the result to be a BGR picture. The depth is
// kept and the input is not written to.
cv::Mat night_picture(const cv::Mat& picture) {
    if (picture.empty()) {
        return {};
    }
    cv::Mat grey;
    if (picture.channels() == 3) {
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = picture;
    }
    const cv::Mat zero = cv::Mat::zeros(grey.size(), grey.type());
    cv::Mat red;
    // OpenCV's channel order is blue, green, red, so the grey goes last.
    cv::merge(std::vector<cv::Mat>{zero, zero, grey}, red);
    return red;
}

namespace {

// Draws its widget as red of each pixel's brightness (luma, as night_picture), alpha kept: a
// colour tint would turn bright pixels pink, and an emoji keeps its own colours under any
// style sheet.
class RedTint : public QGraphicsEffect {
  public:
    using QGraphicsEffect::QGraphicsEffect;

  protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset);
        // This format is not premultiplied, so the channels hold the plain colour even where a
        // pixel is half transparent, and each pixel is one QRgb, as the cast below needs.
        QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = row[x];
                // Integer form of the same weights; adding 500 before the division rounds to the
                // nearest value, so white stays 255.
                const int luma = (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p) + 500) / 1000;
                row[x] = qRgba(luma, 0, 0, qAlpha(p));
            }
        }
        painter->save();
        // The pixmap was fetched in device coordinates; with the painter's transform still in
        // place, position and scale would be applied twice.
        painter->setWorldTransform(QTransform());
        painter->drawImage(offset, image);
        painter->restore();
    }
};

}  // namespace

NightView::NightView(QWidget* window, QString day_sheet, QObject* parent)
    : QObject(parent), _window(window), _day_sheet(std::move(day_sheet)) {}

// The early return matters: switching on twice would store the night sheets as the day's, and the
// original colours would be lost.
void NightView::set_on(bool on) {
    if (on == _on) {
        return;
    }
    _on = on;
    // Keeps eventFilter from acting on the style changes that the steps below cause.
    _setting = true;
    // Polished first: a new sheet repolishes only a polished window's widgets, and those the
    // window's building polished early (a size asked for) would keep the old sheet's colours.
    _window->ensurePolished();
    _window->setStyleSheet(on ? night_style_sheet() : _day_sheet);
    for (QWidget* widget : _window->findChildren<QWidget*>()) {
        if (on) {
            _to_night(widget);
        } else {
            _to_day(widget);
        }
        _tint(widget, on);
    }
    _setting = false;
}

void NightView::_tint(QWidget* widget, bool on) {
    const bool tinted = widget->property(NIGHT_TINT_PROPERTY).toBool() ||
                        qobject_cast<QTabBar*>(widget) != nullptr ||
                        widget->objectName() == QLatin1String("green_btn") ||
                        widget->objectName() == QLatin1String("red_btn");
    if (!tinted) {
        return;
    }
    if (on) {
        // The cast back below is a dynamic_cast because RedTint has no Q_OBJECT; only this tint is
        // taken off, and another effect stays.
        widget->setGraphicsEffect(new RedTint(widget));  // owned by the widget from here
    } else if (dynamic_cast<RedTint*>(widget->graphicsEffect()) != nullptr) {
        widget->setGraphicsEffect(nullptr);
    }
}

// A widget without its own sheet needs nothing, as the window's sheet reaches it. Called by set_on
// and again by eventFilter, when the new sheet becomes the day's; installing the same filter again
// does not make it run twice.
void NightView::_to_night(QWidget* widget) {
    const QString sheet = widget->styleSheet();
    if (sheet.isEmpty()) {
        return;
    }
    const QString night = night_colours(sheet);
    widget->setProperty(DAY_PROPERTY, sheet);
    widget->setProperty(NIGHT_PROPERTY, night);
    widget->installEventFilter(this);
    // Put back rather than cleared: inside set_on the flag is already true and has to stay so for
    // the remaining widgets.
    const bool was_setting = _setting;
    _setting = true;
    widget->setStyleSheet(night);
    _setting = was_setting;
}

// Without a stored day sheet the widget was never recoloured and is left alone.
void NightView::_to_day(QWidget* widget) {
    const QVariant day = widget->property(DAY_PROPERTY);
    if (!day.isValid()) {
        return;
    }
    widget->removeEventFilter(this);
    // A sheet its owner set since is the day's already.
    if (widget->styleSheet() == widget->property(NIGHT_PROPERTY).toString()) {
        widget->setStyleSheet(day.toString());
    }
    // Setting an invalid QVariant removes a dynamic property, so the next night starts without old
    // texts.
    widget->setProperty(DAY_PROPERTY, QVariant());
    widget->setProperty(NIGHT_PROPERTY, QVariant());
}

// Recolours a sheet that its owner sets during the night. A style change that leaves the night
// text in place is ignored, and so is an emptied sheet. The event is passed on in either case.
bool NightView::eventFilter(QObject* watched, QEvent* event) {
    if (_on && !_setting && event->type() == QEvent::StyleChange) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && !widget->styleSheet().isEmpty() &&
            widget->styleSheet() != widget->property(NIGHT_PROPERTY).toString()) {
            _to_night(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace nightcomb
