#include "ui/MainWindow.h"

#include "app/Globals.h"

namespace nightcomb {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kelvane Nightcomb"));
    setGeometry(100, 100, 1150, 750);
    setMinimumSize(800, 620);
    setStyleSheet(DARK_STYLE);
}

}  // namespace nightcomb
