// Nightcomb's entry: fix the process-wide values, then hand over to Qt.

#include "app/Globals.h"
#include "app/MatMetaType.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    // Before the QApplication exists, so config.ini and the language file are handled even
    // when the window system cannot be reached.
    nightcomb::run_start_sequence();

    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    nightcomb::register_metatypes();

    nightcomb::MainWindow window;
    window.show();
    return app.exec();
}
