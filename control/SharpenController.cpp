#include "control/SharpenController.h"

#include "app/Globals.h"
#include "app/Language.h"
#include "control/PreviewController.h"
#include "stacking/results/ResultNames.h"

#include <QFileInfo>

namespace nightcomb {

SharpenController::SharpenController(PreviewController* preview, Services services, QObject* parent)
    : QObject(parent), _preview(preview), _services(std::move(services)) {
    register_metatypes();
    if (!_services.make_worker) {
        _services.make_worker = [](QObject* owner) { return new SharpenWorker(owner); };
    }
    if (!_services.view_size) {
        _services.view_size = [] { return QSize(); };
    }
    if (!_services.settings) {
        _services.settings = [] { return SharpenSettings(); };
    }
    _worker = _services.make_worker(this);
    connect(_worker, &SharpenWorker::result_loaded, this, &SharpenController::_on_result_loaded);
    connect(_worker, &SharpenWorker::preview_ready, this, &SharpenController::_on_sharpened);
    connect(_worker, &SharpenWorker::saved, this, &SharpenController::_on_saved);
}

void SharpenController::set_recording(bool recording) {
    _recording = recording;
}

void SharpenController::_show_status(const QString& text) {
    _status_shown = text;
    emit page_status(text);
}

void SharpenController::_set_view_size() {
    const QSize view = _services.view_size();
    _worker->set_view_size(view.width(), view.height());
}

void SharpenController::results_saved(const QStringList& saved_paths, const StackSettings& stack,
                                      double white) {
    // The first result the preview can show stays on screen once it is read back. A recording
    // started meanwhile keeps its own picture: the status says the stack is saved.
    for (const QString& path : saved_paths) {
        if (result_names::is_viewable_image(path)) {
            _take_result(path, stack, white);
            return;
        }
    }
}

void SharpenController::_take_result(const QString& path, const StackSettings& stack,
                                     double white) {
    // Read back at its full depth on the sharpening thread, so a 16-bit result is sharpened and
    // saved at 16 bits and the window never waits for the decoding.
    const QFileInfo info(path);
    ResultRequest request;
    request.output_base = info.path() + QLatin1Char('/') + info.completeBaseName();
    request.settings = stack;
    request.fits_available = FITS_AVAILABLE;
    // white: the scale of the job's own data, which its FITS file holds and the sharpened copy
    // keeps; unknown (0) leaves it to the file's depth.
    _request = request;
    _show_loaded = !_recording;
    // A new result is shown as saved: amounts left on the page from the last one wait until the
    // page is touched, or the screen would show what is not on disk.
    _applied = false;
    _drawn.reset();
    _saved.reset();
    _set_view_size();
    _number = _worker->load_result(path, white);
    emit result_named(info.fileName());
    _show_status(QString());
    _show_line();
}

void SharpenController::_on_result_loaded(const cv::Mat& picture, int result) {
    if (result != _number) {
        return;  // of a result already replaced
    }
    if (picture.empty()) {
        // Unreadable: nothing to show or sharpen; the status still says the stack is saved.
        _number = 0;
        emit no_result();
        return;
    }
    if (_show_loaded && !_recording) {
        _preview->show_result(picture);
    }
    // Moved before the file was read back: the amounts are meant for this result.
    if (_applied) {
        _request_preview();
    }
    _show_line();
}

void SharpenController::changed() {
    // A move on the page is the user's word that its amounts are for the result shown.
    _applied = true;
    _request_preview();
}

void SharpenController::_request_preview() {
    // Only a result on screen is sharpened for the eye: the camera's frames, a recording's
    // among them, leave the machine to the recording.
    if (_number == 0 || !_preview->result_shown()) {
        _show_line();
        return;
    }
    const SharpenSettings settings = _services.settings();
    if (settings.unchanged()) {
        // Nothing to compute: the result as it is.
        _show_status(QString());
        _preview->show_result_as_saved();
        _drawn.reset();
        _show_line();
        return;
    }
    _show_status(text_of("sharpen_busy"));
    _set_view_size();
    _worker->preview(settings);
    _show_line();
}

void SharpenController::_on_sharpened(const cv::Mat& picture, int result, bool deconvolved,
                                      double sigma_px, int iterations,
                                      const SharpenSettings& made_with) {
    if (result != _number || !_applied) {
        return;  // of a result already replaced, or for amounts not meant for this one
    }
    const SharpenSettings settings = _services.settings();
    if (settings.unchanged()) {
        return;  // moved back meanwhile; the result itself is on screen
    }
    if (settings.deconvolution == Deconvolution::Automatic) {
        _show_status(deconvolved ? text_of("sharpen_deconv_info")
                                       .arg(QString::number(sigma_px, 'f', 2))
                                       .arg(iterations)
                                 : text_of("sharpen_deconv_none"));
    } else if (_saves_pending == 0 && _status_shown == text_of("sharpen_busy")) {
        // A save's answer that came before this picture stays on the line.
        _show_status(QString());
    }
    if (_preview->show_sharpened(picture)) {
        _drawn = made_with;
    }
    _show_line();
}

void SharpenController::_show_line() {
    if (_number == 0) {
        return;  // the page says there is no result
    }
    QString note;
    if (_drawn) {
        // The saved copy is named only while the picture is the one saved.
        note = _saved && _saved->settings == *_drawn ? _saved->note
                                                     : text_of("sharpen_preview_unsaved");
    }
    emit result_note(note);
    emit apply_offered(!_applied && !_services.settings().unchanged());
}

void SharpenController::save(const SaveFormats& formats) {
    if (_number == 0) {
        return;
    }
    // The formats and depth ticked now, as a stack saved now would be written.
    SharpenWorker::SaveOrder order;
    order.request = _request;
    order.request.settings.png = formats.png;
    order.request.settings.tiff = formats.tiff;
    order.request.settings.fits = formats.fits && FITS_AVAILABLE;
    order.request.output_paths =
        result_names::image_paths(order.request.output_base, formats.png, formats.tiff);
    order.depth = formats.depth;
    if (!formats.png && !formats.tiff && !order.request.settings.fits) {
        emit alert(RecordingController::Alert::Warning, text_of("no_fmt_title"),
                   text_of("sharpen_no_fmt_msg"));
        return;
    }
    // What is saved is put on screen too, even when the page was not touched for this result.
    if (!_applied) {
        changed();
    }
    _show_status(text_of("sharpen_busy"));
    ++_saves_pending;
    _worker->save(_services.settings(), order);
}

QString SharpenController::saved_text(const QStringList& paths, const QStringList& failures) {
    QStringList names;
    for (const QString& path : paths) {
        names << QFileInfo(path).fileName();
    }
    QString text;
    if (!names.isEmpty()) {
        text = QStringLiteral("\u2714 %1 %2")
                   .arg(text_of("sharpen_saved"), names.join(QStringLiteral(", ")));
    }
    if (!failures.isEmpty() || names.isEmpty()) {
        const QString failed =
            QStringLiteral("\u2716 %1 %2")
                .arg(text_of("sharpen_not_saved"), failures.join(QStringLiteral("; ")));
        text = text.isEmpty() ? failed : text + QStringLiteral(" \u2014 ") + failed;
    }
    return text;
}

void SharpenController::_on_saved(const QStringList& paths, const QStringList& failures, int result,
                                  const SharpenSettings& settings) {
    --_saves_pending;
    const QString text = saved_text(paths, failures);
    _show_status(text);
    emit status(text);
    if (result == _number && !paths.isEmpty()) {
        _saved = SavedSharpening{settings, text};
        _show_line();
    }
}

}  // namespace nightcomb
