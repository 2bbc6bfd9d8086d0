// The session, upload and upload settings against the local service over real HTTP, with a
// second process of the program where two must meet.
#include "devserver_fixture.h"
#include "service/account.h"
#include "service/login.h"
#include "service/token_store.h"
#include "service/upload_settings.h"
#include "service/uploader.h"
#include "service/useragent.h"
#include "support.h"

#include <QDateTime>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <thread>
#include <vector>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// A sign-in through the device flow, approved by the service at once.
Account sign_in_at(DevServer &server)
{
    // Approval is switched on for this one sign-in and off again afterwards, so later sign-ins in
    // a test don't inherit it.
    server.set_option(QStringLiteral("auto_approve"), QStringLiteral("1"));
    // The device name given here comes back in Account::device, which
    // tokens_land_in_the_private_file checks. The callbacks do nothing, as no one has to be shown
    // a code.
    const QJsonObject result = device_login(
        server.url(), [](const QString &, const QString &) {}, QStringLiteral("Testrechner"), nullptr, [](double) {});
    server.set_option(QStringLiteral("auto_approve"), QStringLiteral("0"));
    // Stores the tokens and makes the account the current one. The returned Account holds
    // references to the tokens, which load_token resolves.
    return sign_in(result);
}

// Counts the requests with the given grant_type. A request without form fields yields an empty
// text at this place and simply doesn't match.
int count_grants(const QJsonArray &requests, const QString &grant)
{
    int n = 0;
    for (const QJsonValue &r : requests) {
        if (r.toObject().value(QStringLiteral("fields")).toObject().value(QStringLiteral("grant_type")).toString() ==
            grant)
            ++n;
    }
    return n;
}

// Turns the log into lines such as "/api/client/token 200". Comparing the whole list checks the
// number, the order and the outcome of the requests in one go.
QStringList statuses(const QJsonArray &requests)
{
    QStringList out;
    for (const QJsonValue &r : requests)
        out.append(r.toObject().value(QStringLiteral("path")).toString() + QLatin1Char(' ') +
            QString::number(r.toObject().value(QStringLiteral("status")).toInt()));
    return out;
}

// A small but real PNG (the service checks the content).
QString write_png(const QString &name, int width = 64, int height = 48)
{
    // The colours follow from the position. At the default size the values stay within a byte (63
    // * 4 = 252, 47 * 5 = 235); in larger pictures qRgb keeps the low 8 bits, so the pattern
    // repeats.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) & 0xff));
    // An existing file of the same name is overwritten, so tests that need separate files have to
    // use different names.
    const QString path = QDir(data_dir()).filePath(name);
    image.save(path, "PNG");
    return path;
}

// Runs the helper program to its end, for 30 seconds at most, and returns what it printed, without
// the final line break. Each call is a new process, so nothing kept in memory carries over from
// this one or from an earlier call.
QString helper(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(SERVICE_SESSION_HELPER), args);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Seconds since the epoch with a fraction, the unit in which Account::expires_at is compared
// below.
double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

// One service runs for the whole class and is shared through server_. init() puts its options,
// faults and log back before each test, and cleanup() signs out afterwards, so a test may change
// all of these without restoring them.
class SessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> server_;

private slots:
    void initTestCase()
    {
        private_data_dir();
        // Selects the token file as the store. As it is an environment variable, the helper
        // processes inherit it and work on the same store as the test.
        qputenv("PICTROVE_TOKEN_STORE", "file");
        server_ = std::make_unique<DevServer>(QStringList {QStringLiteral("--quiet")});
        QVERIFY2(server_->start(), qPrintable(server_->error()));
    }
    void cleanupTestCase()
    {
        server_.reset();
        // Tokens are never logged.
        const QString log = whole_log();
        // "Bearer" precedes the token in the Authorization header, so this finds a logged header
        // whatever the token was.
        QVERIFY(!log.contains(QStringLiteral("Bearer")));
        QFile file(token_file_path());
        // The file may be missing by now, which is no failure here.
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject tokens = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = tokens.begin(); it != tokens.end(); ++it)
                QVERIFY(!log.contains(it.value().toString()));
        }
    }
    void init()
    {
        // Faults left over from a test that failed half-way would otherwise hit the first requests
        // of the next one.
        server_->clear_faults();
        clear_log(*server_);
        server_->set_options({{QStringLiteral("token_lifetime"), QStringLiteral("3600")},
            {QStringLiteral("refresh_tokens"), QStringLiteral("1")}, {QStringLiteral("premium"), QStringLiteral("0")}});
    }
    // QtTest calls this after failed tests too. The service isn't told, so the device remains
    // connected there, but the next test starts without a current account.
    void cleanup() { sign_out(false); }

    void tokens_land_in_the_private_file()
    {
        const Account a = sign_in_at(*server_);
        QVERIFY(QFile::exists(token_file_path()));
        // Only the bits of group and others are compared, and none may be set. What the owner may
        // do is left open.
        const QFileDevice::Permissions perms = QFileInfo(token_file_path()).permissions();
        QCOMPARE(perms &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
        QVERIFY(load_token(a.token_ref));
        QVERIFY(load_token(a.refresh_ref));
        QCOMPARE(current(), std::optional<Account>(a));
        QCOMPARE(a.account, QStringLiteral("demo"));
        QCOMPARE(a.device, QStringLiteral("Testrechner"));
        QCOMPARE(host(a), QStringLiteral("127.0.0.1"));
    }

    // The account's own expiry time triggers the refresh here, before any request is refused.
    // refreshed_after_401 covers the other way, in which the service objects first.
    void refreshed_before_expiry()
    {
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("100"));
        const Account a = sign_in_at(*server_);
        // One second of slack for rounding and for the time the sign-in took.
        QVERIFY(*a.expires_at < now_s() + 101);
        // Fetched now, because the refresh stores the new token under the same reference.
        const QString first = *load_token(a.token_ref);
        clear_log(*server_);
        // Set after the sign-in: the first token keeps its 100 seconds, and the refreshed one gets
        // an hour.
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("3600"));
        // 100 seconds left, within the margin: refreshed before use.
        const UploadSettings settings = upload_settings(a);
        QVERIFY(!settings.domain.isEmpty());
        QCOMPARE(statuses(logged(*server_, {}, 2)),
            (QStringList {QStringLiteral("/api/client/token 200"), QStringLiteral("/api/client/settings 200")}));
        QVERIFY(*load_token(a.token_ref) != first);
        // 3000 leaves room below the 3600 seconds of the new token, yet lies far above the 100 of
        // the old one.
        QVERIFY(*current()->expires_at > now_s() + 3000);
        // Now well within its time: used as it is.
        clear_log(*server_);
        upload_settings(a);
        QCOMPARE(statuses(logged(*server_, {}, 1)), (QStringList {QStringLiteral("/api/client/settings 200")}));
    }

    void refreshed_after_401()
    {
        const Account a = sign_in_at(*server_);
        // The tokens become invalid at the service, while the account still believes in its hour.
        // The client therefore has no reason to refresh beforehand and learns of it from the 401.
        server_->expire_tokens();
        clear_log(*server_);
        const UploadSettings settings = upload_settings(a);
        QVERIFY(!settings.domain.isEmpty());
        // The refused request, one refresh, and the same request again with the new token.
        QCOMPARE(statuses(logged(*server_, {}, 3)),
            (QStringList {QStringLiteral("/api/client/settings 401"), QStringLiteral("/api/client/token 200"),
                QStringLiteral("/api/client/settings 200")}));
        // The device disconnected at the service: refused even after the refresh.
        server_->disconnect();
        try {
            upload_settings(a);
            QFAIL("no error");
        } catch (const SettingsError &e) {
            QCOMPARE(e.message(), QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."));
            // Lets callers tell a lost sign-in from other refusals without comparing texts.
            QVERIFY(e.revoked());
        }
    }

    void one_refresh_under_eight_threads()
    {
        // 60 seconds are within the refresh margin from the start, so each thread finds a token
        // that is due.
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("60"));
        const Account a = sign_in_at(*server_);
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("3600"));
        clear_log(*server_);
        // The service answers slowly, so that every thread asks while the refresh is under way.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,delay_ms=300,count=1")) > 0);
        // Has its full size before the threads start. Each thread writes to its own element, so no
        // lock is needed as long as the vector isn't resized.
        std::vector<std::optional<QString>> tokens(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { tokens[size_t(i)] = access_token(a); });
        for (std::thread &t : threads)
            t.join();
        // Eight callers, one refresh: the others must wait for its result. A second refresh would
        // use a refresh token that has already been spent, which the service answers with 400, as
        // two_processes_refresh_at_once shows.
        QCOMPARE(
            count_grants(logged(*server_, QStringLiteral("/api/client/token"), 1), QStringLiteral("refresh_token")), 1);
        for (const auto &t : tokens) {
            QVERIFY(t);
            QCOMPARE(*t, *tokens[0]);
        }
        QCOMPARE(*tokens[0], *load_token(a.token_ref));
        // The shared token isn't just the same everywhere, the service accepts it as well.
        QCOMPARE(server_->post_form(QStringLiteral("/api/client/settings"), {}, *tokens[0]).status, 200);
    }

    void upgrade_is_tried_once_per_run()
    {
        // An account from the time before refresh tokens.
        server_->set_option(QStringLiteral("refresh_tokens"), QStringLiteral("0"));
        const Account old = sign_in_at(*server_);
        // Such an account has neither a refresh token nor an expiry time, so it can't be refreshed
        // in the usual way.
        QVERIFY(old.refresh_ref.isEmpty());
        QVERIFY(!old.expires_at);
        // Kept for the comparisons below, as the upgrade later replaces the token under the same
        // reference.
        const QString old_token = *load_token(old.token_ref);
        // The service refuses the upgrade: each run tries once, and the old token keeps working.
        clear_log(*server_);
        // "token-twice" asks two times within one process and prints a line for each. Both must
        // still show the old token.
        QCOMPARE(helper({QStringLiteral("token-twice")}), QStringLiteral("TOKEN %1\nTOKEN %1").arg(old_token));
        QCOMPARE(helper({QStringLiteral("token")}), QStringLiteral("TOKEN ") + old_token);
        // Three requests for a token in two processes led to two attempts. The first process
        // remembered its failed attempt, and the second started afresh.
        QCOMPARE(count_grants(logged(*server_, QStringLiteral("/api/client/token"), 2), UPGRADE_GRANT), 2);
        // Now the service knows refresh tokens: the next run upgrades the account.
        server_->set_option(QStringLiteral("refresh_tokens"), QStringLiteral("1"));
        const QString upgraded = helper({QStringLiteral("use")});
        QVERIFY2(upgraded.endsWith(QStringLiteral(" STATUS 200")), qPrintable(upgraded));
        QVERIFY(!upgraded.contains(old_token));
        // Reads the account as the helper process left it, so the upgrade was stored and not just
        // used.
        const std::optional<Account> now = current();
        QCOMPARE(now->token_ref, old.token_ref);
        // The reference of the access token stays, and that of the refresh token is derived from
        // it by appending "-refresh".
        QCOMPARE(now->refresh_ref, old.token_ref + QStringLiteral("-refresh"));
        QVERIFY(now->expires_at);
        QVERIFY(load_token(now->refresh_ref));
        // The old token was retired with the upgrade.
        QCOMPARE(server_->post_form(QStringLiteral("/api/client/settings"), {}, old_token).status, 401);
    }

    void two_processes_refresh_at_once()
    {
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("60"));
        sign_in_at(*server_);
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("3600"));
        clear_log(*server_);
        // The first process's refresh is held up at the service while the second refreshes.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,delay_ms=2000,count=1")) > 0);
        // Started without waiting for it, unlike with helper(), because two processes have to run
        // at the same time.
        QProcess slow;
        slow.start(QStringLiteral(SERVICE_SESSION_HELPER), {QStringLiteral("use")});
        // The fault applies to one request. Once it has gone from the list, the slow process's
        // refresh has reached the service and is being held, so the fast process can't be the one
        // that gets delayed.
        QTRY_VERIFY_WITH_TIMEOUT(server_->state().value(QStringLiteral("faults")).toArray().isEmpty(), 10000);
        const QString fast = helper({QStringLiteral("use")});
        QVERIFY2(fast.endsWith(QStringLiteral(" STATUS 200")), qPrintable(fast));
        QVERIFY(slow.waitForFinished(30000));
        const QString late = QString::fromUtf8(slow.readAllStandardOutput()).trimmed();
        // The late refresh was refused (its refresh token was already used), yet it found and
        // used the token the other process had stored.
        QCOMPARE(late, fast);
        const QJsonArray grants = logged(*server_, QStringLiteral("/api/client/token"), 2);
        QCOMPARE(grants.size(), 2);
        QStringList results = statuses(grants);
        // Which of the two requests is logged first isn't fixed. Sorting puts "200" before "400".
        results.sort();
        QCOMPARE(
            results, (QStringList {QStringLiteral("/api/client/token 200"), QStringLiteral("/api/client/token 400")}));
    }

    void sign_out_with_and_without_revocation()
    {
        // Without: gone locally, the device still connected at the service.
        Account a = sign_in_at(*server_);
        // Read before signing out, since the reference leads nowhere afterwards. The value is then
        // used to ask the service directly.
        QString token = *load_token(a.token_ref);
        clear_log(*server_);
        sign_out(false);
        QVERIFY(!current());
        QVERIFY(!load_token(a.token_ref));
        QVERIFY(!load_token(a.refresh_ref));
        // Not a single request went out: signing out without revocation is purely local.
        QVERIFY(logged(*server_, {}, 1, 300).isEmpty());
        QCOMPARE(server_->post_form(QStringLiteral("/api/client/settings"), {}, token).status, 200);
        // With, in the background: the device is disconnected.
        a = sign_in_at(*server_);
        token = *load_token(a.token_ref);
        sign_out(true, true);
        QVERIFY(!current());
        // The account is already gone when sign_out returns, but the request may still be on its
        // way. Without this wait the log could be read too early.
        wait_for_revoke();
        const QJsonArray revokes = logged(*server_, QStringLiteral("/api/client/revoke"), 1);
        QCOMPARE(revokes.size(), 1);
        // The revocation carried a token that the service still accepted, although it was removed
        // locally at the same time.
        QCOMPARE(revokes[0].toObject().value(QStringLiteral("auth")).toString(), QStringLiteral("valid"));
        QCOMPARE(server_->post_form(QStringLiteral("/api/client/settings"), {}, token).status, 401);
        // With an expired token: refreshed first, then revoked.
        server_->set_option(QStringLiteral("token_lifetime"), QStringLiteral("60"));
        // Signed in with a lifetime of 60 seconds, so the token is due for a refresh as soon as it
        // is used.
        a = sign_in_at(*server_);
        clear_log(*server_);
        sign_out(true, false);
        QCOMPARE(statuses(logged(*server_, {}, 2)),
            (QStringList {QStringLiteral("/api/client/token 200"), QStringLiteral("/api/client/revoke 200")}));
        QVERIFY(!QFile::exists(account_file_path()));
    }

    void upload_and_its_link()
    {
        Account a = sign_in_at(*server_);
        const QString path = write_png(QStringLiteral("Bildschirmfoto.png"));
        // UploadResult::text holds the link after a success and the message after a failure, which
        // is why the checks print it.
        UploadResult r = upload_file(path, a);
        QVERIFY2(r.success, qPrintable(r.text));
        QVERIFY2(
            r.text.startsWith(QStringLiteral("http://")) && r.text.contains(QStringLiteral("/i/")), qPrintable(r.text));
        // The image page is there.
        QCOMPARE(http::get(r.text).status, 200);
        const QJsonObject entry = logged(*server_, QStringLiteral("/api/upload"), 1).last().toObject();
        const QJsonObject file = entry.value(QStringLiteral("files")).toArray().at(0).toObject();
        QCOMPARE(file.value(QStringLiteral("field")).toString(), QStringLiteral("file"));
        QCOMPARE(file.value(QStringLiteral("filename")).toString(), QStringLiteral("Bildschirmfoto.png"));
        // JSON numbers are read as double, so the size is converted before it is compared with the
        // file's.
        QCOMPARE(qint64(file.value(QStringLiteral("size")).toDouble()), QFileInfo(path).size());
        QCOMPARE(entry.value(QStringLiteral("user_agent")).toString(), USER_AGENT);
        // A direct link: only for premium accounts.
        r = upload_file(path, a, true);
        // The direct link was asked for, as the logged field below shows, but without premium the
        // service answers with the ordinary page link.
        QVERIFY(r.text.contains(QStringLiteral("/i/")));
        QCOMPARE(logged(*server_, QStringLiteral("/api/upload"), 2)
                     .last()
                     .toObject()
                     .value(QStringLiteral("fields"))
                     .toObject()
                     .value(QStringLiteral("link"))
                     .toString(),
            QStringLiteral("direct"));
        server_->set_option(QStringLiteral("premium"), QStringLiteral("1"));
        r = upload_file(path, a, true);
        QVERIFY2(r.success && r.text.contains(QStringLiteral("/p/")) && r.text.endsWith(QStringLiteral(".png")),
            qPrintable(r.text));
        const HttpResponse image = http::get(r.text);
        QCOMPARE(image.status, 200);
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Compared byte for byte: the direct link delivers the uploaded file itself, not a
        // re-encoded picture.
        QCOMPARE(image.body, original.readAll());
    }

    void upload_after_401_sends_the_file_again()
    {
        const Account a = sign_in_at(*server_);
        const QString path = write_png(QStringLiteral("zweimal.png"), 400, 300);
        // Expired at the service alone, so the first upload goes out with the old token and is
        // refused after the file has been sent.
        server_->expire_tokens();
        clear_log(*server_);
        const UploadResult r = upload_file(path, a);
        QVERIFY2(r.success, qPrintable(r.text));
        const QJsonArray log = logged(*server_, {}, 3);
        QCOMPARE(statuses(log),
            (QStringList {QStringLiteral("/api/upload 401"), QStringLiteral("/api/client/token 200"),
                QStringLiteral("/api/upload 200")}));
        // Both sendings carried the whole file.
        for (const int i : {0, 2}) {
            // Entries 0 and 2 are the uploads, entry 1 is the refresh. A second sending that went
            // on from the end of the file would show a smaller size here.
            const QJsonObject file = log[i].toObject().value(QStringLiteral("files")).toArray().at(0).toObject();
            QCOMPARE(qint64(file.value(QStringLiteral("size")).toDouble()), QFileInfo(path).size());
        }
        // Disconnected at the service: the upload reports it with the text callers compare.
        server_->disconnect();
        // The whole text is compared, since callers recognise this case by its exact wording.
        QCOMPARE(upload_file(path, a).text, REVOKED);
    }

    void upload_failures()
    {
        const Account a = sign_in_at(*server_);
        const QString path = write_png(QStringLiteral("fehler.png"));
        // A 500 with a long HTML page: the first 200 characters of its text, without markup.
        const QByteArray page = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title>"
                                "<style>h1 { color: red }</style></head><body><h1>Interner &amp; "
                                "Fehler</h1><img src=\"x.png\"><p>" +
            QByteArray(3000, 'x') + "</p></body></html>";
        // add_fault returns a number above 0 when the fault was accepted. Checking it keeps a
        // mistyped fault from looking like an error in the upload.
        QVERIFY(
            server_->add_fault({{QStringLiteral("path"), QStringLiteral("/api/upload")},
                {QStringLiteral("status"), QStringLiteral("500")}, {QStringLiteral("body"), QString::fromLatin1(page)},
                {QStringLiteral("content_type"), QStringLiteral("text/html")}}) > 0);
        UploadResult r = upload_file(path, a);
        QVERIFY(!r.success);
        // 18 characters, so 182 times "x" complete the 200. The title and the style rules don't
        // appear, "&amp;" is decoded, and the end of the heading becomes a space. The prefix with
        // the status isn't part of the 200.
        const QString words = QStringLiteral("Interner & Fehler ");
        QCOMPARE(r.text,
            QStringLiteral("Upload fehlgeschlagen (HTTP 500): ") + words +
                QString(200 - words.size(), QLatin1Char('x')));
        // A JSON error: its description, not the JSON.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/upload,status=503")) > 0);
        r = upload_file(path, a);
        QVERIFY(!r.success);
        QCOMPARE(r.text, QStringLiteral("Upload fehlgeschlagen (HTTP 503): Eingespielter Fehler (HTTP 503)."));
        // Not an image: the service's refusal.
        const QString text = QDir(data_dir()).filePath(QStringLiteral("notiz.png"));
        // The name ends in .png, but the content is plain text. The file is sent nevertheless, and
        // the refusal with 415 comes from the service.
        QFile note(text);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("kein Bild");
        note.close();
        r = upload_file(text, a);
        QVERIFY(!r.success);
        QVERIFY2(r.text.startsWith(QStringLiteral("Upload fehlgeschlagen (HTTP 415): ")), qPrintable(r.text));
        // A removed file.
        QFile::remove(path);
        r = upload_file(path, a);
        QVERIFY(!r.success);
        QVERIFY2(r.text.startsWith(QStringLiteral("Upload fehlgeschlagen: ")) &&
                r.text.contains(QStringLiteral("No such file or directory")),
            qPrintable(r.text));
        // A connection that drops: the cause in German, curl's own words only in the log.
        LogWatch watch;
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/upload,drop=1")) > 0);
        // A new file, as the first one was removed in the step before.
        r = upload_file(write_png(QStringLiteral("wieder.png")), a);
        QVERIFY(!r.success);
        QCOMPARE(r.text, QStringLiteral("Upload fehlgeschlagen: Verbindung zum Server abgebrochen"));
        QCOMPARE(watch.matching(QStringLiteral("WARNING"), QStringLiteral("Empty reply from server")).size(), 1);
        // Signed out meanwhile.
        sign_out(false);
        // The Account object still exists in the test, but its tokens are gone from the store.
        // Having an Account is therefore not enough to upload.
        QCOMPARE(upload_file(write_png(QStringLiteral("spaet.png")), a).text, NOT_SIGNED_IN);
    }

    void upload_settings_send_only_what_changed()
    {
        const Account a = sign_in_at(*server_);
        // Called without values, this just reads the settings. They serve as the reference for the
        // changes below.
        const UploadSettings before = upload_settings(a);
        QVERIFY(before.domains.contains(before.domain));
        QCOMPARE(before.retention_min, 1);
        QCOMPARE(before.retention_max, 365);
        clear_log(*server_);
        // std::nullopt stands for "leave as it is". The check of the logged fields shows that such
        // a value isn't sent at all, instead of being sent with its old content.
        const UploadSettings changed = upload_settings(a, std::nullopt, 30);
        QCOMPARE(changed.retention_days, 30);
        QCOMPARE(changed.domain, before.domain);
        // Picks a domain other than the current one: the second if the current one comes first,
        // else the first. The service must offer at least two.
        const QString other = before.domains.at(before.domains.first() == before.domain ? 1 : 0);
        QCOMPARE(upload_settings(a, other, std::nullopt).domain, other);
        const QJsonArray log = logged(*server_, QStringLiteral("/api/client/settings"), 2);
        QCOMPARE(log.size(), 2);
        // Equality of the whole object also rules out additional fields. Form values are text,
        // hence "30" and not the number.
        QCOMPARE(log[0].toObject().value(QStringLiteral("fields")).toObject(),
            (QJsonObject {{QStringLiteral("retention_days"), QStringLiteral("30")}}));
        QCOMPARE(log[1].toObject().value(QStringLiteral("fields")).toObject(),
            (QJsonObject {{QStringLiteral("domain"), other}}));
        // The server's refusal, in its own words.
        try {
            // Far above the maximum of 365 read earlier. The client passes the value on, and the
            // service refuses it.
            upload_settings(a, std::nullopt, 9999);
            QFAIL("no error");
        } catch (const SettingsError &e) {
            QVERIFY(!e.message().isEmpty());
            // A refused value must not look like a lost sign-in, or a caller would ask the user to
            // sign in again for nothing.
            QVERIFY(!e.revoked());
        }
        // Away: the HTTP client's reason.
        server_->stop();
        try {
            upload_settings(a);
            QFAIL("no error");
        } catch (const SettingsError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Ombrelo ist gerade nicht erreichbar: ")));
        }
        // Started again within the test, because the same service object is used by the whole
        // class.
        QVERIFY(server_->start());
        // State survives the restart.
        QCOMPARE(upload_settings(a).retention_days, 30);
    }
};

// As in the other tests, no display is needed: QImage works without a GUI application for drawing
// pixels and saving PNG files.
QTEST_GUILESS_MAIN(SessionTest)
#include "test_session.moc"
