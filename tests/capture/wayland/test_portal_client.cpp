// The portal screenshot client against a fake portal on private session buses.
#include "capture/sources/portal.h"
#include "support/private_bus.h"
#include "support/testmain.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace pictrove;

namespace {

// Runs the portal client against two fake portal processes, each on a private session bus of its
// own. The client picks its bus from DBUS_SESSION_BUS_ADDRESS, so a test changes portals by
// setting that process-wide variable and has to set it back before it ends. A typical test tells
// the fake how to behave through its /control object, calls portal::screenshot, and compares the
// image or the error text caught by error_of. Qt Test runs the slots in the order of declaration,
// and the last one stops the first fake, so tests that need it belong before that one.
template <typename F> QString error_of(F &&work)
{
    try {
        work();
    } catch (const portal::PortalError &e) {
        return e.message();
    }
    // A fixed text instead of an empty string, so that a failed comparison shows plainly that
    // nothing was thrown. Exceptions of other types pass through to the caller.
    return QStringLiteral("no error");
}

// A portal of its own on a bus of its own.
struct PortalBus {
    // Declared before the child because members are destroyed in reverse order: the fake portal
    // goes first, then the bus it is connected to.
    std::unique_ptr<testing::PrivateBus> bus;
    std::unique_ptr<testing::Child> fake;

    // Returns an empty string on success, otherwise the reason. The bus has to run first, since
    // the child needs its address in the environment.
    QString start(const QString &folder)
    {
        QDir().mkpath(folder);
        bus = std::make_unique<testing::PrivateBus>(folder);
        if (QString error = bus->start(); !error.isEmpty())
            return error;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's copy of the environment gets the new address; the test process itself
        // switches over in use().
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        fake = std::make_unique<testing::Child>(
            QStringLiteral(FAKE_PORTAL), QStringList {}, env, folder + QStringLiteral("/fake_portal.log"));
        if (QString error = fake->start(); !error.isEmpty())
            return error;
        // A started process has not necessarily claimed its name yet. Without this wait the first
        // Configure call could reach a bus where nobody owns the service.
        if (!bus->wait_for_owner(portal::SERVICE, 10000))
            return QStringLiteral("the fake portal did not appear: ") + fake->log();
        return {};
    }

    // The check at the end returns from this helper only. A refused call marks the running test as
    // failed, but the test goes on after configure().
    void configure(const QVariantMap &behaviour)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            portal::SERVICE, QStringLiteral("/control"), QStringLiteral("org.pictrove.FakePortal"), "Configure");
        call << behaviour;
        const QDBusMessage reply = bus->connection().call(call);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // An error reply gives an empty map here, so it shows up as a failed comparison in the calling
    // test.
    QVariantMap last_call()
    {
        const QDBusReply<QVariantMap> reply = bus->connection().call(QDBusMessage::createMethodCall(
            portal::SERVICE, QStringLiteral("/control"), QStringLiteral("org.pictrove.FakePortal"), "LastCall"));
        return reply.value();
    }

    void stop()
    {
        fake.reset();
        bus.reset();
    }

    void use() const { qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8()); }
};

QImage picture(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    // One odd pixel off the centre makes the picture asymmetric, so a flipped or shifted copy does
    // not compare equal. QImage comparison also looks at the format, hence the conversions to
    // RGB32 in the tests.
    image.setPixel(3, 4, qRgb(1, 2, 3));
    return image;
}

}  // namespace

class PortalClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The active bus between tests; second_ is switched to only within a test. Both are declared
    // after dir_, so they are destroyed before the folder that holds their logs.
    PortalBus first_;
    PortalBus second_;

    // A PNG where the portal would put it, with blanks in its path, and its URI.
    QString write_capture(const QImage &image, QString *path = nullptr)
    {
        QDir().mkpath(dir_.filePath("Bilder mit Leerzeichen"));
        // The same path on every call: a second capture overwrites the first, so take the picture
        // before writing the next one.
        const QString file = dir_.filePath("Bilder mit Leerzeichen/Bildschirmfoto 1.png");
        if (!image.save(file))
            return {};
        if (path)
            *path = file;
        // Full encoding turns each blank into %20, so the client finds the file only if it decodes
        // the URI.
        return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QString error = first_.start(dir_.filePath("first"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = second_.start(dir_.filePath("second"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        first_.use();
    }

    void cleanupTestCase()
    {
        first_.stop();
        second_.stop();
    }

    void request_path_names_the_sender()
    {
        // The colon in front is dropped and each dot becomes an underscore: \":1.42\" gives 1_42,
        // and \":12.3.4\" gives 12_3_4.
        QCOMPARE(portal::request_path(":1.42", "pictrove_0123456789abcdef"),
            QStringLiteral("/org/freedesktop/portal/desktop/request/1_42/pictrove_0123456789abcdef"));
        QCOMPARE(
            portal::request_path(":12.3.4", "t"), QStringLiteral("/org/freedesktop/portal/desktop/request/12_3_4/t"));
    }

    void file_from_uri_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("result");  // a path, or the error
        QTest::newRow("plain") << "file:///home/u/Pictures/Screenshot.png"
                               << "/home/u/Pictures/Screenshot.png";
        QTest::newRow("escaped blank") << "file:///home/u/Bilder/Bildschirmfoto%2001.png"
                                       << "/home/u/Bilder/Bildschirmfoto 01.png";
        // The escapes are UTF-8 bytes: C3 B6 is ö and C3 9F is ß. Decoding them one byte at a time
        // would give four wrong characters.
        QTest::newRow("escaped umlaut") << "file:///tmp/Gr%C3%B6%C3%9Fe.png" << QStringLiteral("/tmp/Größe.png");
        QTest::newRow("other scheme") << "https://example.com/a.png"
                                      << "Unerwartete Antwort des Portals: https://example.com/a.png";
        QTest::newRow("no scheme") << "/tmp/a.png"
                                   << "Unerwartete Antwort des Portals: /tmp/a.png";
    }

    void file_from_uri()
    {
        QFETCH(QString, uri);
        QFETCH(QString, result);
        // One column serves both outcomes, because an expected path starts with a slash and the
        // error messages do not.
        if (result.startsWith('/'))
            QCOMPARE(portal::file_from_uri(uri), result);
        else
            QCOMPARE(error_of([&] { portal::file_from_uri(uri); }), result);
    }

    void bus_is_named_after_the_address()
    {
        const auto one = portal::bus();
        QVERIFY(one.has_value());
        QVERIFY(one->isConnected());
        QVERIFY2(QRegularExpression("^pictrove-portal-[0-9]+$").match(one->name()).hasMatch(), qPrintable(one->name()));
        // The same address gives the same connection name again, while another address below has
        // to give a different one.
        QCOMPARE(portal::bus()->name(), one->name());
        second_.use();
        const auto other = portal::bus();
        // Switched back before the checks, because a failing QVERIFY leaves the slot at once and
        // the later tests would stay on the second bus.
        first_.use();
        QVERIFY(other.has_value());
        QVERIFY(other->name() != one->name());
    }

    void available_follows_the_bus()
    {
        QVERIFY(portal::available());
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // Nothing listens at this path, so connecting fails and the client has to report a missing
        // bus instead of a missing portal.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus").toUtf8());
        QVERIFY(!portal::bus().has_value());
        QVERIFY(!portal::available());
        QCOMPARE(error_of([] { portal::screenshot(); }), QStringLiteral("Kein Session-Bus erreichbar."));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(portal::available());
    }

    void screenshot_loads_and_removes_the_file()
    {
        QString path;
        const QImage expected = picture(Qt::darkCyan);
        first_.configure({{"uri", write_capture(expected, &path)}});
        const QImage image = portal::screenshot();
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), expected);
        QVERIFY(!QFile::exists(path));

        const QVariantMap call = first_.last_call();
        QCOMPARE(call.value("parent_window").toString(), QString());
        // The options are a map inside a map and arrive still marshalled as a QDBusArgument; a
        // plain toMap() would not unpack them.
        const QVariantMap options = qdbus_cast<QVariantMap>(call.value("options").value<QDBusArgument>());
        QCOMPARE(options.size(), 2);
        QCOMPARE(options.value("interactive"), QVariant(false));
        const QString token = options.value("handle_token").toString();
        QVERIFY2(QRegularExpression("^pictrove_[0-9a-f]{16}$").match(token).hasMatch(), qPrintable(token));
        // The path the fake used must equal the one computed from the client's own unique bus name
        // and the token it sent.
        QCOMPARE(call.value("handle").toString(), portal::request_path(portal::bus()->baseService(), token));

        // The first capture removed the file, so it is written again. The second call must bring a
        // fresh token, which keeps the request paths of two calls apart.
        first_.configure({{"uri", write_capture(expected)}});
        portal::screenshot();
        const QVariantMap next = qdbus_cast<QVariantMap>(first_.last_call().value("options").value<QDBusArgument>());
        QVERIFY(next.value("handle_token").toString() != token);
    }

    void screenshot_answers_data()
    {
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<bool>("delivers");
        // A client that starts listening only once the method call has returned would miss this
        // answer and run into its time-out.
        QTest::newRow("answer before the reply") << QVariantMap {{"early", true}} << true;
        QTest::newRow("answer after a while") << QVariantMap {{"delay_ms", 400}} << true;
        // The real answer follows after 200 ms, so the test passes only if the client ignores the
        // earlier one from a foreign sender.
        QTest::newRow("someone else answers first") << QVariantMap {{"spoof", true}, {"delay_ms", 200}} << true;
    }

    void screenshot_answers()
    {
        QFETCH(QVariantMap, behaviour);
        const QImage expected = picture(Qt::darkMagenta);
        // Written here and not in the data function, which runs once before all rows: each
        // successful capture deletes the file.
        behaviour.insert("uri", write_capture(expected));
        first_.configure(behaviour);
        // The wait runs an event loop: the program's timers keep going meanwhile.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        const QImage image = portal::screenshot(5000);
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), expected);
        // A wait of 400 ms has room for about eight ticks of 50 ms; asking for three leaves slack
        // for a busy machine.
        if (behaviour.value("delay_ms").toInt() >= 400)
            QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    }

    void screenshot_failures_data()
    {
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<QString>("error");
        const QString unreadable = dir_.filePath("kein Bild.png");
        // The refusal wins even though a URI comes with it, so the response code is looked at
        // before the URI.
        QTest::newRow("refused by the user")
            << QVariantMap {{"code", 1u}, {"uri", "file:///tmp/x.png"}}
            << "Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben.";
        QTest::newRow("other failure") << QVariantMap {{"code", 2u}} << "Das Portal lieferte kein Bild (Antwort 2).";
        QTest::newRow("success without uri")
            << QVariantMap {{"code", 0u}} << "Das Portal lieferte kein Bild (Antwort 0).";
        // A response without arguments is reported like code 2, not like a success without a
        // picture.
        QTest::newRow("answer without arguments")
            << QVariantMap {{"no_args", true}} << "Das Portal lieferte kein Bild (Antwort 2).";
        QTest::newRow("other scheme") << QVariantMap {{"uri", "https://example.com/shot.png"}}
                                      << "Unerwartete Antwort des Portals: https://example.com/shot.png";
        QTest::newRow("unreadable file") << QVariantMap {{"uri", QUrl::fromLocalFile(unreadable).toString()}}
                                         << "Bild des Portals nicht lesbar: " + unreadable;
        QTest::newRow("call refused") << QVariantMap {{"error_name", "org.freedesktop.portal.Error.NotAllowed"},
                                             {"error_text", "Screenshot not allowed"}}
                                      << "Portal lehnt ab: Screenshot not allowed";
        // With no error text to show, the message falls back to the D-Bus error name.
        QTest::newRow("call refused without text")
            << QVariantMap {{"error_name", "org.freedesktop.portal.Error.NotAllowed"}}
            << "Portal lehnt ab: org.freedesktop.portal.Error.NotAllowed";
    }

    void screenshot_failures()
    {
        QFETCH(QVariantMap, behaviour);
        QFETCH(QString, error);
        // The file named by the \"unreadable file\" row: it exists and can be opened, but does not
        // decode as an image.
        QFile garbage(dir_.filePath("kein Bild.png"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a picture");
        garbage.close();
        first_.configure(behaviour);
        QCOMPARE(error_of([] { portal::screenshot(5000); }), error);
    }

    void screenshot_gives_up_after_the_time_out()
    {
        first_.configure({{"answer", false}});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(
            error_of([] { portal::screenshot(300); }), QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
        // The lower bound allows 10 ms of timer inaccuracy. The upper one shows that the 300 ms
        // passed in limit the wait.
        QVERIFY2(clock.elapsed() >= 290 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void late_answer_after_the_time_out_is_ignored()
    {
        // The client gives up at 100 ms and the answer comes at about 500 ms, well within the 800
        // ms of event processing below. Otherwise it could still be pending when the next capture
        // starts.
        first_.configure({{"delay_ms", 500}, {"uri", write_capture(picture(Qt::red))}});
        QCOMPARE(
            error_of([] { portal::screenshot(100); }), QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
        // The answer arrives with nobody listening any more.
        QTest::qWait(800);
        first_.configure({{"uri", write_capture(picture(Qt::blue))}});
        QCOMPARE(portal::screenshot(5000).convertToFormat(QImage::Format_RGB32), picture(Qt::blue));
    }

    void screenshot_follows_a_changed_bus_address()
    {
        first_.configure({{"uri", write_capture(picture(Qt::green))}});
        QCOMPARE(portal::screenshot(5000).convertToFormat(QImage::Format_RGB32), picture(Qt::green));
        second_.use();
        second_.configure({{"uri", write_capture(picture(Qt::yellow))}});
        // Noted before the capture on the second bus, so that the last check can show that the
        // first portal was not called again.
        const int calls = first_.last_call().value("calls").toInt();
        const QImage image = portal::screenshot(5000);
        first_.use();
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), picture(Qt::yellow));
        // Exactly one call, so no other test may take a screenshot through second_ before this
        // one.
        QCOMPARE(second_.last_call().value("calls").toInt(), 1);
        QCOMPARE(first_.last_call().value("calls").toInt(), calls);
    }

    void without_the_portal()
    {
        // Only the portal ends while its bus keeps running. The client therefore reports a refused
        // call, not a missing session bus.
        first_.fake->stop();
        QVERIFY(testing::wait_for([this] { return !first_.bus->has_owner(portal::SERVICE); }, 5000));
        QVERIFY(!portal::available());
        QVERIFY(error_of([] { portal::screenshot(1000); }).startsWith(QStringLiteral("Portal lehnt ab: ")));
    }
};

// A core application without a GUI: the waits need an event loop, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(PortalClientTest)
#include "test_portal_client.moc"
