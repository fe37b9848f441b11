/*
 * Turns drags of local files over the window into enter, over, leave and drop messages, which the
 * bridge passes to the page on the "drag-drop" channel. start puts an event filter on the whole
 * application; the filter picks out drag events of this window, and handle_drag_event tracks the
 * drag in drag_active_ and leave_pending_. Paths given to open_when_ready wait until the page
 * reports that it is ready and then arrive through the same messages.
 */
#include "app/shell/drop_relay.hpp"

#include <utility>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace quelt_shell {

using quelt_optimizer::Json;

namespace {

QStringList local_paths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        // Other addresses are left out, so a drag of web links alone gives an empty list and is
        // refused.
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

Json paths_json(const QStringList& paths) {
    Json list = Json::array();
    for (const QString& p : paths) list.push_back(p.toStdString());
    return list;
}

// Pairs that start with a string make a JSON object, such as {"x":12.0,"y":30.5}; emit_drag_drop's
// callers build their payloads the same way.
Json position_json(const QPointF& p) { return Json{{"x", p.x()}, {"y", p.y()}}; }

}  // namespace

DropRelay::DropRelay(QWidget& window, Bridge& bridge, quelt_app::FileAccessList& access)
    : window_(window), bridge_(bridge), access_(access) {
    ready_timer_.setInterval(200);
    connect(&ready_timer_, &QTimer::timeout, this, &DropRelay::poll_ready);
}

void DropRelay::start(QWebEngineView* view) {
    view_ = view;
    window_.setAcceptDrops(true);
    // Drag events go to the widget under the pointer, which may be a child inside the web view. A
    // filter on the application sees them all before the widgets do.
    qApp->installEventFilter(this);
}

void DropRelay::stop() {
    qApp->removeEventFilter(this);
    view_ = nullptr;
}

void DropRelay::emit_drag_drop(const Json& payload) {
    bridge_.post_event("drag-drop", QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void DropRelay::deliver_drop(const QStringList& paths, const QPointF& position) {
    // Access comes before the message, since the page may ask for the files as soon as it hears of
    // the drop. Merely dragging files over the window grants nothing.
    for (const QString& p : paths) access_.allow_file(p.toStdString());
    emit_drag_drop({{"type", "drop"}, {"paths", paths_json(paths)}, {"position", position_json(position)}});
}

bool DropRelay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            // Drags over other top-level windows, such as dialogs, keep their usual handling.
            if (auto* w = qobject_cast<QWidget*>(watched); w != nullptr && w->window() == &window_) {
                return handle_drag_event(w, event);
            }
            break;
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

bool DropRelay::handle_drag_event(QWidget* target, QEvent* event) {
    // The event's point is relative to the widget it hit, so it goes through global coordinates to
    // the view: (10, 10) in a child placed at (0, 40) becomes (10, 50).
    auto view_position = [this, target](const QPointF& p) {
        return QPointF(view_->mapFromGlobal(target->mapToGlobal(p.toPoint())));
    };
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            const QStringList paths = local_paths(e->mimeData());
            if (paths.isEmpty()) {
                // ignore refuses the drag, while returning true still keeps the event from the
                // widget, whose own handling might accept it.
                e->ignore();
                return true;
            }
            e->setDropAction(Qt::CopyAction);
            e->accept();
            // Moving between two widgets of the window is a leave and an
            // enter for Qt, but not for the page: it stays one drag.
            const Json position = position_json(view_position(e->position()));
            // Still set only when this enter follows a leave before the zero timer below has run.
            if (leave_pending_) {
                leave_pending_ = false;
                emit_drag_drop({{"type", "over"}, {"position", position}});
            } else {
                emit_drag_drop({{"type", "enter"}, {"paths", paths_json(paths)}, {"position", position}});
            }
            drag_active_ = true;
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            // The drag was refused on entering, so its moves are refused too.
            if (!drag_active_) {
                e->ignore();
                return true;
            }
            e->setDropAction(Qt::CopyAction);
            e->accept();
            emit_drag_drop({{"type", "over"}, {"position", position_json(view_position(e->position()))}});
            return true;
        }
        case QEvent::DragLeave:
            if (drag_active_) {
                drag_active_ = false;
                leave_pending_ = true;
                // The page is not told at once. The timer runs when control is back in the event
                // loop; if an enter has cleared the flag by then, the page saw one unbroken drag,
                // otherwise it now gets its leave.
                QTimer::singleShot(0, this, [this] {
                    if (!leave_pending_) return;
                    leave_pending_ = false;
                    emit_drag_drop({{"type", "leave"}});
                });
            }
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const QStringList paths = local_paths(e->mimeData());
            if (!drag_active_ || paths.isEmpty()) {
                e->ignore();
                return true;
            }
            // A drop ends the drag without a leave, so the state is cleared here.
            drag_active_ = false;
            e->setDropAction(Qt::CopyAction);
            e->accept();
            deliver_drop(paths, view_position(e->position()));
            return true;
        }
        default: return false;
    }
}

void DropRelay::open_when_ready(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // A second call before the page is ready replaces the earlier paths and does not add to them.
    pending_open_ = paths;
    ready_timer_.start();
}

void DropRelay::poll_ready() {
    // A drop is ignored until the page says it is ready, so an "Open with"
    // waits for that moment and then arrives as a drop would.
    if (view_ == nullptr) return;
    // The script's result comes later, through the callback. Until the page sets the variable the
    // comparison is false, and the next tick asks again.
    view_->page()->runJavaScript("window.__viewerReady === true", [this](const QVariant& ready) {
        // A slow page can leave several questions open, so more than one may be answered with
        // true. The first empties the list and later ones stop here, which keeps the files from
        // arriving twice.
        if (!ready.toBool() || pending_open_.isEmpty()) return;
        ready_timer_.stop();
        const QStringList paths = std::exchange(pending_open_, {});
        // There is no pointer position for opened files, so the middle of the view serves.
        const QPointF centre(view_->width() / 2.0, view_->height() / 2.0);
        // The page gets the order of a real drag: enter, over, drop.
        emit_drag_drop({{"type", "enter"}, {"paths", paths_json(paths)}, {"position", position_json(centre)}});
        emit_drag_drop({{"type", "over"}, {"position", position_json(centre)}});
        deliver_drop(paths, centre);
    });
}

}  // namespace quelt_shell
