#pragma once
// The window's left column: the camera list, the picture with its display stretch and histogram,
// the live stack's line, the counters, the progress bar and the Start and Stop buttons. It shows
// what the window hands it (a live frame, the live stack or a result) and keeps the picture it
// drew, so a new stretch or histogram scale redraws it at once; GUI thread only.

#include "capture/FrameLevels.h"
#include "ui/PageChoices.h"

#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <opencv2/core.hpp>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace nightcomb {

class FocusRow;
class HistogramWidget;

class LivePanel : public QWidget {
    Q_OBJECT
  public:
    explicit LivePanel(const QStringList& camera_names, QWidget* parent = nullptr);

    // Draws a picture (8-bit BGR, or float on the 0..255 scale) through the display stretch
    // (unless the label is too small to hold one) and the histogram of what is drawn.
    void show_frame(const cv::Mat& frame);
    // Back to live view is offered while a result is on screen.
    void show_result_controls(bool shown);
    // The live stack's line and its save button, while a live stack runs.
    void show_live_stack(bool running);
    // The live stack's line (LiveStackController::line_text); Save is offered once there is a
    // stack to save.
    void show_live_stack_line(const QString& text, bool saveable);

    // The picture on screen as it was handed in, before the stretch; empty before the first.
    const cv::Mat& drawn() const { return _drawn; }
    // The part of the picture on screen (all of it at Fit) and the size it is drawn at.
    const cv::Rect& shown_part() const { return _shown_part; }
    // The picture's pixel under a point of the preview.
    QPointF picture_point_at(const QPoint& at) const;
    // Whether the picture drawn now may be zoomed (the camera's, not a result); unset: always.
    void set_zoomable(std::function<bool()> zoomable) { _zoomable = std::move(zoomable); }
    // The point of the picture a zoomed view centres on; the frame's middle until one is set.
    void set_view_centre(const QPointF& centre);

    LiveChoices settings() const;
    void apply(const LiveChoices& choices);
    void show_fps(double fps);
    void show_rates(const QString& text);
    void show_counters(int frames, qint64 elapsed_seconds);
    void show_free_space(double gb, bool low);
    // Start, Stop and the camera list follow the recording; the frame label keeps the last count.
    void show_recording(bool recording);
    // The numbers under the histogram, of the camera's own data (ui/HistogramNumbers).
    void show_levels(const nightcomb::FrameLevels& levels);
    // The pictures drawn red on black (ui/NightView), the one on screen redrawn at once.
    void set_night_view(bool night);

    QComboBox* camera_selector = nullptr;
    QLabel* preview = nullptr;
    HistogramWidget* histogram = nullptr;
    QLabel* frame_count_label = nullptr;
    QLabel* fps_label = nullptr;
    QLabel* disk_space_label = nullptr;
    QLabel* elapsed_label = nullptr;
    QLabel* rates_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* start_btn = nullptr;    // object name "green_btn", picked by the style sheet
    QPushButton* stop_btn = nullptr;     // object name "red_btn"
    QComboBox* stretch_combo = nullptr;  // entries in the order of DisplayStretch
    QCheckBox* histogram_log_cb = nullptr;
    QLabel* live_stack_label = nullptr;
    QPushButton* save_live_btn = nullptr;
    QPushButton* back_to_live_btn = nullptr;
    FocusRow* focus_row = nullptr;  // focus_cb, zoom_combo, reticle_cb and the focus line
    // The alignment points over a result, their line, and the night view.
    QCheckBox* ap_overlay_cb = nullptr;
    QLabel* ap_overlay_label = nullptr;
    QCheckBox* night_view_cb = nullptr;
    QLabel* histogram_numbers_label = nullptr;

  signals:
    void back_to_live_requested();
    void save_live_requested();

  protected:
    // A resize of the picture redraws it at its new size at once.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The column's parts, top to bottom: each added whole before the next, so the tab order
    // follows the column.
    void _add_camera_row(QVBoxLayout* left, const QStringList& camera_names);
    void _add_preview(QVBoxLayout* left);
    void _add_view_row(QVBoxLayout* left);
    void _add_histogram(QVBoxLayout* left);
    void _add_display_row(QVBoxLayout* left);
    void _add_histogram_numbers(QVBoxLayout* left);
    void _add_counters(QVBoxLayout* left);
    void _add_buttons(QVBoxLayout* left);
    void _add_focus_rows(QVBoxLayout* left);
    void _redraw();
    // The part of `frame` the zoom shows (all of it at Fit, or when it may not be zoomed).
    cv::Rect _zoomed_part(const cv::Mat& frame, int factor) const;

    cv::Mat _drawn;  // the picture last handed to show_frame, before the stretch
    cv::Rect _shown_part;
    QSize _picture_size;  // of the pixmap last drawn
    std::function<bool()> _zoomable;
    bool _has_centre = false;
    cv::Point2d _centre;
    bool _night = false;
};

}  // namespace nightcomb
