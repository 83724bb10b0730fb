#pragma once
// The program's only window.

#include <QMainWindow>

namespace nightcomb {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace nightcomb
