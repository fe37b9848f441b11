// The two URL schemes of the web view: "quelt" serves the page's assets,
// which are embedded in the executable, and "quelt-file" serves local files
// to the page within what the quelt_app::FileAccessList allows. Both carry the host
// "localhost"; a local-file URL's path is the file's absolute path.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "app/commands/file_access.hpp"

namespace quelt_shell {

inline constexpr char kPageScheme[] = "quelt";
inline constexpr char kFileScheme[] = "quelt-file";
inline constexpr char kSchemeHost[] = "localhost";

// Must run before the QApplication exists.
void register_url_schemes();

// quelt://localhost/<file>
QUrl page_url(const QString& file);

// Whether the URL belongs to the embedded page (bridge calls are answered
// only for such pages).
bool is_page_url(const QUrl& url);

// The native path a local-file URL names, or an empty string when the URL is
// not one.
QString local_file_path(const QUrl& url);

// The HTTP-like status the page should see for a local-file URL: 200, 403 or
// 404. The web engine of this Qt version cannot send a status from a scheme
// handler, so the page asks for it when a request fails.
int local_file_status(const quelt_app::FileAccessList& access, const QUrl& url);

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

class LocalFileSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    LocalFileSchemeHandler(const quelt_app::FileAccessList& access, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), access_(access) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const quelt_app::FileAccessList& access_;
};

}  // namespace quelt_shell
