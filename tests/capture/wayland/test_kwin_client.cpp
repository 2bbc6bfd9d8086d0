// The KWin screenshot client against a fake KWin on a private session bus.
#include "capture/sources/kwin_screenshot.h"
#include "core/constants.h"
#include "fakes/kwin/fake_kwin.h"
#include "support/private_bus.h"
#include "support/testmain.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace pictrove;
using pictrove::testing::fake_kwin_image;
using pictrove::testing::fake_kwin_pixel;

namespace {

// Three rows of capture_failures_data expect this text and compare it in full, so a change of
// wording in the client has to be repeated here.
const QString REFUSED =
    QStringLiteral("KWin erlaubt Pictrove die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).");

// `size` is text rather than a QSize so that a row can spell out what the client read from the
// reply, even "0x2" or "-9223372036854775808x2". incomplete(39, "4x2") ends in "(39 Bytes für
// 4x2).".
QString incomplete(qint64 bytes, const QString &size)
{
    return QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2).").arg(bytes).arg(size);
}

// The message of the KWinError that `work` throws, or "no error".
template <typename F> QString error_of(F &&work)
{
    // Other exception types pass through and fail the test. A call that does not throw yields a
    // text that none of the expected messages equals, so a missing error shows up in the
    // comparison.
    try {
        work();
    } catch (const kwin::KWinError &e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

// The descriptors this process holds open; with `kind` ("pipe", "socket") only those of that kind.
int open_descriptors(const QString &kind = {})
{
    // The entries are symbolic links, and those of pipes and sockets point to names such as
    // "pipe:[123]" that exist nowhere as files. QDir::System is what makes the listing include
    // them.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (kind.isEmpty() || QFile::symLinkTarget(fds.filePath(fd)).section('/', -1).startsWith(kind + ':'))
            ++count;
    return count;
}

// Every pixel of `image` is the fake's picture.
bool shows_fake_picture(const QImage &image, int width, int height)
{
    // The size comes first: the loop below must not ask for pixels outside the image, and a null
    // image (0x0) is turned down here.
    if (image.width() != width || image.height() != height)
        return false;
    // pixel() converts from whatever format the image has, so the same comparison serves RGB888,
    // RGBA8888 and the premultiplied default.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image.pixel(x, y) != fake_kwin_pixel(x, y))
                return false;
    return true;
}

}  // namespace

// Drives kwin::capture(), kwin::available() and the reply parser. The slots run in the order they
// are declared and share one bus and one fake, which initTestCase() starts. What configure() sets
// stays in force for the next slot, so a test that captures from the fake sets its own behaviour
// first. without_kwin() stops the fake for good and has to remain the last test.
class KWinClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after the folder and before the fake: members are destroyed in reverse order, so
    // the fake goes before its bus, and the bus before the folder it was given.
    std::unique_ptr<testing::PrivateBus> bus_;
    std::unique_ptr<testing::Child> fake_;

    // Replaces the fake's behaviour for the calls that follow; an empty map brings back the plain,
    // successful answer. A failing QVERIFY2 marks the test as failed but returns from this helper
    // only, so the caller carries on.
    void configure(const QVariantMap &behaviour)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kwin::SERVICE, testing::FAKE_KWIN_CONTROL_PATH, testing::FAKE_KWIN_CONTROL_INTERFACE, "Configure");
        call << behaviour;
        const QDBusMessage reply = bus_->connection().call(call);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // What the fake noted about the latest capture ("method", "screen", "fd_valid", "options"),
    // along with "probes", the count that shows whether available() asked it anything.
    QVariantMap last_call()
    {
        const QDBusReply<QVariantMap> reply = bus_->connection().call(QDBusMessage::createMethodCall(
            kwin::SERVICE, testing::FAKE_KWIN_CONTROL_PATH, testing::FAKE_KWIN_CONTROL_INTERFACE, "LastCall"));
        return reply.value();
    }

    QVariantMap last_options()
    {
        // A map nested in a D-Bus map arrives as a QDBusArgument that is not yet unpacked; toMap()
        // would give an empty map here.
        return qdbus_cast<QVariantMap>(last_call().value(QStringLiteral("options")).value<QDBusArgument>());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // available() answers false whenever this variable is set, so one inherited from the
        // surrounding shell would fail the tests.
        qunsetenv("FLATPAK_ID");
        bus_ = std::make_unique<testing::PrivateBus>(dir_.path());
        const QString error = bus_->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The client finds its bus through this variable, as without_a_bus() shows, so it has to
        // be set before the first call into kwin.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
        fake_ = std::make_unique<testing::Child>(
            QStringLiteral(FAKE_KWIN), QStringList {}, env, dir_.filePath(QStringLiteral("fake_kwin.log")));
        const QString started = fake_->start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        // A started process does not own its bus name yet. Without this wait the first tests could
        // run into a bus on which nobody answers for KWin.
        QVERIFY2(bus_->wait_for_owner(kwin::SERVICE, 10000), qPrintable(fake_->log()));
    }

    void cleanupTestCase()
    {
        // The fake is a client of the bus, so it goes first.
        fake_.reset();
        bus_.reset();
    }

    void desktop_entry_authorises_the_executable()
    {
        // The whole text is compared, so the order of the keys and the final line break count too.
        // The path contains a space, which is why the Exec value is quoted; without a second
        // argument the icon is APP_ID.
        QCOMPARE(kwin::desktop_entry(QStringLiteral("/opt/Pictrove Desktop/pictrove")),
            QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Pictrove Desktop\n"
                           "Exec=\"/opt/Pictrove Desktop/pictrove\"\n"
                           "Icon=") +
                APP_ID +
                QStringLiteral("\n"
                               "NoDisplay=true\n"
                               "Terminal=false\n"
                               "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"));
        // The line breaks on both sides make this a match of the complete line, not of a part of
        // it.
        QVERIFY(kwin::desktop_entry(QStringLiteral("/usr/bin/pictrove"), QStringLiteral("/usr/share/p.svg"))
                    .contains(QStringLiteral("\nIcon=/usr/share/p.svg\n")));
    }

    void desktop_entry_escapes_what_would_break_the_line()
    {
        // A backslash is doubled and a line break cannot start a line of its own; everything else
        // stays as it is, since KWin compares the path after unescaping the value only.
        const QString entry = kwin::desktop_entry(QStringLiteral("/tmp/a $c`d`%e\\f\ng"));
        // The path holds one backslash and one real line break. In the entry they become two
        // backslashes, and a backslash followed by the letter n.
        QVERIFY2(entry.contains(QStringLiteral("\nExec=\"/tmp/a $c`d`%e\\\\f\\ng\"\n")), qPrintable(entry));
        // Eight lines, the header and seven keys, each with its line break. A raw line break from
        // the path would make it nine.
        QCOMPARE(entry.count(QLatin1Char('\n')), 8);
    }

    void running_executable_is_this_program()
    {
        const auto path = kwin::running_executable();
        QVERIFY(path.has_value());
        // The expected path is canonical, so a start through a symbolic link must still give the
        // real file.
        QCOMPARE(*path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }

    void image_from_reply_data()
    {
        // `bytes` is the length of the pixel data handed over with the reply. The base reply needs
        // 40: two rows of 20, each with 4 pixels of 4 bytes and 4 bytes of padding.
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("error");  // empty: the image is built

        const QVariantMap ok {{"type", "raw"}, {"width", 4u}, {"height", 2u}, {"stride", 20u}, {"format", 6u}};
        // Copies the good reply and changes one key, so the rows do not affect each other. An
        // invalid value, written {}, removes the key instead.
        auto with = [&](const QString &key, const QVariant &value) {
            QVariantMap reply = ok;
            if (value.isValid())
                reply.insert(key, value);
            else
                reply.remove(key);
            return reply;
        };
        QTest::newRow("padded rows") << ok << 40 << QString();
        QTest::newRow("more bytes than needed") << ok << 100 << QString();
        QTest::newRow("no type is raw") << with("type", {}) << 40 << QString();
        QTest::newRow("other type") << with("type", "png") << 40
                                    << QStringLiteral("Unbekanntes Bildformat von KWin: png");
        QTest::newRow("one byte short") << ok << 39 << incomplete(39, "4x2");
        QTest::newRow("nothing") << ok << 0 << incomplete(0, "4x2");
        // The message names the size as it was read: a missing value, a text, a fraction or a
        // number beyond the integer range counts as 0, while a negative one keeps its sign.
        QTest::newRow("no width") << with("width", {}) << 40 << incomplete(40, "0x2");
        QTest::newRow("zero height") << with("height", 0u) << 40 << incomplete(40, "4x0");
        QTest::newRow("negative width") << with("width", -4) << 40 << incomplete(40, "-4x2");
        QTest::newRow("width no number") << with("width", "four") << 40 << incomplete(40, "0x2");
        QTest::newRow("width as a fraction") << with("width", 4.5) << 40 << incomplete(40, "0x2");
        QTest::newRow("height beyond any integer") << with("height", 1e300) << 40 << incomplete(40, "4x0");
        QTest::newRow("width as a whole double") << with("width", 4.0) << 40 << QString();
        // Four pixels of 4 bytes need 16 bytes, so 15 is the largest stride that must be refused.
        QTest::newRow("stride shorter than a row") << with("stride", 15u) << 40 << incomplete(40, "4x2");
        QTest::newRow("stride zero") << with("stride", 0u) << 40 << incomplete(40, "4x2");
        QTest::newRow("stride negative") << with("stride", -20) << 40 << incomplete(40, "4x2");
        QTest::newRow("stride huge") << with("stride", qint64(1) << 40) << 40 << incomplete(40, "4x2");
        QTest::newRow("format invalid") << with("format", 0u) << 40 << incomplete(40, "4x2");
        // Four indexed pixels take 4 bytes and would fit both the stride and the data, so the
        // format itself has to be the ground for refusal.
        QTest::newRow("format indexed") << with("format", uint(QImage::Format_Indexed8)) << 40 << incomplete(40, "4x2");
        QTest::newRow("format unknown") << with("format", uint(QImage::NImageFormats)) << 40 << incomplete(40, "4x2");
        QTest::newRow("format 999") << with("format", 999u) << 40 << incomplete(40, "4x2");
        // At 8 bytes a pixel the row needs 32 bytes, more than the stride of 20.
        QTest::newRow("format 64-bit with 32-bit rows")
            << with("format", uint(QImage::Format_RGBA64)) << 40 << incomplete(40, "4x2");
        // Sizes whose byte count would wrap around in 32 bits, without a stride of their own.
        QVariantMap wrapping = with("stride", {});
        // 1073741825 is 2^30 + 1. Times 4 that is 2^32 + 4, which 32 bits would cut down to a row
        // of 4 bytes; two such rows would seem to fit into the 40 bytes.
        wrapping.insert("width", 1073741825u);
        QTest::newRow("width wraps the row length") << wrapping << 40 << incomplete(40, "1073741825x2");
        QVariantMap huge = with("stride", {});
        // Here a row of 400,000 bytes is harmless by itself; it is the product with the height,
        // 40,000,000,000 bytes, that exceeds 32 bits.
        huge.insert("width", 100000u);
        huge.insert("height", 100000u);
        QTest::newRow("absurd size") << huge << 40 << incomplete(40, "100000x100000");
        // The smallest width: its default stride (4 bytes a pixel) cannot even be computed.
        QVariantMap smallest = with("stride", {});
        // Multiplying this value by 4 overflows even 64 bits, so the width has to be rejected
        // before a default stride is worked out from it.
        smallest.insert("width", std::numeric_limits<qlonglong>::min());
        QTest::newRow("smallest width, no stride") << smallest << 40 << incomplete(40, "-9223372036854775808x2");
    }

    void image_from_reply()
    {
        QFETCH(QVariantMap, reply);
        QFETCH(int, bytes);
        QFETCH(QString, error);
        // The bytes of a 4x2 picture with rows of 20 bytes.
        const QImage picture = fake_kwin_image(4, 2, QImage::Format_ARGB32_Premultiplied);
        QByteArray data;
        // The padding is not zero and lies between the rows, so a reader that ignored the stride
        // would take it for pixels of the second row.
        for (int y = 0; y < 2; ++y)
            data += QByteArray(reinterpret_cast<const char *>(picture.constScanLine(y)), 16) + QByteArray(4, '\x7f');
        // Brings the 40 bytes to the length of the row: filled up to 100, or, because of `true`,
        // cut to 39 or 0.
        data = data.leftJustified(bytes, '\x7f', true);
        if (error.isEmpty()) {
            const QImage image = kwin::image_from_reply(reply, data);
            QVERIFY(shows_fake_picture(image, 4, 2));
        } else {
            QCOMPARE(error_of([&] { kwin::image_from_reply(reply, data); }), error);
        }
    }

    // Formats whose pixels have unused bits (RGB444 takes 16 bits for 12) keep every byte of their
    // rows, also with rows that do not start on 32-bit boundaries (found by fuzz_kwin_reply).
    void image_from_reply_keeps_whole_rows_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("stride");
        for (const QImage::Format format : {QImage::Format_RGB444, QImage::Format_RGB555, QImage::Format_RGB666,
                 QImage::Format_ARGB8555_Premultiplied, QImage::Format_RGB888, QImage::Format_RGBX64}) {
            // Bytes in a row of three pixels, by the depth in memory and not by the bits in use: 6
            // for RGB444 (16 bits), 9 for RGB888, 24 for RGBX64.
            const int row = 3 * QImage(1, 1, format).depth() / 8;
            // For RGB444 this gives strides of 6, 7 and 10, none a multiple of 4, whereas QImage
            // aligns rows of its own to 4 bytes.
            for (const int pad : {0, 1, 4})
                QTest::addRow("format %d, %d bytes of padding", int(format), pad) << int(format) << row + pad;
        }
    }

    void image_from_reply_keeps_whole_rows()
    {
        QFETCH(int, format);
        QFETCH(int, stride);
        const int row = 3 * QImage(1, 1, QImage::Format(format)).depth() / 8;
        QByteArray data(stride * 2, '\0');
        // The factor is odd, so values repeat only after 256 bytes. The data is at most 56 bytes
        // long, so a row taken from the wrong offset cannot match by chance.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 37 + 11);
        const QVariantMap reply {{"width", 3u}, {"height", 2u}, {"stride", stride}, {"format", format}};
        const QImage image = kwin::image_from_reply(reply, data);
        QCOMPARE(image.format(), QImage::Format(format));
        for (int y = 0; y < 2; ++y) {
            // Only the pixel bytes are compared, since the padding need not survive. With a stride
            // of 7 the second RGB444 row is bytes 7 to 12 of the data.
            QCOMPARE(
                QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), row), data.mid(y * stride, row));
        }
    }

    void image_from_reply_counts_every_byte_received()
    {
        const QVariantMap reply {{"width", 4u}, {"height", 2u}};
        // The third argument is the number of bytes received, which may exceed the data passed.
        // The 12 bytes are too few for the 32 of a 4x2 image, and that decides; the 5000 only goes
        // into the message.
        QCOMPARE(error_of([&] { kwin::image_from_reply(reply, QByteArray(12, 'x'), 5000); }), incomplete(5000, "4x2"));
    }

    void available_asks_for_the_version()
    {
        QVERIFY(kwin::available());
        // The fake stays on the bus but gives no version, so owning the name is not enough for a
        // yes.
        configure({{"no_version", true}});
        QVERIFY(!kwin::available());
        // Clears the setting, which would otherwise outlast this test, and shows that the earlier
        // no was not remembered.
        configure({});
        QVERIFY(kwin::available());
    }

    void available_is_false_inside_flatpak_without_asking()
    {
        // The counter runs across tests, so only its difference says anything: the same number
        // afterwards means that the fake was not asked.
        const int probes = last_call().value("probes").toInt();
        qputenv("FLATPAK_ID", "com.example.Pictrove");
        const bool answer = kwin::available();
        // Unset before the checks, because a failing check returns at once and would leave the
        // variable set for the later tests.
        qunsetenv("FLATPAK_ID");
        QVERIFY(!answer);
        QCOMPARE(last_call().value("probes").toInt(), probes);
    }

    void capture_kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("decoration");
        QTest::newRow("workspace") << "workspace"
                                   << ""
                                   << "CaptureWorkspace" << false;
        QTest::newRow("screen") << "screen"
                                << "Virtual-1"
                                << "CaptureScreen" << false;
        QTest::newRow("window") << "window"
                                << ""
                                << "CaptureActiveWindow" << true;
    }

    void capture_kinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, screen);
        QFETCH(QString, method);
        QFETCH(bool, decoration);
        configure({});
        const QImage image = kwin::capture(kind, screen);
        QVERIFY(shows_fake_picture(image, 64, 48));
        const QVariantMap call = last_call();
        QCOMPARE(call.value("method").toString(), method);
        // Empty for the workspace and the window, where a screen name would mean nothing.
        QCOMPARE(call.value("screen").toString(), screen);
        QVERIFY(call.value("fd_valid").toBool());
        const QVariantMap options = last_options();
        QCOMPARE(options.value("include-cursor"), QVariant(false));
        QCOMPARE(options.value("native-resolution"), QVariant(true));
        QCOMPARE(options.contains("include-decoration"), decoration);
        if (decoration)
            QCOMPARE(options.value("include-decoration"), QVariant(true));
        // Counting the options also catches an additional one that the checks above do not name.
        QCOMPARE(options.size(), decoration ? 3 : 2);
    }

    void capture_default_is_the_workspace()
    {
        configure({});
        QVERIFY(!kwin::capture().isNull());
        QCOMPARE(last_call().value("method").toString(), QStringLiteral("CaptureWorkspace"));
    }

    void capture_layouts_data()
    {
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The fake normally pads its rows, so the stride is set to 256 here as well as left out of
        // the reply. Only then does the client's assumption of width x 4 fit the data.
        QTest::newRow("no stride: rows of width x 4")
            << QVariantMap {{"stride", 64 * 4}, {"omit", QStringList {"stride"}}} << 64 << 48;
        QTest::newRow("no format: ARGB32 premultiplied") << QVariantMap {{"omit", QStringList {"format"}}} << 64 << 48;
        // 33 pixels of 3 bytes make rows of exactly 99 bytes, which do not end on a 32-bit
        // boundary.
        QTest::newRow("RGB888, odd rows")
            << QVariantMap {{"width", 33}, {"height", 7}, {"format", 13}, {"stride", 99}} << 33 << 7;
        QTest::newRow("RGBA8888") << QVariantMap {{"format", int(QImage::Format_RGBA8888)}} << 64 << 48;
        // Larger than a pipe holds: the reader must keep up with the writer.
        QTest::newRow("1920x1080") << QVariantMap {{"width", 1920}, {"height", 1080}} << 1920 << 1080;
    }

    void capture_layouts()
    {
        QFETCH(QVariantMap, behaviour);
        QFETCH(int, width);
        QFETCH(int, height);
        configure(behaviour);
        QVERIFY(shows_fake_picture(kwin::capture(), width, height));
    }

    void capture_failures_data()
    {
        QTest::addColumn<QVariantMap>("behaviour");
        QTest::addColumn<QString>("error");
        // All the bytes the fake writes for its 64x48 picture: rows of 272 bytes, 13056 in total.
        // The rows with a false "reply" expect this number because the data itself arrives
        // complete.
        const int size = (64 * 4 + 16) * 48;
        QTest::newRow("not authorised") << QVariantMap {{"error_name", "org.kde.KWin.ScreenShot2.Error.NoAuthorized"},
                                               {"error_text", "The process is not authorized to take a screenshot"}}
                                        << REFUSED;
        // The text gives no hint, so the error name alone has to lead to the refusal message.
        QTest::newRow("not authorised by name")
            << QVariantMap {{"error_name", "org.kde.KWin.Error.NotAuthorized"}, {"error_text", "Nein"}} << REFUSED;
        // The reverse: the name says nothing, and the text has the word in capitals, so the search
        // must ignore case.
        QTest::newRow("not authorised by text")
            << QVariantMap {{"error_name", "org.kde.KWin.Error.Refused"}, {"error_text", "Caller is not AUTHORIZED"}}
            << REFUSED;
        QTest::newRow("other error") << QVariantMap {{"error_name", "org.kde.KWin.ScreenShot2.Error.InvalidScreen"},
                                            {"error_text", "Invalid screen requested"}}
                                     << QStringLiteral("KWin lehnt ab: Invalid screen requested");
        // With no text to show, the message falls back on the error's name.
        QTest::newRow("error without text")
            << QVariantMap {{"error_name", "org.kde.KWin.ScreenShot2.Error.Cancelled"}}
            << QStringLiteral("KWin lehnt ab: org.kde.KWin.ScreenShot2.Error.Cancelled");
        QTest::newRow("pipe closed without data") << QVariantMap {{"write", 0}} << incomplete(0, "64x48");
        QTest::newRow("too few bytes") << QVariantMap {{"write", 1000}} << incomplete(1000, "64x48");
        QTest::newRow("another type") << QVariantMap {{"reply", QVariantMap {{"type", "png"}}}}
                                      << QStringLiteral("Unbekanntes Bildformat von KWin: png");
        QTest::newRow("stride shorter than a row")
            << QVariantMap {{"reply", QVariantMap {{"stride", 8u}}}} << incomplete(size, "64x48");
        QTest::newRow("unknown format") << QVariantMap {{"reply", QVariantMap {{"format", 4242u}}}}
                                        << incomplete(size, "64x48");
        // The same 2^30 + 1 as in image_from_reply_data, this time through the pipe. The stride is
        // left out because the real one would already be too short for such a width.
        QTest::newRow("width beyond the data's rows")
            << QVariantMap {{"reply", QVariantMap {{"width", 1073741825u}}}, {"omit", QStringList {"stride"}}}
            << incomplete(size, "1073741825x48");
        // The stride of 272 stays in the reply, far below the 280,000 bytes that a row of this
        // width needs.
        QTest::newRow("absurd size") << QVariantMap {{"reply", QVariantMap {{"width", 70000u}, {"height", 70000u}}}}
                                     << incomplete(size, "70000x70000");
    }

    void capture_failures()
    {
        QFETCH(QVariantMap, behaviour);
        QFETCH(QString, error);
        configure(behaviour);
        QCOMPARE(error_of([] { kwin::capture(); }), error);
    }

    void capture_leaves_no_descriptor_open()
    {
        configure({});
        kwin::capture();  // the bus library opens what it keeps for the process
        const int pipes = open_descriptors(QStringLiteral("pipe"));
        const int before = open_descriptors();
        // Each call opens a bus connection and a pipe; none of them may stay open.
        for (int round = 0; round < 4; ++round) {
            // The three ways out of a capture: an image, an error after reading too little, and a
            // refusal before any pixels come. Four rounds of them make twelve captures, so even
            // one descriptor left behind per call is clearly visible.
            for (const QVariantMap &behaviour : {QVariantMap {}, QVariantMap {{"write", 10}},
                     QVariantMap {{"error_name", "org.kde.KWin.ScreenShot2.Error.NoAuthorized"}}}) {
                configure(behaviour);
                try {
                    kwin::capture();
                } catch (const kwin::KWinError &) { }
            }
        }
        // The bus library opens and closes descriptors of its own on its thread, a moment later;
        // the twelve pipes of the captures must all be gone.
        QVERIFY2(testing::wait_for([&] { return open_descriptors(QStringLiteral("pipe")) <= pipes; }, 3000),
            qPrintable(QStringLiteral("%1 pipes open before, %2 after").arg(pipes).arg(open_descriptors("pipe"))));
        // The total also covers the bus connections, which the count of pipes misses. Fewer than
        // before is fine, as the bus library may have closed some of its own.
        QVERIFY2(testing::wait_for([&] { return open_descriptors() <= before; }, 3000),
            qPrintable(QStringLiteral("%1 open before, %2 after").arg(before).arg(open_descriptors())));
    }

    void capture_waits_ten_seconds_for_the_reply()
    {
        configure({{"answer", false}});
        QElapsedTimer clock;
        clock.start();
        const QString error = error_of([] { kwin::capture(); });
        // Only the start is compared, since the rest of the message comes from the bus library.
        QVERIFY2(error.startsWith(QStringLiteral("KWin lehnt ab: ")), qPrintable(error));
        // The lower bound shows that the client really waited, with half a second of tolerance.
        // The upper one lies below the bus library's default timeout of 25 seconds, so the limit
        // must be the client's own.
        QVERIFY2(clock.elapsed() >= 9500 && clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    }

    void capture_waits_ten_seconds_for_the_pixels()
    {
        // KWin answers and then keeps its end of the pipe open without finishing the image.
        configure({{"write", 100}, {"hold", true}});
        QElapsedTimer clock;
        clock.start();
        // Not the message for an incomplete image: 100 bytes followed by a closed pipe would give
        // that one, but here the end of the data never comes.
        QCOMPARE(error_of([] { kwin::capture(); }), QStringLiteral("KWin hat das Bild nicht rechtzeitig geliefert."));
        QVERIFY2(clock.elapsed() >= 9500 && clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    }

    void without_a_bus()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // A socket path in the test's folder where nothing listens, so connecting fails.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus").toUtf8());
        const QString error = error_of([] { kwin::capture(); });
        const bool answer = kwin::available();
        // Restored before the checks, which may leave the function early; without_kwin() needs the
        // real address again.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY2(error.startsWith(QStringLiteral("Keine Verbindung zum Session-Bus: ")), qPrintable(error));
        // Some reason must follow the prefix, whatever its wording.
        QVERIFY(error.size() > QStringLiteral("Keine Verbindung zum Session-Bus: ").size());
        QVERIFY(!answer);
    }

    void without_kwin()
    {
        fake_->stop();
        // The bus gives up the name only once it notices the closed connection, so a call made
        // straight after stop() could still find an owner.
        QVERIFY(testing::wait_for([this] { return !bus_->has_owner(kwin::SERVICE); }, 5000));
        QVERIFY(!kwin::available());
        // The bus connection itself works here, so the failure is an error reply to the call and
        // not the message about a missing session bus.
        QVERIFY(error_of([] { kwin::capture(); }).startsWith(QStringLiteral("KWin lehnt ab: ")));
    }
};

// A QCoreApplication is enough: QImage needs no display, and applicationFilePath() above needs an
// application object. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(KWinClientTest)
#include "test_kwin_client.moc"
