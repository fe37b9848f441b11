// The window's side of the bridge's `request`: what the page asks of the
// window by service name (native dialogs, drag-out, the title, links,
// preferences, the local-file status, updates and relaunching), each answered
// once through its reply.
#pragma once

#include <QStringList>

#include "app/commands/file_access.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/updater.hpp"

class QWidget;

namespace quelt_shell {

class PageServices : public ShellServices {
public:
    // Dialogs open on `window`, which also gives them their lifetime, and
    // `window` carries the page's title.
    PageServices(QWidget& window, quelt_app::FileAccessList& access, Updater& updater);

    // The widget that drags out of the window start from; set before the
    // page can ask for one.
    void set_drag_source(QWidget* source) { drag_source_ = source; }
    // What a relaunch opens again: what this run was started with.
    void set_opened_at_start(const QStringList& paths) { opened_at_start_ = paths; }

    // Unknown names are answered "Unknown shell service: {name}".
    void request(const QString& service, const quelt_optimizer::Json& args, Reply reply) override;

private:
    // One handler per service, by the page's name for it.
    void message(const quelt_optimizer::Json& args, Reply reply);
    void ask(const quelt_optimizer::Json& args, Reply reply);
    void save(const quelt_optimizer::Json& args, Reply reply);
    void start_drag(const quelt_optimizer::Json& args, Reply reply);
    void check_update(const quelt_optimizer::Json& args, Reply reply);
    void download_and_install(const quelt_optimizer::Json& args, Reply reply);
    void relaunch(const quelt_optimizer::Json& args, Reply reply);
    void set_title(const quelt_optimizer::Json& args, Reply reply);
    void open_url(const quelt_optimizer::Json& args, Reply reply);
    void studio_url(const quelt_optimizer::Json& args, Reply reply);
    void preferences(const quelt_optimizer::Json& args, Reply reply);
    void set_preference(const quelt_optimizer::Json& args, Reply reply);
    void file_status(const quelt_optimizer::Json& args, Reply reply);

    QWidget& window_;
    quelt_app::FileAccessList& access_;
    Updater& updater_;
    QWidget* drag_source_ = nullptr;
    QStringList opened_at_start_;
};

}  // namespace quelt_shell
