#pragma once
// Clicks on the live view: a left click (a press and a release in about the same place) names
// a point of the preview, a right click takes it back. A drag is not a click, and nothing is
// taken while `busy` says the preview is used otherwise (a region being drawn). GUI thread only.

#include <QObject>
#include <QPoint>
#include <functional>

class QLabel;

namespace nightcomb {

class ViewClicks : public QObject {
    Q_OBJECT
  public:
    ViewClicks(QLabel* preview, std::function<bool()> busy, QObject* parent = nullptr);

  signals:
    void clicked(const QPoint& at);
    void cleared();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* _preview;
    std::function<bool()> _busy;
    QPoint _pressed;
    bool _down = false;
};

}  // namespace nightcomb
