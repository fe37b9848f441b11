// The application window "main": the web view with the embedded page, the
// native menu, native file drops handed to the page, and the services the
// page reaches through the bridge (dialogs, drag-out, title, links, updates,
// relaunch).
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include "app/shell/bridge.hpp"
#include "app/commands/file_access.hpp"
#include "app/shell/updater.hpp"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;
class QDropEvent;

namespace quelt_shell {

class ShellPage;

class ShellWindow : public QMainWindow, public ShellServices {
    Q_OBJECT
public:
    ShellWindow(Bridge& bridge, quelt_app::FileAccessList& access, Updater& updater, const QImage& about_icon);
    ~ShellWindow() override;

    // Hands `paths` to the page as a drop once the page is ready for drops.
    void open_when_ready(const QStringList& paths);

    void request(const QString& service, const quelt_optimizer::Json& args, Reply reply) override;

    // The page hooks the menu calls, as the page expects them.
    static constexpr const char* kLicensesHook = "if(window.__showLicenses)window.__showLicenses()";
    static constexpr const char* kUpdatesHook = "if(window.__appCheckForUpdates)window.__appCheckForUpdates()";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_menu();
    void on_menu(const QString& id);
    void run_page_hook(const QString& script);
    void show_about();
    void emit_drag_drop(const quelt_optimizer::Json& payload);
    void deliver_drop(const QStringList& paths, const QPointF& position);
    void poll_ready();
    bool handle_drag_event(QWidget* target, QEvent* event);

    void message(const quelt_optimizer::Json& args, Reply reply);
    void ask(const quelt_optimizer::Json& args, Reply reply);
    void save(const quelt_optimizer::Json& args, Reply reply);
    void start_drag(const quelt_optimizer::Json& args, Reply reply);
    void check_update(Reply reply);
    void download_and_install(Reply reply);
    void relaunch(Reply reply);

    Bridge& bridge_;
    quelt_app::FileAccessList& access_;
    Updater& updater_;
    QImage about_icon_;
    QWebEngineProfile* profile_ = nullptr;
    ShellPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QStringList pending_open_;
    QStringList opened_at_start_;  // what a relaunch opens again
    QTimer ready_timer_;
    bool drag_active_ = false;
    bool leave_pending_ = false;
};

}  // namespace quelt_shell
