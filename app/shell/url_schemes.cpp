/*
 * Registers two custom URL schemes with the web engine and answers their requests, one from the Qt
 * resources and one from the local disk. Both handlers refuse a request by its method first, then
 * turn the URL into a path, and end by giving the engine an open device or failing the job. For a
 * local file the access list hands back a descriptor that is already open, while local_file_status
 * puts the same URL to the list's check and returns just a number. The local handler keeps a
 * reference to that list, so the list must outlive it.
 */
#include "app/shell/url_schemes.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <unistd.h>

namespace quelt_shell {
namespace {

// Where the build puts the page's files among the Qt resources.
constexpr char kPageRoot[] = ":/page";

// The lower-cased text after the last dot picks the type, so "/tmp/Model.GLB" gives "glb" and then
// "model/gltf-binary". A suffix outside the table goes to the system's database, and a name
// unknown there too is sent as plain bytes.
QByteArray mime_type(const QString& path) {
    // The web engine needs exact types for modules and WebAssembly; the
    // system's database may not know them.
    static const QHash<QString, QByteArray> known = {
        {"html", "text/html"},           {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},             {"json", "application/json"}, {"wasm", "application/wasm"},
        {"png", "image/png"},            {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},        {"glb", "model/gltf-binary"}, {"gltf", "model/gltf+json"},
        {"hdr", "application/octet-stream"}, {"woff2", "font/woff2"}, {"txt", "text/plain"},
    };
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (auto it = known.find(suffix); it != known.end()) return it.value();
    static const QMimeDatabase db;
    // MatchExtension judges by the name alone, so the file is not opened again here to look at its
    // content.
    const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name().toUtf8() : QByteArray("application/octet-stream");
}

bool readable_method(const QWebEngineUrlRequestJob* job) {
    const QByteArray method = job->requestMethod();
    return method == "GET" || method == "HEAD";
}

void reply_with_file(QWebEngineUrlRequestJob* job, const QString& path) {
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        // Nothing owns the file until it is tied to the job below, so this exit has to free it.
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the device on its own thread until the job is gone.
    QObject::connect(job, &QObject::destroyed, file, &QObject::deleteLater);
    job->reply(mime_type(path), file);
}

}  // namespace

void register_url_schemes() {
    for (const char* name : {kPageScheme, kFileScheme}) {
        QWebEngineUrlScheme scheme(name);
        // With Host syntax the engine parses a host and a path but no port, which gives the
        // handlers a host to compare.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // The scheme is part of an origin, so the page reading a local file makes a cross-origin
        // request, which needs CorsEnabled.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                        QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

QUrl page_url(const QString& file) {
    QUrl url;
    url.setScheme(kPageScheme);
    url.setHost(kSchemeHost);
    // The path must start with a slash because the URL has a host. setPath takes decoded text, so
    // a "?" in the name stays in the path instead of starting a query.
    url.setPath("/" + file);
    return url;
}

// The host alone would not do, since local-file URLs carry the same one.
bool is_page_url(const QUrl& url) { return url.scheme() == kPageScheme && url.host() == kSchemeHost; }

QString local_file_path(const QUrl& url) {
    if (url.scheme() != kFileScheme || url.host() != kSchemeHost) return {};
    // Decoding turns "/tmp/a%20b.glb" into "/tmp/a b.glb", the name on disk. Both callers test for
    // an empty result before they ask the access list.
    return url.path(QUrl::FullyDecoded);
}

int local_file_status(const quelt_app::FileAccessList& access, const QUrl& url) {
    const QString path = local_file_path(url);
    if (path.isEmpty()) return 403;
    switch (access.check(path.toStdString())) {
        case quelt_app::FileAccess::Allowed: return 200;
        case quelt_app::FileAccess::Missing: return 404;
        case quelt_app::FileAccess::Forbidden: return 403;
    }
    // A value outside the three cases counts as forbidden.
    return 403;
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!readable_method(job) || url.host() != kSchemeHost) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // cleanPath folds "..", so no request leaves the page's own resources.
    const QString path = QDir::cleanPath(QString(kPageRoot) + url.path(QUrl::FullyDecoded));
    // The prefix test is what refuses a folded path: "/../other/a" has become ":/other/a". Its
    // closing slash matters too, as ":/pagex/a" would otherwise pass. A bare "/" folds to ":/page"
    // and is not found.
    if (!path.startsWith(QString(kPageRoot) + "/") || !QFileInfo(path).isFile()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    reply_with_file(job, path);
}

void LocalFileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (!readable_method(job)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The host needs no test of its own here, because local_file_path returns an empty path for a
    // foreign one.
    const QString path = local_file_path(job->requestUrl());
    const auto opened = path.isEmpty() ? quelt_app::FileAccessList::Opened{} : access_.open_for_page(path.toStdString());
    switch (opened.status) {
        case 200: {
            // The descriptor of the file that was checked, never a second
            // open of its path.
            auto* file = new QFile;
            if (!file->open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                ::close(opened.fd);
                delete file;
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            QObject::connect(job, &QObject::destroyed, file, &QObject::deleteLater);
            job->reply(mime_type(path), file);
            return;
        }
        case 404: job->fail(QWebEngineUrlRequestJob::UrlNotFound); return;
        default: job->fail(QWebEngineUrlRequestJob::RequestDenied); return;
    }
}

}  // namespace quelt_shell
