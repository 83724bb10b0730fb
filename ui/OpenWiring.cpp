// The open-a-recording feature's wiring for MainWindow::_connect_open: the button and Ctrl+O,
// the box (through the window's hooks), what the chosen path holds (control/OpenRecording),
// and the frame quality plot of the recording control's ranked jobs with Stack again and the
// frame a double-click shows. GUI thread only; the decisions are the recording control's.

#include "app/Language.h"
#include "control/OpenRecording.h"
#include "control/PreviewController.h"
#include "control/SharpenController.h"
#include "stacking/frames/FrameFile.h"
#include "stacking/frames/FrameList.h"
#include "stacking/frames/PathBytes.h"
#include "ui/MainWindow.h"
#include "ui/PageRequests.h"
#include "ui/QualityPlot.h"
#include "ui/StackingPage.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

void open_chosen(MainWindow& w, const WindowHooks& hooks) {
    RecordingController& control = *w.recording_control;
    if (!control.may_open()) {
        return;  // the status says why
    }
    const QString chosen = hooks.choose_recording(&w, text_of("open_caption"), w.output_dir);
    if (chosen.isEmpty()) {
        return;
    }
    const OpenedInput input = inspect_opened(chosen);
    if (input.kind == OpenedInput::Kind::Refused) {
        w.status_bar->showMessage(
            QStringLiteral("\u2716 %1 %2: %3")
                .arg(text_of("open_cannot"), QDir::toNativeSeparators(chosen), input.reason));
        return;
    }
    // The box's own loop may have let a leftover's stack begin meanwhile.
    if (!control.may_open()) {
        return;
    }
    const StackChoices choices = w.requests()->stack_choices();
    if (input.kind == OpenedInput::Kind::Recording) {
        control.open_recording(input.frames, chosen, choices);
        return;
    }
    // One image: a result to finish on the sharpening page, read back as a job's would be.
    control.leave_result();
    w.status_bar->showMessage(QStringLiteral("%1 %2").arg(
        text_of("status_opened_image"), QFileInfo(input.frames.first()).fileName()));
    w.sharpen_control->results_saved(input.frames, choices.stack, 0.0);
}

// One frame of the held recording in the preview, over the result it made.
void show_ranked_frame(MainWindow& w, int frame) {
    const QStringList& paths = w.recording_control->held_frames();
    if (paths.isEmpty()) {
        return;
    }
    std::vector<std::string> inputs;
    for (const QString& path : paths) {
        inputs.push_back(path_to_bytes(path).toStdString());
    }
    std::vector<std::string> errors;
    const auto list = FrameList::open(inputs, &errors);
    if (frame >= list->count()) {
        return;
    }
    FrameRead read = list->read(frame, MAX_FRAME_PIXELS);
    if (read.status != FrameStatus::Ok || read.frame.empty()) {
        return;
    }
    if (read.frame.channels() == 1) {
        cv::cvtColor(read.frame, read.frame, cv::COLOR_GRAY2BGR);
    }
    if (w.preview_control->show_frame(read.frame)) {
        w.status_bar->showMessage(text_of("frame_shown")
                                      .arg(frame + 1)
                                      .arg(w.stacking_page->quality_plot->score_text(frame)));
    }
}

}  // namespace

void MainWindow::_connect_open() {
    StackingPage& page = *stacking_page;
    RecordingController& control = *recording_control;
    auto* shortcut = new QShortcut(QKeySequence::Open, this);  // Ctrl+O
    shortcut->setObjectName(QStringLiteral("open_recording_shortcut"));
    const auto open = [this] { open_chosen(*this, _hooks); };
    connect(&page, &StackingPage::open_requested, this, open);
    connect(shortcut, &QShortcut::activated, this, open);
    connect(&control, &RecordingController::frames_ranked, &page, &StackingPage::show_quality);
    connect(&control, &RecordingController::ranking_cleared, &page, &StackingPage::clear_quality);
    connect(&page, &StackingPage::restack_requested, &control, [this] {
        recording_control->restack(keep_best_spin->value(), _requests->stack_choices());
    });
    // Back to live view and a new recording leave the result, and its recording goes.
    connect(preview_control, &PreviewController::result_controls, &control, [this](bool shown) {
        if (!shown) {
            recording_control->leave_result();
        }
    });
    connect(page.quality_plot, &QualityPlot::frame_activated, this,
            [this](int frame) { show_ranked_frame(*this, frame); });
}

}  // namespace nightcomb
