// Our self-updater: fetch the update manifest, compare its version with ours,
// download the package, verify its minisign signature against the key built
// into the application, and only then replace the program on disk. The
// page drives it (check, then download-and-install, then relaunch).
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/shell/update_manifest.hpp"

namespace quelt_shell {

struct UpdaterSettings {
    QUrl endpoint;
    QString public_key;       // minisign public key, as the build carries it
    QString current_version;  // the running application's version
    QString install_target;   // the file an update replaces
};

// The build's endpoint and key. Test builds (QUELT_TEST_HOOKS) let tests
// point the endpoint elsewhere with QUELT_TEST_UPDATE_ENDPOINT, but only at
// this machine (loopback); other builds do not read the variable at all.
UpdaterSettings configured_updater_settings();

// Whether an update may replace `target`: not a program that a package
// manager installed (under /usr, outside /usr/local), and one whose file and
// folder this user can write. Otherwise the updater only tells the user that
// a newer version exists.
bool can_replace_program(const QString& target);

// The AppImage when running from one, else the running executable.
QString default_install_target();

// https, or plain http to a loopback address.
bool update_url_allowed(const QUrl& url);

// Starts `program` with `arguments` as a new, independent process.
bool relaunch_program(const QString& program, const QStringList& arguments);

class Updater : public QObject {
    Q_OBJECT
public:
    struct CheckResult {
        QString error;  // empty on success
        std::optional<Release> release;  // set when a newer version exists
        bool installable = true;  // false: tell the user, never replace the program
    };

    explicit Updater(UpdaterSettings settings, QObject* parent = nullptr);

    const UpdaterSettings& settings() const { return settings_; }

    // Remembers a newer release for downloadAndInstall.
    void check(std::function<void(const CheckResult&)> done);

    // `done` receives an empty text on success, else what went wrong.
    void download_and_install(std::function<void(const QString& error)> done);

private:
    void get(const QUrl& url, qint64 limit, std::function<void(const QString& error, const QByteArray& body)> done);

    UpdaterSettings settings_;
    QNetworkAccessManager network_;
    std::optional<Release> pending_;
};

}  // namespace quelt_shell
