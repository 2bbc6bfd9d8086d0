// A Secret Service that never answers, as a locked keyring whose unlock prompt cannot appear
// looks to its callers: owns "org.freedesktop.secrets" on the session bus and takes every call
// to any of its objects without replying. Prints "ready" on standard output once the name is
// owned; counts the calls it swallowed in the file given as its only argument.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>

#include <cstdio>

class Silent : public QDBusVirtualObject {
public:
    explicit Silent(QString record) : record_(std::move(record)) { }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        ++calls_;
        if (!record_.isEmpty()) {
            QFile file(record_);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QByteArray::number(calls_));
        }
        return true;  // taken, and never answered
    }

private:
    QString record_;
    int calls_ = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Silent silent(args.size() > 1 ? args.at(1) : QString());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake secrets: no session bus\n");
        return 1;
    }
    if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "fake secrets: cannot register the objects\n");
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "fake secrets: the name is taken\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
