// A stand-in for KDE's clipboard manager: owns "org.kde.klipper" on the session bus and serves
// setClipboardContents / getClipboardContents at "/klipper".
//
//   pictrove-fake-klipper [--mode ok|error|hang] [--record FILE]
//
// ok     stores the text (and writes it to FILE, one call per file write) and replies
// error  answers every call with an error reply
// hang   never answers
// Prints "ready" on standard output once the name is owned.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>

#include <cstdio>

class FakeKlipper : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.klipper.klipper")

public:
    FakeKlipper(QString mode, QString record) : mode_(std::move(mode)), record_(std::move(record)) { }

public slots:
    Q_SCRIPTABLE void setClipboardContents(const QString &text)
    {
        if (!answer())
            return;
        contents_ = text;
        if (!record_.isEmpty()) {
            QFile file(record_);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(text.toUtf8());
        }
    }

    Q_SCRIPTABLE QString getClipboardContents()
    {
        if (!answer())
            return {};
        return contents_;
    }

private:
    // False when the call gets no normal reply in this mode.
    bool answer()
    {
        if (mode_ == QStringLiteral("error")) {
            sendErrorReply(QStringLiteral("org.kde.klipper.Error.Refused"), QStringLiteral("abgelehnt"));
            return false;
        }
        if (mode_ == QStringLiteral("hang")) {
            setDelayedReply(true);
            return false;
        }
        return true;
    }

    QString mode_;
    QString record_;
    QString contents_;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("mode"), QStringLiteral("ok, error or hang"), QStringLiteral("mode"), QStringLiteral("ok")});
    parser.addOption({QStringLiteral("record"), QStringLiteral("file for the last text"), QStringLiteral("file")});
    parser.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake klipper: no session bus\n");
        return 1;
    }
    FakeKlipper klipper(parser.value(QStringLiteral("mode")), parser.value(QStringLiteral("record")));
    if (!bus.registerObject(QStringLiteral("/klipper"), &klipper, QDBusConnection::ExportScriptableSlots)) {
        std::fprintf(stderr, "fake klipper: cannot register /klipper\n");
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.kde.klipper"))) {
        std::fprintf(stderr, "fake klipper: cannot own org.kde.klipper\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_klipper.moc"
