#include "service/account.h"

#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/text.h"
#include "service/atomic_file.h"
#include "service/json.h"
#include "service/requests.h"
#include "service/token_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The one lock around token retrieval: only one refresh or upgrade at a time in this process.
// It is held across the call to the server.
std::mutex &token_mutex()
{
    static std::mutex mutex;
    return mutex;
}
// Guards the record and its tokens while they are read and written as a whole: a refresh that
// stores what it got, a sign-out, a sign-in. Never held across a call to the server, so the
// user-interface thread that signs in or out never waits for the network.
std::mutex &store_mutex()
{
    static std::mutex mutex;
    return mutex;
}
std::atomic<bool> upgrade_tried {false};

bool write_account(const Account &account)
{
    QString error;
    if (write_file_atomically(account_file_path(), account_file_text(account), &error))
        return true;
    log().error(QStringLiteral("Kontodatei nicht schreibbar: %1").arg(error));
    return false;
}

// A host of the service: the server's own, the service's domain or one below it.
bool service_host(const QString &host, const QString &server_host)
{
    const QString name = host.toLower();
    const QString domain = SERVICE_DOMAIN.toLower();
    return name == server_host.toLower() || name == domain || name.endsWith(QLatin1Char('.') + domain);
}

// The upload address of a sign-in result: an absolute or relative (against the server) http(s)
// address on a host of the service, and https when the server is. Anything else is replaced by
// the default, so that a token answer cannot send the uploads, and with them the access token,
// elsewhere or unencrypted.
QString upload_url_of(const QJsonObject &result, const QString &server)
{
    const QString fallback = server + QStringLiteral("/api/upload");
    const QString given = json::text(result, QStringLiteral("upload_url")).trimmed();
    if (given.isEmpty())
        return fallback;
    const QUrl base(server + QLatin1Char('/'));
    QUrl url(given);
    if (url.isRelative())
        url = base.resolved(url);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool downgrade = base.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https");
    if (!url.isValid() || !web || url.host().isEmpty() || downgrade || !service_host(url.host(), base.host())) {
        log().warning(QStringLiteral("Upload-Adresse des Servers nicht übernommen, es gilt %1: %2")
                          .arg(fallback, shortened(given)));
        return fallback;
    }
    return url.toString();
}

// Stores the tokens of a token answer under the record's references and writes the record.
QString store_tokens(Account &account, const QJsonObject &answer)
{
    const QString access = answer.value(QStringLiteral("access_token")).toString();
    save_token(account.token_ref, access);
    const QString refresh = json::text(answer, QStringLiteral("refresh_token"));
    if (!refresh.isEmpty()) {
        account.refresh_ref = account.token_ref + QStringLiteral("-refresh");
        save_token(account.refresh_ref, refresh);
        qint64 expires_in = json::integer(answer, QStringLiteral("expires_in")).value_or(0);
        if (expires_in == 0)
            expires_in = 3600;
        account.expires_at = now_s() + double(expires_in);
    }
    write_account(account);
    return access;
}

// Stores renewed tokens, unless the account was signed out (or replaced) while they were being
// fetched: a sign-out must not be undone by a refresh that was already under way. The check and
// the writing are one step for the sign-outs and sign-ins of this process.
std::optional<QString> store_renewed(Account &account, const QJsonObject &answer)
{
    std::lock_guard lock(store_mutex());
    const std::optional<Account> now = current();
    if (!now || now->token_ref != account.token_ref)
        return std::nullopt;
    return store_tokens(account, answer);
}

struct SignedOut {
    Account account;
    QString access;
    QString refresh;
};

// Signs out locally (with the store lock held): the tokens of the record that is there and its
// file. With `load` the tokens are read first, for the sign-out at the server.
std::optional<SignedOut> forget_account(bool load)
{
    const std::optional<Account> account = current();
    if (!account)
        return std::nullopt;
    SignedOut out {*account, {}, {}};
    if (load) {
        out.access = load_token(account->token_ref).value_or(QString());
        if (!account->refresh_ref.isEmpty())
            out.refresh = load_token(account->refresh_ref).value_or(QString());
    }
    delete_token(account->token_ref);
    if (!account->refresh_ref.isEmpty())
        delete_token(account->refresh_ref);
    QFile::remove(account_file_path());
    return out;
}

// The process's sign-outs that still talk to the server.
class RevokeThreads {
public:
    static RevokeThreads &instance()
    {
        static RevokeThreads threads;
        return threads;
    }
    ~RevokeThreads() { wait(); }

    void start(const Account &account, const QString &access, const QString &refresh)
    {
        std::lock_guard lock(mutex_);
        prune();
        QThread *thread = QThread::create(
            [account, access, refresh] { run_guarded([&] { revoke_device(account, access, refresh); }); });
        thread->setObjectName(QStringLiteral("revoke"));
        threads_.append(thread);
        thread->start();
    }

    void wait()
    {
        QList<QThread *> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
    }

private:
    void prune()
    {
        for (qsizetype i = threads_.size() - 1; i >= 0; --i) {
            if (threads_.at(i)->isFinished()) {
                threads_.at(i)->wait();
                delete threads_.takeAt(i);
            }
        }
    }

    std::mutex mutex_;
    QList<QThread *> threads_;
};

}  // namespace

QString account_file_path()
{
    return QDir(data_dir()).filePath(ACCOUNT_FILE_NAME);
}

QByteArray account_file_text(const Account &account)
{
    QByteArray out = "{\n";
    auto field = [&out](const char *name, const QByteArray &value, bool last) {
        out += "  \"";
        out += name;
        out += "\": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    auto string = [](const QString &text) {
        QByteArray out;
        json::append_string(out, text, false);
        return out;
    };
    const bool has_refresh = !account.refresh_ref.isEmpty();
    const bool has_expiry = account.expires_at.has_value();
    field("server", string(account.server), false);
    field("account", string(account.account), false);
    field("device", string(account.device), false);
    field("upload_url", string(account.upload_url), false);
    field("token_ref", string(account.token_ref), !has_refresh && !has_expiry);
    if (has_refresh)
        field("refresh_ref", string(account.refresh_ref), !has_expiry);
    if (has_expiry)
        field("expires_at", QString::number(*account.expires_at, 'f', QLocale::FloatingPointShortest).toLatin1(), true);
    out += "}";
    return out;
}

std::optional<Account> parse_account(const QByteArray &text)
{
    const json::Document doc = json::parse(text);
    if (doc.kind != json::Parsed::Object)
        return std::nullopt;
    const QJsonObject &o = doc.object;
    auto string = [&o](const QString &key) {
        const QJsonValue value = o.value(key);
        return value.isString() ? value.toString() : QString();
    };
    Account account;
    account.server = string(QStringLiteral("server"));
    account.account = string(QStringLiteral("account"));
    account.device = string(QStringLiteral("device"));
    account.upload_url = string(QStringLiteral("upload_url"));
    account.token_ref = string(QStringLiteral("token_ref"));
    account.refresh_ref = string(QStringLiteral("refresh_ref"));
    const QJsonValue expires = o.value(QStringLiteral("expires_at"));
    if (expires.isDouble())
        account.expires_at = expires.toDouble();
    if (!account.signed_in())
        return std::nullopt;
    return account;
}

std::optional<Account> current()
{
    QFile file(account_file_path());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Kontodatei nicht lesbar: %1").arg(file.errorString()));
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    const json::Document doc = json::parse(text);
    if (doc.kind == json::Parsed::NotJson) {
        log().error(QStringLiteral("Kontodatei nicht lesbar: %1").arg(doc.error));
        return std::nullopt;
    }
    return parse_account(text);
}

Account sign_in(const QJsonObject &result)
{
    // The present account first, and at the server before the new record exists.
    std::optional<SignedOut> old;
    {
        std::lock_guard lock(store_mutex());
        old = forget_account(true);
    }
    if (old && !old->access.isEmpty())
        revoke_device(old->account, old->access, old->refresh);

    Account account;
    account.server = strip_trailing_slashes(json::text(result, QStringLiteral("server")));
    account.account = json::text(result, QStringLiteral("account"));
    account.device = json::text(result, QStringLiteral("device"));
    account.upload_url = upload_url_of(result, account.server);
    account.token_ref = QUuid::createUuid().toString(QUuid::Id128);
    std::lock_guard lock(store_mutex());
    store_tokens(account, result);
    return account;
}

std::optional<QJsonObject> token_request(const Account &account, const Fields &fields, const QString &bearer)
{
    HttpResponse response;
    try {
        response = post(account.server + QStringLiteral("/api/client/token"), fields, bearer, TOKEN_TIMEOUT_S);
    } catch (const HttpError &e) {
        log().warning(QStringLiteral("Token erneuern nicht moeglich: %1").arg(e.message()));
        return std::nullopt;
    }
    const json::Document doc = json::parse(response.body);
    if (doc.kind == json::Parsed::NotJson) {
        log().warning(QStringLiteral("Token erneuern nicht moeglich: %1").arg(doc.error));
        return std::nullopt;
    }
    const QJsonValue access = doc.object.value(QStringLiteral("access_token"));
    if (response.status == 200 && access.isString() && !access.toString().isEmpty()) {
        // Tokens go into request headers: one with a line break (or any control character)
        // could add headers of the server's choosing.
        if (!usable_tokens(doc.object)) {
            log().warning(QStringLiteral("Token erneuern nicht moeglich: Token mit Steuerzeichen"));
            return std::nullopt;
        }
        return doc.object;
    }
    log().info(QStringLiteral("Token erneuern abgelehnt: HTTP %1 %2")
                   .arg(QString::number(response.status), shortened(json::text(doc.object, QStringLiteral("error")))));
    return std::nullopt;
}

std::optional<QString> access_token(const Account &given, bool force_refresh)
{
    std::lock_guard lock(token_mutex());
    const std::optional<Account> fresh = current();
    Account account = fresh ? *fresh : given;

    const std::optional<QString> present = load_token(account.token_ref);
    if (!present)
        return std::nullopt;

    if (account.refresh_ref.isEmpty()) {
        // A record from before refresh tokens: try the upgrade once per run.
        if (!upgrade_tried.exchange(true)) {
            if (const auto answer = token_request(account, {{QStringLiteral("grant_type"), UPGRADE_GRANT}}, *present))
                return store_renewed(account, *answer);
        }
        if (force_refresh)
            return std::nullopt;
        return present;
    }

    const double expires_at = account.expires_at.value_or(0);
    if (!force_refresh && expires_at - now_s() > REFRESH_MARGIN_S)
        return present;

    const std::optional<QString> refresh = load_token(account.refresh_ref);
    const auto answer = token_request(account,
        {
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), refresh.value_or(QString())},
        });
    if (answer)
        return store_renewed(account, *answer);

    // Another process may have refreshed meanwhile, with the refresh token this one just used.
    if (const std::optional<Account> again = current(); again && again->expires_at.value_or(0) > expires_at)
        return load_token(again->token_ref);

    if (force_refresh || !refresh)
        return std::nullopt;
    return present;  // the server may still take it, for example when only the network was down
}

std::optional<HttpResponse> authorized(const Account &account, const Sender &sender)
{
    const std::optional<QString> token = access_token(account);
    if (!token)
        return std::nullopt;
    HttpResponse response = sender(*token);
    if (response.status == 401) {
        const std::optional<QString> renewed = access_token(account, true);
        if (renewed && *renewed != *token)
            response = sender(*renewed);
    }
    return response;
}

void sign_out(bool revoke_at_server, bool background)
{
    std::optional<SignedOut> old;
    {
        std::lock_guard lock(store_mutex());
        old = forget_account(revoke_at_server);
    }
    if (!old || old->access.isEmpty())
        return;
    if (background)
        RevokeThreads::instance().start(old->account, old->access, old->refresh);
    else
        revoke_device(old->account, old->access, old->refresh);
}

void revoke_device(const Account &account, const QString &access, const QString &refresh)
{
    QString token = access;
    if (!refresh.isEmpty() && now_s() >= account.expires_at.value_or(0) - REFRESH_MARGIN_S) {
        const auto answer = token_request(account,
            {
                {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                {QStringLiteral("refresh_token"), refresh},
            });
        if (answer)
            token = answer->value(QStringLiteral("access_token")).toString();
    }
    revoke(account.server, token);
}

void revoke(const QString &server, const QString &token)
{
    try {
        post(server + QStringLiteral("/api/client/revoke"), {}, token, REVOKE_TIMEOUT_S);
    } catch (const HttpError &e) {
        log().warning(QStringLiteral("Abmelden beim Server nicht möglich: %1").arg(e.message()));
    }
}

void wait_for_revoke()
{
    RevokeThreads::instance().wait();
}

QString host(const QString &server)
{
    const QString name = QUrl(server).host();
    return name.isEmpty() ? server : name;
}

QString host(const Account &account)
{
    return host(account.server);
}

}  // namespace pictrove
