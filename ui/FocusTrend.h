#pragma once
// The focus number's last half minute as a small line: oldest on the left, the highest score
// at the top. It draws what it is handed; GUI thread only.

#include <QVector>
#include <QWidget>

namespace nightcomb {

class FocusTrend : public QWidget {
    Q_OBJECT
  public:
    explicit FocusTrend(QWidget* parent = nullptr);

    const QVector<double>& scores() const { return _scores; }

  public slots:
    void set_scores(const QVector<double>& scores);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVector<double> _scores;
};

}  // namespace nightcomb
