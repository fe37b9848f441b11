#include "app/shell/shell_window.hpp"

#include <algorithm>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/shell/app_config.hpp"
#include "app/shell/url_schemes.hpp"

namespace quelt_shell {

using quelt_optimizer::Json;

namespace {

// The page's choices that outlive a run, all on/off; the page may store
// these and nothing else. The web profile is off the record, so they live
// in the user's configuration folder instead.
constexpr const char* kPreferenceKeys[] = {"smoothNormals", "ground", "live"};

std::unique_ptr<QSettings> preference_store() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "quelt-ao-baker", "preferences");
}

QString text_member(const Json& args, const char* key, const QString& fallback = {}) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fallback;
    return QString::fromStdString(it->get<std::string>());
}

QString json_text(const QString& s) { return QString::fromStdString(Json(s.toStdString()).dump()); }

QMessageBox::Icon icon_for(const QString& kind) {
    if (kind == "info") return QMessageBox::Information;
    if (kind == "warning") return QMessageBox::Warning;
    if (kind == "error") return QMessageBox::Critical;
    return QMessageBox::NoIcon;
}

QStringList local_paths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

Json paths_json(const QStringList& paths) {
    Json list = Json::array();
    for (const QString& p : paths) list.push_back(p.toStdString());
    return list;
}

Json position_json(const QPointF& p) { return Json{{"x", p.x()}, {"y", p.y()}}; }

}  // namespace

// Keeps the web view on the embedded page: links to the web open in the
// user's browser, and nothing else may replace the page (it holds the bridge).
class ShellPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
        if (is_page_url(url)) return true;
        const QString scheme = url.scheme();
        if (!main_frame && (scheme == "about" || scheme == "blob" || scheme == "data")) return true;
        if (main_frame && type == NavigationTypeLinkClicked &&
            (scheme == "https" || scheme == "http" || scheme == "mailto")) {
            QDesktopServices::openUrl(url);
        }
        return false;
    }
};

ShellWindow::ShellWindow(Bridge& bridge, quelt_app::FileAccessList& access, Updater& updater, const QImage& about_icon)
    : bridge_(bridge), access_(access), updater_(updater), about_icon_(about_icon) {
    setWindowTitle(config::kProductName);

    // Off the record: the application keeps nothing between runs.
    profile_ = new QWebEngineProfile(this);
    profile_->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(profile_));
    profile_->installUrlSchemeHandler(kFileScheme, new LocalFileSchemeHandler(access_, profile_));

    page_ = new ShellPage(profile_, this);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(page_, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        const QUrl url = request.requestedUrl();
        if (url.scheme() == "https" || url.scheme() == "http" || url.scheme() == "mailto") {
            QDesktopServices::openUrl(url);
        }
    });

    // The page's bridge module builds on qwebchannel.js; providing it before
    // any page script runs spares the page a fetch from qrc.
    QFile channel_script(":/qtwebchannel/qwebchannel.js");
    if (channel_script.open(QIODevice::ReadOnly)) {
        QWebEngineScript script;
        script.setName("qwebchannel");
        script.setSourceCode(QString::fromUtf8(channel_script.readAll()));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page_->scripts().insert(script);
    }
#ifdef QUELT_TEST_HOOKS
    // A build with tests lets the window tests reach the page's state.
    QWebEngineScript hooks;
    hooks.setName("test-hooks");
    hooks.setSourceCode("window.__queltTestHooks = true;");
    hooks.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hooks.setWorldId(QWebEngineScript::MainWorld);
    hooks.setRunsOnSubFrames(false);
    page_->scripts().insert(hooks);
#endif
    channel_ = new QWebChannel(this);
    channel_->registerObject("shell", &bridge_);
    page_->setWebChannel(channel_);
    bridge_.attach(page_, this);

    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    setCentralWidget(view_);

    // Drops are the shell's: it reports them to the page as events, and the
    // web view never sees them.
    setAcceptDrops(true);
    qApp->installEventFilter(this);

    build_menu();
    // The page gets the configured size; the menu bar comes on top of it.
    resize(config::kWindowWidth, config::kWindowHeight + menuBar()->sizeHint().height());

    ready_timer_.setInterval(200);
    connect(&ready_timer_, &QTimer::timeout, this, &ShellWindow::poll_ready);

    view_->setUrl(page_url(config::kPage));
}

ShellWindow::~ShellWindow() {
    qApp->removeEventFilter(this);
    bridge_.attach(nullptr, nullptr);
    // The page must go before its profile.
    delete view_;
    delete page_;
    view_ = nullptr;
    page_ = nullptr;
}

void ShellWindow::build_menu() {
    QMenuBar* bar = menuBar();
    const QString product = config::kProductName;

    QMenu* app_menu = bar->addMenu("&" + product);
    QAction* about = app_menu->addAction("&About " + product, this, &ShellWindow::show_about);
    about->setMenuRole(QAction::AboutRole);
    app_menu->addAction("&Check for Updates\u2026", this, [this] { on_menu("check_updates"); });
    app_menu->addSeparator();
    // Without a dock to bring a hidden window back, hiding is minimising.
    QAction* hide = app_menu->addAction("&Hide " + product, this, [this] { showMinimized(); });
    QAction* hide_others = app_menu->addAction("Hide &Others", this, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != this && w->isVisible()) w->showMinimized();
        }
    });
#ifdef Q_OS_MACOS
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hide_others->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
#else
    Q_UNUSED(hide);
    Q_UNUSED(hide_others);
#endif
    app_menu->addAction("&Show All", this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    app_menu->addSeparator();
    QAction* quit = app_menu->addAction("&Quit " + product, qApp, &QApplication::quit);
    quit->setShortcuts(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu("&Edit");
    auto page_action = [this, edit](const QString& label, QKeySequence::StandardKey key, QWebEnginePage::WebAction a) {
        QAction* action = edit->addAction(label, this, [this, a] { view_->triggerPageAction(a); });
        action->setShortcuts(key);
    };
    page_action("&Undo", QKeySequence::Undo, QWebEnginePage::Undo);
    page_action("&Redo", QKeySequence::Redo, QWebEnginePage::Redo);
    edit->addSeparator();
    page_action("Cu&t", QKeySequence::Cut, QWebEnginePage::Cut);
    page_action("&Copy", QKeySequence::Copy, QWebEnginePage::Copy);
    page_action("&Paste", QKeySequence::Paste, QWebEnginePage::Paste);
    page_action("Select &All", QKeySequence::SelectAll, QWebEnginePage::SelectAll);

    QMenu* window = bar->addMenu("&Window");
    QAction* minimize = window->addAction("Mi&nimize", this, [this] { showMinimized(); });
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    window->addAction("Ma&ximize", this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    window->addSeparator();
    QAction* fullscreen =
        window->addAction("&Fullscreen", this, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
    fullscreen->setShortcuts(QKeySequence::FullScreen);

    QMenu* help = bar->addMenu("&Help");
    help->addAction(QString("&Visit %1").arg(config::kWebsiteDomain), this, [this] { on_menu("visit_website"); });
    help->addSeparator();
    help->addAction("&Licenses", this, [this] { on_menu("licenses"); });
}

void ShellWindow::on_menu(const QString& id) {
    if (id == "visit_website") {
        // Failing to open a browser is not worth telling the user about.
        QDesktopServices::openUrl(QUrl(QString("https://%1/").arg(config::kWebsiteDomain)));
    } else if (id == "licenses") {
        run_page_hook(kLicensesHook);
    }
    if (id == "check_updates") run_page_hook(kUpdatesHook);
}

void ShellWindow::run_page_hook(const QString& script) {
    if (page_ != nullptr) page_->runJavaScript(script);
}

void ShellWindow::show_about() {
    const QString product = config::kProductName;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("About " + product);
    box->setTextFormat(Qt::RichText);
    box->setText(QString("<h3>%1</h3><p>Version %2</p><p>%3</p><p>%4</p>")
                     .arg(product.toHtmlEscaped(), QString(config::kVersion).toHtmlEscaped(),
                          QString(config::kDescription).toHtmlEscaped(), QString(config::kCopyright).toHtmlEscaped()));
    if (!about_icon_.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(about_icon_);
        // The file is the 2x variant of a 128-pixel icon.
        pixmap.setDevicePixelRatio(2.0);
        box->setIconPixmap(pixmap);
    } else {
        box->setIcon(QMessageBox::Information);
    }
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void ShellWindow::emit_drag_drop(const Json& payload) {
    bridge_.post_event("drag-drop", QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void ShellWindow::deliver_drop(const QStringList& paths, const QPointF& position) {
    for (const QString& p : paths) access_.allow_file(p.toStdString());
    emit_drag_drop({{"type", "drop"}, {"paths", paths_json(paths)}, {"position", position_json(position)}});
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            if (auto* w = qobject_cast<QWidget*>(watched); w != nullptr && w->window() == this) {
                return handle_drag_event(w, event);
            }
            break;
        default: break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool ShellWindow::handle_drag_event(QWidget* target, QEvent* event) {
    auto view_position = [this, target](const QPointF& p) {
        return QPointF(view_->mapFromGlobal(target->mapToGlobal(p.toPoint())));
    };
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            const QStringList paths = local_paths(e->mimeData());
            if (paths.isEmpty()) {
                e->ignore();
                return true;
            }
            e->setDropAction(Qt::CopyAction);
            e->accept();
            // Moving between two widgets of the window is a leave and an
            // enter for Qt, but not for the page: it stays one drag.
            const Json position = position_json(view_position(e->position()));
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
            drag_active_ = false;
            e->setDropAction(Qt::CopyAction);
            e->accept();
            deliver_drop(paths, view_position(e->position()));
            return true;
        }
        default: return false;
    }
}

void ShellWindow::open_when_ready(const QStringList& paths) {
    opened_at_start_ = paths;
    if (paths.isEmpty()) return;
    pending_open_ = paths;
    ready_timer_.start();
}

void ShellWindow::poll_ready() {
    // A drop is ignored until the page says it is ready, so an "Open with"
    // waits for that moment and then arrives as a drop would.
    if (page_ == nullptr) return;
    page_->runJavaScript("window.__viewerReady === true", [this](const QVariant& ready) {
        if (!ready.toBool() || pending_open_.isEmpty()) return;
        ready_timer_.stop();
        const QStringList paths = std::exchange(pending_open_, {});
        const QPointF centre(view_->width() / 2.0, view_->height() / 2.0);
        emit_drag_drop({{"type", "enter"}, {"paths", paths_json(paths)}, {"position", position_json(centre)}});
        emit_drag_drop({{"type", "over"}, {"position", position_json(centre)}});
        deliver_drop(paths, centre);
    });
}

void ShellWindow::request(const QString& service, const Json& args, Reply reply) {
    if (service == "message") return message(args, std::move(reply));
    if (service == "ask") return ask(args, std::move(reply));
    if (service == "save") return save(args, std::move(reply));
    if (service == "startDrag") return start_drag(args, std::move(reply));
    if (service == "checkUpdate") return check_update(std::move(reply));
    if (service == "downloadAndInstall") return download_and_install(std::move(reply));
    if (service == "relaunch") return relaunch(std::move(reply));
    if (service == "setTitle") {
        setWindowTitle(text_member(args, "title"));
        return reply(true, "null");
    }
    if (service == "openUrl") {
        const QUrl url(text_member(args, "url"));
        if (url.scheme() != "https" && url.scheme() != "http" && url.scheme() != "mailto") {
            return reply(false, "Only web and mail links can be opened");
        }
        QDesktopServices::openUrl(url);
        return reply(true, "null");
    }
    if (service == "studioUrl") return reply(true, QString::fromStdString(Json(config::kStudioUrl).dump()));
    if (service == "preferences") {
        auto store = preference_store();
        Json values = Json::object();
        for (const char* key : kPreferenceKeys) values[key] = store->value(key, false).toBool();
        return reply(true, QString::fromStdString(values.dump()));
    }
    if (service == "setPreference") {
        const std::string key = text_member(args, "key").toStdString();
        auto value = args.find("value");
        const bool known = std::any_of(std::begin(kPreferenceKeys), std::end(kPreferenceKeys),
                                       [&](const char* k) { return key == k; });
        if (!known || value == args.end() || !value->is_boolean()) {
            return reply(false, "Unknown preference: " + QString::fromStdString(key));
        }
        auto store = preference_store();
        store->setValue(QString::fromStdString(key), value->get<bool>());
        store->sync();
        if (store->status() != QSettings::NoError) return reply(false, "The preference could not be saved");
        return reply(true, "null");
    }
    if (service == "fileStatus") {
        return reply(true, QString::number(local_file_status(access_, QUrl(text_member(args, "url")))));
    }
    reply(false, "Unknown shell service: " + service);
}

void ShellWindow::message(const Json& args, Reply reply) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text_member(args, "title", config::kProductName));
    box->setTextFormat(Qt::PlainText);
    box->setText(text_member(args, "text"));
    box->setIcon(icon_for(text_member(args, "kind")));
    box->setStandardButtons(QMessageBox::Ok);
    connect(box, &QMessageBox::finished, this, [reply] { reply(true, "null"); });
    box->open();
}

void ShellWindow::ask(const Json& args, Reply reply) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text_member(args, "title", config::kProductName));
    box->setTextFormat(Qt::PlainText);
    box->setText(text_member(args, "text"));
    box->setIcon(icon_for(text_member(args, "kind")));
    QPushButton* yes = box->addButton(text_member(args, "okLabel", "Yes"), QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(text_member(args, "cancelLabel", "No"), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::finished, this, [box, yes, reply] {
        reply(true, box->clickedButton() == yes ? "true" : "false");
    });
    box->open();
}

void ShellWindow::save(const Json& args, Reply reply) {
    auto* dialog = new QFileDialog(this, text_member(args, "title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    QString default_suffix;
    if (auto f = args.find("filters"); args.is_object() && f != args.end() && f->is_array()) {
        for (const Json& filter : *f) {
            QStringList patterns;
            if (auto ext = filter.find("extensions"); filter.is_object() && ext != filter.end() && ext->is_array()) {
                for (const Json& e : *ext) {
                    if (!e.is_string()) continue;
                    const QString suffix = QString::fromStdString(e.get<std::string>());
                    if (default_suffix.isEmpty()) default_suffix = suffix;
                    patterns << "*." + suffix;
                }
            }
            filters << QString("%1 (%2)").arg(text_member(filter, "name", "Files"), patterns.join(' '));
        }
    }
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (!default_suffix.isEmpty()) dialog->setDefaultSuffix(default_suffix);
    const QString default_path = text_member(args, "defaultPath");
    if (!default_path.isEmpty()) {
        const QFileInfo info(default_path);
        if (info.isAbsolute()) dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    connect(dialog, &QFileDialog::finished, this, [this, dialog, reply](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty()) return reply(true, "null");
        // The one place where the page gains a path it may write.
        access_.allow_output(chosen.first().toStdString());
        reply(true, json_text(QDir::toNativeSeparators(chosen.first())));
    });
    dialog->open();
}

void ShellWindow::start_drag(const Json& args, Reply reply) {
    QList<QUrl> urls;
    if (auto items = args.find("items"); args.is_object() && items != args.end() && items->is_array()) {
        for (const Json& item : *items) {
            if (!item.is_string()) continue;
            const QString path = QString::fromStdString(item.get<std::string>());
            // Only what the page may read may leave the window.
            if (access_.check(path.toStdString()) != quelt_app::FileAccess::Allowed) {
                return reply(false, "Cannot drag " + path + ": not a file of this application");
            }
            urls << QUrl::fromLocalFile(path);
        }
    }
    if (urls.isEmpty()) return reply(false, "Nothing to drag");
    // The icon comes from this window's temporary folder (the page writes
    // it there), never from elsewhere on the disk.
    const QString icon_path = text_member(args, "icon");
    if (!icon_path.isEmpty() && !access_.is_result(icon_path.toStdString())) {
        return reply(false, "Cannot use " + icon_path + " as the drag icon: not a file of this window");
    }
    const QPixmap icon(icon_path);
    // The drag runs its own event loop; let the bridge call return first.
    QTimer::singleShot(0, this, [this, urls, icon, reply] {
        auto* drag = new QDrag(view_);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        if (!icon.isNull()) {
            drag->setPixmap(icon);
            drag->setHotSpot(QPoint(icon.width() / 2, icon.height() / 2));
        }
        drag->exec(Qt::CopyAction);
        reply(true, "null");
    });
}

void ShellWindow::check_update(Reply reply) {
    updater_.check([reply, current = updater_.settings().current_version](const Updater::CheckResult& r) {
        if (!r.error.isEmpty()) return reply(false, r.error);
        if (!r.release) return reply(true, "null");
        Json release = {{"version", r.release->version},
                        {"currentVersion", current.toStdString()},
                        {"notes", r.release->notes},
                        {"date", r.release->date}};
        // A program the updater may not replace: the page only tells the
        // user where the new version is.
        if (!r.installable) {
            release["installable"] = false;
            release["downloadUrl"] = QString("https://%1/").arg(config::kWebsiteDomain).toStdString();
        }
        reply(true, QString::fromStdString(release.dump(-1, ' ', false, Json::error_handler_t::replace)));
    });
}

void ShellWindow::download_and_install(Reply reply) {
    updater_.download_and_install([reply](const QString& error) {
        if (!error.isEmpty()) return reply(false, error);
        reply(true, "null");
    });
}

void ShellWindow::relaunch(Reply reply) {
    // The new version opens what this one was started with; "--" first, so
    // that no name can pass for an option, whatever the version reads.
    if (!relaunch_program(updater_.settings().install_target, QStringList{"--"} + opened_at_start_)) {
        return reply(false, "Could not start " + updater_.settings().install_target);
    }
    reply(true, "null");
    QTimer::singleShot(0, qApp, &QApplication::quit);
}

}  // namespace quelt_shell
