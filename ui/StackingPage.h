#pragma once
// The stacking page: method and the live stack, alignment (the frame's own and patch by patch,
// with the size of its points), share of frames kept, frame limit, the field-rotation
// correction and the master dark and flat. Each list shows the display texts of its words table and
// carries the enum as item data. GUI thread only.

#include "ui/PageChoices.h"

#include <QVector>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace nightcomb {

class QualityPlot;

class StackingPage : public QWidget {
    Q_OBJECT
  public:
    explicit StackingPage(QWidget* parent = nullptr);

    StackingChoices settings() const;
    void apply(const StackingChoices& choices);
    int hemisphere_count() const;

    QComboBox* method_combo = nullptr;
    QCheckBox* live_stack_cb = nullptr;      // the running stack in the preview while recording
    QCheckBox* rgb_align_cb = nullptr;       // red and blue registered on green (planet, surface)
    QComboBox* align_combo = nullptr;        // entries in the order of AlignMode
    QComboBox* local_align_combo = nullptr;  // entries in the order of LocalAlign
    // Side of an alignment point's box: 0 shows the automatic choice's text, else AP_SIZE_MIN..
    // AP_SIZE_MAX (the values between are skipped when stepping and refused when typed).
    QSpinBox* ap_size_spin = nullptr;
    QSpinBox* keep_best_spin = nullptr;  // percent of the sharpest frames stacked
    QSpinBox* frame_limit_spin = nullptr;
    QCheckBox* az_alt_cb = nullptr;
    QWidget* speed_group_widget = nullptr;
    QRadioButton* radio_star = nullptr;
    QRadioButton* radio_moon = nullptr;
    QButtonGroup* speed_group = nullptr;
    QComboBox* hemi_combo = nullptr;
    // The master calibration frames, as paths the user may also type; empty: none.
    QLineEdit* dark_file_edit = nullptr;
    QPushButton* dark_browse_btn = nullptr;
    QLineEdit* flat_file_edit = nullptr;
    QPushButton* flat_browse_btn = nullptr;
    QPushButton* record_darks_btn = nullptr;
    // Open a recording (Ctrl+O), and the frame quality of the last job that ranked its frames
    // with Stack again (hidden until such a job has saved its results).
    QPushButton* open_recording_btn = nullptr;
    QualityPlot* quality_plot = nullptr;
    QLabel* quality_label = nullptr;  // "Keep best 30 % (12 of 40 frames)"
    QPushButton* restack_btn = nullptr;

    // A file chosen for a master (the window's chooser) is shown here.
    void show_dark_file(const QString& path);
    void show_flat_file(const QString& path);
    // A job ranked its frames: the plot with its cut-off at keep_best, and Stack again.
    void show_quality(const QVector<double>& scores, int keep_best);
    // Its recording is let go: nothing to stack again.
    void clear_quality();

  signals:
    // A change during a recording moves that recording's limit at once.
    void frame_limit_changed(int frames);
    void live_stack_changed(bool on);
    // The window owns the file chooser and the camera.
    void dark_browse_requested();
    void flat_browse_requested();
    void record_darks_requested();
    void open_requested();
    // Stack again with the frames the cut-off keeps (keep_best_spin holds its share).
    void restack_requested();

  private:
    // The page's groups, top to bottom: each is built whole and then added, so the tab order
    // follows the page.
    QGroupBox* _method_group();
    QGroupBox* _align_group();
    QGroupBox* _local_group();
    QGroupBox* _keep_group();
    QGroupBox* _limit_group();
    QGroupBox* _rotation_group();
    QGroupBox* _calibration_group();
    // Open a recording, and under it the frame quality group (hidden while there is none).
    QWidget* _open_group();
    void _show_cut();
    QGroupBox* _quality_group = nullptr;
    void _on_az_alt_changed(int state);
};

}  // namespace nightcomb
