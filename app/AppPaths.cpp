/*
 * Chooses between two folder layouts and builds file paths from the choice.
 * current_app_paths_input gathers the state of the process and resolve_app_paths turns it into an
 * AppPaths value, which takes effect once it is stored in APP_PATHS. Each early return hands back
 * the default paths, so the two folders change together or not at all.
 */
#include "app/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace nightcomb {

AppPaths APP_PATHS;

QString AppPaths::lang_file(const QString& code) const {
    return lang_dir + QLatin1Char('/') + code + QStringLiteral(".txt");
}

QString AppPaths::settings_file(const QString& name) const {
    return settings_dir.isEmpty() ? name : settings_dir + QLatin1Char('/') + name;
}

AppPaths resolve_app_paths(const AppPathsInput& input) {
    AppPaths paths;
    if (QFileInfo(QDir(input.working_dir).filePath(QStringLiteral("lang"))).isDir()) {
        return paths;
    }
    if (input.executable_dir.isEmpty()) {
        return paths;
    }
    // cleanPath folds the "..": an executable in /usr/bin gives /usr/share/nightcomb/lang.
    const QString installed =
        QDir::cleanPath(input.executable_dir + QStringLiteral("/../share/nightcomb/lang"));
    if (!QFileInfo(installed).isDir()) {
        return paths;
    }
    paths.lang_dir = installed;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
    const QString config_home = QDir::isAbsolutePath(input.xdg_config_home)
                                    ? input.xdg_config_home
                                    : input.home + QStringLiteral("/.config");
    paths.settings_dir = QDir::cleanPath(config_home + QStringLiteral("/nightcomb"));
    return paths;
}

AppPathsInput current_app_paths_input() {
    AppPathsInput input;
    input.working_dir = QDir::currentPath();
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, executable_dir stays empty and resolve_app_paths keeps the
    // working directory.
    if (!ec) {
        input.executable_dir = QString::fromStdString(exe.parent_path().string());
    }
    input.xdg_config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    input.home = QDir::homePath();
    return input;
}

}  // namespace nightcomb
