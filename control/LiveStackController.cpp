/*
 * Turns two switches, recording and wanted, into at most one current worker and relays its
 * results. _follow() compares them with _worker, which is null while no live stack is current, and
 * calls _start() or _end(). Frames skip the GUI thread: the capture thread puts them into _feed,
 * which passes them to the worker's inbox. The worker's signals come back to the GUI thread, where
 * _on_updated() serves the line and the preview.
 */
#include "control/LiveStackController.h"

#include "app/Globals.h"
#include "app/Language.h"
#include "control/PreviewController.h"

#include <QDateTime>
#include <QFileInfo>

namespace nightcomb {

LiveStackController::LiveStackController(PreviewController* preview, Services services,
                                         QObject* parent)
    : QObject(parent), _preview(preview), _services(std::move(services)) {
    register_metatypes();
    if (!_services.make_worker) {
        _services.make_worker = [](AlignMode requested, QObject* owner) {
            return new LiveStackWorker(requested, owner);
        };
    }
    if (!_services.unix_seconds) {
        _services.unix_seconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    }
    if (!_services.view_size) {
        _services.view_size = [] { return QSize(); };
    }
    if (!_services.align) {
        _services.align = [] { return AlignMode::Automatic; };
    }
}

// Zero stacked wins over the other count: line_text(0, 3) still reads as waiting, and not_aligned
// is left out until a frame is stacked.
QString LiveStackController::line_text(int stacked, int not_aligned) {
    if (stacked == 0) {
        return QStringLiteral("%1: %2").arg(text_of("live_stack"), text_of("live_waiting"));
    }
    return QStringLiteral("%1: %2 %3, %4 %5")
        .arg(text_of("live_stack"), QString::number(stacked), text_of("live_frames"),
             QString::number(not_aligned), text_of("live_not_aligned"));
}

QString LiveStackController::saved_text(const QStringList& paths, const QStringList& failures) {
    QStringList names;
    for (const QString& path : paths) {
        names << QFileInfo(path).fileName();
    }
    // Both lists empty, the worker's answer when it has no stack yet, falls through to the
    // not-saved text.
    if (failures.isEmpty() && !names.isEmpty()) {
        return QStringLiteral("\u2714 %1 %2")
            .arg(text_of("live_saved"), names.join(QStringLiteral(", ")));
    }
    QString text = QStringLiteral("\u2716 %1 %2")
                       .arg(text_of("live_not_saved"), failures.join(QStringLiteral("; ")));
    if (!names.isEmpty()) {
        text += QStringLiteral(" \u2014 %1 %2")
                    .arg(text_of("live_saved"), names.join(QStringLiteral(", ")));
    }
    return text;
}

void LiveStackController::set_recording(bool recording) {
    _recording = recording;
    _follow();
}

void LiveStackController::set_wanted(bool wanted) {
    _wanted = wanted;
    _follow();
}

void LiveStackController::_follow() {
    // A switch set again to the same value changes nothing; off and on again makes a new worker,
    // whose counts begin at zero.
    const bool wanted = _recording && _wanted;
    if (wanted && _worker == nullptr) {
        _start();
    } else if (!wanted && _worker != nullptr) {
        _end();
    }
}

void LiveStackController::_start() {
    _worker = _services.make_worker(_services.align(), this);
    // Straight from the capture thread into the worker's one-frame inbox.
    _feed.set_target(_worker->frame_input());
    // Connected before start(), so the worker's first picture cannot be missed.
    connect(_worker, &LiveStackWorker::updated, this, &LiveStackController::_on_updated);
    connect(_worker, &LiveStackWorker::saved, this,
            [this](const QStringList& paths, const QStringList& failures) {
                emit status(saved_text(paths, failures));
            });
    // The worker emits finished on its own thread, but the deletion runs on the GUI thread, where
    // the worker object lives and its destructor joins.
    connect(_worker, &LiveStackWorker::finished, _worker, &QObject::deleteLater);
    _preview->live_stack_started();
    emit shown(true);
    emit line(line_text(0, 0), false);
    const QSize view = _services.view_size();
    _worker->set_view_size(view.width(), view.height());
    _worker->start();
}

void LiveStackController::_end() {
    // Not waited for: the worker ends after its current frame and deletes itself. A save it was
    // asked for still reports.
    _feed.set_target({});
    // Only updated is cut: saved and finished stay connected, for a last save's status and for the
    // deletion. _worker is cleared before shown(false), so running() is already false for its
    // receivers.
    disconnect(_worker, &LiveStackWorker::updated, this, nullptr);
    _worker->finish();
    _worker = nullptr;
    emit shown(false);
    _preview->live_stack_ended();
}

void LiveStackController::_on_updated(const cv::Mat& mean, int stacked, int not_aligned,
                                      int /*skipped*/) {
    // An update queued before the disconnect in _end() can still be delivered; by then _worker is
    // null or a later run's.
    if (sender() != _worker) {
        return;  // sent by a live stack already ended
    }
    // The frame counter as it stands now beside it: the line counts recorded frames only, and
    // the counter's last check may be up to half a second old.
    emit counters_due();
    const int shown_stacked = mean.empty() ? 0 : stacked;
    emit line(line_text(shown_stacked, not_aligned), shown_stacked > 0);
    if (mean.empty()) {
        return;
    }
    // The next one comes fitted to the preview as it is now.
    const QSize view = _services.view_size();
    _worker->set_view_size(view.width(), view.height());
    _preview->live_stack_picture(mean);
}

void LiveStackController::save(const QString& folder, bool fits, const QString& camera_name) {
    if (_worker == nullptr) {
        return;
    }
    LiveStackWorker::SaveOrder order;
    order.folder = folder;
    order.unix_time = _services.unix_seconds();
    // Without FITS support in the build the order asks for the PNG alone, so no .fits name is
    // reserved.
    order.fits = fits && FITS_AVAILABLE;
    order.fits_available = FITS_AVAILABLE;
    order.camera_name = camera_name;
    _worker->save(order);
}

}  // namespace nightcomb
