// The object the page talks to over the web channel. It adapts the command
// layer and the window's services to the page and adds nothing of its own:
//
// - invoke: a command by name with its JSON arguments. Immediate commands run
//   on the main thread; processing commands run on the bridge's thread pool,
//   and their answers come back to the main thread. Long argument texts (byte
//   arrays of a whole model) arrive in pieces, since the web channel carries
//   one message per call; they are parsed off the main thread. A byte array
//   may come ahead of its call as Base64 (invokeBytes), which the web channel
//   carries several times faster than a JSON array of numbers; it takes its
//   key's place in the arguments as that very array, so the command sees no
//   difference.
// - request: a window service (dialogs, drag-out, title, links, updates).
// - answered: the single reply to each invoke or request, by the caller's id:
//   JSON text on success, the error text otherwise.
// - shellEvent: events for the page, by channel ("ao-progress", "drag-drop").
//
// Calls from any page other than the embedded one are refused.
//
// The shell is built with QT_NO_KEYWORDS: the command layer's EventEmitter
// has a member named emit, which Qt's keyword macro would erase.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <functional>

#include "app/commands/command_registry.hpp"
#include "app/commands/progress_event.hpp"

class QWebEnginePage;

namespace quelt_shell {

// The window side of `request`: called on the main thread; calls `reply`
// exactly once, now or later.
class ShellServices {
public:
    using Reply = std::function<void(bool ok, const QString& payload)>;
    virtual ~ShellServices() = default;
    virtual void request(const QString& service, const quelt_optimizer::Json& args, Reply reply) = 0;
};

class Bridge : public QObject {
    Q_OBJECT
public:
    explicit Bridge(quelt_app::AppState& state, QObject* parent = nullptr);
    ~Bridge() override;

    void attach(QWebEnginePage* page, ShellServices* services);

    // Sends an event to the page; callable from any thread.
    void post_event(const QString& channel, const QString& payload_json);

    // Lets running jobs finish; the caller has asked them to stop.
    void wait_for_jobs();

public Q_SLOTS:
    void invoke(const QString& id, const QString& name, const QString& args_json);
    void invokeChunk(const QString& id, const QString& chunk);
    void invokeChunked(const QString& id, const QString& name);
    void invokeBytes(const QString& id, const QString& key, const QString& base64);
    void request(const QString& id, const QString& service, const QString& args_json);

Q_SIGNALS:
    void answered(const QString& id, bool ok, const QString& payload);
    void shellEvent(const QString& channel, const QString& payload);

private:
    class Events : public quelt_app::EventEmitter {
    public:
        explicit Events(Bridge& bridge) : bridge_(bridge) {}
        void emit(const char* channel, const quelt_app::ProgressEvent& event) override;

    private:
        Bridge& bridge_;
    };

    bool caller_allowed() const;
    void run_command(const QString& id, const QString& name, const quelt_optimizer::Json& args);
    void answer(const QString& id, const quelt_app::CommandAnswer& answer);
    void dispatch(const QString& id, const QString& name, QByteArray args_json);
    qsizetype pending_size(const QString& id) const;

    Events events_{*this};
    quelt_app::CommandRegistry registry_;
    QPointer<QWebEnginePage> page_;
    ShellServices* services_ = nullptr;
    QThreadPool pool_;
    struct Partial {
        QByteArray text;
        QHash<QString, QByteArray> bytes;
        bool too_large = false;
        bool malformed = false;
        std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();
    };
    // Pieces of calls whose final part never came (a page reloaded in the
    // middle of sending) are freed after a while.
    void drop_abandoned();
    QHash<QString, Partial> partial_;
    QTimer abandoned_timer_;
};

}  // namespace quelt_shell
