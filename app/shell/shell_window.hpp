// The application window "main": the web view with the embedded page, wired
// to the bridge, the menu, the drop relay and the page's services.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include "app/shell/bridge.hpp"
#include "app/commands/file_access.hpp"
#include "app/shell/drop_relay.hpp"
#include "app/shell/page_services.hpp"
#include "app/shell/updater.hpp"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace quelt_shell {

class ShellPage;

class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    ShellWindow(Bridge& bridge, quelt_app::FileAccessList& access, Updater& updater, const QImage& about_icon);
    ~ShellWindow() override;

    // Hands `paths` to the page as a drop once the page is ready for drops.
    void open_when_ready(const QStringList& paths);

private:
    Bridge& bridge_;
    QWebEngineProfile* profile_ = nullptr;
    ShellPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    PageServices services_;
    DropRelay drops_;
};

}  // namespace quelt_shell
