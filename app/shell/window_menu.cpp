/*
 * Builds the window's menu bar out of actions whose lambdas run long after the building function
 * has returned. Editing goes to the web view as page actions, updates and licences as short
 * scripts run in the page, and the rest acts on Qt's windows directly. The window is the context
 * of the lambdas' connections, so they end with it, but the view is held by plain reference and
 * nothing notices if it goes first.
 */
#include "app/shell/window_menu.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/shell/app_config.hpp"

namespace quelt_shell {
namespace {

// The page hooks the menu calls, as the page expects them.
constexpr const char* kLicensesHook = "if(window.__showLicenses)window.__showLicenses()";
constexpr const char* kUpdatesHook = "if(window.__appCheckForUpdates)window.__appCheckForUpdates()";

// No result is awaited. Both scripts test for their hook before calling it, so a click before the
// page has defined it does nothing.
void run_page_hook(QWebEngineView& view, const QString& script) { view.page()->runJavaScript(script); }

void show_about(QWidget& window, const QImage& about_icon) {
    const QString product = config::kProductName;
    auto* box = new QMessageBox(&window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("About " + product);
    box->setTextFormat(Qt::RichText);
    // The box renders rich text, so the values are escaped to show "<" or "&" as typed. One arg
    // call with four values fills the places in a single pass, so a "%2" inside a value is not
    // replaced in turn.
    box->setText(QString("<h3>%1</h3><p>Version %2</p><p>%3</p><p>%4</p>")
                     .arg(product.toHtmlEscaped(), QString(config::kVersion).toHtmlEscaped(),
                          QString(config::kDescription).toHtmlEscaped(), QString(config::kCopyright).toHtmlEscaped()));
    if (!about_icon.isNull()) {
        // At a ratio of 2 a 256-pixel image takes up 128 logical pixels. The size is not checked,
        // so another image also shows at half its pixel size.
        QPixmap pixmap = QPixmap::fromImage(about_icon);
        // The file is the 2x variant of a 128-pixel icon.
        pixmap.setDevicePixelRatio(2.0);
        box->setIconPixmap(pixmap);
    } else {
        box->setIcon(QMessageBox::Information);
    }
    box->setStandardButtons(QMessageBox::Ok);
    // open returns at once, which is why the box lives on the heap and deletes itself on closing.
    box->open();
}

}  // namespace

void build_window_menu(QMainWindow& window, QWebEngineView& view, const QImage& about_icon) {
    QMenuBar* bar = window.menuBar();
    const QString product = config::kProductName;
    QMainWindow* const w = &window;

    QMenu* app_menu = bar->addMenu("&" + product);
    // The icon is captured by value, so the caller's image need not outlive this call.
    QAction* about = app_menu->addAction("&About " + product, w, [w, about_icon] { show_about(*w, about_icon); });
    // On macOS the role moves the item to the system's application menu.
    about->setMenuRole(QAction::AboutRole);
    app_menu->addAction("&Check for Updates\u2026", w, [&view] { run_page_hook(view, kUpdatesHook); });
    app_menu->addSeparator();
    // Without a dock to bring a hidden window back, hiding is minimising.
    QAction* hide = app_menu->addAction("&Hide " + product, w, [w] { w->showMinimized(); });
    QAction* hide_others = app_menu->addAction("Hide &Others", w, [w] {
        for (QWidget* other : QApplication::topLevelWidgets()) {
            // The list also holds hidden top-level widgets, and showMinimized would bring those up
            // as minimised windows.
            if (other != w && other->isVisible()) other->showMinimized();
        }
    });
#ifdef Q_OS_MACOS
    // Qt::CTRL is the Command key on macOS, so these are Command-H and Option-Command-H there.
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hide_others->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
#else
    Q_UNUSED(hide);
    Q_UNUSED(hide_others);
#endif
    app_menu->addAction("&Show All", w, [w] {
        w->showNormal();
        // Restoring a window does not by itself put it in front or give it the keyboard, hence the
        // two further calls.
        w->raise();
        w->activateWindow();
    });
    app_menu->addSeparator();
    QAction* quit = app_menu->addAction("&Quit " + product, qApp, &QApplication::quit);
    // setShortcuts takes the platform's whole list for a standard key, which can hold several
    // bindings or none.
    quit->setShortcuts(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu("&Edit");
    // This helper is gone once the menu is built, but its actions keep their own copy of `a` and
    // refer to the caller's view, not to a local.
    auto page_action = [w, &view, edit](const QString& label, QKeySequence::StandardKey key, QWebEnginePage::WebAction a) {
        QAction* action = edit->addAction(label, w, [&view, a] { view.triggerPageAction(a); });
        action->setShortcuts(key);
    };
    page_action("&Undo", QKeySequence::Undo, QWebEnginePage::Undo);
    page_action("&Redo", QKeySequence::Redo, QWebEnginePage::Redo);
    edit->addSeparator();
    page_action("Cu&t", QKeySequence::Cut, QWebEnginePage::Cut);
    page_action("&Copy", QKeySequence::Copy, QWebEnginePage::Copy);
    page_action("&Paste", QKeySequence::Paste, QWebEnginePage::Paste);
    page_action("Select &All", QKeySequence::SelectAll, QWebEnginePage::SelectAll);

    QMenu* window_menu = bar->addMenu("&Window");
    QAction* minimize = window_menu->addAction("Mi&nimize", w, [w] { w->showMinimized(); });
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    window_menu->addAction("Ma&ximize", w, [w] { w->isMaximized() ? w->showNormal() : w->showMaximized(); });
    window_menu->addSeparator();
    // showNormal clears the maximised state as well as full screen, so a window that was maximised
    // before comes back at its normal size.
    QAction* fullscreen = window_menu->addAction(
        "&Fullscreen", w, [w] { w->isFullScreen() ? w->showNormal() : w->showFullScreen(); });
    fullscreen->setShortcuts(QKeySequence::FullScreen);

    QMenu* help = bar->addMenu("&Help");
    // The lambda captures nothing; the window is passed just as the connection's context.
    help->addAction(QString("&Visit %1").arg(config::kWebsiteDomain), w, [] {
        // Failing to open a browser is not worth telling the user about.
        QDesktopServices::openUrl(QUrl(QString("https://%1/").arg(config::kWebsiteDomain)));
    });
    help->addSeparator();
    help->addAction("&Licenses", w, [&view] { run_page_hook(view, kLicensesHook); });
}

}  // namespace quelt_shell
