// Native file drops on the window, relayed to the page as "drag-drop" events
// (enter, over, leave, drop) in the web view's coordinates. The web view
// never sees them: the relay watches every widget of the window, so a drag
// that crosses from one widget to another stays one drag for the page.
// A dropped file becomes readable for the page; so does a file the window
// was started with, handed over as a drop once the page is ready for drops.
#pragma once

#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QTimer>

#include "app/commands/file_access.hpp"
#include "app/shell/bridge.hpp"

class QWebEngineView;
class QWidget;

namespace quelt_shell {

class DropRelay : public QObject {
public:
    DropRelay(QWidget& window, Bridge& bridge, quelt_app::FileAccessList& access);

    // Takes over the window's drops, reporting positions in `view`, which
    // must stay until `stop`.
    void start(QWebEngineView* view);
    // Before the view goes: no drop reaches the page after this.
    void stop();

    // Hands `paths` to the page as a drop once the page is ready for drops.
    void open_when_ready(const QStringList& paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void emit_drag_drop(const quelt_optimizer::Json& payload);
    void deliver_drop(const QStringList& paths, const QPointF& position);
    void poll_ready();
    bool handle_drag_event(QWidget* target, QEvent* event);

    QWidget& window_;
    Bridge& bridge_;
    quelt_app::FileAccessList& access_;
    QWebEngineView* view_ = nullptr;
    QStringList pending_open_;
    QTimer ready_timer_;
    bool drag_active_ = false;
    bool leave_pending_ = false;
};

}  // namespace quelt_shell
