#pragma once
// The sharpening page's decisions: which result is being finished (the first viewable one a job
// saved, read back on the SharpenWorker's thread), when a sharpened preview is asked for (only
// for a result on screen, and only once the page was touched for it: a new result is shown as
// saved), what the page's result and status lines say (the deconvolution's blur and iterations,
// whether the picture drawn is on disk) and Save sharpened: written as "<result>_sharp.*",
// "_sharp_2.*", ... under the results' name reservation by the worker. It owns the worker and
// tells the window what to show only through its signals. GUI thread only, no widget.

#include "app/MatMetaType.h"
#include "control/RecordingController.h"
#include "control/SharpenWorker.h"
#include "stacking/settings/SharpenSettings.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace nightcomb {

class PreviewController;

class SharpenController : public QObject {
    Q_OBJECT
  public:
    // The outside world; every member left empty takes the real thing.
    struct Services {
        // The worker (its thread runs from here on); the real one by default.
        std::function<SharpenWorker*(QObject* parent)> make_worker;
        // The size the preview draws at now.
        std::function<QSize()> view_size;
        // The sharpening page's amounts now.
        std::function<SharpenSettings()> settings;
    };
    // The formats and depth Save sharpened writes, as ticked on the export page now.
    struct SaveFormats {
        bool png = false;
        bool tiff = false;
        bool fits = false;  // taken only where the FITS writer is built
        int depth = RESULT_DEPTH_8;
    };

    // preview must outlive the controller.
    SharpenController(PreviewController* preview, Services services, QObject* parent = nullptr);

    // The result the worker holds; 0: none.
    int result_number() const { return _number; }
    // "✔ Saved: a_sharp.png" and the failures, for a save's answer.
    static QString saved_text(const QStringList& paths, const QStringList& failures);

  public slots:
    // A job's saved files, the settings it ran with and its result_white: the first the
    // preview can show becomes the result being finished.
    void results_saved(const QStringList& saved_paths, const StackSettings& stack, double white);
    void set_recording(bool recording);
    // A move on the page, or Apply to this result: its amounts are for the result shown.
    void changed();
    void save(const SaveFormats& formats);

  signals:
    // The page's lines: the result's file name, or none; the status under the controls; the
    // note after the result's name; whether Apply to this result is offered.
    void result_named(const QString& file_name);
    void no_result();
    void page_status(const QString& text);
    void result_note(const QString& note);
    void apply_offered(bool offered);
    // The window's status line.
    void status(const QString& text);
    void alert(nightcomb::RecordingController::Alert kind, const QString& title,
               const QString& text);

  private:
    void _take_result(const QString& path, const StackSettings& stack, double white);
    void _on_result_loaded(const cv::Mat& picture, int result);
    void _request_preview();
    void _on_sharpened(const cv::Mat& picture, int result, bool deconvolved, double sigma_px,
                       int iterations, const SharpenSettings& made_with);
    void _show_line();
    void _on_saved(const QStringList& paths, const QStringList& failures, int result,
                   const SharpenSettings& settings);
    void _show_status(const QString& text);
    void _set_view_size();

    PreviewController* const _preview;
    Services _services;
    SharpenWorker* _worker = nullptr;
    bool _recording = false;
    int _number = 0;  // the result the worker holds; 0: none
    // The header of the result being sharpened, for its sharpened copy.
    ResultRequest _request;
    // Whether the result the worker reads back goes on screen once it arrives.
    bool _show_loaded = false;
    // Whether the page's amounts apply to the result held; false for a result just finished.
    bool _applied = false;
    // The settings of the sharpened picture drawn; none: the result drawn as saved.
    std::optional<SharpenSettings> _drawn;
    // The last sharpened copy saved of the result held, and the line that names it.
    struct SavedSharpening {
        SharpenSettings settings;
        QString note;
    };
    std::optional<SavedSharpening> _saved;
    int _saves_pending = 0;  // asked for and not yet answered
    QString _status_shown;   // the page's status line as last set
};

}  // namespace nightcomb
