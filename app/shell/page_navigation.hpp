// Where the web view may go, and which links leave it for the user's
// browser.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace quelt_shell {

// Web and mail links: the only ones handed to the user's browser, whether
// the page follows them, opens them in a new window or asks for them.
bool opens_in_browser(const QUrl& url);

// Keeps the web view on the embedded page: links to the web open in the
// user's browser, and nothing else may replace the page (it holds the bridge).
class ShellPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
};

}  // namespace quelt_shell
