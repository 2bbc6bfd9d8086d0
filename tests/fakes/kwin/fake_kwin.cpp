// A stand-in for KWin's screenshot interface; see fake_kwin.h for how tests steer it.
#include "fakes/kwin/fake_kwin.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

using pictrove::testing::fake_kwin_image;

// Plays a scripted screenshot service: Control::Configure() stores a behaviour map in the shared
// State, and each later capture reads it to choose between silence, an error, or a reply followed
// by pixels on the caller's pipe. Incoming maps go through plain() first, which unwraps nested
// variants and demarshals maps and string arrays, so that later lookups by key see ordinary Qt
// types. capture() sends its replies by hand, which puts the reply ahead of the detached writer
// thread. State belongs to the main thread; the writer gets only a descriptor and a copy of the
// bytes.
QVariant plain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plain(qvariant_cast<QDBusVariant>(value).variant());
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
        if (arg.currentType() == QDBusArgument::MapType) {
            QVariantMap map = qdbus_cast<QVariantMap>(arg);
            // The values of an inner map can be wrapped containers themselves, so each one is
            // unwrapped in turn.
            for (auto it = map.begin(); it != map.end(); ++it)
                *it = plain(*it);
            return map;
        }
        if (arg.currentType() == QDBusArgument::ArrayType)
            return qdbus_cast<QStringList>(arg);
    }
    return value;
}

struct State {
    QVariantMap behaviour;
    QVariantMap last_call;
    int captures = 0;
    int probes = 0;
    QList<QDBusMessage> unanswered;  // calls that never get a reply
    // While a duplicate of the write end stays here, the reader gets all the bytes but no end of
    // file.
    QList<int> held;                 // pipes kept open
};

State &state()
{
    static State s;
    return s;
}

// Runs on its own thread and takes the data by value, so the bytes outlive capture(). write() may
// accept only part of them, so the loop goes on from `done`.
void write_all(int fd, QByteArray data, bool close_after)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n <= 0)
            break;  // the reader went away
        done += n;
    }
    if (close_after)
        ::close(fd);
}

class ScreenShot2 : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWin.ScreenShot2")
    Q_PROPERTY(uint Version READ version)

public:
    uint version()
    {
        // Reading the property has this side effect, which LastCall() reports as "probes".
        ++state().probes;
        return 4;
    }

public Q_SLOTS:
    QVariantMap CaptureWorkspace(const QVariantMap &options, const QDBusUnixFileDescriptor &pipe)
    {
        return capture(QStringLiteral("CaptureWorkspace"), {}, options, pipe);
    }
    QVariantMap CaptureScreen(const QString &name, const QVariantMap &options, const QDBusUnixFileDescriptor &pipe)
    {
        return capture(QStringLiteral("CaptureScreen"), name, options, pipe);
    }
    QVariantMap CaptureActiveWindow(const QVariantMap &options, const QDBusUnixFileDescriptor &pipe)
    {
        return capture(QStringLiteral("CaptureActiveWindow"), {}, options, pipe);
    }

private:
    QVariantMap capture(
        const QString &method, const QString &screen, const QVariantMap &options, const QDBusUnixFileDescriptor &pipe)
    {
        State &s = state();
        const QVariantMap &b = s.behaviour;
        ++s.captures;
        QVariantMap plain_options;
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            plain_options.insert(it.key(), plain(it.value()));
        // Recorded before the behaviour is applied, so calls that are refused or never answered
        // show up in LastCall() too.
        s.last_call = {
            {QStringLiteral("method"), method},
            {QStringLiteral("screen"), screen},
            {QStringLiteral("options"), plain_options},
            {QStringLiteral("fd_valid"), pipe.isValid()},
        };
        // Stops QtDBus from replying with the returned map. From here on each path sends its own
        // message or none, and the `return {}` values are discarded.
        setDelayedReply(true);
        if (!b.value(QStringLiteral("answer"), true).toBool()) {
            s.unanswered.append(message());
            return {};
        }
        if (b.contains(QStringLiteral("error_name"))) {
            connection().send(message().createErrorReply(
                b.value(QStringLiteral("error_name")).toString(), b.value(QStringLiteral("error_text")).toString()));
            return {};
        }

        const int width = b.value(QStringLiteral("width"), 64).toInt();
        const int height = b.value(QStringLiteral("height"), 48).toInt();
        const auto format = static_cast<QImage::Format>(
            b.value(QStringLiteral("format"), int(QImage::Format_ARGB32_Premultiplied)).toInt());
        const QImage image = fake_kwin_image(width, height, format);
        // Bytes per row without padding, with bits rounded up: 64 pixels of 32 bits give (2048 +
        // 7) / 8 = 256, so the default stride is 272.
        const qsizetype row = (qsizetype(width) * image.depth() + 7) / 8;
        const qsizetype stride = b.value(QStringLiteral("stride"), row + 16).toLongLong();
        QByteArray data;
        for (int y = 0; y < height; ++y) {
            // Copies only the pixel bytes, without QImage's own row alignment. resize() then fills
            // up to the stride with 0xab, or cuts the row when the stride is smaller than it.
            QByteArray line(reinterpret_cast<const char *>(image.constScanLine(y)), row);
            line.resize(stride, '\xab');
            data += line;
        }
        // A negative limit, or one past the end, leaves the data whole; 0 sends no bytes at all.
        // The reply still describes the full image.
        const qint64 limit = b.value(QStringLiteral("write"), -1).toLongLong();
        if (limit >= 0 && limit < data.size())
            data.truncate(limit);

        QVariantMap reply {
            {QStringLiteral("type"), QStringLiteral("raw")},
            {QStringLiteral("width"), uint(width)},
            {QStringLiteral("height"), uint(height)},
            {QStringLiteral("stride"), uint(stride)},
            {QStringLiteral("format"), uint(format)},
        };
        // Overrides change only the reply, since the pixels are already built. "omit" is applied
        // afterwards, so a key named in both is missing from the reply.
        const QVariantMap overrides = b.value(QStringLiteral("reply")).toMap();
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            reply.insert(it.key(), it.value());
        for (const QString &key : b.value(QStringLiteral("omit")).toStringList())
            reply.remove(key);
        connection().send(message().createReply(QVariant(reply)));

        // Like KWin, write after the reply, from another thread: the pipe holds far less than an
        // image, so the writer waits for the reader.
        const int fd = ::dup(pipe.fileDescriptor());
        const bool hold = b.value(QStringLiteral("hold")).toBool();
        // This duplicate has to be taken before the thread starts, because write_all() closes `fd`
        // when it is done.
        if (hold)
            s.held.append(::dup(fd));
        // The thread works on a duplicate because `pipe` closes its own descriptor when it is
        // destroyed. Detaching lets the event loop serve further calls while the writer waits for
        // its reader.
        std::thread(write_all, fd, data, true).detach();
        return {};
    }
};

const QString SCREENSHOT_PATH = QStringLiteral("/org/kde/KWin/ScreenShot2");

// The export flags are fixed at registration, so showing or hiding the Version property means
// registering again. The path has to be freed first, as registerObject() fails on an occupied one.
bool publish(ScreenShot2 *screenshot, bool with_version)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(SCREENSHOT_PATH);
    QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllSlots;
    if (with_version)
        options |= QDBusConnection::ExportAllProperties;
    return bus.registerObject(SCREENSHOT_PATH, screenshot, options);
}

class Control : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pictrove.FakeKWin")

public:
    explicit Control(ScreenShot2 *screenshot) : screenshot_(screenshot) { }

public Q_SLOTS:
    void Configure(const QVariantMap &behaviour)
    {
        QVariantMap plain_behaviour;
        for (auto it = behaviour.cbegin(); it != behaviour.cend(); ++it)
            plain_behaviour.insert(it.key(), plain(it.value()));
        // Replaces the whole map, so keys set by an earlier Configure() fall back to their
        // defaults. The counters and the last call are kept.
        state().behaviour = plain_behaviour;
        publish(screenshot_, !plain_behaviour.value(QStringLiteral("no_version")).toBool());
    }
    // Before the first capture the map holds only the two counters.
    QVariantMap LastCall()
    {
        QVariantMap call = state().last_call;
        call.insert(QStringLiteral("captures"), state().captures);
        call.insert(QStringLiteral("probes"), state().probes);
        return call;
    }

private:
    ScreenShot2 *screenshot_;
};

}  // namespace

int main(int argc, char **argv)
{
    // Without this, writing to a pipe whose reader has gone would kill the process; now write()
    // fails and write_all() stops.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenShot2 screenshot;
    Control control(&screenshot);
    // The name is claimed last, so a client that waits for it finds both objects in place.
    if (!publish(&screenshot, true) ||
        !bus.registerObject(pictrove::testing::FAKE_KWIN_CONTROL_PATH, &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.kde.KWin"))) {
        std::fprintf(stderr, "fake_kwin: cannot register on the session bus\n");
        return 1;
    }
    return app.exec();
}

#include "fake_kwin.moc"
