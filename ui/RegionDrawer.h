#pragma once
// Drawing a region of interest on the live view: while armed, a press, drag and release on the
// preview draws a rubber band, and the release announces the rectangle in whole-frame pixels
// (the preview shows the frame scaled to fit and centred, and a frame already cut to a region
// shows only that part). GUI thread only.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

class QLabel;
class QRubberBand;

namespace nightcomb {

// The rectangle `drawn` on a label of `label` size showing a picture scaled to `picture` size
// (centred), where the picture is the part `shown` of the whole frame; clipped to `shown`.
QRect frame_rect_of(const QRect& drawn, const QSize& label, const QSize& picture,
                    const QRect& shown);

class RegionDrawer : public QObject {
    Q_OBJECT
  public:
    // `shown` says which part of the whole frame the preview shows now.
    RegionDrawer(QLabel* preview, std::function<QRect()> shown, QObject* parent = nullptr);

    void set_armed(bool armed);
    bool armed() const { return _armed; }

  signals:
    // The rectangle drawn (never empty); drawing is disarmed.
    void drawn(const QRect& region);
    // A release ended the drawing, whether or not it drew a rectangle.
    void disarmed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* _preview;
    std::function<QRect()> _shown;
    QRubberBand* _band = nullptr;
    QPoint _origin;
    bool _armed = false;
    bool _dragging = false;
};

}  // namespace nightcomb
