// The updater against a small HTTP server on 127.0.0.1, with keys made by
// Debian's minisign for this run.
#include "app/shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdlib>
#include <map>

#include "app/shell/app_config.hpp"

namespace quelt_shell {
namespace {

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Runs the event loop until `done` holds; the guard only keeps a broken
// build from hanging the test run.
template <class Done>
void spin_until(Done done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    guard.start(60000);
    if (!done()) loop.exec();
    ASSERT_TRUE(done()) << "gave up waiting";
}

// Answers GET requests from a table of path -> (status, body).
class TinyHttpServer : public QObject {
public:
    TinyHttpServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
        server_.listen(QHostAddress::LocalHost);
    }

    QString url(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    void route(const QString& path, int status, const QByteArray& body) { routes_[path] = {status, body}; }
    QStringList requested;

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n")) return;
            const QString path = QString::fromUtf8(buffer->split(' ').value(1));
            requested << path;
            auto it = routes_.find(path);
            const int status = it == routes_.end() ? 404 : it->second.first;
            const QByteArray body = it == routes_.end() ? QByteArray("not found") : it->second.second;
            socket->write(QString("HTTP/1.1 %1 X\r\nContent-Length: %2\r\nConnection: close\r\n\r\n")
                              .arg(status)
                              .arg(body.size())
                              .toUtf8());
            socket->write(body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server_;
    std::map<QString, std::pair<int, QByteArray>> routes_;
};

class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = QDir::tempPath() + QString("/quelt-updater-keys-%1").arg(::getpid());
        QDir(keys_).removeRecursively();
        QDir().mkpath(keys_);
        write_file(keys_ + "/package", package_bytes(keys_ + "/relaunched"));
        const QString script = QString(
            "cd '%1' && minisign -G -W -p a.pub -s a.key >/dev/null && minisign -G -W -p b.pub -s b.key >/dev/null && "
            "t='version:1.2.0 file:package' && "
            "minisign -S -s a.key -m package -x prehashed.minisig -t \"$t\" >/dev/null && "
            "minisign -S -l -s a.key -m package -x legacy.minisig -t \"$t\" >/dev/null && "
            "minisign -S -s b.key -m package -x other.minisig -t \"$t\" >/dev/null && "
            "minisign -S -s a.key -m package -x older.minisig -t 'version:1.0.0 file:package' >/dev/null && "
            "minisign -S -s a.key -m package -x renamed.minisig -t 'version:1.2.0 file:other' >/dev/null && "
            "minisign -S -s a.key -m package -x unnamed.minisig >/dev/null").arg(keys_);
        ASSERT_EQ(std::system(script.toUtf8().constData()), 0) << "minisign is needed to make the test keys";
    }
    static void TearDownTestSuite() { QDir(keys_).removeRecursively(); }

    // The "new version": a script that notes how it was started.
    static QByteArray package_bytes(const QString& marker) {
        return QString("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker).toUtf8();
    }

    void SetUp() override {
        dir_ = QDir::tempPath() + QString("/quelt-updater-test-%1").arg(::getpid());
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
        target_ = dir_ + "/quelt-ao-baker";
        write_file(target_, "old program");
        ::chmod(target_.toUtf8().constData(), 0755);
        QFile::remove(keys_ + "/relaunched");
    }
    void TearDown() override { QDir(dir_).removeRecursively(); }

    UpdaterSettings settings() const {
        return {QUrl(server_.url("/latest.json")), QString::fromUtf8(read_file(keys_ + "/a.pub").toBase64()),
                "1.1.2", target_};
    }

    void publish(const QString& version, const QString& signature_file, const QByteArray& package) {
        const QByteArray signature = read_file(keys_ + "/" + signature_file).toBase64();
        server_.route("/latest.json", 200,
                      QString(R"({"version":"%1","notes":"Faster baking","pub_date":"2025-05-01T12:00:00Z",)"
                              R"("platforms":{"%2":{"url":"%3","signature":"%4"}}})")
                          .arg(version, QString::fromUtf8(update_platform().data()), server_.url("/package"),
                               QString::fromUtf8(signature))
                          .toUtf8());
        server_.route("/package", 200, package);
    }

    Updater::CheckResult check(Updater& updater) {
        std::optional<Updater::CheckResult> result;
        updater.check([&](const Updater::CheckResult& r) { result = r; });
        spin_until([&] { return result.has_value(); });
        return result.value_or(Updater::CheckResult{"no answer", std::nullopt});
    }

    QString install(Updater& updater) {
        std::optional<QString> error;
        updater.download_and_install([&](const QString& e) { error = e; });
        spin_until([&] { return error.has_value(); });
        return error.value_or("no answer");
    }

    static QString keys_;
    QString dir_;
    QString target_;
    TinyHttpServer server_;
};
QString UpdaterTest::keys_;

TEST_F(UpdaterTest, OffersOnlyANewerRelease) {
    struct Case {
        const char* version;
        bool offered;
    };
    for (const Case& c : {Case{"1.1.1", false}, Case{"1.1.2", false}, Case{"1.1.2+rebuild", false},
                          Case{"1.2.0-beta.1", true}, Case{"1.1.3", true}, Case{"v2.0.0", true}}) {
        SCOPED_TRACE(c.version);
        publish(c.version, "prehashed.minisig", package_bytes("unused"));
        Updater updater(settings());
        const Updater::CheckResult r = check(updater);
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(r.release.has_value(), c.offered);
        if (c.offered) {
            EXPECT_EQ(r.release->version, c.version);
            EXPECT_EQ(r.release->notes, "Faster baking");
            EXPECT_EQ(r.release->date, "2025-05-01T12:00:00Z");
        }
    }
    // "No content" is how a server may say there is nothing newer.
    server_.route("/latest.json", 204, "");
    Updater updater(settings());
    EXPECT_FALSE(check(updater).release.has_value());
    EXPECT_EQ(install(updater), "No newer version has been found; check for updates first");
}

TEST_F(UpdaterTest, ReportsAFailedCheck) {
    const std::vector<std::tuple<int, QByteArray, QString>> cases = {
        {404, "gone", QString("Could not fetch the update manifest: %1 answered HTTP 404").arg(server_.url("/latest.json"))},
        {200, "<html>", "the update manifest is not a JSON object"},
        {200, R"({"version":"soon","url":"u","signature":"s"})",
         "the update manifest's version \"soon\" is not a version number"},
    };
    for (const auto& [status, body, error] : cases) {
        server_.route("/latest.json", status, body);
        Updater updater(settings());
        const Updater::CheckResult r = check(updater);
        EXPECT_EQ(r.error, error);
        EXPECT_FALSE(r.release.has_value());
    }
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageAndRelaunchesIt) {
    for (const char* signature : {"prehashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(signature);
        write_file(target_, "old program");
        const QByteArray package = read_file(keys_ + "/package");
        publish("1.2.0", signature, package);
        Updater updater(settings());
        ASSERT_TRUE(check(updater).release.has_value());
        EXPECT_EQ(install(updater), "");
        EXPECT_EQ(read_file(target_), package);
        EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden).size(), 1) << "nothing left beside the program";
    }
    ASSERT_TRUE(relaunch_program(target_, {"--updated", "model.glb"}));
    spin_until([] { return QFile::exists(keys_ + "/relaunched") && !read_file(keys_ + "/relaunched").isEmpty(); });
    EXPECT_EQ(read_file(keys_ + "/relaunched"), "--updated model.glb\n");
}

TEST_F(UpdaterTest, RefusesAPackageTheKeyDidNotSign) {
    QByteArray tampered = read_file(keys_ + "/package");
    tampered[12] = tampered[12] ^ 1;
    struct Case {
        const char* name;
        const char* signature;
        QByteArray package;
        QString error;
    };
    const std::vector<Case> cases = {
        {"tampered", "prehashed.minisig", tampered, "The update was refused: the package does not match its signature"},
        {"tampered, legacy", "legacy.minisig", tampered,
         "The update was refused: the package does not match its signature"},
        {"other key", "other.minisig", read_file(keys_ + "/package"),
         "The update was refused: the package was signed with another key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.2.0", c.signature, c.package);
        Updater updater(settings());
        ASSERT_TRUE(check(updater).release.has_value());
        EXPECT_EQ(install(updater), c.error);
        EXPECT_EQ(read_file(target_), "old program");
        EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

TEST_F(UpdaterTest, RefusesAGenuinePackageOfferedUnderAnotherVersionOrName) {
    // Each package is really signed by the application's key; only the
    // signed trusted comment tells what it is.
    const struct {
        const char* name;
        const char* offered;
        const char* signature;
        QString error;
    } cases[] = {
        {"an older release sold as newer", "1.2.0", "older.minisig",
         "The update was refused: the package is signed as version 1.0.0, not the offered 1.2.0"},
        {"a release offered under a higher number", "9.9.9", "prehashed.minisig",
         "The update was refused: the package is signed as version 1.2.0, not the offered 9.9.9"},
        {"another file of the release", "1.2.0", "renamed.minisig",
         "The update was refused: the package is signed as other, not the offered package"},
        {"no version in the signature", "1.2.0", "unnamed.minisig",
         "The update was refused: the signature does not name the version and file it signs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.offered, c.signature, read_file(keys_ + "/package"));
        Updater updater(settings());
        ASSERT_TRUE(check(updater).release.has_value());
        EXPECT_EQ(install(updater), c.error);
        EXPECT_EQ(read_file(target_), "old program");
    }
    // The running version is the floor even for a matching signature.
    EXPECT_EQ(check_signed_release({"1.1.2", "package"}, {"1.1.2", "", "", "https://h/package", ""}, "1.1.2").error().message(),
              "the signed version 1.1.2 is not newer than the running 1.1.2");
}

TEST_F(UpdaterTest, NeverReplacesAProgramItMayNotWrite) {
    const std::vector<std::pair<QString, bool>> cases = {
        {target_, true},
        {"/usr/bin/quelt-ao-baker", false},
        {"/usr/lib/quelt-ao-baker/quelt-ao-baker", false},
        {dir_ + "/missing-folder/quelt-ao-baker", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(can_replace_program(path), expected) << path.toStdString();

    publish("1.2.0", "prehashed.minisig", read_file(keys_ + "/package"));
    UpdaterSettings packaged = settings();
    packaged.install_target = "/usr/bin/quelt-ao-baker-updater-test";
    Updater updater(packaged);
    const auto found = check(updater);
    ASSERT_TRUE(found.release.has_value());
    EXPECT_FALSE(found.installable);
    EXPECT_EQ(install(updater), "This copy of the program was installed where it cannot replace itself; install the "
                                "new version the way this one was installed");
    EXPECT_FALSE(QFile::exists(packaged.install_target));
}

TEST_F(UpdaterTest, FetchesOnlyOverHttpsOrFromThisMachine) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://updates.quelt.example/desktop/ao-baker/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", true},
        {"http://localhost/latest.json", true},
        {"http://[::1]:9/latest.json", true},
        {"http://updates.quelt.example/latest.json", false},
        {"http://127.0.0.1.example/latest.json", false},
        {"ftp://127.0.0.1/latest.json", false},
        {"file:///tmp/latest.json", false},
        {"https:///latest.json", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(update_url_allowed(QUrl(url)), allowed) << url;

    // The package URL is checked as well as the manifest's.
    server_.route("/latest.json", 200,
                  R"({"version":"9.0.0","url":"http://updates.quelt.example/p","signature":"s"})");
    Updater updater(settings());
    ASSERT_TRUE(check(updater).release.has_value());
    EXPECT_EQ(install(updater), "Could not download the update: refusing to fetch http://updates.quelt.example/p: "
                                "updates travel over https only");
}

TEST(UpdaterSettingsTest, TheTestEndpointMayOnlyPointAtThisMachine) {
    const QUrl built(QString::fromUtf8(config::kUpdateEndpoint));
    const std::vector<std::pair<const char*, QUrl>> cases = {
        {"", built},
        {"http://127.0.0.1:4567/latest.json", QUrl("http://127.0.0.1:4567/latest.json")},
        {"https://evil.example/latest.json", built},
        {"not a url", built},
    };
    for (const auto& [value, expected] : cases) {
        qputenv("QUELT_TEST_UPDATE_ENDPOINT", value);
        EXPECT_EQ(configured_updater_settings().endpoint, expected) << value;
    }
    qunsetenv("QUELT_TEST_UPDATE_ENDPOINT");
    EXPECT_EQ(configured_updater_settings().current_version, "1.1.2");
    EXPECT_EQ(configured_updater_settings().public_key.size(), 152);
}

}  // namespace
}  // namespace quelt_shell

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
