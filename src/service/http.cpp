/*
 * Each public request function fills a Request and passes it to perform, which sets up a new
 * libcurl handle, blocks until the transfer ends, and returns the answer or throws HttpError.
 * During the transfer libcurl calls back into on_header, on_body, read_file, seek_file and
 * on_progress, which share data with perform through Transfer and FileSource on its stack. A
 * callback that stops the transfer for its own reason notes it there, because libcurl's result
 * code is too coarse; perform reads these notes before it looks at the code. Apart from libcurl's
 * one-time setup, nothing is kept between requests.
 */
#include "service/http.h"

#include "service/useragent.h"

#include "core/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace pictrove {

// Members are initialised in the order of their declaration, so message_ is ready when utf8_ is
// made from it. utf8_ owns the bytes that what() points to.
HttpError::HttpError(HttpFailure kind, QString message)
    : kind_(kind), message_(std::move(message)), utf8_(message_.toUtf8())
{ }

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpResponse::text() const
{
    return QString::fromUtf8(body);
}

namespace http {

namespace {

void ensure_curl()
{
    // Requests may start on several threads at once; later ones wait here until the global setup
    // is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};

// What one transfer collects while it runs.
struct Transfer {
    // on_body needs the handle to ask for the status while the transfer is still running.
    CURL *handle = nullptr;
    HttpResponse response;
    qint64 max_body = DEFAULT_MAX_BODY;
    const BodySink *sink = nullptr;
    bool too_large = false;
    bool sink_stopped = false;
};

// Returning anything but n makes libcurl end the transfer with a general write error, so the flag
// set before each `return 0` is what tells perform the cause.
size_t on_body(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t n = size * count;
    long status = 0;
    if (transfer->sink)
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // The headers come before the body, so the status is known by now. Pieces given to the sink do
    // not count towards max_body.
    if (transfer->sink && status >= 200 && status < 300) {
        if (!(*transfer->sink)(data, n)) {
            transfer->sink_stopped = true;
            return 0;
        }
        return n;
    }
    // Checked before appending, so the kept body never exceeds the limit: with a limit of 100 and
    // 90 bytes held, a piece of 10 fits and one of 11 is refused.
    if (qint64(transfer->response.body.size()) + qint64(n) > transfer->max_body) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(data, qsizetype(n));
    return n;
}

size_t on_header(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t n = size * count;
    // libcurl passes one header line at a time, without a terminating zero, so the length has to
    // be given; trimming removes the line end.
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer begins (after "100 Continue", for example): forget the earlier one's headers.
        transfer->response.headers.clear();
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    // Skips the blank line that ends the headers (no colon, -1) and a line without a name (0).
    // Only the first colon separates: "ETag: a:b" gives "ETag" and "a:b".
    if (colon > 0)
        transfer->response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return n;
}

// The file part's source: opened anew for every request and read in pieces.
struct FileSource {
    QFile file;
    // Set only by read_file; when not empty, perform reports a file failure instead of a network
    // one.
    QString error;
};

size_t read_file(char *buffer, size_t size, size_t count, void *user)
{
    auto *source = static_cast<FileSource *>(user);
    const qint64 n = source->file.read(buffer, qint64(size * count));
    // A failed read gives -1, which as a size_t would be a huge count, so it must become an abort.
    // 0 means the end of the file.
    if (n < 0) {
        source->error = source->file.errorString();
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

// libcurl calls this when it has to send the body again, for instance to rewind it. QFile::seek
// wants an absolute position, so the other origins are converted: -100 from the end of a 1000-byte
// file gives 900.
int seek_file(void *user, curl_off_t offset, int origin)
{
    auto *source = static_cast<FileSource *>(user);
    qint64 target = offset;
    if (origin == SEEK_CUR)
        target += source->file.pos();
    else if (origin == SEEK_END)
        target += source->file.size();
    return source->file.seek(target) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// The kind decides is_connection_or_timeout, so a code moved between these groups changes which
// failures callers see as worth another attempt. TLS and address errors fall under Other.
HttpFailure failure_kind(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return HttpFailure::Connection;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    default: return HttpFailure::Other;
    }
}

// Stops the transfer once the caller's cancel flag is set; libcurl asks about once a second at
// the least, and far more often while data flows.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancel = static_cast<const std::atomic_bool *>(user);
    // Any value but 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    return cancel->load() ? 1 : 0;
}

// Loopback addresses never go through a proxy.
QByteArray no_proxy_list()
{
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    // "*" turns proxies off for all hosts only when it stands alone; an appended list would take
    // that meaning away.
    if (list.trimmed() == "*")
        return list;
    if (!list.isEmpty())
        list += ',';
    return list + "127.0.0.1,localhost,::1";
}

// `file` selects a multipart POST, `post` without it a form POST, and neither a GET. The pointers
// are borrowed and must stay valid until perform returns; with `file` set, `parts` must be set
// too.
struct Request {
    QString url;
    Headers headers;
    HttpOptions options;
    QByteArray form;  // for a form POST
    bool post = false;
    const Fields *parts = nullptr;  // for a multipart POST
    const FilePart *file = nullptr;
    const BodySink *sink = nullptr;
};

HttpResponse perform(const Request &request)
{
    ensure_curl();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        throw HttpError(HttpFailure::Other, QStringLiteral("HTTP-Client nicht verfügbar"));
    CURL *h = curl.get();

    Transfer transfer;
    transfer.handle = h;
    transfer.max_body = request.options.max_body;
    transfer.sink = request.sink;
    char error_buffer[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.url.toUtf8();
    const QByteArray agent = USER_AGENT.toUtf8();
    const QByteArray no_proxy = no_proxy_list();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    // Older libcurl takes a bit mask. The cast matters because curl_easy_setopt is variadic and
    // reads a long.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    if (request.options.follow_https_redirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
    } else {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // VERIFYPEER checks only the certificate chain; the value 2 also requires the certificate to
    // match the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef Q_OS_WIN
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    // libcurl takes 0 as "no limit" for CURLOPT_TIMEOUT, so the smallest limit is one second.
    const long limit = long(qMax(1, request.options.timeout_s));
    if (request.options.idle_timeout) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limit);
        // The transfer times out when it stays below 1 byte per second for `limit` seconds. With
        // 30, a long upload goes on while data flows and ends after about 30 seconds of
        // standstill.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limit);
        if (request.options.total_timeout_s > 0)
            curl_easy_setopt(h, CURLOPT_TIMEOUT, long(request.options.total_timeout_s));
    } else {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, limit);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (request.options.cancel) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.options.cancel);
        // Progress calls are off by default; without this line on_progress would never run and the
        // cancel flag would have no effect.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    Headers headers = request.headers;
    // libcurl asks for "100 Continue" before a large body and waits a round trip for it (on
    // loopback more than half of a 4K capture's upload). The token is fresh when an upload
    // starts, so a refusal that would make the body useless is rare: send it at once.
    if (request.file)
        headers.append({QByteArray("Expect"), QByteArray()});
    for (const auto &[name, value] : headers) {
        // A header without a value ("Expect:") turns off one that libcurl would add itself.
        const QByteArray line = value.isEmpty() ? name + ":" : name + ": " + value;
        // The append copies the line and returns the list's head, or null with the old list left
        // intact. The old pointer is therefore released only after success; a reset without
        // release would free the list that `next` still points to.
        curl_slist *next = curl_slist_append(header_list.get(), line.constData());
        if (!next)
            throw HttpError(HttpFailure::Other, QStringLiteral("Kopfzeilen nicht anlegbar"));
        header_list.release();
        header_list.reset(next);
    }
    if (header_list)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    FileSource source;
    QByteArray file_name;
    QList<QByteArray> part_texts;  // kept alive for the transfer
    if (request.file) {
        source.file.setFileName(request.file->path);
        // Opened before the transfer, so an unreadable file fails without contacting the server.
        if (!source.file.open(QIODevice::ReadOnly))
            throw HttpError(HttpFailure::File, request.file->path + QStringLiteral(": ") + source.file.errorString());
        mime.reset(curl_mime_init(h));
        for (const auto &[name, value] : *request.parts) {
            curl_mimepart *part = curl_mime_addpart(mime.get());
            part_texts.append(name.toUtf8());
            curl_mime_name(part, part_texts.last().constData());
            const QByteArray data = value.toUtf8();
            curl_mime_data(part, data.constData(), size_t(data.size()));
        }
        curl_mimepart *part = curl_mime_addpart(mime.get());
        part_texts.append(request.file->name.toUtf8());
        curl_mime_name(part, part_texts.last().constData());
        file_name =
            (request.file->file_name.isEmpty() ? QFileInfo(request.file->path).fileName() : request.file->file_name)
                .toUtf8();
        curl_mime_filename(part, file_name.constData());
        // The size given here is announced to the server before the file is read. The null
        // argument is the free callback: `source` belongs to this function.
        curl_mime_data_cb(part, curl_off_t(source.file.size()), read_file, seek_file, nullptr, &source);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.form.size()));
        // libcurl does not copy this buffer; it stays valid because `request` outlives the
        // transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.form.constData());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // Checked first, because an aborted read ends with the same libcurl code as a cancelled
        // transfer.
        if (!source.error.isEmpty())
            throw HttpError(HttpFailure::File, request.file->path + QStringLiteral(": ") + source.error);
        if (transfer.too_large)
            throw HttpError(HttpFailure::Other,
                QStringLiteral("Antwort des Servers zu groß (mehr als %1 Bytes)").arg(request.options.max_body));
        if (transfer.sink_stopped)
            throw HttpError(HttpFailure::Other, QStringLiteral("Übertragung abgebrochen"));
        // The flag alone is not enough: it may have been set just after the transfer failed for
        // another reason.
        if (code == CURLE_ABORTED_BY_CALLBACK && request.options.cancel && request.options.cancel->load())
            throw HttpError(HttpFailure::Cancelled, QStringLiteral("Übertragung abgebrochen"));
        // libcurl's own words are English and technical: they go to the log, the user gets the cause.
        QString detail = QString::fromUtf8(error_buffer).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(code));
        // Only the host is logged, not the path or the query.
        get_logger(QStringLiteral("http"))
            .warning(QStringLiteral("Anfrage an %1 fehlgeschlagen: %2 (curl %3)")
                         .arg(QUrl(request.url).host(), detail, QString::number(int(code))));
        throw HttpError(failure_kind(code), failure_text(int(code)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = int(status);
    // A member of a local variable is not moved implicitly; without std::move the whole body would
    // be copied.
    return std::move(transfer.response);
}

// Works on UTF-8 bytes: "a b&ü" becomes "a+b%26%C3%BC".
void append_encoded(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text.toUtf8()) {
        // Where char is signed, bytes from 0x80 up are negative and would index `hex` out of
        // range.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
            u == '_' || u == '~') {
            out += char(u);
        } else if (u == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0f];
        }
    }
}

}  // namespace

QString failure_text(int curl_code)
{
    switch (CURLcode(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return QStringLiteral("keine Verbindung zum Server");
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return QStringLiteral("Verbindung zum Server abgebrochen");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("Zeitüberschreitung, der Server antwortet nicht");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return QStringLiteral("Zertifikat des Servers nicht vertrauenswürdig");
    case CURLE_SSL_CONNECT_ERROR: return QStringLiteral("sichere Verbindung zum Server nicht möglich");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("ungültige Server-Adresse");
    default: return QStringLiteral("Netzwerkfehler (curl %1)").arg(curl_code);
    }
}

QByteArray form_encode(const Fields &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        // Every field writes at least "=", so `out` is empty only before the first one. Page 2 and
        // search "a b" give "page=2&search=a+b".
        if (!out.isEmpty())
            out += '&';
        append_encoded(out, name);
        out += '=';
        append_encoded(out, value);
    }
    return out;
}

HttpResponse post_form(const QString &url, const Fields &fields, const Headers &headers, const HttpOptions &options)
{
    Request request;
    request.url = url;
    request.headers = headers;
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
    request.options = options;
    request.form = form_encode(fields);
    request.post = true;
    return perform(request);
}

HttpResponse post_multipart(
    const QString &url, const Fields &fields, const FilePart &file, const Headers &headers, const HttpOptions &options)
{
    Request request;
    request.url = url;
    request.headers = headers;
    request.options = options;
    request.post = true;
    request.parts = &fields;
    // No Content-Type is added, unlike in post_form: libcurl writes the multipart one with its
    // boundary.
    request.file = &file;
    return perform(request);
}

HttpResponse get(const QString &url, const Headers &headers, const HttpOptions &options)
{
    Request request;
    // The address goes to libcurl as it is, so a query in it must already be encoded, for example
    // by form_encode.
    request.url = url;
    request.headers = headers;
    request.options = options;
    return perform(request);
}

HttpResponse get_stream(const QString &url, const BodySink &sink, const Headers &headers, const HttpOptions &options)
{
    Request request;
    request.url = url;
    request.headers = headers;
    request.options = options;
    // The sink runs on the calling thread, inside perform, and must hold a callable: on_body tests
    // only the pointer.
    request.sink = &sink;
    return perform(request);
}

}  // namespace http

}  // namespace pictrove
