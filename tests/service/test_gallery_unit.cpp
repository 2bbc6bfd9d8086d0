// The gallery calls against a fake service inside the test, for the answers the real service
// never gives: broken pages, odd keys, oversized thumbnails, partial deletions.
#include "fake_service.h"
#include "gallery_helpers.h"
#include "service/gallery.h"
#include "service/uploader.h"
#include "support.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Runs the gallery functions against a fake service and checks both sides: what the caller gets,
// and what the service saw or the cache folder holds. The request tests start a FakeService,
// register handlers, write a signed-in account naming it and then call the gallery code. The data
// folder is set once for the class; init() removes the thumbnail cache and cleanup() the account
// and tokens, so no test or data row sees the leftovers of another. The helpers here make small
// PNGs, list the cache and turn a thrown error into comparable text.
std::string png_bytes(int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Handed to fetch_thumb as the check on thumbnail bytes. The tests below show it deciding over
// cached files and over fresh answers.
bool decodes(const QByteArray &bytes)
{
    return !QImage::fromData(bytes).isNull();
}

// Hidden and system files are included so that a forgotten temporary file shows up. Folders are
// not listed, and a missing cache folder gives an empty list.
QStringList cache_files()
{
    return QDir(thumbs_dir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Returns the message of a GalleryError, or a fixed text if nothing was thrown; other exceptions
// pass through. `revoked` is written only when an error was caught, so callers preset it to the
// opposite of what they expect.
QString error_of(const std::function<void()> &work, bool *revoked = nullptr)
{
    try {
        work();
    } catch (const GalleryError &e) {
        if (revoked)
            *revoked = e.revoked();
        return e.message();
    }
    return QStringLiteral("(kein Fehler)");
}

// Answers a thumbnail for every key with these bytes and content type.
void serve_thumbs(FakeService &service, std::string body, std::string type = "image/png")
{
    // Body and type are captured by value because the handler outlives this call and runs on a
    // server thread.
    service.on("/api/client/thumb", [body, type](const httplib::Request &, httplib::Response &res) {
        res.status = 200;
        res.set_content(body, type);
    });
}

}  // namespace

class GalleryUnitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before anything that asks for a path, or the tests would work in the real
        // data folder.
        private_data_dir();
        // Keeps the tokens in a file, which cleanup() can remove, instead of a key store of the
        // system.
        qputenv("PICTROVE_TOKEN_STORE", "file");
    }
    // Leaves no cache folder at all. Tests that place something in it beforehand create it
    // themselves, while the others show that fetch_thumb does so when needed.
    void init() { QDir(thumbs_dir()).removeRecursively(); }
    void cleanup()
    {
        QFile::remove(account_file_path());
        QFile::remove(token_file_path());
    }

    // The rows are worked out against 10 March 2026, the day that describe() passes in.
    void describe_data()
    {
        QTest::addColumn<QString>("uploaded");
        QTest::addColumn<QString>("expires");
        QTest::addColumn<QString>("caption");
        const QString up = QStringLiteral("2026-03-04T10:20:30Z");
        QTest::newRow("no expiry") << up << QString() << QStringLiteral("04.03.2026");
        QTest::newRow("today") << up << QStringLiteral("2026-03-10") << QStringLiteral("04.03.2026\nläuft heute ab");
        // A day already gone reads like today, not as a negative number of days.
        QTest::newRow("past") << up << QStringLiteral("2026-03-01") << QStringLiteral("04.03.2026\nläuft heute ab");
        // 11 March less 10 March is one day, with the singular "Tag". The time of day after the
        // date must not disturb the reading.
        QTest::newRow("tomorrow") << up << QStringLiteral("2026-03-11T00:00:00")
                                  << QStringLiteral("04.03.2026\nnoch 1 Tag");
        QTest::newRow("five days") << up << QStringLiteral("2026-03-15") << QStringLiteral("04.03.2026\nnoch 5 Tage");
        // An upload date that cannot be read drops its line and leaves the expiry alone; an
        // unreadable expiry works the other way round.
        QTest::newRow("unreadable upload")
            << QStringLiteral("gestern") << QStringLiteral("2026-03-11") << QStringLiteral("noch 1 Tag");
        QTest::newRow("unreadable expiry") << up << QStringLiteral("bald") << QStringLiteral("04.03.2026");
        // With neither date usable the caption falls back to the extension in capitals, "PNG" from
        // "png".
        QTest::newRow("nothing readable") << QString() << QStringLiteral("nie") << QStringLiteral("PNG");
    }
    void describe()
    {
        QFETCH(QString, uploaded);
        QFETCH(QString, expires);
        QFETCH(QString, caption);
        GalleryEntry entry;
        entry.uploaded = uploaded;
        entry.expires = expires;
        entry.extension = QStringLiteral("png");
        // The namespace is needed: inside the class the plain name would find the test slot
        // instead.
        QCOMPARE(pictrove::describe(entry, QDate(2026, 3, 10)), caption);
    }

    void keys_outside_ascii_letters_and_digits_reach_neither_server_nor_disk_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letters and digits") << QStringLiteral("aB3xY9") << true;
        // The longest valid key; the next row, one character more, is refused.
        QTest::newRow("64 characters") << QString(64, QLatin1Char('k')) << true;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('k')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("slash") << QStringLiteral("ab/cd") << false;
        QTest::newRow("dot") << QStringLiteral("ab.cd") << false;
        QTest::newRow("parent folder") << QStringLiteral("..") << false;
        QTest::newRow("umlaut") << QStringLiteral("bär") << false;
        // Unicode counts this and the Arabic digit below as letter and digit, so a check built on
        // Unicode classes would wrongly accept both.
        QTest::newRow("full-width letter") << QStringLiteral("ａb") << false;
        QTest::newRow("arabic digit") << QStringLiteral("a\u0663") << false;
        QTest::newRow("blank") << QStringLiteral("a b") << false;
    }
    void keys_outside_ascii_letters_and_digits_reach_neither_server_nor_disk()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(valid_thumb_key(key), valid);
        FakeService service;
        serve_thumbs(service, png_bytes());
        const Account account = signed_in(service.url(), 3000);
        // A bad key yields no value rather than an exception, so the checks below can run for
        // valid and invalid rows alike.
        const std::optional<QByteArray> bytes = fetch_thumb(account, key, decodes);
        QCOMPARE(bytes.has_value(), valid);
        // Zero requests for an invalid key: the refusal comes before the network is used, not from
        // the server.
        QCOMPARE(service.seen("/api/client/thumb").size(), std::size_t(valid ? 1 : 0));
        QCOMPARE(cache_files().size(), valid ? 1 : 0);
    }

    void keys_differing_in_case_never_share_a_cache_file()
    {
        const QStringList keys = {QStringLiteral("abc"), QStringLiteral("Abc"), QStringLiteral("aBC"),
            QStringLiteral("ABC"), QStringLiteral("aBc"), QStringLiteral("Ab1")};
        // Folds the names to lower case, as a file system that ignores case would. If two of the
        // six keys met in one name, the set would be smaller than the list.
        QSet<QString> folded;
        for (const QString &key : keys)
            folded.insert(thumb_file_name(key).toLower());
        QCOMPARE(folded.size(), keys.size());
        // A key without capitals is its own file name. Tests below that look for "k9" or "k120" on
        // disk rely on this.
        QCOMPARE(thumb_file_name(QStringLiteral("k3yz")), QStringLiteral("k3yz"));

        // Two thumbnails whose keys differ only in case are both kept.
        FakeService service;
        service.on("/api/client/thumb", [](const httplib::Request &req, httplib::Response &res) {
            // The width tells the two thumbnails apart: 10 pixels for "Abc", 20 for the other key.
            res.set_content(png_bytes(req.get_param_value("image") == "Abc" ? 10 : 20, 10), "image/png");
        });
        const Account account = signed_in(service.url(), 3000);
        QVERIFY(fetch_thumb(account, QStringLiteral("Abc")));
        QVERIFY(fetch_thumb(account, QStringLiteral("abc")));
        // The second round has to come from the cache, each key with its own picture. Four fetches
        // therefore make only two requests.
        QCOMPARE(QImage::fromData(*fetch_thumb(account, QStringLiteral("Abc"))).width(), 10);
        QCOMPARE(QImage::fromData(*fetch_thumb(account, QStringLiteral("abc"))).width(), 20);
        QCOMPARE(service.seen("/api/client/thumb").size(), std::size_t(2));
    }

    void page_answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("no gallery") << 404 << QStringLiteral("{}")
                                    << QStringLiteral(
                                           "Dieser Ombrelo-Server bietet die Galerie für Programme noch nicht an.")
                                    << false;
        // A body that is not JSON gets a message of its own even with status 200.
        QTest::newRow("not json") << 200 << QStringLiteral("<html>")
                                  << QStringLiteral("Unerwartete Antwort vom Server (HTTP 200).") << false;
        // The message is chosen in steps: the description if there is one, else the error code
        // ("boom" in the next row), else the bare status ("HTTP 503").
        QTest::newRow("description") << 500 << QStringLiteral(R"({"error":"boom","error_description":"Kaputt"})")
                                     << QStringLiteral("Kaputt") << false;
        QTest::newRow("error only") << 500 << QStringLiteral(R"({"error":"boom"})") << QStringLiteral("boom") << false;
        QTest::newRow("bare status") << 503 << QStringLiteral("{}") << QStringLiteral("HTTP 503") << false;
        // Valid JSON with status 200 still fails when "images" is an object, and the message falls
        // back to the status.
        QTest::newRow("images not a list")
            << 200 << QStringLiteral(R"({"images":{"1":2}})") << QStringLiteral("HTTP 200") << false;
        QTest::newRow("too many requests")
            << 429 << QStringLiteral("{}") << QStringLiteral("Zu viele Anfragen, bitte kurz warten.") << false;
        // The one row where the device counts as disconnected, so the caller must see the revoked
        // flag set.
        QTest::newRow("refused token") << 401 << QStringLiteral(R"({"error":"invalid_token"})")
                                       << QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt.")
                                       << true;
    }
    void page_answers()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(bool, revoked);
        FakeService service;
        const std::string text = body.toStdString();
        service.on("/api/client/images",
            [status, text](const httplib::Request &, httplib::Response &res) { json_answer(res, status, text); });
        // Refuses a renewal of the token, so that a 401 cannot be cured by the refresh token that
        // signed_in stored.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 400, R"({"error":"invalid_grant"})");
        });
        const Account account = signed_in(service.url(), 3000);
        // Starts as the opposite of the expected value: the comparison passes only if an error was
        // caught and set the flag.
        bool flagged = !revoked;
        QCOMPARE(error_of([&] { fetch_page(account, 1); }, &flagged), message);
        QCOMPARE(flagged, revoked);
    }

    void unreachable_server_and_missing_sign_in()
    {
        // Nothing listens on this port, so the connection is refused at once and no time-out has
        // to pass.
        const Account account = signed_in(QStringLiteral("http://127.0.0.1:%1").arg(closed_port()), 3000);
        bool revoked = true;
        // Only the start is compared, because the rest of the message depends on the connection
        // error.
        QVERIFY(error_of([&] { fetch_page(account, 1); }, &revoked)
                    .startsWith(QStringLiteral("Ombrelo ist gerade nicht erreichbar: ")));
        // A server that is down must not look like a lost sign-in.
        QVERIFY(!revoked);

        // Removes the access token only. The account record and the refresh token remain, yet the
        // call must report a missing sign-in.
        delete_token(account.token_ref);
        revoked = false;
        QCOMPARE(error_of([&] { fetch_page(account, 1); }, &revoked), NOT_SIGNED_IN);
        QVERIFY(revoked);
    }

    void page_fields_and_entries()
    {
        FakeService service;
        service.on("/api/client/images", [](const httplib::Request &, httplib::Response &res) {
            // Ids and views as texts, an entry without id, one that is no object.
            json_answer(res, 200,
                "{\"images\":[{\"id\":\"17\",\"image\":\"abc\",\"url\":\"http://x/i/abc\",\"views\":\"4\","
                "\"name\":\"a.png\"},{\"image\":\"noid\"},\"kein Objekt\",{\"id\":18,\"image\":\"def\","
                "\"direct\":\"http://x/p/def.png\"}]}");
        });
        const Account account = signed_in(service.url(), 3000);
        const GalleryPage page = fetch_page(account, 2, QStringLiteral("such mich"));
        // The answer names neither page, pages nor total. The defaults 1, 1 and 0 apply, although
        // page 2 was asked for.
        QCOMPARE(page.page, 1);
        QCOMPARE(page.pages, 1);
        QCOMPARE(page.total, 0);
        // Of four entries two remain: the one without an id and the plain text are skipped without
        // failing the page.
        QCOMPARE(page.images.size(), 2);
        // The id "17" and the views "4" arrive as texts and are read as numbers; views missing
        // from the second entry become 0.
        QCOMPARE(page.images[0].id, 17);
        QCOMPARE(page.images[0].views, 4);
        QCOMPARE(page.images[0].name, QStringLiteral("a.png"));
        QCOMPARE(page.images[1].id, 18);
        QCOMPARE(page.images[1].views, 0);
        QCOMPARE(page.images[1].direct, QStringLiteral("http://x/p/def.png"));
        const auto seen = service.seen("/api/client/images");
        QCOMPARE(seen.size(), std::size_t(1));
        // Compares the whole map, so an extra or missing field fails the test too.
        QCOMPARE(seen[0].fields,
            (std::map<std::string, std::string> {{"page", "2"}, {"per_page", "30"}, {"search", "such mich"}}));
        QCOMPARE(seen[0].authorization, std::string("Bearer access-1"));
    }

    void thumbnails_are_cached_and_reused()
    {
        FakeService service;
        serve_thumbs(service, png_bytes());
        const Account account = signed_in(service.url(), 3000);
        const auto first = fetch_thumb(account, QStringLiteral("Key1"), decodes);
        QVERIFY(first && decodes(*first));
        QCOMPARE(cache_files(), QStringList {thumb_file_name(QStringLiteral("Key1"))});
        // The second fetch gives the same bytes, and the count below stays at one request.
        QCOMPARE(fetch_thumb(account, QStringLiteral("Key1"), decodes), first);
        QCOMPARE(service.seen("/api/client/thumb").size(), std::size_t(1));
        QCOMPARE(service.seen("/api/client/thumb")[0].fields, (std::map<std::string, std::string> {{"image", "Key1"}}));
    }

    void a_cache_file_appears_only_whole()
    {
        FakeService service;
        serve_thumbs(service, png_bytes(400, 300));
        const Account account = signed_in(service.url(), 3000);
        // init() removed the folder, and a watch can only be placed on one that exists.
        QDir().mkpath(thumbs_dir());
        // What happens under the cache file's own name: it must only ever be renamed into place,
        // never created and filled there, where another reader could find it half written.
        const int fd = inotify_init1(IN_NONBLOCK);
        QVERIFY(fd >= 0);
        // Placed before the fetch, since inotify reports only what happens after the watch was
        // added.
        QVERIFY(inotify_add_watch(
                    fd, QFile::encodeName(thumbs_dir()).constData(), IN_CREATE | IN_MODIFY | IN_MOVED_TO) >= 0);
        QVERIFY(fetch_thumb(account, QStringLiteral("Whole1"), decodes));
        QStringList events;
        // The event records are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[8192];
        // The descriptor does not block: once the queue is drained read() returns -1 and the loop
        // ends instead of waiting for more.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                // Writes to a temporary file carry another name and are left out; only the final
                // name counts.
                if (event->len > 0 && QString::fromUtf8(event->name) == thumb_file_name(QStringLiteral("Whole1")))
                    events << QString::fromLatin1(event->mask & IN_MOVED_TO ? "moved" : "written");
                // Records vary in size: the fixed header is followed by `len` bytes of name,
                // padding included. Stepping by the header alone would land inside a name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        ::close(fd);
        // Exactly one event is allowed. Creating or filling the file under its final name would
        // add "written".
        QCOMPARE(events, QStringList {QStringLiteral("moved")});
    }

    void a_cached_file_that_does_not_decode_is_fetched_again()
    {
        FakeService service;
        serve_thumbs(service, png_bytes());
        const Account account = signed_in(service.url(), 3000);
        QDir().mkpath(thumbs_dir());
        QFile broken(QDir(thumbs_dir()).filePath(QStringLiteral("k9")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Signature and header chunk of a PNG take 33 bytes, so 40 bytes still look like a PNG but
        // hold no complete picture. A check of the first bytes alone would accept the file.
        broken.write(QByteArray::fromStdString(png_bytes()).left(40));  // cut off, as after a crash
        broken.close();

        const auto bytes = fetch_thumb(account, QStringLiteral("k9"), decodes);
        QVERIFY(bytes && decodes(*bytes));
        // The one request shows that the broken file was not handed out.
        QCOMPARE(service.seen("/api/client/thumb").size(), std::size_t(1));
        QFile again(QDir(thumbs_dir()).filePath(QStringLiteral("k9")));
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The good bytes must have replaced the broken file, or every later call would fetch
        // again.
        QVERIFY(decodes(again.readAll()));
    }

    void unusable_thumbnail_answers_are_neither_given_nor_cached_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("image");
        // Each row spoils one thing only. Here type and bytes are good and the status alone must
        // lead to refusal, in the next row the content type, in the last the bytes.
        QTest::newRow("not found") << 404 << QStringLiteral("image/png") << true;
        QTest::newRow("html") << 200 << QStringLiteral("text/html") << true;
        QTest::newRow("image type, other bytes") << 200 << QStringLiteral("image/png") << false;
    }
    void unusable_thumbnail_answers_are_neither_given_nor_cached()
    {
        QFETCH(int, status);
        QFETCH(QString, type);
        QFETCH(bool, image);
        FakeService service;
        const std::string body = image ? png_bytes() : std::string("<html>nope</html>");
        const std::string content_type = type.toStdString();
        service.on("/api/client/thumb", [=](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            res.set_content(body, content_type);
        });
        const Account account = signed_in(service.url(), 3000);
        // These answers give no value and do not throw, unlike the oversized one below.
        QVERIFY(!fetch_thumb(account, QStringLiteral("abc"), decodes));
        QVERIFY(cache_files().isEmpty());
    }

    void an_oversized_thumbnail_is_refused()
    {
        FakeService service;
        // 1024 bytes over the limit, declared as a PNG so that the content type is no reason to
        // refuse it.
        serve_thumbs(service, std::string(size_t(THUMB_MAX_BYTES) + 1024, 'x'));
        const Account account = signed_in(service.url(), 3000);
        // Bytes that merely fail to decode would give no value, so the exception shows that the
        // size was the reason.
        QVERIFY_THROWS_EXCEPTION(GalleryError, fetch_thumb(account, QStringLiteral("big"), decodes));
        QVERIFY(cache_files().isEmpty());
    }

    void a_thumbnail_that_cannot_be_cached_is_still_given()
    {
        FakeService service;
        serve_thumbs(service, png_bytes());
        const Account account = signed_in(service.url(), 3000);
        // A folder where the cache file should go: it can be neither read nor replaced.
        QVERIFY(QDir().mkpath(QDir(thumbs_dir()).filePath(QStringLiteral("blocked"))));
        // Created before the fetch: it sees only lines written from here on.
        LogWatch log;
        const auto bytes = fetch_thumb(account, QStringLiteral("blocked"), decodes);
        QVERIFY(bytes && decodes(*bytes));
        // Failing to cache is no error for the caller, but it must leave exactly one debug line.
        QCOMPARE(
            log.matching(QStringLiteral("DEBUG"), QStringLiteral("Vorschau nicht zwischengespeichert: ")).size(), 1);
        // Nothing half-written is left beside it.
        QCOMPARE(cache_files(), QStringList());
    }

    void pruning_keeps_the_most_recently_written()
    {
        // "t0" is the oldest and "t699" the newest, one second apart. File times decide here, not
        // names: by name "t99" would sort last.
        QVERIFY(fill_thumb_cache(700, QStringLiteral("t")));
        prune_cache();
        const QStringList left = cache_files();
        QCOMPARE(left.size(), THUMB_CACHE_LIMIT);
        // 700 files less the oldest hundred, "t0" to "t99", leave 600; "t99" is the last to go and
        // "t100" the first to stay.
        QVERIFY(!left.contains(QStringLiteral("t99")));
        QVERIFY(left.contains(QStringLiteral("t100")));
        QVERIFY(left.contains(QStringLiteral("t699")));
        // An explicit limit replaces the default and prunes what is left further.
        prune_cache(5);
        QCOMPARE(cache_files().size(), 5);
    }

    void deletion_sends_at_most_100_and_keeps_caches_of_unconfirmed_ids()
    {
        FakeService service;
        serve_thumbs(service, png_bytes());
        // The service confirms all but two, plus an id nobody asked for and one twice.
        service.on("/api/client/delete", [](const httplib::Request &req, httplib::Response &res) {
            const QStringList ids = QString::fromStdString(req.get_param_value("ids")).split(QLatin1Char(','));
            // Of the 100 ids sent, 1 and 2 go unconfirmed. 99999 and a second 100 are added,
            // neither of which may reach the result.
            QStringList confirmed = ids.mid(2);
            confirmed << QStringLiteral("99999") << ids.last();
            json_answer(res, 200, "{\"deleted\":[" + confirmed.join(QLatin1Char(',')).toStdString() + "]}");
        });
        const Account account = signed_in(service.url(), 3000);
        QList<qint64> ids;
        QStringList keys;
        // Id and key belong together by position: id 3 goes with "k3". 150 pairs exceed the limit
        // by 50.
        for (int i = 1; i <= 150; ++i) {
            ids.append(i);
            keys.append(QStringLiteral("k%1").arg(i));
        }
        for (const QString &key : {QStringLiteral("k1"), QStringLiteral("k3"), QStringLiteral("k120")})
            QVERIFY(fetch_thumb(account, key, decodes));

        const QList<qint64> deleted = delete_images(account, ids, keys);
        const auto seen = service.seen("/api/client/delete");
        // One request only: the surplus is left out, not sent in a second batch.
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(seen[0].fields.at("ids")).split(QLatin1Char(',')).size(), DELETE_LIMIT);
        // 100 sent less two unconfirmed is 98, from 3 to 100; the foreign id and the duplicate
        // would have made it 100.
        QCOMPARE(deleted.size(), 98);
        QCOMPARE(deleted.first(), 3);
        QCOMPARE(deleted.last(), 100);
        // k1 was not confirmed, k3 was, k120 was never sent.
        QCOMPARE(cache_files(), (QStringList {QStringLiteral("k1"), QStringLiteral("k120")}));
    }

    void deletion_errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("not json") << 200 << QStringLiteral("ok")
                                  << QStringLiteral("Unerwartete Antwort vom Server (HTTP 200).");
        // Without a description the server's error code itself becomes the message.
        QTest::newRow("refused") << 400 << QStringLiteral(R"({"error":"too_many_ids"})")
                                 << QStringLiteral("too_many_ids");
        QTest::newRow("too many requests")
            << 429 << QStringLiteral("{}") << QStringLiteral("Zu viele Anfragen, bitte kurz warten.");
    }
    void deletion_errors()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        FakeService service;
        const std::string text = body.toStdString();
        service.on("/api/client/delete",
            [=](const httplib::Request &, httplib::Response &res) { json_answer(res, status, text); });
        const Account account = signed_in(service.url(), 3000);
        // A failed deletion throws. An empty list would read as if the server had confirmed
        // nothing.
        QCOMPARE(error_of([&] {
            delete_images(account, {1, 2}, {QStringLiteral("a"), QStringLiteral("b")});
        }),
            message);
    }
};

// No display is needed, as QImage encodes and decodes without a GUI application.
QTEST_GUILESS_MAIN(GalleryUnitTest)
#include "test_gallery_unit.moc"
