#include "app/shell/shell_window.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QMenuBar>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/shell/app_config.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/url_schemes.hpp"
#include "app/shell/window_menu.hpp"

namespace quelt_shell {

ShellWindow::ShellWindow(Bridge& bridge, quelt_app::FileAccessList& access, Updater& updater, const QImage& about_icon)
    : bridge_(bridge), services_(*this, access, updater), drops_(*this, bridge, access) {
    setWindowTitle(config::kProductName);

    // Off the record: the application keeps nothing between runs.
    profile_ = new QWebEngineProfile(this);
    profile_->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(profile_));
    profile_->installUrlSchemeHandler(kFileScheme, new LocalFileSchemeHandler(access, profile_));

    page_ = new ShellPage(profile_, this);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(page_, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        const QUrl url = request.requestedUrl();
        if (opens_in_browser(url)) QDesktopServices::openUrl(url);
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
    bridge_.attach(page_, &services_);

    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    setCentralWidget(view_);
    services_.set_drag_source(view_);

    // Drops are the shell's: it reports them to the page as events, and the
    // web view never sees them.
    drops_.start(view_);

    build_window_menu(*this, *view_, about_icon);
    // The page gets the configured size; the menu bar comes on top of it.
    resize(config::kWindowWidth, config::kWindowHeight + menuBar()->sizeHint().height());

    view_->setUrl(page_url(config::kPage));
}

ShellWindow::~ShellWindow() {
    drops_.stop();
    bridge_.attach(nullptr, nullptr);
    // The page must go before its profile.
    delete view_;
    delete page_;
    view_ = nullptr;
    page_ = nullptr;
}

void ShellWindow::open_when_ready(const QStringList& paths) {
    services_.set_opened_at_start(paths);
    drops_.open_when_ready(paths);
}

}  // namespace quelt_shell
