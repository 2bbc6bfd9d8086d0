// Seeding an account with many images through the control endpoint, as the gallery's tests and
// benchmarks do.
#include "devserver_helpers.h"

#include <QImage>
#include <QtTest>

using namespace pictrove::testing;

// Fills accounts with generated images in one request and checks that the client calls treat them
// like uploaded ones. The tests seed through the control endpoint, then read back through the
// gallery and thumbnail calls with a token from a normal sign-in. Names and sizes can be chosen,
// and seeding one account must not show in another. Bad requests are sent straight to the endpoint
// to see their status and error code, and they must leave no images behind.
class DevserverSeedTest : public QObject {
    Q_OBJECT

private slots:
    void seeded_images_are_real_images_of_the_account()
    {
        DevServer server({QStringLiteral("--auto-approve"), QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString token = access_of(sign_in(server));
        const auto [first, last] = server.seed_images(1000);
        // A first id that is not positive means the request failed, so this comes before any use
        // of the range.
        QVERIFY2(first > 0, qPrintable(server.error()));
        // The ids are consecutive: 1000 images span last - first = 999.
        QCOMPARE(last - first, 999);

        const HttpAnswer page = server.post_form(QStringLiteral("/api/client/images"),
            {{QStringLiteral("page"), QStringLiteral("34")}, {QStringLiteral("per_page"), QStringLiteral("30")}},
            token);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.json().value(QStringLiteral("total")).toInt(), 1000);
        // 1000 images at 30 a page fill 33 pages with 990, and the remaining 10 make page 34.
        QCOMPARE(page.json().value(QStringLiteral("pages")).toInt(), 34);
        const QJsonArray images = page.json().value(QStringLiteral("images")).toArray();
        QCOMPARE(images.size(), 10);
        // Newest first: the last page ends with the first seeded image.
        const QJsonObject oldest = images.last().toObject();
        QCOMPARE(oldest.value(QStringLiteral("id")).toInt(), first);
        // The running number starts at 1 and is padded to four digits.
        QCOMPARE(oldest.value(QStringLiteral("name")).toString(), QStringLiteral("Bildschirmfoto-0001.png"));
        QVERIFY(!oldest.value(QStringLiteral("expires")).toString().isEmpty());

        const HttpAnswer thumb = server.post_form(QStringLiteral("/api/client/thumb"),
            {{QStringLiteral("image"), oldest.value(QStringLiteral("image")).toString()}}, token);
        QCOMPARE(thumb.status, 200);
        // QImage::fromData returns a null image of size 0 x 0 for data it cannot decode, so the
        // size check also proves that the bytes are a real picture.
        QCOMPARE(QImage::fromData(thumb.body).size(), QSize(320, 240));

        const HttpAnswer found = server.post_form(
            QStringLiteral("/api/client/images"), {{QStringLiteral("search"), QStringLiteral("0042")}}, token);
        // The numbers run from 0001 to 1000, and 0042 occurs in just one of them.
        QCOMPARE(found.json().value(QStringLiteral("total")).toInt(), 1);

        // They survive a restart like uploaded ones.
        QVERIFY(server.restart());
        // Reads the count from the control endpoint's state, which needs no token. The demo
        // account is the only one used here, so it is the first entry.
        QCOMPARE(server.state()
                     .value(QStringLiteral("accounts"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("images"))
                     .toInt(),
            1000);
    }

    void names_sizes_and_other_accounts()
    {
        DevServer server({QStringLiteral("--auto-approve"), QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString token = access_of(sign_in(server));
        // Three images go to another account. They are there to show up in the total below, 5
        // instead of 2, if accounts were mixed.
        QVERIFY(server.seed_images(3, {{QStringLiteral("account"), QStringLiteral("andere")}}).first > 0);
        // The placeholder {n} is replaced by the running number. The markup in the name gives a
        // client that displays names something it has to escape.
        QVERIFY(server
                    .seed_images(2,
                        {{QStringLiteral("name"), QStringLiteral("<b>fett</b> {n}.png")},
                            {QStringLiteral("width"), QStringLiteral("40")},
                            {QStringLiteral("height"), QStringLiteral("20")}})
                    .first > 0);
        const QJsonObject page = server.post_form(QStringLiteral("/api/client/images"), {}, token).json();
        QCOMPARE(page.value(QStringLiteral("total")).toInt(), 2);
        const QJsonObject newest = page.value(QStringLiteral("images")).toArray().first().toObject();
        // The second of two images is the newest, so its number is 0002; the three images of the
        // other account do not shift the count. The markup comes back unchanged, as JSON needs no
        // HTML escaping.
        QCOMPARE(newest.value(QStringLiteral("name")).toString(), QStringLiteral("<b>fett</b> 0002.png"));
        const HttpAnswer thumb = server.post_form(QStringLiteral("/api/client/thumb"),
            {{QStringLiteral("image"), newest.value(QStringLiteral("image")).toString()}}, token);
        // The picture is smaller than the 320 x 240 thumbnail seen above and keeps its own size
        // rather than being enlarged.
        QCOMPARE(QImage::fromData(thumb.body).size(), QSize(40, 20));
    }

    void bad_requests_are_refused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Each row sends a single field. This one sends a valid width, so what is wrong is the
        // missing count.
        QTest::newRow("no count") << QStringLiteral("width") << QStringLiteral("100");
        QTest::newRow("count 0") << QStringLiteral("count") << QStringLiteral("0");
        QTest::newRow("count too large") << QStringLiteral("count") << QStringLiteral("5001");
        QTest::newRow("count not a number") << QStringLiteral("count") << QStringLiteral("viele");
    }
    void bad_requests_are_refused()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        // Posted directly instead of through seed_images, whose result does not show the status.
        const HttpAnswer answer = server.post_form(QStringLiteral("/__dev/seed"), {{field, value}});
        QCOMPARE(answer.status, 400);
        QCOMPARE(error_of(answer), QStringLiteral("invalid_request"));
        // Here the count is valid and the width of 15 is too small, so the size is checked
        // independently of the count.
        const HttpAnswer tiny = server.post_form(QStringLiteral("/__dev/seed"),
            {{QStringLiteral("count"), QStringLiteral("1")}, {QStringLiteral("width"), QStringLiteral("15")}});
        QCOMPARE(tiny.status, 400);
        // Neither of the two refused requests may have created images, not even before the error
        // was noticed.
        for (const QJsonValue &account : server.state().value(QStringLiteral("accounts")).toArray())
            QCOMPARE(account.toObject().value(QStringLiteral("images")).toInt(), 0);
    }
};

// QImage works without a GUI application, so the guiless main is enough here.
QTEST_GUILESS_MAIN(DevserverSeedTest)
#include "test_devserver_seed.moc"
