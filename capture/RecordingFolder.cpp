#include "capture/RecordingFolder.h"

#include "app/Console.h"

#include <QFile>
#include <filesystem>
#include <system_error>

namespace nightcomb {

bool remove_recording_folder(const QString& folder) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
    if (ec) {
        console_line(QStringLiteral("Hiba az ideiglenes mappa törlésekor: %1")
                         .arg(QString::fromLocal8Bit(ec.message().c_str())));
        return false;
    }
    return true;
}

}  // namespace nightcomb
