#include "app/shell/updater.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QThreadPool>
#include <memory>
#include <unistd.h>

#include "app/shell/app_config.hpp"
#include "app/shell/minisign_verify.hpp"
#include "app/shell/self_install.hpp"

namespace quelt_shell {
namespace {

constexpr qint64 kManifestLimit = qint64(1) << 20;
constexpr qint64 kPackageLimit = qint64(1) << 30;
// Without progress for this long a transfer is given up.
constexpr int kStallTimeoutMs = 30000;

bool is_loopback(const QUrl& url) {
    const QString host = url.host();
    if (host == "localhost") return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

bool update_url_allowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == "https") return true;
    return url.scheme() == "http" && is_loopback(url);
}

QString default_install_target() {
    // The AppImage runtime names the image it mounted; replacing the mounted
    // executable inside it would be pointless.
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!appimage.isEmpty() && QFileInfo(appimage).isFile()) return appimage;
    return QCoreApplication::applicationFilePath();
}

UpdaterSettings configured_updater_settings() {
    UpdaterSettings s;
    s.endpoint = QUrl(QString::fromUtf8(config::kUpdateEndpoint));
#ifdef QUELT_TEST_HOOKS
    const QUrl test_endpoint(qEnvironmentVariable("QUELT_TEST_UPDATE_ENDPOINT"));
    if (test_endpoint.isValid() && is_loopback(test_endpoint)) s.endpoint = test_endpoint;
#endif
    s.public_key = QString::fromUtf8(config::kUpdaterPublicKey);
    s.current_version = QString::fromUtf8(config::kVersion);
    s.install_target = default_install_target();
    return s;
}

bool can_replace_program(const QString& target) {
    const QFileInfo info(target);
    const QString path = info.absoluteFilePath();
    if (path.startsWith("/usr/") && !path.startsWith("/usr/local/")) return false;
    const QByteArray file = path.toLocal8Bit();
    const QByteArray folder = info.absolutePath().toLocal8Bit();
    return ::access(folder.constData(), W_OK) == 0 && (!info.exists() || ::access(file.constData(), W_OK) == 0);
}

bool relaunch_program(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

Updater::Updater(UpdaterSettings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {}

void Updater::get(const QUrl& url, qint64 limit,
                  std::function<void(const QString& error, const QByteArray& body)> done) {
    if (!update_url_allowed(url)) {
        done("refusing to fetch " + url.toString() + ": updates travel over https only", {});
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kStallTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString("%1/%2").arg(config::kExecutableName, settings_.current_version));
    QNetworkReply* reply = network_.get(request);
    auto too_large = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit, too_large](qint64 received, qint64) {
        if (received > limit && !*too_large) {
            *too_large = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, too_large, done = std::move(done), url]() {
        reply->deleteLater();
        if (*too_large) {
            done(url.toString() + " is larger than an update may be", {});
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0 && status != 200 && status != 204) {
            done(QString("%1 answered HTTP %2").arg(url.toString()).arg(status), {});
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            done(reply->errorString(), {});
            return;
        }
        // 204 means "nothing newer", which an empty body says too.
        done({}, status == 204 ? QByteArray() : reply->readAll());
    });
}

void Updater::check(std::function<void(const CheckResult&)> done) {
    get(settings_.endpoint, kManifestLimit, [this, done = std::move(done)](const QString& error, const QByteArray& body) {
        CheckResult result;
        if (!error.isEmpty()) {
            result.error = "Could not fetch the update manifest: " + error;
            done(result);
            return;
        }
        if (body.trimmed().isEmpty()) {
            pending_.reset();
            done(result);
            return;
        }
        auto release = parse_manifest(std::string_view(body.constData(), size_t(body.size())), update_platform());
        if (!release) {
            result.error = QString::fromStdString(release.error().message());
            done(result);
            return;
        }
        auto newer = is_newer(release->version, settings_.current_version.toStdString());
        if (!newer) {
            result.error = "the update manifest's version " + QString::fromStdString(newer.error().message());
            done(result);
            return;
        }
        if (*newer) {
            pending_ = *release;
            result.release = *release;
            result.installable = can_replace_program(settings_.install_target);
        } else {
            pending_.reset();
        }
        done(result);
    });
}

void Updater::download_and_install(std::function<void(const QString& error)> done) {
    if (!pending_) {
        done("No newer version has been found; check for updates first");
        return;
    }
    const Release release = *pending_;
    if (!can_replace_program(settings_.install_target)) {
        done("This copy of the program was installed where it cannot replace itself; install the new version "
             "the way this one was installed");
        return;
    }
    auto key = parse_minisign_public_key(settings_.public_key.toStdString());
    if (!key) {
        done("The application's update key is unusable: " + QString::fromStdString(key.error().message()));
        return;
    }
    get(QUrl(QString::fromStdString(release.url)), kPackageLimit,
        [release, key = *key, target = settings_.install_target, current = settings_.current_version.toStdString(),
         done = std::move(done)](const QString& error, const QByteArray& body) {
            if (!error.isEmpty()) {
                done("Could not download the update: " + error);
                return;
            }
            // Hashing and writing a large package must not freeze the window.
            QThreadPool::globalInstance()->start([release, key, target, current, body, done]() {
                const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.constData()),
                                                     size_t(body.size()));
                QString failure;
                // Only once the signature holds is its trusted comment worth
                // reading: the version and file name it vouches for.
                auto signed_release = [&]() -> quelt_optimizer::Result<void> {
                    auto signature = parse_minisign_signature(release.signature);
                    if (!signature) return signature.take_error();
                    auto fields = parse_signed_release(signature->trusted_comment);
                    if (!fields) return fields.take_error();
                    return check_signed_release(*fields, release, current);
                };
                if (auto verified = verify_minisign(key, release.signature, bytes); !verified) {
                    failure = "The update was refused: " + QString::fromStdString(verified.error().message());
                } else if (auto vouched = signed_release(); !vouched) {
                    failure = "The update was refused: " + QString::fromStdString(vouched.error().message());
                } else if (auto installed = replace_file_atomically(target.toStdString(), bytes); !installed) {
                    failure = "Could not install the update: " + QString::fromStdString(installed.error().message());
                }
                // The answer belongs to the main thread, which outlives the pool.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [done, failure]() { done(failure); }, Qt::QueuedConnection);
            });
        });
}

}  // namespace quelt_shell
