// Helpers of the tests that run file actions as real processes in the headless desktop: a
// private home signed in to the local service, the notifications dunst received, the clipboard
// read back with xclip, and the program's windows found with xdotool.
#pragma once

#include "devserver_fixture.h"
#include "platform/platform_support.h"
#include "service/account.h"
#include "service/login.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace pictrove::testing {

inline const QString PROGRAM = QStringLiteral(PICTROVE_BINARY);

// A program's standard output (its errors are dropped), or empty when it failed or hung.
inline QByteArray output_of(const QString &program, const QStringList &arguments, int timeout_ms = 15000,
    const QByteArray &input = {}, int *exit_code = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    if (exit_code)
        *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// ---- The clipboard, as another program sees it

inline QString clipboard_text()
{
    return QString::fromUtf8(output_of(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
}

inline QImage clipboard_image()
{
    return QImage::fromData(output_of(QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                    QStringLiteral("-t"), QStringLiteral("image/png")}),
        "png");
}

// Puts a text on the clipboard with xclip, which keeps serving it until something else is copied.
inline bool put_on_clipboard(const QString &text)
{
    int status = -1;
    output_of(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")}, 15000,
        text.toUtf8(), &status);
    return status == 0;
}

// ---- Notifications, as dunst received them

struct Notice {
    QString app;
    QString title;
    QString message;

    bool operator==(const Notice &) const = default;
};

inline QDebug operator<<(QDebug debug, const Notice &notice)
{
    return debug << notice.app << notice.title << notice.message;
}

class DunstNotices {
public:
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("dunstctl")).isEmpty() &&
            !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    }

    // Forgets what came so far.
    DunstNotices() { mark(); }
    void mark()
    {
        const QList<Entry> entries = history();
        seen_ = entries.isEmpty() ? 0 : entries.last().id;
    }

    // The notifications that came since the last mark, oldest first.
    QList<Notice> since() const
    {
        QList<Notice> out;
        for (const Entry &entry : history()) {
            if (entry.id > seen_)
                out << entry.notice;
        }
        return out;
    }

    // Waits (generously) until at least `count` came, then a moment more for any late one.
    QList<Notice> wait_for(int count, int timeout_ms = 20000) const
    {
        QDeadlineTimer deadline(timeout_ms);
        while (since().size() < count && !deadline.hasExpired())
            QTest::qWait(100);
        QTest::qWait(300);
        return since();
    }

private:
    struct Entry {
        qint64 id;
        Notice notice;
    };
    // Every notification dunst has, oldest first: the shown ones are closed, which moves them
    // into its history.
    static QList<Entry> history()
    {
        output_of(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        const QJsonDocument doc =
            QJsonDocument::fromJson(output_of(QStringLiteral("dunstctl"), {QStringLiteral("history")}));
        QList<Entry> out;
        for (const QJsonValue &group : doc.object().value(QStringLiteral("data")).toArray()) {
            for (const QJsonValue &item : group.toArray()) {
                const QJsonObject o = item.toObject();
                const auto field = [&o](const char *name) {
                    return o.value(QLatin1String(name)).toObject().value(QStringLiteral("data"));
                };
                out << Entry {field("id").toInteger(),
                    {field("appname").toString(), field("summary").toString(), field("body").toString()}};
            }
        }
        std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.id < b.id; });
        return out;
    }
    qint64 seen_ = 0;
};

// ---- Windows

inline void xdotool(const QStringList &arguments)
{
    output_of(QStringLiteral("xdotool"), arguments);
}

// ---- The program's home

// A private configuration folder, temporary folder and log for the program's processes, and
// the local service. sign_in() leaves an account there as a finished sign-in does (tokens in
// the credential store of the headless desktop).
class FileActionHome {
public:
    FileActionHome()
    {
        env_.set("XDG_CONFIG_HOME", config());
        env_.unset("PICTROVE_WAIT_PID");
        env_.unset("APPIMAGE");
        env_.unset("FLATPAK_ID");
    }

    QString config() const { return root_.filePath(QStringLiteral("config")); }
    // The programs' own runtime folder (lock, capture files, the second-start socket).
    QString runtime() const { return runtime_.path(); }
    QString file(const QString &name) const { return root_.filePath(name); }

    bool start_service()
    {
        if (!server.start()) {
            qWarning() << server.error();
            return false;
        }
        return true;
    }

    bool sign_in()
    {
        server.set_option(QStringLiteral("auto_approve"), QStringLiteral("1"));
        const QJsonObject result = device_login(
            server.url(), [](const QString &, const QString &) {}, QStringLiteral("Testrechner"), nullptr,
            [](double) {});
        server.set_option(QStringLiteral("auto_approve"), QStringLiteral("0"));
        pictrove::sign_in(result);
        server.clear_requests();
        return current().has_value();
    }

    // The environment of the program's processes: this home, the runtime folder and the
    // headless desktop.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        return e;
    }

    QString log() const
    {
        QFile f(QDir(config()).filePath(QStringLiteral("pictrove/pictrove.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Capture files left behind by file actions.
    QStringList temp_files() const
    {
        return QDir(runtime() + QStringLiteral("/pictrove-captures/file-actions"))
            .entryList(QDir::Files | QDir::Hidden);
    }

    // The uploads the service received (each with its file name), oldest first.
    QJsonArray uploads() const { return server.requests(QStringLiteral("/api/upload")); }

    // A small real image of one colour, in the format its name's suffix gives.
    QString write_image(const QString &name, const QColor &colour = Qt::darkCyan, QSize size = QSize(64, 48)) const
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        return image.save(path, nullptr, 100) ? path : QString();
    }

    DevServer server {{QStringLiteral("--quiet")}};

private:
    QTemporaryDir root_;
    // Short: socket paths are limited to about 100 bytes, and the nested test desktops make the
    // temporary folder's path long.
    QTemporaryDir runtime_ {QStringLiteral("/tmp/pictrove-rt-XXXXXX")};
    EnvGuard env_;
};

// An address of an image page of the local service.
inline bool is_page_link(const QString &text, const DevServer &server)
{
    static const QRegularExpression page(
        QStringLiteral("^http://(127\\.0\\.0\\.1|localhost):(\\d+)/i/[A-Za-z0-9]{8}$"));
    const QRegularExpressionMatch m = page.match(text);
    return m.hasMatch() && m.captured(2).toInt() == server.port();
}

}  // namespace pictrove::testing
