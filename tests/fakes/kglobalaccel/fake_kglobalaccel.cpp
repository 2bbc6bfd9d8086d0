// A stand-in for KDE's shortcut service (kglobalaccel) of the older method generation, which the
// real service of this desktop no longer offers alone.
//
// Owns "org.kde.kglobalaccel" on the session bus and serves "org.kde.KGlobalAccel" at
// "/kglobalaccel" with getComponent(s) -> o, shortcut(as) -> ai and setForeignShortcut(as, ai).
//   fake_kglobalaccel [--refuse] [--read-only] COMPONENT...
// The components named on the command line exist; their actions start without a key.
//   --refuse     setForeignShortcut answers the error "org.kde.kglobalaccel.Refused"
//   --read-only  no setForeignShortcut at all
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QStringList>

#include <cstdio>

namespace {

struct State {
    QStringList components;
    QHash<QString, QList<int>> keys;  // "component/action" -> key codes
    bool refuse = false;
};

State &state()
{
    static State s;
    return s;
}

class ReadingAccel : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")

public Q_SLOTS:
    QDBusObjectPath getComponent(const QString &component)
    {
        if (!state().components.contains(component)) {
            sendErrorReply(QStringLiteral("org.kde.kglobalaccel.NoSuchComponent"),
                QStringLiteral("The component '%1' doesn't exist.").arg(component));
            return {};
        }
        return QDBusObjectPath(QStringLiteral("/component/") + component);
    }

    QList<int> shortcut(const QStringList &action)
    {
        return state().keys.value(action.value(0) + QLatin1Char('/') + action.value(1));
    }
};

class WritingAccel : public ReadingAccel {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")

public Q_SLOTS:
    void setForeignShortcut(const QStringList &action, const QList<int> &keys)
    {
        if (state().refuse) {
            sendErrorReply(QStringLiteral("org.kde.kglobalaccel.Refused"), QStringLiteral("Kein Zugriff"));
            return;
        }
        // As the real service: a set for an unknown component is answered and changes nothing.
        if (!state().components.contains(action.value(0)))
            return;
        state().keys.insert(action.value(0) + QLatin1Char('/') + action.value(1), keys);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool read_only = false;
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("--refuse"))
            state().refuse = true;
        else if (arg == QLatin1String("--read-only"))
            read_only = true;
        else
            state().components.append(arg);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QObject *service = read_only ? new ReadingAccel : new WritingAccel;
    if (!bus.registerObject(QStringLiteral("/kglobalaccel"), service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.kde.kglobalaccel"))) {
        std::fprintf(stderr, "fake_kglobalaccel: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fake_kglobalaccel.moc"
