#pragma once
// The live stack beside the recording: it runs while a recording does and the stacking page asks
// for it, starting and ending with either; it takes the recorded frames from the capture thread
// (feed()), hands its pictures to the preview, says its counts on the live column's line and
// writes the stack as it stands when asked. It owns the LiveStackWorker (one per run, which
// deletes itself once ended) and tells the window what to show only through its signals. GUI
// thread only, no widget.

#include "app/MatMetaType.h"
#include "control/LiveStackFeed.h"
#include "control/LiveStackWorker.h"
#include "stacking/settings/StackSettings.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

namespace nightcomb {

class PreviewController;

class LiveStackController : public QObject {
    Q_OBJECT
  public:
    // The outside world; every member left empty takes the real thing.
    struct Services {
        // A new, not yet started worker for a recording registered as asked.
        std::function<LiveStackWorker*(AlignMode requested, QObject* parent)> make_worker;
        // Whole seconds of the Unix time, for the saved stack's name.
        std::function<qint64()> unix_seconds;
        // The size the preview draws at now (the worker fits its pictures to it).
        std::function<QSize()> view_size;
        // How the stacking page registers frames now, read when a live stack starts.
        std::function<AlignMode()> align;
    };

    // preview must outlive the controller.
    LiveStackController(PreviewController* preview, Services services, QObject* parent = nullptr);

    // The capture thread's recorded frames go in here (LiveStackFeed::put, on that thread).
    LiveStackFeed& feed() { return _feed; }
    bool running() const { return _worker != nullptr; }
    // The line's text: waiting for a first usable frame, or the frames stacked and those that
    // did not align.
    static QString line_text(int stacked, int not_aligned);
    // The status after a save: the files written, and what could not be.
    static QString saved_text(const QStringList& paths, const QStringList& failures);

  public slots:
    // The recording runs (Start) or not (halted, stopped).
    void set_recording(bool recording);
    // The stacking page's Live stack box.
    void set_wanted(bool wanted);
    // Save the stack as it stands into the folder, with a FITS beside it when asked (and
    // built); nothing while no live stack runs.
    void save(const QString& folder, bool fits, const QString& camera_name);

  signals:
    // The live column's line and Save button are shown (a live stack runs) or hidden.
    void shown(bool running);
    // The line's text and whether there is a stack to save.
    void line(const QString& text, bool saveable);
    // The counters beside the line are to be brought up to date first.
    void counters_due();
    void status(const QString& text);

  private:
    void _follow();
    void _start();
    void _end();
    void _on_updated(const cv::Mat& mean, int stacked, int not_aligned, int skipped);

    PreviewController* const _preview;
    Services _services;
    bool _recording = false;
    bool _wanted = false;
    LiveStackFeed _feed;                 // the capture thread's frames to the live stack
    LiveStackWorker* _worker = nullptr;  // while a live stack runs
};

}  // namespace nightcomb
