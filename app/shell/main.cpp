// quelt-ao-baker: the desktop window around the command layer.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/commands/app_state.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/file_access.hpp"
#include "app/shell/shell_window.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/url_schemes.hpp"

namespace {

// Model files named on the command line ("Open with"); options are Qt's or
// the web engine's.
QStringList files_to_open(const QStringList& arguments) {
    QStringList paths;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith('-')) continue;
        paths << QFileInfo(arguments[i]).absoluteFilePath();
    }
    return paths;
}

int run(int argc, char** argv) {
    const std::filesystem::path temp_dir = quelt_app::default_temp_dir();

    quelt_shell::register_url_schemes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(quelt_shell::config::kProductName);
    QApplication::setApplicationVersion(quelt_shell::config::kVersion);
    QApplication::setOrganizationDomain("quelt.example");
    QApplication::setDesktopFileName(quelt_shell::config::kIdentifier);
    QIcon icon;
    for (const char* file : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) icon.addFile(file);
    QApplication::setWindowIcon(icon);

    quelt_app::AppState state(temp_dir);

    // Set-up: results of an earlier run are gone before any command runs.
    // A folder that cannot be removed is not worth stopping for.
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir, ignored);
    const QImage about_icon(quelt_shell::config::kAboutIcon);

    quelt_shell::FileAccessList access(temp_dir);
    quelt_shell::Updater updater(quelt_shell::configured_updater_settings());
    quelt_shell::Bridge bridge(state);
    quelt_shell::ShellWindow window(bridge, access, updater, about_icon);
    window.show();
    window.open_when_ready(files_to_open(QApplication::arguments()));

    const int status = QApplication::exec();

    // Running jobs stop at their next cancellation point; a conversion
    // cannot be stopped and is waited for.
    state.cancel_requested->store(true);
    bridge.wait_for_jobs();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running %s: %s\n", quelt_shell::config::kProductName, e.what());
    } catch (...) {
        std::fprintf(stderr, "error while running %s\n", quelt_shell::config::kProductName);
    }
    return 1;
}
