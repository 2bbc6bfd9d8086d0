// The local Ombrelo service for tests: starts the built pictrove-devserver on a free port with a
// private data folder, changes its options and faults at run time through its control endpoint,
// restarts it on the same data, and stops it when it goes out of scope.
//
//     pictrove::testing::DevServer server({"--premium"});
//     QVERIFY2(server.start(), qPrintable(server.error()));
//     server.add_fault("path=/api/upload,status=503,count=2");
//     ... the client talks to server.url() ...
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace pictrove::testing {

using FormFields = QList<QPair<QString, QString>>;

// One HTTP answer as the fixture saw it.
struct HttpAnswer {
    int status = 0;  // 0: no answer at all (see error)
    QByteArray body;
    QString content_type;
    QString location;
    QString error;

    bool ok() const { return status == 200; }
    // The body as a JSON object (empty when it is none).
    QJsonObject json() const;
};

class DevServer {
public:
    // Extra command-line options, e.g. {"--auto-approve", "--token-lifetime", "100"}.
    explicit DevServer(QStringList arguments = {});
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // Starts the server and waits until it answers. The first start takes a free port; later
    // starts (after stop, kill or restart) take the same port and the same data folder.
    bool start();
    // Ends it with SIGTERM (as a user would) and waits.
    void stop();
    // Ends it with SIGKILL, between two requests as far as the client is concerned.
    void kill();
    // stop() then start().
    bool restart();
    bool running() const;

    QString error() const { return error_; }
    // "http://127.0.0.1:PORT", no trailing slash.
    QString url() const;
    int port() const { return port_; }
    QString data_dir() const;
    // The command-line options for the next start.
    QStringList arguments() const { return arguments_; }
    void set_arguments(const QStringList &arguments) { arguments_ = arguments; }

    // Run-time options (see devserver/README.md): account, premium, auto_approve, gallery, prefs,
    // token_lifetime, refresh_tokens, device_interval, device_expires_in, poll_scale, code_lifetime.
    // They last until the server stops; a restart starts from the command line again.
    bool set_option(const QString &name, const QString &value);
    bool set_options(const QMap<QString, QString> &options);
    // A fault from fields (path, method, count, status, delay_ms, drop, body, content_type);
    // gives its id, or -1.
    int add_fault(const QMap<QString, QString> &fields);
    // The same from the command-line form "path=/api/upload,status=503,count=4".
    int add_fault(const QString &spec);
    bool clear_faults();
    // Every access token expires now (the next (B) call with one is refused with 401).
    bool expire_tokens();
    // Disconnects one device (0: every device) as the user would on the service's web site.
    bool disconnect(int device = 0);
    // Adds `count` generated images to the current account (or the field "account"); further
    // fields: name ("{n}" becomes the number), width, height. Gives the ids of the first and the
    // last image (0, 0 on failure, with the reason in error()).
    QPair<int, int> seed_images(int count, const FormFields &fields = {});
    // The server's state: options, faults, accounts, devices, device codes.
    QJsonObject state() const;
    // The requests the server received (control calls excluded), oldest first, optionally only
    // those to `path`. Each holds method, path, status (0: dropped), fields (secrets masked),
    // query, files, user_agent, content_type, auth (none, malformed, unknown, expired, revoked,
    // valid), device, fault.
    QJsonArray requests(const QString &path = {}) const;
    bool clear_requests();

    // Plain HTTP to the server, for tests of the server itself and for setting up state.
    HttpAnswer get(const QString &path_and_query, const QString &bearer = {}) const;
    HttpAnswer post_form(const QString &path, const FormFields &fields, const QString &bearer = {}) const;
    HttpAnswer post_file(const QString &path, const QByteArray &content, const QString &file_name,
        const FormFields &fields = {}, const QString &bearer = {}) const;

private:
    bool control(const QString &path, const FormFields &fields, QJsonObject *answer = nullptr);
    bool wait_until_up();

    QStringList arguments_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString error_;
};

// Plain HTTP with any address, no redirects followed.
HttpAnswer http_get(const QString &url, const QString &bearer = {});
HttpAnswer http_post_form(const QString &url, const FormFields &fields, const QString &bearer = {});
// Any GET or POST with the given body, content type and headers (name, value).
HttpAnswer http_request(const QString &method, const QString &url, const QByteArray &body = {},
    const QString &content_type = {}, const FormFields &headers = {});

// Plays the browser on the "/connect" page: opens the address, presses "Zulassen" (allow) or
// "Ablehnen" and gives the redirect address (Location) that leads to the program's callback.
// Empty, with the reason in `error`, when the page did not offer the choice or did not redirect.
// With --auto-approve the page redirects at once, and that address is given.
QString approve_connect(const QString &connect_url, bool allow = true, QString *error = nullptr);

// Plays the browser on the device confirmation page: opens the address (verification_uri_complete,
// or verification_uri with `user_code`), presses "Zulassen" or "Ablehnen". True when the service
// took the decision.
bool confirm_device(
    const QString &verification_url, const QString &user_code = {}, bool allow = true, QString *error = nullptr);

// Where the built pictrove-devserver is (PICTROVE_DEVSERVER overrides).
QString devserver_binary();

}  // namespace pictrove::testing
