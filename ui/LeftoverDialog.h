#pragma once
// The question about recordings a crash left behind: the folders in a scrolling list that fits
// the screen however many there are, and three answers (stack now, keep, delete). Closing it in
// any other way keeps them: nothing is deleted without a clear answer.

#include <QDialog>
#include <QString>
#include <QStringList>

class QAbstractButton;

namespace nightcomb {

class LeftoverDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Answer { Stack, Keep, Delete };

    LeftoverDialog(const QString& title, const QString& message, const QStringList& folders,
                   QWidget* parent = nullptr);

    // The message and the folders, one a line, as the dialog shows them.
    QString text() const { return _text; }
    // What the user chose; Keep until a button says otherwise.
    Answer answer() const { return _answer; }

  private:
    QString _text;
    Answer _answer = Answer::Keep;
};

}  // namespace nightcomb
