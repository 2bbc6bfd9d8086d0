// The account calls of the local service: upload, image serving, gallery, settings and prefs.
#include "devserver_helpers.h"

#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QtTest>

using namespace pictrove::testing;

namespace {

// Takes the last path segment and cuts it at its first dot, so both kinds of link give the same
// key: ".../i/Ab12Cd34" and ".../p/Ab12Cd34.png" both yield "Ab12Cd34". An empty link, as
// first_link returns when it finds none, yields an empty key.
QString key_of(const QString &link)
{
    return link.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
}

// Posts one file under the given name. With `direct` set it adds the field link=direct, which asks
// for the file's own address; otherwise the field is left out altogether rather than sent with
// another value.
HttpAnswer upload(const DevServer &server, const QString &token, const QByteArray &bytes,
    const QString &name = QStringLiteral("bild.png"), bool direct = false)
{
    FormFields fields;
    if (direct)
        fields.append({QStringLiteral("link"), QStringLiteral("direct")});
    return server.post_file(QStringLiteral("/api/upload"), bytes, name, fields, token);
}

// Fetches one gallery page. `per_page` is text so that a test can send something that is no
// number, such as "zehn". All three fields are sent on each call, even an empty search, so a test
// of missing fields has to post by itself.
HttpAnswer images(const DevServer &server, const QString &token, int page = 1, const QString &search = {},
    const QString &per_page = QStringLiteral("30"))
{
    return server.post_form(QStringLiteral("/api/client/images"),
        {{QStringLiteral("page"), QString::number(page)}, {QStringLiteral("per_page"), per_page},
            {QStringLiteral("search"), search}},
        token);
}

}  // namespace

// Drives a running local service over HTTP and checks its account calls from the outside. QtTest
// runs init before and cleanup after each test function and each data row, so each case has its
// own server and a newly signed-in account; the exact totals, view counts and default settings
// checked here depend on that. A typical test uploads with the shared token, takes the link out of
// the answer with first_link, reduces it to a key with key_of, and then looks for the same image
// through the gallery, the web addresses or the request log.
class DevserverApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> server_;
    // Access token of the account that init signed in. It belongs to the server in server_, so the
    // two are replaced together; a test that signs in a second account keeps that token in a local
    // variable.
    QString token_;

private slots:
    // A failed check here makes QtTest skip the test function, so the tests may use server_ and
    // token_ without checking them again.
    void init()
    {
        server_ = std::make_unique<DevServer>(QStringList {QStringLiteral("--auto-approve")});
        QVERIFY2(server_->start(), qPrintable(server_->error()));
        // sign_in gives an empty object on failure and access_of turns that into an empty string,
        // so the check on the token below also covers the whole sign-in.
        token_ = access_of(sign_in(*server_));
        QVERIFY(!token_.isEmpty());
    }

    // QtTest calls this after a failed test as well, where a QVERIFY or QCOMPARE has returned
    // early, so no test has to drop the server itself.
    void cleanup() { server_.reset(); }

    // Follows one upload through the places where it shows up: the answer, the page, the file, the
    // gallery entry and the request log. The order matters, because the view count checked in the
    // gallery entry comes from the page request made before it.
    void upload_stores_and_serves_the_image()
    {
        const QByteArray bytes = png(640, 480);
        // The umlauts and the space in the name test the whole way through the multipart upload:
        // the same text must come back from the gallery and from the log.
        const HttpAnswer answer = upload(*server_, token_, bytes, QStringLiteral("Bildschirmfoto äöü.png"));
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.content_type.startsWith(QLatin1String("text/html")));
        const QString link = first_link(answer.body);
        const QString page_prefix = QStringLiteral("http://127.0.0.1:%1/i/").arg(server_->port());
        QVERIFY2(link.startsWith(page_prefix), qPrintable(link));
        const QString key = key_of(link);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{8}$")).match(key).hasMatch());
        // An account without premium must not be given the file's address in the upload answer,
        // although the page itself refers to it.
        QVERIFY(!answer.body.contains("/p/"));

        // This is the one successful page request of the test and accounts for the value 1 of
        // "views" below. The file request and the 404s must not add to it, and another page
        // request placed before the gallery call would change the number.
        const HttpAnswer page = http_get(link);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("/p/" + key.toLatin1() + ".png"));
        const HttpAnswer file = http_get(server_->url() + QStringLiteral("/p/%1.png").arg(key));
        QCOMPARE(file.status, 200);
        QCOMPARE(file.content_type, QStringLiteral("image/png"));
        QCOMPARE(file.body, bytes);
        // The extension is part of the address: the right key with the wrong type is not found.
        QCOMPARE(http_get(server_->url() + QStringLiteral("/p/%1.jpg").arg(key)).status, 404);
        // This has the form of a real key, eight letters and digits, so the 404 stands for an
        // unknown image and not for a malformed address.
        QCOMPARE(http_get(server_->url() + QStringLiteral("/i/Zz9Zz9Zz")).status, 404);

        // On an empty list first() gives an undefined value and toObject() an empty object, so a
        // missing entry shows up as a failed comparison below and not as a crash.
        const QJsonObject entry =
            images(*server_, token_).json().value(QStringLiteral("images")).toArray().first().toObject();
        QCOMPARE(entry.value(QStringLiteral("image")).toString(), key);
        QCOMPARE(entry.value(QStringLiteral("url")).toString(), link);
        QCOMPARE(entry.value(QStringLiteral("name")).toString(), QStringLiteral("Bildschirmfoto äöü.png"));
        QCOMPARE(entry.value(QStringLiteral("extension")).toString(), QStringLiteral("png"));
        QCOMPARE(entry.value(QStringLiteral("views")).toInt(), 1);
        QCOMPARE(entry.value(QStringLiteral("direct")).toString(), QString());
        // The first ten characters are the date, as in "2025-03-10". The upload day is compared
        // with the local date, the expiry with the UTC date, so near midnight the two can start
        // from different days.
        QCOMPARE(
            entry.value(QStringLiteral("uploaded")).toString().left(10), QDate::currentDate().toString(Qt::ISODate));
        // 30 days is the retention a new account starts with: an upload on 10 March expires on 9
        // April.
        const QString expires = QDateTime::currentDateTimeUtc().date().addDays(30).toString(Qt::ISODate);
        QCOMPARE(entry.value(QStringLiteral("expires")).toString(), expires);
        QVERIFY(entry.value(QStringLiteral("id")).toInt() > 0);

        const QJsonObject logged = server_->requests(QStringLiteral("/api/upload")).last().toObject();
        const QJsonObject part = logged.value(QStringLiteral("files")).toArray().first().toObject();
        QCOMPARE(part.value(QStringLiteral("filename")).toString(), QStringLiteral("Bildschirmfoto äöü.png"));
        QCOMPARE(part.value(QStringLiteral("size")).toInt(), bytes.size());
    }

    // Covers the three cases of the link choice: asked for without premium, asked for with
    // premium, and premium without asking.
    void direct_link_only_for_premium()
    {
        // Asking without premium is no error: the upload succeeds and the answer falls back to the
        // page link.
        HttpAnswer answer = upload(*server_, token_, png(20, 20), QStringLiteral("a.png"), true);
        QCOMPARE(answer.status, 200);
        QVERIFY(first_link(answer.body).contains(QLatin1String("/i/")));
        QVERIFY(!answer.body.contains("/p/"));

        // The change applies to the running server and to the token already issued; no new sign-in
        // is needed.
        QVERIFY(server_->set_option(QStringLiteral("premium"), QStringLiteral("1")));
        answer = upload(*server_, token_, png(20, 20), QStringLiteral("b.png"), true);
        const QString direct = first_link(answer.body);
        QVERIFY2(direct.startsWith(QStringLiteral("http://127.0.0.1:%1/p/").arg(server_->port())), qPrintable(direct));
        QVERIFY(direct.endsWith(QLatin1String(".png")));
        // The page link is still in the answer, but after the direct one. The order counts, since
        // first_link takes whichever address comes first.
        QVERIFY(answer.body.contains("/i/" + key_of(direct).toLatin1()));
        QCOMPARE(http_get(direct).status, 200);
        // Without asking, a premium account still gets the page first.
        answer = upload(*server_, token_, png(20, 20), QStringLiteral("c.png"));
        QVERIFY(first_link(answer.body).contains(QLatin1String("/i/")));

        // All three entries carry a direct address, even the first, which was uploaded before the
        // account became premium. It thus follows the account's present state and not that at the
        // time of upload.
        const QJsonArray list = images(*server_, token_).json().value(QStringLiteral("images")).toArray();
        // Checked before the loop, which would pass without testing anything if the list were
        // empty.
        QCOMPARE(list.size(), 3);
        for (const QJsonValue &entry : list)
            QVERIFY(entry.toObject().value(QStringLiteral("direct")).toString().contains(QLatin1String("/p/")));
        QCOMPARE(settings_call(*server_, token_).json().value(QStringLiteral("premium")).toBool(), true);
    }

    void upload_refuses_what_is_not_an_image_upload()
    {
        // The name ends in .png, so the 415 shows that the content decides and not the extension.
        const HttpAnswer text = upload(*server_, token_, "not an image at all", QStringLiteral("x.png"));
        QCOMPARE(text.status, 415);
        const HttpAnswer empty = upload(*server_, token_, QByteArray(), QStringLiteral("x.png"));
        QCOMPARE(empty.status, 400);
        // An ordinary form field named "file" does not count as an uploaded file, so this is a bad
        // request (400) and not an unsupported type (415).
        const HttpAnswer form =
            server_->post_form(QStringLiteral("/api/upload"), {{QStringLiteral("file"), "x"}}, token_);
        QCOMPARE(form.status, 400);
        // None of the three refused uploads may have left an entry behind.
        QCOMPARE(images(*server_, token_).json().value(QStringLiteral("total")).toInt(), 0);
        // A JPEG is fine and keeps its type.
        QImage image(30, 30, QImage::Format_RGB32);
        // A QImage made from a size has uninitialised pixels, so it is filled before it is saved.
        image.fill(Qt::blue);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "JPEG"));
        // JPEG data under a .png name: the image must then be served as .jpg, so the stored type
        // comes from the data.
        const HttpAnswer ok = upload(*server_, token_, jpeg, QStringLiteral("foto.png"));
        QCOMPARE(ok.status, 200);
        const QString key = key_of(first_link(ok.body));
        QCOMPARE(
            http_get(server_->url() + QStringLiteral("/p/%1.jpg").arg(key)).content_type, QStringLiteral("image/jpeg"));
    }

    // Uses 35 images so that the default page size of 30 gives one full page and a rest of five.
    // `keys` is in upload order while the gallery lists in the opposite order, so keys.last()
    // opens page 1 and keys.first() closes page 2.
    void gallery_pages_and_search()
    {
        QStringList keys;
        // Indexes 0 to 25 become Strand-a to Strand-z and 26 to 34 become Berg-a to Berg-i, which
        // gives the nine hits for "bERG" below and puts Strand-c at index 2.
        for (int i = 0; i < 35; ++i) {
            // Names without digits, so that a search for an id finds no name.
            const QString name = (i < 26 ? QStringLiteral("Strand-") : QStringLiteral("Berg-")) + QChar(u'a' + i % 26);
            const HttpAnswer answer = upload(*server_, token_, png(8 + i, 8), name + QStringLiteral(".png"));
            QCOMPARE(answer.status, 200);
            keys << key_of(first_link(answer.body));
        }
        QJsonObject first = images(*server_, token_).json();
        QCOMPARE(first.value(QStringLiteral("page")).toInt(), 1);
        QCOMPARE(first.value(QStringLiteral("pages")).toInt(), 2);
        QCOMPARE(first.value(QStringLiteral("total")).toInt(), 35);
        const QJsonArray page1 = first.value(QStringLiteral("images")).toArray();
        QCOMPARE(page1.size(), 30);
        // Newest first.
        QCOMPARE(page1.first().toObject().value(QStringLiteral("image")).toString(), keys.last());
        const QJsonArray page2 = images(*server_, token_, 2).json().value(QStringLiteral("images")).toArray();
        QCOMPARE(page2.size(), 5);
        QCOMPARE(page2.last().toObject().value(QStringLiteral("image")).toString(), keys.first());
        // A page past the end is an empty list, not an error.
        QCOMPARE(images(*server_, token_, 3).json().value(QStringLiteral("images")).toArray().size(), 0);

        // By file name (any case), by id, by key.
        QJsonObject found = images(*server_, token_, 1, QStringLiteral("bERG")).json();
        QCOMPARE(found.value(QStringLiteral("total")).toInt(), 9);
        // The spaces around the search text must be ignored, and so must the difference in case
        // from the stored "Strand-c.png".
        found = images(*server_, token_, 1, QStringLiteral(" strand-c.png ")).json();
        QCOMPARE(found.value(QStringLiteral("total")).toInt(), 1);
        QCOMPARE(
            found.value(QStringLiteral("images")).toArray().first().toObject().value("image").toString(), keys.at(2));
        // Page 2 holds uploads 4 down to 0, so this is the id of the fifth image. A total of 1
        // also requires ids to match as a whole: a search for 5 must not find 15 or 25.
        const int id = page2.first().toObject().value(QStringLiteral("id")).toInt();
        found = images(*server_, token_, 1, QString::number(id)).json();
        QCOMPARE(found.value(QStringLiteral("total")).toInt(), 1);
        QCOMPARE(
            found.value(QStringLiteral("images")).toArray().first().toObject().value(QStringLiteral("id")).toInt(), id);
        found = images(*server_, token_, 1, keys.at(7)).json();
        QCOMPARE(found.value(QStringLiteral("total")).toInt(), 1);
        found = images(*server_, token_, 1, QStringLiteral("nichts")).json();
        QCOMPARE(found.value(QStringLiteral("total")).toInt(), 0);
        // Without any hit there is still one page, so a client can show "page 1 of 1" without a
        // special case.
        QCOMPARE(found.value(QStringLiteral("pages")).toInt(), 1);

        // Missing fields take their defaults; bad ones are refused.
        QCOMPARE(server_->post_form(QStringLiteral("/api/client/images"), {}, token_)
                     .json()
                     .value("images")
                     .toArray()
                     .size(),
            30);
        // A page size over the limit is refused and not cut down to the largest allowed one.
        QCOMPARE(images(*server_, token_, 1, {}, QStringLiteral("101")).status, 400);
        QCOMPARE(images(*server_, token_, 1, {}, QStringLiteral("zehn")).status, 400);
        QCOMPARE(images(*server_, token_, 0).status, 400);
        // The page count is rounded up: 35 images at 10 a page make 4 pages, the last with five.
        QCOMPARE(images(*server_, token_, 1, {}, QStringLiteral("10")).json().value("pages").toInt(), 4);
    }

    // Checks the scaling, the repeat request and the two kinds of bad key.
    void thumbnails()
    {
        const QString key = key_of(first_link(upload(*server_, token_, png(1600, 400)).body));
        const HttpAnswer thumb =
            server_->post_form(QStringLiteral("/api/client/thumb"), {{QStringLiteral("image"), key}}, token_);
        QCOMPARE(thumb.status, 200);
        QVERIFY(thumb.content_type.startsWith(QLatin1String("image/")));
        const QImage picture = QImage::fromData(thumb.body);
        QVERIFY(!picture.isNull());
        // The width comes down from 1600 to 336, a factor of 0.21, and the height follows in
        // proportion: 400 * 0.21 = 84.
        QCOMPARE(picture.width(), 336);
        QCOMPARE(picture.height(), 84);
        // Served again from its cache, the same.
        QCOMPARE(server_->post_form(QStringLiteral("/api/client/thumb"), {{QStringLiteral("image"), key}}, token_).body,
            thumb.body);
        // Something that cannot be a key is a bad request, whereas the well-formed but unknown key
        // below is a 404.
        QCOMPARE(
            server_->post_form(QStringLiteral("/api/client/thumb"), {{QStringLiteral("image"), "../x"}}, token_).status,
            400);
        QCOMPARE(
            server_->post_form(QStringLiteral("/api/client/thumb"), {{QStringLiteral("image"), "Zz9Zz9Zz"}}, token_)
                .status,
            404);
    }

    void delete_removes_only_own_images()
    {
        QList<int> ids;
        QStringList keys;
        for (int i = 0; i < 3; ++i) {
            keys << key_of(first_link(upload(*server_, token_, png(10, 10)).body));
        }
        // The gallery lists the newest first while `keys` is in upload order, so the two run in
        // opposite directions: ids.at(0) belongs to keys.at(2).
        for (const QJsonValue &entry : images(*server_, token_).json().value(QStringLiteral("images")).toArray())
            ids << entry.toObject().value(QStringLiteral("id")).toInt();
        QCOMPARE(ids.size(), 3);

        // Another account cannot see, fetch or delete them.
        QVERIFY(server_->set_option(QStringLiteral("account"), QStringLiteral("zweites")));
        // The account option decides whom the next sign-in is for. token_ stays valid for the
        // first account, as the later calls with it show.
        const QJsonObject other = sign_in(*server_);
        QCOMPARE(other.value(QStringLiteral("account")).toString(), QStringLiteral("zweites"));
        QCOMPARE(images(*server_, access_of(other)).json().value(QStringLiteral("total")).toInt(), 0);
        QCOMPARE(server_
                     ->post_form(QStringLiteral("/api/client/thumb"), {{QStringLiteral("image"), keys.first()}},
                         access_of(other))
                     .status,
            404);
        // Ids of another account are no error; they are passed over, and the answer lists nothing
        // as deleted. The caller has to read "deleted" and not rely on the status.
        HttpAnswer answer = server_->post_form(QStringLiteral("/api/client/delete"),
            {{QStringLiteral("ids"), QString::number(ids.first())}}, access_of(other));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value(QStringLiteral("deleted")).toArray().size(), 0);

        answer = server_->post_form(QStringLiteral("/api/client/delete"),
            {{QStringLiteral("ids"), QStringLiteral("%1,%2,999").arg(ids.at(0)).arg(ids.at(1))}}, token_);
        QCOMPARE(answer.status, 200);
        // The unknown id 999 is left out without spoiling the rest of the call. The extra
        // parentheses keep the preprocessor from splitting the macro argument at the comma inside
        // the braces.
        QCOMPARE(answer.json().value(QStringLiteral("deleted")).toArray(), (QJsonArray {ids.at(0), ids.at(1)}));
        QCOMPARE(images(*server_, token_).json().value(QStringLiteral("total")).toInt(), 1);
        // The deleted images are gone from the web too.
        QCOMPARE(http_get(server_->url() + QStringLiteral("/i/") + keys.at(2)).status, 404);

        // One bad entry refuses the whole list: "1,x" is a 400 although 1 is a well-formed id.
        for (const QString &bad : {QString(), QStringLiteral("1,x"), QStringLiteral("-1")}) {
            answer = server_->post_form(QStringLiteral("/api/client/delete"), {{QStringLiteral("ids"), bad}}, token_);
            QCOMPARE(answer.status, 400);
        }
        // 101 well-formed ids, so the refusal is due to their number alone.
        QStringList many;
        for (int i = 1; i <= 101; ++i)
            many << QString::number(i);
        answer =
            server_->post_form(QStringLiteral("/api/client/delete"), {{QStringLiteral("ids"), many.join(',')}}, token_);
        QCOMPARE(answer.status, 400);
    }

    // Each row is one change and the status it must get. For the retention, 1 and 365 are the
    // outermost allowed values and 0 and 366 their nearest refused neighbours. QtTest turns the
    // plain literals into QString, as the columns require.
    void settings_read_and_change_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("retention 1") << "retention_days"
                                     << "1" << 200;
        QTest::newRow("retention 365") << "retention_days"
                                       << "365" << 200;
        QTest::newRow("retention 0") << "retention_days"
                                     << "0" << 400;
        QTest::newRow("retention 366") << "retention_days"
                                       << "366" << 400;
        QTest::newRow("retention text") << "retention_days"
                                        << "dreißig" << 400;
        QTest::newRow("retention empty") << "retention_days"
                                         << "" << 400;
        QTest::newRow("domain localhost") << "domain"
                                          << "localhost" << 200;
        QTest::newRow("domain foreign") << "domain"
                                        << "example.org" << 400;
    }

    // Reads the settings, tries one change and reads them again, so that it sees what was stored
    // and not merely what the answer claims.
    void settings_read_and_change()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(int, status);
        const QJsonObject before = settings_call(*server_, token_).json();
        QCOMPARE(before.value(QStringLiteral("domain")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(before.value(QStringLiteral("domains")).toArray(), (QJsonArray {"127.0.0.1", "localhost"}));
        QCOMPARE(before.value(QStringLiteral("retention_days")).toInt(), 30);
        QCOMPARE(before.value(QStringLiteral("retention_min")).toInt(), 1);
        QCOMPARE(before.value(QStringLiteral("retention_max")).toInt(), 365);
        QCOMPARE(before.value(QStringLiteral("premium")).toBool(), false);

        const HttpAnswer answer = settings_call(*server_, token_, {{name, value}});
        QCOMPARE(answer.status, status);
        const QJsonObject after = settings_call(*server_, token_).json();
        // A refused change must explain itself and leave all settings as they were.
        if (status != 200) {
            QVERIFY(!answer.json().value(QStringLiteral("error_description")).toString().isEmpty());
            QCOMPARE(after, before);
            return;
        }
        // A successful change answers with the complete settings, the same as a separate read
        // gives.
        QCOMPARE(answer.json(), after);
        if (name == QLatin1String("retention_days")) {
            QCOMPARE(after.value(name).toInt(), value.toInt());
            // The new retention must also take effect on uploads: with the value 1, an image
            // uploaded now expires tomorrow by the UTC date.
            upload(*server_, token_, png(5, 5));
            const QString expires = images(*server_, token_)
                                        .json()
                                        .value(QStringLiteral("images"))
                                        .toArray()
                                        .first()
                                        .toObject()
                                        .value(QStringLiteral("expires"))
                                        .toString();
            QCOMPARE(expires, QDateTime::currentDateTimeUtc().date().addDays(value.toInt()).toString(Qt::ISODate));
        } else {
            QCOMPARE(after.value(name).toString(), value);
            // The chosen domain becomes the host of the links handed out; the port stays the
            // server's own.
            const QString link = first_link(upload(*server_, token_, png(5, 5)).body);
            QVERIFY2(
                link.startsWith(QStringLiteral("http://%1:%2/").arg(value).arg(server_->port())), qPrintable(link));
        }
    }

    // A call without the "prefs" field reads, one with the field writes. Before the first write
    // the set and the stamp are both empty.
    void prefs_stamp_changes_on_every_write()
    {
        HttpAnswer answer = server_->post_form(QStringLiteral("/api/client/prefs"), {}, token_);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value(QStringLiteral("prefs")).toObject(), QJsonObject());
        QCOMPARE(answer.json().value(QStringLiteral("updated_at")).toString(), QString());

        const QString set = QStringLiteral(R"({"keys/undo":"Ctrl+Z","editor/pen_width":4,"editor/shadow":true})");
        answer = server_->post_form(QStringLiteral("/api/client/prefs"), {{QStringLiteral("prefs"), set}}, token_);
        QCOMPARE(answer.status, 200);
        const QString stamp1 = answer.json().value(QStringLiteral("updated_at")).toString();
        QVERIFY(!stamp1.isEmpty());
        QCOMPARE(
            answer.json().value(QStringLiteral("prefs")).toObject().value(QStringLiteral("editor/pen_width")).toInt(),
            4);
        // Same set, written again at once: a new stamp all the same.
        answer = server_->post_form(QStringLiteral("/api/client/prefs"), {{QStringLiteral("prefs"), set}}, token_);
        const QString stamp2 = answer.json().value(QStringLiteral("updated_at")).toString();
        // The stamps are compared as text, so they must sort by time as strings and must differ
        // even for two writes in quick succession.
        QVERIFY(stamp2 > stamp1);
        // A read changes nothing.
        answer = server_->post_form(QStringLiteral("/api/client/prefs"), {}, token_);
        QCOMPARE(answer.json().value(QStringLiteral("updated_at")).toString(), stamp2);
        QCOMPARE(answer.json().value(QStringLiteral("prefs")).toObject().value(QStringLiteral("keys/undo")).toString(),
            QStringLiteral("Ctrl+Z"));
        // The whole set is replaced.
        answer = server_->post_form(QStringLiteral("/api/client/prefs"),
            {{QStringLiteral("prefs"), QStringLiteral(R"({"keys/redo":"Ctrl+Y"})")}}, token_);
        // "keys/undo" and the editor values from the earlier write are gone, so nothing is merged;
        // a client has to send its complete set each time.
        QCOMPARE(answer.json().value(QStringLiteral("prefs")).toObject(), (QJsonObject {{"keys/redo", "Ctrl+Y"}}));

        // An array, broken JSON and an empty value. The last shows that an empty field counts as a
        // failed write and not as a read.
        for (const QString &bad : {QStringLiteral("[1,2]"), QStringLiteral("{kaputt"), QStringLiteral("")}) {
            answer = server_->post_form(QStringLiteral("/api/client/prefs"), {{QStringLiteral("prefs"), bad}}, token_);
            QCOMPARE(answer.status, 400);
        }
    }

    void gallery_and_prefs_can_be_switched_off()
    {
        // Needs a server of its own, because the switches are given at its start. The one from
        // init keeps running beside it and is used at the end for switching off during operation.
        DevServer off({QStringLiteral("--auto-approve"), QStringLiteral("--no-gallery"), QStringLiteral("--no-prefs")});
        QVERIFY2(off.start(), qPrintable(off.error()));
        const QString token = access_of(sign_in(off));
        for (const char *path : {"/api/client/images", "/api/client/thumb", "/api/client/delete", "/api/client/prefs"})
            QCOMPARE(off.post_form(QString::fromLatin1(path), {{QStringLiteral("image"), "abc"}}, token).status, 404);
        // Uploads and settings are there all the same.
        QCOMPARE(upload(off, token, png(4, 4)).status, 200);
        QCOMPARE(settings_call(off, token).status, 200);

        QVERIFY(off.set_options({{QStringLiteral("gallery"), QStringLiteral("on")}}));
        QCOMPARE(images(off, token).status, 200);
        // The two switches are independent: turning on the gallery leaves the prefs off.
        QCOMPARE(off.post_form(QStringLiteral("/api/client/prefs"), {}, token).status, 404);
        QVERIFY(off.set_option(QStringLiteral("prefs"), QStringLiteral("true")));
        QCOMPARE(off.post_form(QStringLiteral("/api/client/prefs"), {}, token).status, 200);
        QVERIFY(server_->set_option(QStringLiteral("gallery"), QStringLiteral("0")));
        QCOMPARE(images(*server_, token_).status, 404);
    }

    // These requests carry no access token, unlike the account calls, so the pages must open
    // without one.
    void browser_pages()
    {
        upload(*server_, token_, png(10, 10), QStringLiteral("galerie-bild.png"));
        const HttpAnswer gallery = http_get(server_->url() + QStringLiteral("/gallery"));
        QCOMPARE(gallery.status, 200);
        QVERIFY(gallery.content_type.startsWith(QLatin1String("text/html")));
        QVERIFY(gallery.body.contains("galerie-bild.png"));
        const HttpAnswer changelog = http_get(server_->url() + QStringLiteral("/changelog?app=pictrove"));
        QCOMPARE(changelog.status, 200);
        QVERIFY(changelog.body.contains("Pictrove Desktop"));
        QCOMPARE(http_get(server_->url() + QStringLiteral("/device")).status, 200);
        QCOMPARE(http_get(server_->url() + QStringLiteral("/")).status, 200);
        QCOMPARE(http_get(server_->url() + QStringLiteral("/nirgends")).status, 404);
    }
};

// Runs on a QCoreApplication, so no display is needed; QImage works without a GUI application.
QTEST_GUILESS_MAIN(DevserverApiTest)
#include "test_devserver_api.moc"
