// The frame quality plot on its own: where its dots and cut-off are, the share a drag of the
// cut-off chooses (snapped as the job counts its kept frames), the hover text and the frame a
// double-click asks for.

#include "stacking/quality/FrameQuality.h"
#include "tests/ui/WindowTestSupport.h"
#include "ui/QualityPlot.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolTip>
#include <cmath>
#include <limits>

namespace nightcomb::test {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

void send_mouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButtons held) {
    QMouseEvent event(type, pos, widget->mapToGlobal(pos.toPoint()),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Ten frames, the fourth unreadable: best first 9, 2, 0, 5, 7, 1, 8, 4, 6.
QVector<double> ten_scores() {
    return {0.7, 0.4, 0.8, NaN, 0.2, 0.6, 0.1, 0.5, 0.3, 0.9};
}

class QualityPlotTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        plot.resize(320, 150);
        plot.set_scores(ten_scores(), 30);
    }
    QualityPlot plot;
};

TEST_F(QualityPlotTest, DotsAreInRecordingOrderAndTheLineSortedBestFirst) {
    EXPECT_EQ(plot.frames(), 10);
    EXPECT_EQ(plot.kept(), 3);
    // The best frame on top, the worst at the bottom, both on the line's ends.
    EXPECT_DOUBLE_EQ(plot.sorted_point_of(0).y(), plot.dot_of(9).y());
    EXPECT_DOUBLE_EQ(plot.sorted_point_of(8).y(), plot.dot_of(6).y());
    EXPECT_LT(plot.dot_of(9).y(), plot.dot_of(6).y());
    EXPECT_LT(plot.dot_of(0).x(), plot.dot_of(1).x());
    // The cut-off between the third and the fourth best.
    EXPECT_GT(plot.cut_x(), plot.sorted_point_of(2).x());
    EXPECT_LT(plot.cut_x(), plot.sorted_point_of(3).x());
    EXPECT_FALSE(plot.grab().isNull());
}

TEST_F(QualityPlotTest, DraggingTheCutOffChoosesTheShareTheJobCountsAsKept) {
    const struct {
        const char* name;
        double to_rank;  // where the mouse lets go, in sorted positions
        int percent;
        int kept;
    } cases[] = {
        {"six frames", 5.6, 60, 6},
        {"to the right end: every readable frame", 12.0, 100, 9},
        {"to the left end: the best frame alone, at the least share", -3.0, 1, 1},
        {"between two frames snaps to the nearer cut", 3.4, 40, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plot.set_keep_best(30);
        QSignalSpy changed(&plot, &QualityPlot::keep_best_changed);
        const double y = plot.height() / 2.0;
        send_mouse(&plot, QEvent::MouseButtonPress, {plot.cut_x(), y}, Qt::LeftButton);
        const double step = plot.sorted_point_of(1).x() - plot.sorted_point_of(0).x();
        const double x = plot.sorted_point_of(0).x() + c.to_rank * step;
        send_mouse(&plot, QEvent::MouseMove, {x, y}, Qt::LeftButton);
        send_mouse(&plot, QEvent::MouseButtonRelease, {x, y}, Qt::NoButton);
        EXPECT_EQ(plot.keep_best(), c.percent);
        EXPECT_EQ(plot.kept(), c.kept);
        EXPECT_EQ(std::min(kept_count(10, c.percent), 9), c.kept) << "as the job counts";
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_EQ(changed.last().at(0).toInt(), c.percent);
    }
}

TEST_F(QualityPlotTest, APressAwayFromTheCutOffMovesNothing) {
    QSignalSpy changed(&plot, &QualityPlot::keep_best_changed);
    const double y = plot.height() / 2.0;
    send_mouse(&plot, QEvent::MouseButtonPress, {plot.cut_x() + 40, y}, Qt::LeftButton);
    send_mouse(&plot, QEvent::MouseMove, {plot.width() - 5.0, y}, Qt::LeftButton);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(plot.keep_best(), 30);
}

TEST_F(QualityPlotTest, HoveringADotNamesItsFrameAndScore) {
    use_shipped_language(QStringLiteral("en"));
    EXPECT_EQ(plot.tooltip_at(plot.dot_of(4).toPoint()), QStringLiteral("Frame 5: score 0.2"));
    // On the sorted line, the frame of that rank.
    EXPECT_EQ(plot.tooltip_at(plot.sorted_point_of(0).toPoint()),
              QStringLiteral("Frame 10: score 0.9"));
    EXPECT_EQ(plot.frame_at(QPoint(plot.width() - 2, 2)), -1);
    plot.show();
    const QPoint at = plot.dot_of(4).toPoint();
    QHelpEvent hover(QEvent::ToolTip, at, plot.mapToGlobal(at));
    QApplication::sendEvent(&plot, &hover);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Frame 5: score 0.2"));
    QToolTip::hideText();
}

TEST_F(QualityPlotTest, DoubleClickingADotAsksForThatFrame) {
    QSignalSpy activated(&plot, &QualityPlot::frame_activated);
    send_mouse(&plot, QEvent::MouseButtonDblClick, plot.dot_of(7), Qt::LeftButton);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst().at(0).toInt(), 7);
    // The unreadable frame has no dot; an empty corner asks for nothing.
    send_mouse(&plot, QEvent::MouseButtonDblClick, QPointF(plot.width() - 2, 2), Qt::LeftButton);
    EXPECT_TRUE(activated.isEmpty());
}

}  // namespace
}  // namespace nightcomb::test
