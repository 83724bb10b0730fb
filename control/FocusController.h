#pragma once
// The focus aid: while the live view is on screen and the aid (or a zoom that follows the
// object) is wanted, it has its FocusWorker measure the camera's frames and turns the readings
// into the line under the preview (the number, its best since the last reset, a star field's
// half-flux diameter), the trend of the last half minute and the object's centre for the zoomed
// view. The best and the trend start again when the camera, the region, the frame's size, the
// kind of target or the point the user clicked changes. GUI thread only; no widget.

#include "control/FocusHistory.h"
#include "control/FocusWorker.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace nightcomb {

class FocusController : public QObject {
    Q_OBJECT
  public:
    struct Services {
        // Seconds of a monotonic clock, for the trend; empty: the steady clock.
        std::function<double()> clock;
    };

    explicit FocusController(Services services, QObject* parent = nullptr);
    ~FocusController() override;

    // Any thread: where the live frames are handed in.
    std::function<void(const cv::Mat& frame)> frame_input() const;
    FocusWorker& worker() { return *_worker; }
    const FocusHistory& history() const { return _history; }
    bool measuring() const { return _measuring; }
    // The line as it stands (empty while the aid is off).
    const QString& line_text() const { return _line; }

  public slots:
    void set_enabled(bool enabled);
    // A zoomed view centres on the object, which the worker finds.
    void set_zoomed(bool zoomed);
    // While a result is on screen nothing is measured.
    void set_result_shown(bool shown);
    void set_align(AlignMode requested);
    // A new camera or region: the best and the trend start again.
    void reset();
    // The user clicked a point of the frame: measured around it from now on.
    void point_chosen(const QPointF& frame_point);
    // Back to the whole frame and the object's centre.
    void point_cleared();
    // The worker's reading.
    void reading(const nightcomb::FocusReading& reading);

  signals:
    // The line and the trend are shown or hidden.
    void shown(bool shown);
    void line(const QString& text);
    void trend(const QVector<double>& scores);
    // The point the zoomed view centres on: the clicked one, else the object's bright centroid.
    void view_centre(const QPointF& centre);

  private:
    void _update();
    void _start_again();

    Services _services;
    std::unique_ptr<FocusWorker> _worker;
    FocusHistory _history;
    bool _enabled = false;
    bool _zoomed = false;
    bool _result_shown = false;
    bool _measuring = false;
    bool _has_point = false;
    QPointF _point;
    bool _stars = false;
    cv::Size _frame;
    QString _line;
};

// The line for a history: "Focus 0.0123 · best 0.015", and for a star field
// " · HFD 3.2 px · best 2.9 px" after it; none_found: the last frame showed no star.
QString focus_line(const FocusHistory& history, bool stars, bool none_found);

}  // namespace nightcomb
