#pragma once
// The master dark's decisions: Record darks (the camera's frames into a DarkRecorder, whose
// thread writes "master_dark_<unix time>.tiff"; a second press while frames still come in
// cancels), the check of a dark chosen, typed and confirmed, or named by config.json (on the
// DarkChecker's thread, only the newest question counting), and the question for a master that
// does not look dark: Use keeps it, Discard deletes only a file just recorded and puts the field
// back as it was. It owns both workers and tells the window what to show only through its
// signals; the questions go through the hooks it is given. GUI thread only, no widget.

#include "app/MatMetaType.h"
#include "control/DarkChecker.h"
#include "control/DarkRecorder.h"
#include "control/RecordingController.h"

#include <QObject>
#include <QString>
#include <functional>
#include <opencv2/core.hpp>

namespace nightcomb {

class DarkController : public QObject {
    Q_OBJECT
  public:
    // The outside world; every member left empty takes the real thing (a question left empty
    // is answered no).
    struct Services {
        std::function<DarkRecorder*(const QString& folder, qint64 unix_time, int frames,
                                    QObject* parent)>
            make_recorder;
        std::function<DarkChecker*(QObject* parent)> make_checker;
        std::function<qint64()> unix_seconds;
        // Asks the user to cover the telescope first; false when cancelled.
        std::function<bool(const QString& title, const QString& text)> confirm;
        // Asks whether a master that does not look dark is used anyway: true for Use.
        std::function<bool(const QString& title, const QString& text)> use_dark;
        // The dark field's text as it stands now, trimmed.
        std::function<QString()> field;
        // How many frames make a master dark; 0: DarkRecorder::DEFAULT_FRAMES.
        int frames = 0;
    };

    explicit DarkController(Services services, QObject* parent = nullptr);

    // Darks are being recorded (frames coming in, or the median being made).
    bool recording_darks() const { return _darks != nullptr; }
    // The dark as last taken: what a Discard puts back.
    const QString& taken() const { return _taken; }

  public slots:
    // Record darks pressed: into this result folder.
    void record(const QString& folder);
    // A camera frame, for darks being recorded.
    void frame(const cv::Mat& frame);
    // A dark chosen in the file box (already in the field) or named by config.json.
    void chosen(const QString& path);
    void loaded(const QString& path);
    // The field confirmed (Return, or it lost the focus).
    void typed();
    void set_recording(bool recording);
    // The window is closing: a late answer asks nothing any more.
    void close();

  signals:
    void status(const QString& text);
    void clear_status();
    // The dark field shows this path.
    void show_file(const QString& path);
    void alert(nightcomb::RecordingController::Alert kind, const QString& title,
               const QString& text);

  private:
    void _check(const QString& path, bool loaded);
    void _on_progress(int collected, int wanted);
    void _on_saved(const QString& path, const QString& error, bool looks_dark, int median,
                   int white);
    void _on_checked(int number, const QString& path, const QString& problem, bool looks_dark,
                     int median, int white);
    // The answer to a check the field still holds: taken, put back or kept with its problem.
    void _judge(const QString& path, const QString& problem, bool looks_dark, int median,
                int white);
    // The box for a dark that does not look dark: true when the user uses it anyway.
    bool _use_anyway(int median, int white);

    Services _services;
    DarkRecorder* _darks = nullptr;  // while darks are recorded
    DarkChecker* _checker = nullptr;
    bool _recording = false;
    bool _closed = false;
    QString _taken;         // the dark field as last taken: what a Discard puts back
    int _check_number = 0;  // the check whose answer counts; 0: none
    QString _checking;      // the file that check judges
    bool _loaded = false;   // that check is of the dark config.json named
    // A question about a check's answer is open: the field losing the focus to it is no new
    // confirmation.
    bool _asking = false;
};

}  // namespace nightcomb
