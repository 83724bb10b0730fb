/*
 * Supplies the window's real cameras, file choosers and questions wherever the caller gave none.
 * with_real_world takes the hooks by value, tests them one after another, and returns the
 * completed copy; a hook already given is kept. The boxes that need their own buttons are built by
 * local functions here, which run modally and turn the pressed button into the hook's return
 * value.
 */
#include "ui/WindowHooks.h"

#include "app/Globals.h"
#include "app/Language.h"
#include "capture/CameraCatalog.h"
#include "capture/CameraThread.h"
#include "control/DarkRecorder.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

namespace nightcomb {

namespace {

// The close question's box: Stop and stack, Keep the frames and close, Cancel.
CloseAnswer ask_close_box(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    QPushButton* stack = box.addButton(text_of("close_stop_stack"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(text_of("close_keep_frames"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(text_of("close_cancel"), QMessageBox::RejectRole);
    stack->setObjectName(QStringLiteral("close_stack_btn"));
    keep->setObjectName(QStringLiteral("close_keep_btn"));
    cancel->setObjectName(QStringLiteral("close_cancel_btn"));
    box.setObjectName(QStringLiteral("close_question"));
    // Enter on the fresh box stops and stacks, while Escape or the title bar's close button counts
    // as Cancel.
    box.setDefaultButton(stack);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == stack) {
        return CloseAnswer::StopAndStack;
    }
    // Whatever is neither of the first two buttons ends as Cancel, so an unclear answer never
    // closes the window.
    return box.clickedButton() == keep ? CloseAnswer::KeepAndClose : CloseAnswer::Cancel;
}

// The box for a master dark that does not look dark: true for Use.
bool use_dark_box(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, owner);
    QPushButton* use = box.addButton(text_of("dark_use"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(text_of("dark_discard"), QMessageBox::DestructiveRole);
    use->setObjectName(QStringLiteral("dark_use_btn"));
    discard->setObjectName(QStringLiteral("dark_discard_btn"));
    // Closing the box takes nothing that is not dark.
    box.setDefaultButton(discard);
    // Neither button has the reject role, so Qt would find no escape button by itself and Escape
    // would not close the box.
    box.setEscapeButton(discard);
    box.exec();
    return box.clickedButton() == use;
}

// A file box that also takes the folder it shows ("Open this folder"), so one box opens a SER
// file, an image or a folder of frames.
QString choose_recording_box(QWidget* owner, const QString& caption, const QString& start) {
    QFileDialog box(owner, caption, start,
                    QStringLiteral("SER, TIFF, PNG (*.ser *.tif *.tiff *.png);;*"));
    // The extra button needs a dialog made of Qt widgets; a native one offers no layout to add it
    // to.
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setFileMode(QFileDialog::ExistingFile);
    box.setObjectName(QStringLiteral("open_recording_box"));
    auto* folder = new QPushButton(text_of("open_this_folder"), &box);
    folder->setObjectName(QStringLiteral("open_this_folder_btn"));
    QString chosen;
    // Capturing the locals by reference holds because exec() below returns before they go out of
    // scope.
    QObject::connect(folder, &QPushButton::clicked, &box, [&box, &chosen] {
        const QStringList selected = box.selectedFiles();
        const QFileInfo picked(selected.isEmpty() ? QString() : selected.first());
        // A highlighted folder wins over the one being shown. In /data with /data/run1 highlighted
        // the result is /data/run1; with a file or nothing highlighted it is /data.
        chosen = picked.isDir() ? picked.absoluteFilePath() : box.directory().absolutePath();
        // Named with its class to bypass QFileDialog's own accept(), which in ExistingFile mode
        // would step into a selected folder instead of closing the box.
        box.QDialog::accept();
    });
    if (box.layout() != nullptr) {
        box.layout()->addWidget(folder);
    }
    if (box.exec() != QDialog::Accepted) {
        return {};
    }
    // Still empty after an accepted box means the ordinary Open button was used, so the selected
    // file is the answer.
    if (chosen.isEmpty() && !box.selectedFiles().isEmpty()) {
        chosen = box.selectedFiles().first();
    }
    return chosen;
}

}  // namespace

void show_alert_box(QWidget* parent, RecordingController::Alert kind, const QString& title,
                    const QString& text) {
    if (kind == RecordingController::Alert::Critical) {
        QMessageBox::critical(parent, title, text);
    } else {
        QMessageBox::warning(parent, title, text);
    }
}

WindowHooks with_real_world(WindowHooks hooks) {
    if (!hooks.list_cameras) {
        // Must be worked out before discover_devices gets its default below, and is captured as a
        // plain bool: tested later, the hook would always look supplied. With a caller's own
        // device list the search then adds no cameras.
        const bool fixed = static_cast<bool>(hooks.discover_devices);
        hooks.list_cameras = [fixed](const QStringList& servers) {
            if (fixed) {
                return std::vector<CameraEntry>{};
            }
            CameraDiscoveryOptions options;
            options.indi_servers = servers;
            return CameraCatalog::standard(options).list();
        };
    }
    if (!hooks.discover_devices) {
        // The webcams at once; the INDI cameras come from the camera control's search on its
        // own thread (list_cameras), so the window never waits for a server.
        hooks.discover_devices = [] { return get_video_devices(); };
    }
    if (!hooks.make_camera_thread) {
        hooks.make_camera_thread = [](int camera_index) { return new CameraThread(camera_index); };
    }
    if (!hooks.choose_folder) {
        hooks.choose_folder = [](QWidget* owner, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, caption, start);
        };
    }
    if (!hooks.choose_file) {
        hooks.choose_file = [](QWidget* owner, const QString& caption, const QString& start) {
            return QFileDialog::getOpenFileName(
                owner, caption, start,
                QStringLiteral("Images (*.tif *.tiff *.png *.fits *.fit *.pgm *.ppm *.bmp);;*"));
        };
    }
    if (!hooks.choose_recording) {
        hooks.choose_recording = &choose_recording_box;
    }
    if (!hooks.confirm) {
        // Only Ok gives true; Cancel, Escape and closing the box all give false.
        hooks.confirm = [](QWidget* owner, const QString& title, const QString& text) {
            return QMessageBox::information(owner, title, text,
                                            QMessageBox::Ok | QMessageBox::Cancel) ==
                   QMessageBox::Ok;
        };
    }
    if (!hooks.ask_close) {
        hooks.ask_close = &ask_close_box;
    }
    if (!hooks.use_dark) {
        hooks.use_dark = &use_dark_box;
    }
    // Zero or a negative count takes the default, while a positive one such as 12 stays as given.
    if (hooks.dark_frames <= 0) {
        hooks.dark_frames = DarkRecorder::DEFAULT_FRAMES;
    }
    if (!hooks.calculate_auto_wb) {
        hooks.calculate_auto_wb = &CameraThread::calculate_auto_wb;
    }
    // free_bytes, monotonic_seconds and make_job are passed on just as they came in.
    return hooks;
}

}  // namespace nightcomb
