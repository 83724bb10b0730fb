#pragma once
// The window's left column: the camera list, the live picture with its histogram, the counters,
// the progress bar and the Start and Stop buttons. It shows what the window hands it; GUI thread
// only.

#include <QStringList>
#include <QWidget>
#include <opencv2/core.hpp>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace nightcomb {

class HistogramWidget;

class LivePanel : public QWidget {
    Q_OBJECT
  public:
    explicit LivePanel(const QStringList& camera_names, QWidget* parent = nullptr);

    // Draws a frame into the picture (unless the label is too small to hold one) and its
    // histogram.
    void show_frame(const cv::Mat& frame);
    void show_fps(double fps);
    void show_counters(int frames, qint64 elapsed_seconds);
    void show_free_space(double gb, bool low);
    // Start, Stop and the camera list follow the recording; the frame label keeps the last count.
    void show_recording(bool recording);

    QComboBox* camera_selector = nullptr;
    QLabel* preview = nullptr;
    HistogramWidget* histogram = nullptr;
    QLabel* frame_count_label = nullptr;
    QLabel* fps_label = nullptr;
    QLabel* disk_space_label = nullptr;
    QLabel* elapsed_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* start_btn = nullptr;  // object name "green_btn", picked by the style sheet
    QPushButton* stop_btn = nullptr;   // object name "red_btn"
};

}  // namespace nightcomb
