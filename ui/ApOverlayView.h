#pragma once
// The alignment points drawn over the result in the preview: a see-through child of the picture
// that paints each point's box where the result's pixels are on screen (the result scaled to fit
// the view and centred), the points refused in most frames in another colour and dashed. Draws
// only: the picture and the result files stay as they are. GUI thread only.

#include "stacking/local/ApPlacement.h"

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QWidget>

class QLabel;

namespace nightcomb {

// Where a box of result pixels lies on a label of `label` size showing the result (`frame`
// pixels) scaled to `picture` size and centred; empty when nothing is drawn.
QRectF view_rect_of(const cv::Rect& box, const QSize& label, const QSize& picture,
                    const cv::Size& frame);

class ApOverlayView : public QWidget {
    Q_OBJECT
  public:
    // The colours of a point that held and of a refused one, by day and at night.
    static constexpr QRgb KEPT_DAY = 0xff50dc78;
    static constexpr QRgb REFUSED_DAY = 0xffff5a3c;
    static constexpr QRgb KEPT_NIGHT = 0xffff0000;
    static constexpr QRgb REFUSED_NIGHT = 0xff900000;

    explicit ApOverlayView(QLabel* preview);

    const ApPlacement& placement() const { return _placement; }

  public slots:
    // The points to draw; empty: nothing.
    void show_points(const nightcomb::ApPlacement& placement);
    void set_night(bool night);

  protected:
    void paintEvent(QPaintEvent* event) override;
    // Follows the picture's size.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* _preview;
    ApPlacement _placement;
    bool _night = false;
};

}  // namespace nightcomb
