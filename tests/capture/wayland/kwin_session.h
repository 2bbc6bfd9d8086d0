// A real KWin of the test's own: headless (virtual outputs), on a private session bus, with
// private runtime, home and data folders, optionally with Xwayland.
#pragma once

#include "test_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace pictrove::testing {

inline const QString KWIN_PROGRAM = QStringLiteral("/usr/bin/kwin_wayland");
inline const QString XWAYLAND_PROGRAM = QStringLiteral("/usr/bin/Xwayland");
inline const QString PORTAL_PROGRAM = QStringLiteral("/usr/libexec/xdg-desktop-portal");
inline const QString KDE_PORTAL_BACKEND_NAME = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");

// The first file that matches one of the patterns (wildcards allowed in every component).
inline QString first_existing(const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        QStringList found {QStringLiteral("/")};
        for (const QString &part : pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QStringList next;
            for (const QString &base : found)
                for (const QString &hit : QDir(base).entryList({part}, QDir::AllEntries | QDir::NoDotAndDotDot))
                    next.append(QDir(base).filePath(hit));
            found = next;
        }
        for (const QString &path : found)
            if (QFileInfo(path).isFile())
                return path;
    }
    return {};
}

// The KDE backend of the desktop portal, or empty.
inline QString kde_portal_backend()
{
    return first_existing({QStringLiteral("/usr/lib/*/libexec/xdg-desktop-portal-kde"),
        QStringLiteral("/usr/libexec/xdg-desktop-portal-kde")});
}

// Why the desktop portal with its KDE backend cannot run here, or nothing.
inline std::optional<QString> missing_kde_portal()
{
    if (!QFileInfo(PORTAL_PROGRAM).isExecutable())
        return QStringLiteral("xdg-desktop-portal is not installed (package xdg-desktop-portal)");
    if (kde_portal_backend().isEmpty())
        return QStringLiteral("xdg-desktop-portal-kde is not installed (package xdg-desktop-portal-kde)");
    if (first_existing({QStringLiteral("/usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so")}).isEmpty())
        return QStringLiteral("the portal backend's Wayland platform is not installed (package qtwayland5)");
    if (first_existing({QStringLiteral("/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so")}).isEmpty())
        return QStringLiteral("Qt's Wayland platform is not installed (package qt6-wayland)");
    return std::nullopt;
}

struct KWinOptions {
    int width = 1280;
    int height = 800;
    int outputs = 1;
    int scale = 1;
    bool xwayland = false;
    // Desktop entries written before KWin starts (KWin reads them once): file name -> text.
    std::vector<std::pair<QString, QString>> desktop_entries;
};

class KWinSession {
public:
    // Why this session cannot run here, when a piece that ./dev deps installs is missing.
    static std::optional<QString> missing_piece(const KWinOptions &options)
    {
        if (!QFileInfo(KWIN_PROGRAM).isExecutable())
            return QStringLiteral("kwin_wayland is not installed (package kwin-wayland)");
        if (options.xwayland && !QFileInfo(XWAYLAND_PROGRAM).isExecutable())
            return QStringLiteral("Xwayland is not installed (package xwayland)");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon is not installed (package dbus)");
        return std::nullopt;
    }

    // The same, for a session with the desktop portal and its KDE backend on top.
    static std::optional<QString> missing_piece_for_portal(const KWinOptions &options)
    {
        if (auto missing = missing_piece(options))
            return missing;
        return missing_kde_portal();
    }

    ~KWinSession() { stop(); }

    // Starts everything and points this process at it (bus, runtime and data folders). Empty
    // when KWin is up, else what went wrong.
    QString start(const KWinOptions &options)
    {
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");
        root_ = dir_.path();
        runtime_ = root_ + QStringLiteral("/runtime");
        home_ = root_ + QStringLiteral("/home");
        for (const QString &path :
            {runtime_, home_, home_ + QStringLiteral("/.local/share/applications"), home_ + QStringLiteral("/.config"),
                home_ + QStringLiteral("/.cache"), root_ + QStringLiteral("/bin"), root_ + QStringLiteral("/bus")})
            QDir().mkpath(path);
        QFile::setPermissions(runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const auto &[name, text] : options.desktop_entries) {
            QFile entry(home_ + QStringLiteral("/.local/share/applications/") + name);
            if (!entry.open(QIODevice::WriteOnly) || entry.write(text.toUtf8()) < 0)
                return QStringLiteral("cannot write the desktop entry ") + name;
        }

        bus_ = std::make_unique<PrivateBus>(root_ + QStringLiteral("/bus"));
        if (QString error = bus_->start(); !error.isEmpty())
            return error;

        env_ = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "SESSION_MANAGER",
                 "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"})
            env_.remove(QString::fromLatin1(name));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env_.insert(QStringLiteral("HOME"), home_);
        env_.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
        env_.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        for (const QString &name : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("HOME"),
                 QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_CACHE_HOME"),
                 QStringLiteral("DBUS_SESSION_BUS_ADDRESS")})
            qputenv(name.toLatin1().constData(), env_.value(name).toUtf8());

        // The installed binary carries a file capability that this kind of machine cannot grant
        // to a process; a plain copy of it runs.
        const QString kwin = root_ + QStringLiteral("/bin/kwin_wayland");
        if (!QFile::copy(KWIN_PROGRAM, kwin))
            return QStringLiteral("cannot copy kwin_wayland");
        QFile::setPermissions(kwin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList args {QStringLiteral("--virtual"), QStringLiteral("--width"), QString::number(options.width),
            QStringLiteral("--height"), QString::number(options.height), QStringLiteral("--output-count"),
            QString::number(options.outputs), QStringLiteral("--scale"), QString::number(options.scale),
            QStringLiteral("--socket"), SOCKET, QStringLiteral("--no-lockscreen"), QStringLiteral("--no-kactivities")};
        if (options.xwayland)
            args << QStringLiteral("--xwayland");
        kwin_ = std::make_unique<Child>(kwin, args, env_, root_ + QStringLiteral("/kwin.log"));
        if (QString error = kwin_->start(); !error.isEmpty())
            return error;
        if (!bus_->wait_for_owner(QStringLiteral("org.kde.KWin"), 20000) ||
            !wait_for([this] { return QFileInfo::exists(runtime_ + QLatin1Char('/') + SOCKET); }, 5000))
            return QStringLiteral("KWin did not come up: ") + kwin_->log();
        if (options.xwayland) {
            if (!wait_for([this] { return !x_display().isEmpty(); }, 20000))
                return QStringLiteral("KWin started no Xwayland: ") + kwin_->log();
        }
        return {};
    }

    // The environment for clients: the session's bus and folders, the Wayland socket.
    QProcessEnvironment wayland_env() const
    {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), SOCKET);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return env;
    }

    // The environment for X11 clients of the session's Xwayland.
    QProcessEnvironment x11_env() const
    {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("DISPLAY"), x_display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // The display of the Xwayland that KWin started (":N"), or empty.
    QString x_display() const
    {
        const qint64 xwayland = xwayland_pid();
        if (!xwayland)
            return {};
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(xwayland));
        if (!cmdline.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &arg : cmdline.readAll().split('\0'))
            if (arg.startsWith(':'))
                return QString::fromLatin1(arg);
        return {};
    }

    PrivateBus &bus() { return *bus_; }
    QString root() const { return root_; }
    QString home() const { return home_; }
    QString kwin_log() const { return kwin_ ? kwin_->log() : QString(); }
    bool kwin_running() const { return kwin_ && kwin_->running(); }

    // Starts the desktop portal with its KDE backend on this KWin. The backend offers global
    // shortcuts only on a desktop that calls itself KDE. Empty when both are on the bus.
    QString start_kde_portal()
    {
        QProcessEnvironment env = wayland_env();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        Child &kde = spawn(kde_portal_backend(), {}, env, QStringLiteral("portal-kde.log"));
        if (QString error = kde.start(); !error.isEmpty())
            return error;
        if (!bus_->wait_for_owner(KDE_PORTAL_BACKEND_NAME, 20000))
            return QStringLiteral("the KDE portal backend did not come up: ") + kde.log();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        Child &portal = spawn(PORTAL_PROGRAM, {}, env, QStringLiteral("portal.log"));
        if (QString error = portal.start(); !error.isEmpty())
            return error;
        if (!bus_->wait_for_owner(QStringLiteral("org.freedesktop.portal.Desktop"), 20000))
            return QStringLiteral("the desktop portal did not come up: ") + portal.log();
        return {};
    }

    // Starts a client of the session; it is stopped with the session.
    Child &spawn(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QString &log)
    {
        clients_.push_back(std::make_unique<Child>(program, args, env, root_ + QLatin1Char('/') + log));
        return *clients_.back();
    }

    // Qt's screens under this KWin as `lister` (the test window program with "--screens FILE")
    // writes them: one list a screen of name, x, y, width, height and device pixel ratio. Empty,
    // with the reason in `error`, when the lister gave none.
    QList<QStringList> qt_screens(const QString &lister, QString *error)
    {
        const QString list = root_ + QStringLiteral("/screens.txt");
        Child &child = spawn(lister, {QStringLiteral("--screens"), list}, wayland_env(), QStringLiteral("screens.log"));
        if (QString problem = child.start(); !problem.isEmpty()) {
            *error = problem;
            return {};
        }
        QFile file(list);
        if (!wait_for([&] { return !child.running(); }, 20000) || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("the screen lister failed: ") + child.log();
            return {};
        }
        QList<QStringList> screens;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                screens.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
        return screens;
    }

    void stop()
    {
        // Clients first, then KWin (whose Xwayland goes with it), then the bus.
        for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
            (*it)->stop();
        clients_.clear();
        const qint64 xwayland = xwayland_pid();
        if (kwin_)
            kwin_->stop(5000);
        kwin_.reset();
        if (xwayland && ::kill(pid_t(xwayland), 0) == 0) {
            ::kill(pid_t(xwayland), SIGKILL);
        }
        if (bus_) {
            // Whatever else still talks on the bus was started behind the test's back (a helper
            // that a service launched): end it too.
            const QList<qint64> strays = bus_->client_pids();
            for (const qint64 pid : strays)
                ::kill(pid_t(pid), SIGTERM);
            for (const qint64 pid : strays) {
                if (!wait_for([pid] { return ::kill(pid_t(pid), 0) != 0 || is_zombie(pid); }, 2000))
                    ::kill(pid_t(pid), SIGKILL);
            }
            bus_->stop();
        }
        bus_.reset();
    }

private:
    inline static const QString SOCKET = QStringLiteral("wayland-pictrove");

    static bool is_zombie(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype end = text.lastIndexOf(')');
        return end < 0 || text.mid(end + 2, 1) == "Z";
    }

    // Xwayland is KWin's child.
    qint64 xwayland_pid() const
    {
        if (!kwin_ || !kwin_->pid())
            return 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(kwin_->pid());
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &pid : children.readAll().simplified().split(' ')) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Xwayland")
                    return pid.toLongLong();
            }
        }
        return 0;
    }

    QTemporaryDir dir_;
    QString root_, runtime_, home_;
    QProcessEnvironment env_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<Child> kwin_;
    std::vector<std::unique_ptr<Child>> clients_;
};

}  // namespace pictrove::testing
