// One portal request's Response signal: waiting for it, reading it, and what it means.
#pragma once

#include <QDBusMessage>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace pictrove::portal::detail {

// What a Response signal carries: (response code "u", results "a{sv}").
struct Response {
    int code = 2;
    QVariantMap results;
};

// The Response of these signal arguments. A code that is missing, no whole number, negative or
// beyond the range of codes counts as 2 (another failure); results that are no map are empty.
Response parse_response(const QList<QVariant> &arguments);

// The local path of the image a Response names; throws PortalError for every answer that names
// none (no answer, a refusal, another failure, no or a non-file "uri").
QString response_file(const std::optional<Response> &response);

// Waits for the Response signal of one request and keeps its answer.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    explicit ResponseWaiter(QEventLoop *loop) : loop_(loop) { }

    std::optional<Response> response;

public Q_SLOTS:
    void handle(const QDBusMessage &message)
    {
        response = parse_response(message.arguments());
        loop_->quit();
    }

private:
    QEventLoop *loop_;
};

}  // namespace pictrove::portal::detail
