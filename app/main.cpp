// Nightcomb's entry: fix the process-wide values, then hand over to Qt.

#include "app/Globals.h"
#include "app/MatMetaType.h"
#include "app/OpenCvSetup.h"
#include "app/Version.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    // Answered before anything else, so asking for the version creates no settings file and
    // needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("nightcomb %s\n", nightcomb::program_version().toUtf8().constData());
            return 0;
        }
    }

    // Before the QApplication exists, so config.ini and the language file are handled even
    // when the window system cannot be reached.
    nightcomb::run_start_sequence();

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(nightcomb::program_version());
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    nightcomb::register_metatypes();
    nightcomb::prepare_opencv();

    nightcomb::MainWindow window;
    window.show();
    return app.exec();
}
