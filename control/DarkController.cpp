#include "control/DarkController.h"

#include "app/Language.h"

#include <QDateTime>
#include <QFile>

namespace nightcomb {

DarkController::DarkController(Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    register_metatypes();
    if (!_services.make_recorder) {
        _services.make_recorder = [](const QString& folder, qint64 unix_time, int frames,
                                     QObject* owner) {
            return new DarkRecorder(folder, unix_time, frames, owner);
        };
    }
    if (!_services.make_checker) {
        _services.make_checker = [](QObject* owner) { return new DarkChecker(owner); };
    }
    if (!_services.unix_seconds) {
        _services.unix_seconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    }
    if (!_services.confirm) {
        _services.confirm = [](const QString&, const QString&) { return false; };
    }
    if (!_services.use_dark) {
        _services.use_dark = [](const QString&, const QString&) { return false; };
    }
    if (!_services.field) {
        _services.field = [] { return QString(); };
    }
    if (_services.frames <= 0) {
        _services.frames = DarkRecorder::DEFAULT_FRAMES;
    }
    _checker = _services.make_checker(this);
    connect(_checker, &DarkChecker::checked, this, &DarkController::_on_checked);
}

void DarkController::set_recording(bool recording) {
    _recording = recording;
}

void DarkController::close() {
    _closed = true;
}

void DarkController::record(const QString& folder) {
    if (_darks != nullptr) {
        // A second press while the frames are still coming in gives up (a camera that sends
        // none would otherwise keep it waiting); once the median is being made it is let finish.
        if (!_darks->full()) {
            delete _darks;
            _darks = nullptr;
            emit status(text_of("record_darks_cancelled"));
        }
        return;
    }
    if (_recording) {
        emit status(text_of("record_darks_recording"));
        return;
    }
    if (!_services.confirm(text_of("record_darks_title"),
                           text_of("record_darks_msg").arg(_services.frames))) {
        return;
    }
    _darks = _services.make_recorder(folder, _services.unix_seconds(), _services.frames, this);
    connect(_darks, &DarkRecorder::progress, this, &DarkController::_on_progress);
    connect(_darks, &DarkRecorder::finished, this, &DarkController::_on_saved,
            Qt::QueuedConnection);
    _on_progress(0, _services.frames);
}

void DarkController::frame(const cv::Mat& frame) {
    if (_darks != nullptr && !_darks->full()) {
        _darks->add(frame);
    }
}

void DarkController::_on_progress(int collected, int wanted) {
    emit status(
        QStringLiteral("%1 %2/%3").arg(text_of("record_darks_busy")).arg(collected).arg(wanted));
}

void DarkController::_on_saved(const QString& path, const QString& error, bool looks_dark,
                               int median, int white) {
    // The recorder's thread has said its last word; deleting it joins that thread.
    if (_darks != nullptr) {
        _darks->deleteLater();
        _darks = nullptr;
    }
    if (path.isEmpty()) {
        emit status(QStringLiteral("\u2716 %1 %2").arg(text_of("record_darks_failed"), error));
        return;
    }
    // Judged on the recorder's thread: a telescope left open gave a picture, not a dark, and
    // it would be taken off every later stack.
    if (!looks_dark && !_use_anyway(median, white)) {
        // Only the file just recorded; the field keeps the master it had.
        QFile::remove(path);
        emit status(QStringLiteral("\u2716 %1").arg(text_of("dark_discarded")));
        return;
    }
    _check_number = 0;  // an older question's answer no longer counts
    _taken = path;
    emit show_file(path);
    emit status(QStringLiteral("\u2714 %1 %2").arg(text_of("record_darks_saved"), path));
}

bool DarkController::_use_anyway(int median, int white) {
    return _services.use_dark(text_of("dark_check_title"),
                              text_of("dark_not_dark_msg").arg(median).arg(white));
}

void DarkController::chosen(const QString& path) {
    _check(path, false);
}

void DarkController::loaded(const QString& path) {
    _check(path, true);
}

void DarkController::_check(const QString& path, bool loaded) {
    if (path.isEmpty()) {
        _taken.clear();
        _check_number = 0;
        return;
    }
    // Decoding a large master takes a while: judged on the checker's thread, and only the
    // newest question's answer counts.
    _loaded = loaded;
    _checking = path;
    _check_number = _checker->check(path);
    emit status(text_of("dark_checking"));
}

void DarkController::typed() {
    if (_asking) {
        return;  // the field lost the focus to a box about its own text
    }
    const QString typed = _services.field();
    if (typed == _taken) {
        _check_number = 0;  // back to what was taken: an answer on its way no longer counts
        return;
    }
    // Confirmed again (the field losing the focus, Return once more): judged once.
    if (_check_number != 0 && typed == _checking) {
        return;
    }
    _check(typed, false);
}

void DarkController::_on_checked(int number, const QString& path, const QString& problem,
                                 bool looks_dark, int median, int white) {
    if (_closed || number != _check_number) {
        return;  // a question already replaced
    }
    _check_number = 0;
    if (_services.field() != path) {
        return;  // changed meanwhile: the new text is judged when it is confirmed
    }
    emit clear_status();
    _asking = true;
    _judge(path, problem, looks_dark, median, white);
    _asking = false;
}

void DarkController::_judge(const QString& path, const QString& problem, bool looks_dark,
                            int median, int white) {
    const auto put_back = [this] {
        emit show_file(_taken);
        emit status(QStringLiteral("\u2716 %1").arg(text_of("dark_not_taken")));
    };
    if (!problem.isEmpty()) {
        if (_loaded) {
            // Named by config.json: the file may be on a disk not mounted yet, so it stays and
            // Start refuses it with this reason while it cannot serve.
            _taken = path;
            emit status(QStringLiteral("\u2716 %1 %2").arg(text_of("dark_not_usable"), problem));
            return;
        }
        emit alert(RecordingController::Alert::Warning, text_of("calibration_error_title"),
                   problem);
        put_back();
        return;
    }
    if (!looks_dark && !_use_anyway(median, white)) {
        // Never the user's file: only the field goes back to what it held.
        put_back();
        return;
    }
    _taken = path;
    emit status(text_of("dark_median").arg(median).arg(white));
}

}  // namespace nightcomb
