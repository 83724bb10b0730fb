#pragma once
// The export page: the language, the result and temporary folders, the result formats, how a
// recording is written and kept, and the program's version. A language choice is stored here;
// the folder choosers and the recording format are the window's, told by signals. GUI thread
// only.

#include "ui/PageChoices.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace nightcomb {

class ExportPage : public QWidget {
    Q_OBJECT
  public:
    explicit ExportPage(const QString& output_dir, QWidget* parent = nullptr);

    ExportChoices settings() const;
    // A FITS choice is taken only where the FITS writer is built.
    void apply(const ExportChoices& choices);
    void show_output_dir(const QString& folder);
    void show_temp_dir(const QString& folder);

    QComboBox* lang_combo = nullptr;
    QLabel* dir_label = nullptr;
    QLabel* temp_dir_label = nullptr;
    QCheckBox* save_png_cb = nullptr;
    QCheckBox* save_tiff_cb = nullptr;
    QCheckBox* save_fits_cb = nullptr;
    QComboBox* depth_combo = nullptr;          // 8-bit, 16-bit; the entries' data are the bits
    QComboBox* record_format_combo = nullptr;  // entries in the order of RecordFormat
    QCheckBox* keep_recording_cb = nullptr;
    QLineEdit* target_edit = nullptr;
    QComboBox* naming_combo = nullptr;  // entries in the order of ResultNaming
    QCheckBox* night_folders_cb = nullptr;

  signals:
    void output_dir_requested();
    void temp_dir_requested();
    // Takes effect at the next Start; a recording in progress keeps its format.
    void record_format_changed(RecordFormat format);

  private:
    // The page's groups, top to bottom: each is built whole and then added, so the tab order
    // follows the page.
    QGroupBox* _language_group();
    QGroupBox* _save_group(const QString& output_dir);
    QGroupBox* _temp_group();
    QGroupBox* _format_group();
    QGroupBox* _recording_group();
    QGroupBox* _naming_group();
    void _on_language_changed(int index);
};

}  // namespace nightcomb
