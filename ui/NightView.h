#pragma once
// The night view: the whole window red on black, so a dark-adapted eye stays adapted. The
// window's style sheet becomes the night one; a widget's own style sheet (a label's grey, the
// free space's warning) has its colours turned into red of the same brightness, also when its
// owner sets a new one while the night view is on; the pictures drawn (live view, histogram,
// alignment points) are turned red by their widgets. What no style sheet reaches (a widget that
// paints its own colours and says so by NIGHT_TINT_PROPERTY, the tab titles' and Start's and
// Stop's coloured emoji) is drawn through a red tint. Display only: nothing saved changes.
// GUI thread only.

#include <QObject>
#include <QString>
#include <opencv2/core.hpp>

class QWidget;

namespace nightcomb {

// Set true on a widget that paints its own colours (a plot, a trend line): at night it is
// drawn through a red tint.
constexpr const char* NIGHT_TINT_PROPERTY = "nightcomb_night_tint";

// The window's style sheet at night, rule by rule as the dark one.
QString night_style_sheet();

// A style sheet with every colour value written #rgb or #rrggbb replaced by red of that colour's
// brightness (its luma) on no green and no blue; the rest (selectors too) as it was.
QString night_colours(const QString& sheet);

// An 8-bit picture (BGR, or grey) as red of its brightness: BGR with blue and green 0.
cv::Mat night_picture(const cv::Mat& picture);

class NightView : public QObject {
    Q_OBJECT
  public:
    // day_sheet: the window's style sheet by day, put back when the night view ends.
    NightView(QWidget* window, QString day_sheet, QObject* parent = nullptr);

    bool on() const { return _on; }

  public slots:
    void set_on(bool on);

  protected:
    // A widget given a new style sheet of its own while the night view is on has it turned red.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _to_night(QWidget* widget);
    void _to_day(QWidget* widget);
    // A red tint on what paints colours no style sheet reaches, or its removal.
    static void _tint(QWidget* widget, bool on);

    QWidget* _window;
    QString _day_sheet;
    bool _on = false;
    bool _setting = false;  // our own setStyleSheet is under way: its style change is ours
};

}  // namespace nightcomb
