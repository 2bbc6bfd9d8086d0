/*
 * Runs a pictrove-devserver process for tests and talks to it over HTTP. start() hands the program
 * a temporary folder, reads the port it picked from a file there, and polls a state address until
 * it answers; the control calls, plain requests and seeding need that port, so they come after it.
 * Changes made through control() report success in the return value and leave the reason in
 * error_, while plain requests carry their own error in the HttpAnswer. The free functions at the
 * end play a browser user who opens a page, checks its buttons and posts a decision. Every request
 * passes through split_url(), a new client and answer_of().
 */
#include "devserver_fixture.h"

#include "core/process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>

namespace pictrove::testing {

namespace {

// Applies separately to three waits of a start: the process launch, the port file and the first
// good answer.
constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;

struct Target {
    std::string host;
    int port = 0;
    std::string path;  // with the query, as encoded in the address
};

bool split_url(const QString &text, Target *out, QString *error)
{
    const QUrl url(text);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        if (error)
            *error = QStringLiteral("not an http address: %1").arg(text);
        return false;
    }
    out->host = url.host().toStdString();
    out->port = url.port(80);
    QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    out->path = path.toStdString();
    return true;
}

// Builds a new client for each request, so no connection or state carries over, even across a
// server restart. Redirects must stay unfollowed: approve_connect() reads the 302 or 303 status
// and the Location itself. The timeouts are in seconds.
std::unique_ptr<httplib::Client> client_for(const Target &target)
{
    auto client = std::make_unique<httplib::Client>(target.host, target.port);
    client->set_connection_timeout(10, 0);
    client->set_read_timeout(60, 0);
    client->set_write_timeout(60, 0);
    client->set_follow_location(false);
    client->set_keep_alive(false);
    return client;
}

httplib::Headers headers_for(const QString &bearer)
{
    httplib::Headers headers {{"User-Agent", "pictrove-devserver-fixture"}};
    if (!bearer.isEmpty())
        headers.emplace("Authorization", "Bearer " + bearer.toStdString());
    return headers;
}

// Encodes names and values separately so that "&" and "=" inside them cannot split a field: path
// "/api/upload" and count "2" give "path=%2Fapi%2Fupload&count=2". Order and duplicate names are
// kept as given.
std::string form_body(const FormFields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body.toStdString();
}

HttpAnswer answer_of(const httplib::Result &result)
{
    HttpAnswer answer;
    // Without a response the status stays 0, which callers use to tell a failed connection from an
    // HTTP error.
    if (!result) {
        answer.error = QString::fromStdString(httplib::to_string(result.error()));
        return answer;
    }
    answer.status = result->status;
    answer.body = QByteArray::fromStdString(result->body);
    answer.content_type = QString::fromStdString(result->get_header_value("Content-Type"));
    answer.location = QString::fromStdString(result->get_header_value("Location"));
    return answer;
}

// The origin ("http://host:port") of an address.
QString origin_of(const QString &text)
{
    const QUrl url(text);
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port(80));
}

// Finds the first field in the page whose name attribute is directly followed by its value
// attribute, one space apart. The name is escaped so that its characters are matched literally. A
// field that is missing and one with an empty value both look empty to isEmpty().
QString form_value(const QByteArray &html, const QString &name)
{
    const QRegularExpression re(QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(html));
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

// Parse errors are not reported; lookups in the resulting empty object fall back to their
// defaults, which is how requests() ends up with an empty array.
QJsonObject HttpAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString devserver_binary()
{
    // Read on each call, so a change to the variable counts from the next start. A variable set to
    // an empty text counts as unset.
    const QString override_path = qEnvironmentVariable("PICTROVE_DEVSERVER");
    if (!override_path.isEmpty())
        return override_path;
    return QStringLiteral(PICTROVE_DEVSERVER_BINARY);
}

DevServer::DevServer(QStringList arguments) : arguments_(std::move(arguments)) { }

// The body runs before the members are destroyed, so the server has been stopped before the
// temporary folder it writes to is removed.
DevServer::~DevServer()
{
    stop();
}

QString DevServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

// Empty until start() has made the temporary folder; the path then stays the same for the life of
// the object.
QString DevServer::data_dir() const
{
    return dir_ ? QDir(dir_->path()).filePath(QStringLiteral("data")) : QString();
}

// A process that is still starting counts as running too.
bool DevServer::running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

// Goes through three stages: launch, wait for the port file, wait for an answer. When a stage
// fails, process_ is reset, so start() can be called again; dir_ and a port already learned are
// kept.
bool DevServer::start()
{
    if (running()) {
        error_ = QStringLiteral("already running");
        return false;
    }
    // Made only once, which is what lets a restarted server find its earlier data. An invalid
    // folder is dropped again so that the next call makes a new attempt.
    if (!dir_) {
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid()) {
            error_ = QStringLiteral("no temporary folder: %1").arg(dir_->errorString());
            dir_.reset();
            return false;
        }
    }
    const QString port_file = QDir(dir_->path()).filePath(QStringLiteral("port"));
    // A port file left by the previous run would otherwise be read at once, before the new process
    // has written its own.
    QFile::remove(port_file);
    const QString binary = devserver_binary();
    if (!QFileInfo(binary).isExecutable()) {
        error_ = QStringLiteral("pictrove-devserver is not built: %1").arg(binary);
        return false;
    }
    // port_ is 0 on the first start, which asks for a free port; once a start has learned one, say
    // 40123, later starts pass "--port 40123" and url() stays valid for clients.
    QStringList args = {QStringLiteral("--port"), QString::number(port_), QStringLiteral("--data"), data_dir(),
        QStringLiteral("--port-file"), port_file};
    args += arguments_;
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(clean_subprocess_env());
    // The server's output goes straight to the test's own output, so nothing here has to read it.
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(binary, args);
    if (!process_->waitForStarted(START_TIMEOUT_MS)) {
        error_ = QStringLiteral("pictrove-devserver did not start: %1").arg(process_->errorString());
        process_.reset();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < START_TIMEOUT_MS) {
        // Doubles as the 20 ms pause between looks at the port file. waitForFinished() also
        // returns false for a process that has already ended, hence the second check on the state.
        if (process_->waitForFinished(20) || process_->state() == QProcess::NotRunning) {
            error_ = QStringLiteral("pictrove-devserver ended at start (exit status %1)").arg(process_->exitCode());
            process_.reset();
            return false;
        }
        QFile file(port_file);
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int port = file.readAll().trimmed().toInt(&ok);
            // A file that is empty or holds no positive number means the port is not known yet,
            // and the loop looks again.
            if (ok && port > 0) {
                port_ = port;
                if (wait_until_up())
                    return true;
                // wait_until_up() has already done its own waiting, so going round again would
                // only repeat it.
                break;
            }
        }
    }
    // A server that is still running gets the timeout message; if it ended in the meantime, the
    // text set by wait_until_up() stays.
    if (error_.isEmpty() || running())
        error_ = QStringLiteral("pictrove-devserver did not answer within %1 ms").arg(START_TIMEOUT_MS);
    kill();
    return false;
}

// Needs port_ to be set, as get() builds its address from it. Refused connections give status 0
// and are simply tried again, and the loop ends early when the process dies. Its clock is separate
// from the one in start(), so a slow start can use 15 s for the port and about 15 s more here.
bool DevServer::wait_until_up()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < START_TIMEOUT_MS && running()) {
        if (get(QStringLiteral("/__dev/state")).status == 200) {
            // Drops the message of an earlier failed start, so error() is empty after a good one.
            error_.clear();
            return true;
        }
        QThread::msleep(20);
    }
    error_ = QStringLiteral("pictrove-devserver listens on %1 but does not answer").arg(port_);
    return false;
}

void DevServer::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        // A server that ignores the polite request is killed after 5 s, so a hanging one cannot
        // block the test run. port_ and dir_ are kept for the next start.
        if (!process_->waitForFinished(STOP_TIMEOUT_MS)) {
            process_->kill();
            process_->waitForFinished(STOP_TIMEOUT_MS);
        }
    }
    process_.reset();
}

void DevServer::kill()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        // Waits until the process is really gone, so that the port and the data folder are no
        // longer in use when start() follows.
        process_->waitForFinished(STOP_TIMEOUT_MS);
    }
    process_.reset();
}

bool DevServer::restart()
{
    stop();
    return start();
}

// Posts to a control address and takes only status 200 as success. error_ then holds the transport
// error for status 0, or else the path, status and body. A success does not clear an older error_,
// so check the return value first.
bool DevServer::control(const QString &path, const FormFields &fields, QJsonObject *answer)
{
    const HttpAnswer a = post_form(path, fields);
    if (a.status != 200) {
        error_ = a.status == 0
            ? a.error
            : QStringLiteral("%1: HTTP %2 %3").arg(path).arg(a.status).arg(QString::fromUtf8(a.body));
        return false;
    }
    if (answer)
        *answer = a.json();
    return true;
}

bool DevServer::set_option(const QString &name, const QString &value)
{
    return control(QStringLiteral("/__dev/options"), {{name, value}});
}

// Sends all options in one request, ordered by name as the map keeps them.
bool DevServer::set_options(const QMap<QString, QString> &options)
{
    FormFields fields;
    for (auto it = options.begin(); it != options.end(); ++it)
        fields.append({it.key(), it.value()});
    return control(QStringLiteral("/__dev/options"), fields);
}

int DevServer::add_fault(const QMap<QString, QString> &fields)
{
    FormFields form;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        form.append({it.key(), it.value()});
    QJsonObject answer;
    if (!control(QStringLiteral("/__dev/faults"), form, &answer))
        return -1;
    // An answer without a whole number as id also gives -1.
    return answer.value(QStringLiteral("id")).toInt(-1);
}

// Splits at commas, then at the first "=", so "path=/api/upload,status=503" becomes two fields and
// a value may itself contain "=". A value with a comma needs the map form. Of a name given twice
// the last value counts, and a bad item returns -1 before anything is sent.
int DevServer::add_fault(const QString &spec)
{
    QMap<QString, QString> fields;
    for (const QString &item : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0) {
            error_ = QStringLiteral("fault field without \"=\": %1").arg(item);
            return -1;
        }
        fields.insert(item.left(eq), item.mid(eq + 1));
    }
    return add_fault(fields);
}

bool DevServer::clear_faults()
{
    return control(QStringLiteral("/__dev/faults/clear"), {});
}

bool DevServer::expire_tokens()
{
    return control(QStringLiteral("/__dev/expire-tokens"), {});
}

bool DevServer::disconnect(int device)
{
    FormFields fields;
    // Without the field the request names no device, which stands for all of them; negative
    // numbers are treated like 0.
    if (device > 0)
        fields.append({QStringLiteral("device"), QString::number(device)});
    return control(QStringLiteral("/__dev/disconnect"), fields);
}

QPair<int, int> DevServer::seed_images(int count, const FormFields &fields)
{
    FormFields all = fields;
    all.prepend({QStringLiteral("count"), QString::number(count)});
    QJsonObject answer;
    if (!control(QStringLiteral("/__dev/seed"), all, &answer))
        return {0, 0};
    return {answer.value(QStringLiteral("first_id")).toInt(), answer.value(QStringLiteral("last_id")).toInt()};
}

// Being const, this cannot set error_: a failed request just gives an empty object.
QJsonObject DevServer::state() const
{
    return get(QStringLiteral("/__dev/state")).json();
}

QJsonArray DevServer::requests(const QString &path) const
{
    QString query = QStringLiteral("/__dev/requests");
    // Encoding the path keeps a "?" or "&" in it from ending the parameter: "/api/upload" is sent
    // as "?path=%2Fapi%2Fupload".
    if (!path.isEmpty())
        query += QStringLiteral("?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path));
    return get(query).json().value(QStringLiteral("requests")).toArray();
}

bool DevServer::clear_requests()
{
    return control(QStringLiteral("/__dev/requests/clear"), {});
}

HttpAnswer DevServer::get(const QString &path_and_query, const QString &bearer) const
{
    return http_get(url() + path_and_query, bearer);
}

HttpAnswer DevServer::post_form(const QString &path, const FormFields &fields, const QString &bearer) const
{
    return http_post_form(url() + path, fields, bearer);
}

HttpAnswer DevServer::post_file(const QString &path, const QByteArray &content, const QString &file_name,
    const FormFields &fields, const QString &bearer) const
{
    Target target;
    HttpAnswer answer;
    // A refused address returns here with status 0 and the reason in error, as if no answer had
    // come.
    if (!split_url(url() + path, &target, &answer.error))
        return answer;
    httplib::MultipartFormDataItems items;
    // The plain fields go first, with no file name or content type; the content follows as the
    // part named "file".
    for (const auto &[name, value] : fields)
        items.push_back({name.toStdString(), value.toStdString(), "", ""});
    items.push_back({"file", content.toStdString(), file_name.toStdString(), "application/octet-stream"});
    return answer_of(client_for(target)->Post(target.path.c_str(), headers_for(bearer), items));
}

HttpAnswer http_get(const QString &url, const QString &bearer)
{
    Target target;
    HttpAnswer answer;
    if (!split_url(url, &target, &answer.error))
        return answer;
    return answer_of(client_for(target)->Get(target.path.c_str(), headers_for(bearer)));
}

HttpAnswer http_post_form(const QString &url, const FormFields &fields, const QString &bearer)
{
    Target target;
    HttpAnswer answer;
    if (!split_url(url, &target, &answer.error))
        return answer;
    return answer_of(client_for(target)->Post(
        target.path.c_str(), headers_for(bearer), form_body(fields), "application/x-www-form-urlencoded"));
}

// Only the exact upper-case names "GET" and "POST" are accepted; others give status 0 and an
// error. body and content_type are used for POST alone.
HttpAnswer http_request(const QString &method, const QString &url, const QByteArray &body, const QString &content_type,
    const FormFields &headers)
{
    Target target;
    HttpAnswer answer;
    if (!split_url(url, &target, &answer.error))
        return answer;
    httplib::Headers list {{"User-Agent", "pictrove-devserver-fixture"}};
    for (const auto &[name, value] : headers) {
        // The header list can hold a name more than once, so emplace() alone would add a second
        // entry. Erasing first lets the caller replace the default User-Agent, and the last of two
        // equal names wins.
        list.erase(name.toStdString());
        list.emplace(name.toStdString(), value.toStdString());
    }
    auto client = client_for(target);
    if (method == QLatin1String("GET"))
        return answer_of(client->Get(target.path.c_str(), list));
    if (method == QLatin1String("POST"))
        return answer_of(
            client->Post(target.path.c_str(), list, body.toStdString(), content_type.toStdString().c_str()));
    answer.error = QStringLiteral("unsupported method %1").arg(method);
    return answer;
}

// Fetches the page, takes the hidden request value from its form and posts it back with the
// decision. Both buttons must be present even though one is used, so a test also notices a page
// that lost its choice.
QString approve_connect(const QString &connect_url, bool allow, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return QString();
    };
    const HttpAnswer page = http_get(connect_url);
    if (page.status == 302 || page.status == 303)
        return page.location;
    if (page.status != 200)
        return fail(QStringLiteral("connect page: HTTP %1 %2").arg(page.status).arg(page.error));
    const QString html = QString::fromUtf8(page.body);
    if (!html.contains(QLatin1String(">Zulassen<")) || !html.contains(QLatin1String(">Ablehnen<")))
        return fail(QStringLiteral("the connect page offers no choice"));
    const QString request = form_value(page.body, QStringLiteral("request"));
    if (request.isEmpty())
        return fail(QStringLiteral("the connect page has no form"));
    const HttpAnswer decided = http_post_form(origin_of(connect_url) + QStringLiteral("/connect"),
        {{QStringLiteral("request"), request},
            {QStringLiteral("decision"), allow ? QStringLiteral("allow") : QStringLiteral("deny")}});
    // Denying must redirect as well, so a deny with allow = false also returns an address.
    if ((decided.status != 302 && decided.status != 303) || decided.location.isEmpty())
        return fail(QStringLiteral("the decision was not redirected: HTTP %1").arg(decided.status));
    return decided.location;
}

bool confirm_device(const QString &verification_url, const QString &user_code, bool allow, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QUrl address(verification_url);
    if (!user_code.isEmpty()) {
        QUrlQuery query(address);
        // Removing the old value first leaves exactly one code in the query, even when the address
        // already carried one.
        query.removeAllQueryItems(QStringLiteral("user_code"));
        query.addQueryItem(QStringLiteral("user_code"), user_code);
        address.setQuery(query);
    }
    const HttpAnswer page = http_get(address.toString(QUrl::FullyEncoded));
    if (page.status != 200)
        return fail(QStringLiteral("confirmation page: HTTP %1 %2").arg(page.status).arg(page.error));
    const QString html = QString::fromUtf8(page.body);
    if (!html.contains(QLatin1String(">Zulassen<")) || !html.contains(QLatin1String(">Ablehnen<")))
        return fail(QStringLiteral("the confirmation page offers no choice"));
    // The code is taken from the form, not from the argument, because user_code may be empty when
    // the address already contains it.
    const QString code = form_value(page.body, QStringLiteral("user_code"));
    const HttpAnswer decided = http_post_form(origin_of(verification_url) + QStringLiteral("/device"),
        {{QStringLiteral("user_code"), code},
            {QStringLiteral("decision"), allow ? QStringLiteral("allow") : QStringLiteral("deny")}});
    // Unlike the connect page, this one answers the decision with a plain 200, for allow and deny
    // alike.
    if (decided.status != 200)
        return fail(QStringLiteral("the decision was refused: HTTP %1").arg(decided.status));
    return true;
}

}  // namespace pictrove::testing
