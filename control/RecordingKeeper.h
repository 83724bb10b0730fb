#pragma once
// Keeps one recording beside its results on a thread of its own: across file systems the keep
// copies gigabytes, which on the GUI thread froze the window for as long. The window (or the
// control) creates it, connects its signals (queued to the GUI thread) and starts it; its
// destructor cancels a keep still running and waits for it, leaving the recording whole.

#include "control/KeptRecording.h"

#include <QString>
#include <QStringList>
#include <QThread>

namespace nightcomb {

class RecordingKeeper : public QThread {
    Q_OBJECT

  public:
    // hooks.cancelled, if given, is asked besides requestInterruption(); hooks.progress is
    // replaced by the keeper's own, which emits progress_signal.
    RecordingKeeper(QStringList recorded_paths, QString result_base, KeepHooks hooks = {},
                    QObject* parent = nullptr);
    ~RecordingKeeper() override;

    // What was recorded, for the kept recording's capture log; set before start().
    void set_target(const QString& target) { _target = target; }

    // The outcome, once finished_signal has been emitted.
    KeepResult result() const { return _result; }

  signals:
    void progress_signal(int percent);
    void finished_signal(bool ok, const QString& kept, const QString& error);

  protected:
    void run() override;

  private:
    const QStringList _recorded_paths;
    const QString _result_base;
    const KeepHooks _hooks;
    QString _target;
    // Written by run() before finished_signal, read by the owner after it.
    KeepResult _result;
};

}  // namespace nightcomb
