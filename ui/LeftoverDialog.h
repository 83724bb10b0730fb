#pragma once
// The question about recordings left in the temporary folder: one line each (why it is there,
// when it was recorded, its frames and size) in a scrolling list that fits the screen however
// many there are, and three answers (stack now, keep, delete). Delete asks once more, saying
// how many frames and bytes go; closing it in any other way keeps them: nothing is deleted
// without a clear answer.

#include "control/LeftoverRecording.h"
#include "control/RecordingController.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace nightcomb {

class LeftoverDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Answer { Stack, Keep, Delete };

    // Asks title/text with Yes and No; true for Yes. By default a question box on the dialog.
    using Confirm = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

    LeftoverDialog(const QString& title, const QString& message,
                   const QList<LeftoverRecording>& leftovers, QWidget* parent = nullptr,
                   Confirm confirm = {});

    // The message and the recordings, one a line, as the dialog shows them.
    QString text() const { return _text; }
    // What the user chose; Keep until a button says otherwise.
    Answer answer() const { return _answer; }
    // Shows the box for these leftovers over parent and returns what the recording control
    // is to do with them.
    static RecordingController::LeftoverChoice ask(const QList<LeftoverRecording>& leftovers,
                                                   QWidget* parent);
    // The second question Delete asks: "Delete N frames (X GB)? This cannot be undone."
    QString delete_question() const { return _delete_question; }

    // One recording's line: folder, why it is there, date and time, frames, size.
    static QString line_of(const LeftoverRecording& leftover);

  private:
    QString _text;
    QString _delete_question;
    Answer _answer = Answer::Keep;
};

}  // namespace nightcomb
