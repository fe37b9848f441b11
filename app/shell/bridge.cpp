/*
 * Carries the page's calls to the command registry or the window's services and sends the replies
 * back as signals. Pieces sent ahead gather in partial_ under the call's id; the final invoke or
 * invokeChunked goes through dispatch, which takes them out, builds the arguments and passes them
 * to run_command. Large arguments are parsed and jobs are run on the pool, and their results are
 * queued back to the bridge's thread, so the pool never touches partial_. Until attach has set a
 * page, commands are refused.
 */
#include "app/shell/bridge.hpp"

#include <QMetaObject>
#include <QThread>
#include <QWebEnginePage>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/url_schemes.hpp"

namespace quelt_shell {
namespace {

using quelt_app::CommandAnswer;
using quelt_optimizer::Json;

// Argument texts up to this size are parsed on the main thread; longer ones
// (a model's bytes as a JSON array) on the pool, so the window stays live.
constexpr qsizetype kParseInlineLimit = 1 << 20;
// One call's arguments may not exceed this, whatever the page sends.
constexpr qsizetype kArgumentLimit = qsizetype(1) << 30;

// Indent -1 gives one compact line. The replace handler writes U+FFFD for invalid UTF-8, where the
// default would throw.
QString dump(const Json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// nullopt when the text is not JSON; exceptions (out of memory) escape.
std::optional<Json> parse_json(const QByteArray& text) {
    // The last argument turns parse exceptions off; a syntax error gives a discarded value
    // instead.
    Json value = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

QString not_json(const QString& name) {
    return "invalid args for command `" + name + "`: the arguments are not JSON";
}

}  // namespace

void Bridge::Events::emit(const char* channel, const quelt_app::ProgressEvent& event) {
    // A stage is never told about a failed emission.
    try {
        // Jobs may emit from pool threads. post_event only queues the two strings, so a stage does
        // not wait for the page.
        bridge_.post_event(QString::fromUtf8(channel), QString::fromStdString(event.to_json()));
    } catch (...) {
    }
}

// A call's pieces arrive back to back; a minute of silence means the rest
// is never coming.
constexpr auto kAbandonedAfter = std::chrono::seconds(60);

// The registry takes a reference to events_, which the class declares first so that it exists by
// now.
Bridge::Bridge(quelt_app::AppState& state, QObject* parent) : QObject(parent), registry_(state, events_) {
    // Jobs are not serialised: a bake may run beside a conversion.
    pool_.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    // The timer fires every 30 seconds, so pieces are freed between about 60 and 90 seconds after
    // the last one came.
    abandoned_timer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kAbandonedAfter / 2));
    connect(&abandoned_timer_, &QTimer::timeout, this, &Bridge::drop_abandoned);
    abandoned_timer_.start();
}

void Bridge::drop_abandoned() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = partial_.begin(); it != partial_.end();) {
        // erase returns the next entry; stepping on from an erased iterator would be invalid.
        it = now - it->touched > kAbandonedAfter ? partial_.erase(it) : std::next(it);
    }
}

// Pool jobs hold a plain pointer to the bridge, so they must end before its members go. Qt
// discards results still queued for it.
Bridge::~Bridge() { pool_.waitForDone(); }

void Bridge::attach(QWebEnginePage* page, ShellServices* services) {
    page_ = page;
    services_ = services;
}

void Bridge::wait_for_jobs() { pool_.waitForDone(); }

// The queued connection emits the signal on the bridge's thread, also when the caller is already
// there, so events posted by one thread keep their order.
void Bridge::post_event(const QString& channel, const QString& payload_json) {
    QMetaObject::invokeMethod(
        this, [this, channel, payload_json]() { Q_EMIT shellEvent(channel, payload_json); }, Qt::QueuedConnection);
}

// Asked anew at each call, because the page may have moved to another address. A deleted page
// turns page_ null and is refused too.
bool Bridge::caller_allowed() const { return page_ && is_page_url(page_->url()); }

void Bridge::answer(const QString& id, const CommandAnswer& a) {
    if (a.ok) {
        Q_EMIT answered(id, true, dump(a.value));
    } else {
        Q_EMIT answered(id, false, QString::fromStdString(a.error));
    }
}

void Bridge::invoke(const QString& id, const QString& name, const QString& args_json) {
    if (!caller_allowed()) {
        partial_.remove(id);
        Q_EMIT answered(id, false, "This page may not call " + name);
        return;
    }
    // Byte arrays sent ahead under this id are still picked up by dispatch, but text from
    // invokeChunk is used by invokeChunked only.
    dispatch(id, name, args_json.toUtf8());
}

// Counts the text and all byte arrays held for the call, so the limit applies to their sum and not
// to each piece. An unknown id gives 0 and creates no entry.
qsizetype Bridge::pending_size(const QString& id) const {
    auto it = partial_.constFind(id);
    if (it == partial_.constEnd()) return 0;
    qsizetype size = it->text.size();
    for (const QByteArray& b : it->bytes) size += b.size();
    return size;
}

void Bridge::invokeChunk(const QString& id, const QString& chunk) {
    // Refused without a reply, since the one answer belongs to the call that ends the sequence.
    if (!caller_allowed()) return;
    const qsizetype size = pending_size(id);
    Partial& p = partial_[id];
    p.touched = std::chrono::steady_clock::now();
    if (p.too_large || size + chunk.size() > kArgumentLimit) {
        // Frees what has come so far. The flag has to stay: the size is back to 0, so later pieces
        // would otherwise be accepted and the call would run with half its arguments.
        p = Partial{};
        p.too_large = true;
        return;
    }
    p.text += chunk.toUtf8();
}

void Bridge::invokeBytes(const QString& id, const QString& key, const QString& base64) {
    if (!caller_allowed()) return;
    const qsizetype size = pending_size(id);
    Partial& p = partial_[id];
    p.touched = std::chrono::steady_clock::now();
    // Four Base64 characters hold three bytes, so 8 characters count as 6. Padding makes the real
    // size up to two bytes smaller.
    if (p.too_large || size + base64.size() / 4 * 3 > kArgumentLimit) {
        p = Partial{};
        p.too_large = true;
        return;
    }
    // Without the abort option, invalid characters would be skipped and the command would get
    // other bytes than the page meant.
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        p.malformed = true;
        return;
    }
    // Each piece is decoded by itself and appended in order of arrival, so it must be complete
    // Base64 of its own, not cut inside a group of four characters.
    p.bytes[key] += *decoded;
}

void Bridge::invokeChunked(const QString& id, const QString& name) {
    if (!caller_allowed()) {
        partial_.remove(id);
        Q_EMIT answered(id, false, "This page may not call " + name);
        return;
    }
    // Only the text is moved out; the entry stays for dispatch, which still needs its flags and
    // byte arrays. If no piece came, the text is empty and is reported as not JSON.
    QByteArray text = std::move(partial_[id].text);
    dispatch(id, name, std::move(text));
}

void Bridge::dispatch(const QString& id, const QString& name, QByteArray args_json) {
    // take removes the entry, so no return below leaves pieces behind.
    const Partial pending = partial_.take(id);
    if (pending.too_large) {
        Q_EMIT answered(id, false, "invalid args for command `" + name + "`: the arguments are too large");
        return;
    }
    if (pending.malformed) {
        Q_EMIT answered(id, false, "invalid args for command `" + name + "`: a byte array is not valid Base64");
        return;
    }
    // Byte arrays count as well, because each byte becomes a JSON value: a short text with a 5 MB
    // array goes to the pool.
    qsizetype size = args_json.size();
    for (const QByteArray& b : pending.bytes) size += b.size();

    // Parses the text and puts the byte arrays in their places, exactly as
    // if they had been part of the text.
    auto build = [name, text = std::move(args_json), bytes = pending.bytes]() -> std::pair<std::optional<Json>, QString> {
        std::optional<Json> args = parse_json(text);
        if (!args) return {std::nullopt, not_json(name)};
        // Keys can only be set in an object.
        if (!bytes.isEmpty() && !args->is_object()) return {std::nullopt, not_json(name)};
        // A key that also stands in the text is replaced by its byte array.
        for (auto it = bytes.constBegin(); it != bytes.constEnd(); ++it) {
            Json::array_t array;
            array.reserve(size_t(it.value().size()));
            // By way of uint8_t, since char may be signed: the byte 0xFF must become 255, not a
            // huge number.
            for (char c : it.value()) array.emplace_back(static_cast<uint64_t>(static_cast<uint8_t>(c)));
            (*args)[it.key().toStdString()] = std::move(array);
        }
        return {std::move(args), {}};
    };

    if (size <= kParseInlineLimit) {
        auto [args, failure] = build();
        if (!args) {
            Q_EMIT answered(id, false, failure);
            return;
        }
        run_command(id, name, *args);
        return;
    }
    pool_.start([this, id, name, build = std::move(build)]() {
        // Shared, so that the queued function carries a pointer and not a copy of a large value.
        auto result = std::make_shared<std::pair<std::optional<Json>, QString>>();
        // An exception that left the pool's function would end the application. Here the value
        // stays empty and the text becomes the call's error.
        try {
            *result = build();
        } catch (const std::exception& e) {
            result->second = "invalid args for command `" + name + "`: " + QString::fromUtf8(e.what());
        }
        // Back on the bridge's thread, so the registry is called from the same thread as for short
        // arguments.
        QMetaObject::invokeMethod(
            this,
            [this, id, name, result]() {
                if (!result->first) {
                    Q_EMIT answered(id, false, result->second);
                } else {
                    run_command(id, name, *result->first);
                }
            },
            Qt::QueuedConnection);
    });
}

void Bridge::run_command(const QString& id, const QString& name, const Json& args) {
    quelt_app::CommandCall call = [&]() -> quelt_app::CommandCall {
        // Decoding a huge byte array can run out of memory on this thread;
        // that is the call's failure, not the application's.
        try {
            return registry_.call(name.toStdString(), args);
        } catch (const std::exception& e) {
            return CommandAnswer::failure(std::string("Task panicked: ") + e.what());
        }
    }();
    // The registry returns either a finished answer or a job; only the job goes to the pool.
    if (auto* now = std::get_if<CommandAnswer>(&call)) {
        answer(id, *now);
        return;
    }
    pool_.start([this, id, job = std::get<quelt_app::CommandJob>(std::move(call))]() {
        const CommandAnswer result = job();
        QMetaObject::invokeMethod(this, [this, id, result]() { answer(id, result); }, Qt::QueuedConnection);
    });
}

void Bridge::request(const QString& id, const QString& service, const QString& args_json) {
    if (!caller_allowed() || services_ == nullptr) {
        Q_EMIT answered(id, false, "This page may not use " + service);
        return;
    }
    std::optional<Json> args = parse_json(args_json.toUtf8());
    if (!args) {
        Q_EMIT answered(id, false, "invalid args for " + service + ": the arguments are not JSON");
        return;
    }
    // The reply may come long after this call, when the bridge is gone; the pointer is null then
    // and the reply is dropped.
    QPointer<Bridge> self(this);
    services_->request(service, *args, [self, id](bool ok, const QString& payload) {
        if (self) Q_EMIT self->answered(id, ok, payload);
    });
}

}  // namespace quelt_shell
