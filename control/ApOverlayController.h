#pragma once
// Whether the alignment points of a stack aligned patch by patch are drawn over its result: the
// job's points are taken when it finishes and belong to the next result that goes on screen
// (any other picture shown as a result, or one of another shape, has none); leaving the result
// forgets them. It says whether the box may be ticked, what to draw and the line of the points'
// count and refused share. GUI thread only, no widget.

#include "stacking/local/ApPlacement.h"

#include <QObject>
#include <QString>
#include <opencv2/core.hpp>

namespace nightcomb {

class ApOverlayController : public QObject {
    Q_OBJECT
  public:
    explicit ApOverlayController(QObject* parent = nullptr);

    // The points of the result on screen; empty when it has none.
    const ApPlacement& shown() const { return _shown; }

    // "alignment points: 42, refused 6 %"; empty without points.
    static QString line_text(const ApPlacement& placement);

  public slots:
    // A job ended; its points (empty for a job aligned whole, or one that failed) wait for its
    // result to go on screen.
    void job_finished(bool ok, const ApPlacement& placement);
    // A result went on screen, drawn at this size (the picture may be shrunk to the view).
    void result_on_screen(const cv::Size& picture);
    // Back to live view or a new recording: nothing of the result is drawn.
    void result_left();
    // The box was ticked or cleared.
    void set_wanted(bool wanted);

  signals:
    // The box can be ticked: a result with points is on screen.
    void box_enabled(bool enabled);
    // What to draw over the preview; empty: nothing.
    void overlay(const nightcomb::ApPlacement& placement);
    // The points' line beside the box; empty: hidden.
    void line(const QString& text);

  private:
    void _show(ApPlacement placement);
    void _tell();

    ApPlacement _pending;
    ApPlacement _shown;
    bool _wanted = false;
};

}  // namespace nightcomb

Q_DECLARE_METATYPE(nightcomb::ApPlacement)
