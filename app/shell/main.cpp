// quelt-ao-baker: the desktop window around the command layer.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "app/commands/app_state.hpp"
#include "app/commands/temp_folder.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/shell_window.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/url_schemes.hpp"
#include "app/shell/window_arguments.hpp"

namespace {

// Model files named on the command line ("Open with"), as absolute paths.
QStringList files_to_open(const std::vector<std::string>& arguments) {
    QStringList paths;
    for (const std::string& argument : arguments) {
        paths << QFileInfo(QString::fromLocal8Bit(argument.c_str())).absoluteFilePath();
    }
    return paths;
}

// The web engine refuses to start as root with its sandbox on; root is
// common in containers and on fresh machines, so the shell turns it off
// there itself and says so.
void allow_running_as_root() {
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "%s: running as root, so the web engine's sandbox is off\n",
                 quelt_shell::config::kExecutableName);
}

int refuse_to_start(const quelt_optimizer::Error& error) {
    const QString text = QString::fromStdString(error.describe());
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QString("%1 cannot start").arg(quelt_shell::config::kProductName), text,
                    QMessageBox::Ok);
    box.exec();
    return 1;
}

// An icon file in the working directory wins, so a build can be given
// another picture; an installed program started from a menu has none there
// and shows the copy it carries.
QImage about_icon() {
    QImage icon(quelt_shell::config::kAboutIcon);
    if (icon.isNull()) icon.load(":/icons/128x128@2x.png");
    return icon;
}

int run(int argc, char** argv) {
    allow_running_as_root();
    quelt_shell::register_url_schemes();
    // Qt reads options of its own from the arguments it is given; it is
    // given none, as every argument is a model path.
    const std::vector<std::string> models = quelt_shell::model_arguments(argc, argv);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(quelt_shell::config::kProductName);
    QApplication::setApplicationVersion(quelt_shell::config::kVersion);
    QApplication::setOrganizationDomain("quelt.example");
    QApplication::setDesktopFileName(quelt_shell::config::kIdentifier);
    QIcon icon;
    for (const char* file : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) icon.addFile(file);
    QApplication::setWindowIcon(icon);

    // Set-up: this user's folder, checked, and a subfolder of this window's
    // own; the folders of windows that have ended are gone before any
    // command runs.
    const std::filesystem::path root = quelt_app::user_temp_root();
    if (auto prepared = quelt_app::prepare_user_temp_root(root); !prepared) return refuse_to_start(prepared.error());
    auto window_folder = quelt_app::WindowFolder::claim(root);
    if (!window_folder) return refuse_to_start(window_folder.error());

    quelt_app::AppState state(window_folder->path());

    quelt_shell::Updater updater(quelt_shell::configured_updater_settings());
    quelt_shell::Bridge bridge(state);
    quelt_shell::ShellWindow window(bridge, state.access, updater, about_icon());
    window.show();
    window.open_when_ready(files_to_open(models));

    const int status = QApplication::exec();

    // Running jobs stop at their next cancellation point; a conversion
    // cannot be stopped and is waited for.
    state.cancel_requested->store(true);
    state.live.stop();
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
