/*
 * Keeps the web view on the application's own page: its URLs load, embedded frames may also show
 * about, blob and data content, and everything else is refused.
 */
#include "app/shell/page_navigation.hpp"

#include <QDesktopServices>

#include "app/shell/url_schemes.hpp"

namespace quelt_shell {

bool opens_in_browser(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == "https" || scheme == "http" || scheme == "mailto";
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    if (is_page_url(url)) return true;
    const QString scheme = url.scheme();
    if (!main_frame && (scheme == "about" || scheme == "blob" || scheme == "data")) return true;
    // The view still refuses the link; a click in the main frame merely hands it to the desktop.
    if (main_frame && type == NavigationTypeLinkClicked && opens_in_browser(url)) QDesktopServices::openUrl(url);
    return false;
}

}  // namespace quelt_shell
