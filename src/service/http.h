// The program's one HTTP client, a small wrapper over libcurl.
//
// Statuses are returned, never thrown. Network failures are thrown as HttpError, whose German
// text names the cause for the user (no connection, connection dropped, time-out, certificate
// not trusted, ...) and whose kind tells connection failures and time-outs from the rest;
// libcurl's own text goes to the log only. TLS is always verified against the system's
// certificate store; redirects are not followed unless a request asks for those to https
// addresses. Nothing here logs a header or a body.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>

namespace pictrove {

// Form fields and text parts, in the order they are sent.
using Fields = QList<std::pair<QString, QString>>;
// Request or response headers, names as written.
using Headers = QList<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    QByteArray body;
    Headers headers;  // those of the final answer

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    // The body read as UTF-8, invalid sequences replaced.
    QString text() const;
};

enum class HttpFailure {
    Connection,  // no connection, name not resolved, connection dropped
    Timeout,     // the request's time limit passed
    File,        // the file to send could not be read
    Cancelled,   // stopped through HttpOptions::cancel
    Other,       // invalid address, TLS failure, answer too large, ...
};

class HttpError : public std::exception {
public:
    HttpError(HttpFailure kind, QString message);
    HttpFailure kind() const noexcept { return kind_; }
    const QString &message() const noexcept { return message_; }
    // The failures that a later attempt may overcome.
    bool is_connection_or_timeout() const noexcept
    {
        return kind_ == HttpFailure::Connection || kind_ == HttpFailure::Timeout;
    }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    HttpFailure kind_;
    QString message_;
    QByteArray utf8_;
};

// Answers larger than this are refused unless a request allows more.
inline constexpr qint64 DEFAULT_MAX_BODY = 16 * 1024 * 1024;

struct HttpOptions {
    // The time limit in seconds. By default it covers the whole request.
    int timeout_s = 30;
    // The limit counts only time without progress instead (long transfers of large files).
    bool idle_timeout = false;
    // With idle_timeout: a limit for the whole request as well, in seconds (0: none), so that a
    // server that drips a byte at a time cannot keep a request going for ever.
    int total_timeout_s = 0;
    // When given, setting it (from any thread) stops the transfer within about a second; the
    // request then throws HttpError of kind Cancelled.
    const std::atomic_bool *cancel = nullptr;
    // The largest answer body kept in memory.
    qint64 max_body = DEFAULT_MAX_BODY;
    // Follow up to 5 redirects, each only to an https address; one to any other address fails
    // the request.
    bool follow_https_redirects = false;
};

// The one file part of a multipart request: sent from the file in pieces, never held in memory.
struct FilePart {
    QString name;       // the form field's name
    QString path;       // the file to send
    QString file_name;  // the name sent with it; empty: the file's base name
};

// Receives a streamed body piece by piece; returning false stops the transfer.
using BodySink = std::function<bool(const char *data, std::size_t size)>;

namespace http {

// The German text for a failed transfer with libcurl's result code (a CURLcode).
QString failure_text(int curl_code);

// A form POST (application/x-www-form-urlencoded).
HttpResponse post_form(
    const QString &url, const Fields &fields, const Headers &headers = {}, const HttpOptions &options = {});

// A multipart/form-data POST: the text fields first, then the file part. The file is opened when
// the request starts; a file that cannot be read throws HttpError of kind File with the system's text.
HttpResponse post_multipart(const QString &url, const Fields &fields, const FilePart &file, const Headers &headers = {},
    const HttpOptions &options = {});

// A GET with the whole body in memory.
HttpResponse get(const QString &url, const Headers &headers = {}, const HttpOptions &options = {});

// A GET whose body goes to `sink` as it arrives; the response holds status and headers only.
// Only the body of a successful answer (2xx) goes to the sink; that of any other answer is kept
// in the response, as `get` keeps it. A sink that stops the transfer makes it throw HttpError of
// kind Other.
HttpResponse get_stream(
    const QString &url, const BodySink &sink, const Headers &headers = {}, const HttpOptions &options = {});

// application/x-www-form-urlencoded text of the fields, also used for query strings.
QByteArray form_encode(const Fields &fields);

}  // namespace http

}  // namespace pictrove
