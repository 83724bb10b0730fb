#pragma once
// The frame quality plot of a job that ranked its frames: every frame's score as a dot in
// recording order, the same scores sorted from best to worst as a line, and the keep-best
// cut-off as a vertical line the user drags (snapped to the whole percentages the job takes).
// Hovering a dot names its frame and score; double-clicking one asks for that frame. GUI
// thread only; it paints with QPainter and knows nothing of the job.

#include <QVector>
#include <QWidget>
#include <vector>

namespace nightcomb {

class QualityPlot : public QWidget {
    Q_OBJECT
  public:
    explicit QualityPlot(QWidget* parent = nullptr);

    // Scores in recorded order (NaN: an unreadable frame, never kept) and the share kept.
    void set_scores(const QVector<double>& scores, int keep_best);
    // Moves the cut-off to this share (the keep-best box changed), without a signal.
    void set_keep_best(int percent);
    int keep_best() const { return _keep_best; }
    int frames() const { return _scores.size(); }
    // The frames a job keeps at keep_best: FrameQuality's count, no more than can be read.
    int kept() const;

    // Where frame i's dot is drawn; where the sorted line's rank r (0: the best) is drawn.
    QPointF dot_of(int frame) const;
    QPointF sorted_point_of(int rank) const;
    // The x of the cut-off line.
    double cut_x() const;
    // The frame whose dot or sorted point is within reach of pos; -1 when none.
    int frame_at(const QPoint& pos) const;
    // Frame i's score as the plot words it ("0.0345").
    QString score_text(int frame) const;
    // "Frame 12: score 0.0345" for the frame at pos; empty when none is there.
    QString tooltip_at(const QPoint& pos) const;

    QSize sizeHint() const override { return {320, 150}; }

  signals:
    // The cut-off was dragged to this share.
    void keep_best_changed(int percent);
    // A frame's dot was double-clicked (counted from 0 in recorded order).
    void frame_activated(int frame);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QRectF _area() const;
    double _x_of(double position) const;
    double _y_of(double score) const;
    // The share whose kept count is the first that reaches the frames left of x.
    int _percent_at(double x) const;
    int _readable() const;

    QVector<double> _scores;
    std::vector<int> _by_rank;  // readable frames, best first (ties: the earlier frame)
    double _low = 0.0;
    double _high = 1.0;
    int _keep_best = 100;
    bool _dragging = false;
};

}  // namespace nightcomb
