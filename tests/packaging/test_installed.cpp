// The Debian package as a user gets it, unpacked by dpkg into a scratch root (or, with
// PICTROVE_PACKAGE_ROOT=/, installed for real by apt): its desktop entry against the one the
// program writes for itself, its icon in the icon theme, and the installed program started in the
// headless desktop, directly and from its menu entry, finding its icons and fonts in their
// installed places.
#include "support/testmain.h"

#include "core/constants.h"
#include "platform/linux/desktop_entries.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

using namespace pictrove;

// Where the package's files are: the scratch root, or "" for the system itself.
QString package_root()
{
    QString root = qEnvironmentVariable("PICTROVE_PACKAGE_ROOT", QStringLiteral(PICTROVE_SCRATCH_ROOT));
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

const QString ROOT = package_root();
const QList<int> ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256, 512};

QString root_path(const QString &path)
{
    return ROOT + path;
}

// A desktop entry as groups of keys; the values as the file holds them.
using Entry = QMap<QString, QMap<QString, QString>>;

Entry parse_entry(const QString &text)
{
    Entry entry;
    QString group;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            entry[group][line.left(eq)] = line.mid(eq + 1);
    }
    return entry;
}

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The arguments of an Exec line after its program (the program itself may be quoted).
QString exec_arguments(const QString &exec)
{
    if (exec.startsWith(QLatin1Char('"')))
        return exec.mid(exec.indexOf(QLatin1Char('"'), 1) + 1).trimmed();
    const qsizetype blank = exec.indexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : exec.mid(blank + 1);
}

QString run_output(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A private home, configuration, data and runtime folder for one start of the program.
struct Sandbox {
    QTemporaryDir dir;

    Sandbox()
    {
        for (const char *sub : {"home", "config", "data", "cache", "runtime"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(
            dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        e.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        for (const char *name : {"PICTROVE_WAIT_PID", "APPIMAGE", "APPDIR", "FLATPAK_ID", "XDG_CURRENT_DESKTOP"})
            e.remove(QString::fromLatin1(name));
        return e;
    }
    // Starts the program in this sandbox, its output passed through to the test's.
    bool start(QProcess &p, const QString &program, const QStringList &args = {},
        const QProcessEnvironment &environment = {}) const
    {
        p.setProcessEnvironment(environment.isEmpty() ? env() : environment);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        return p.waitForStarted(10000);
    }
    QString log() const { return read_text(dir.filePath(QStringLiteral("config/pictrove/pictrove.log"))); }
    // The process id in the log's start line, or 0.
    qint64 logged_pid() const
    {
        static const QRegularExpression start(
            QStringLiteral("^[^\\n]* - (\\d+) - INFO - Start "), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = start.match(log());
        return m.hasMatch() ? m.captured(1).toLongLong() : 0;
    }
};

QString start_line(const QString &executable)
{
    return QStringLiteral(" - INFO - Start ") + APP_NAME + QLatin1Char(' ') + APP_VERSION +
        QStringLiteral(", Aufruf: -, ausfuehrbar: ") + executable + QStringLiteral(", nach Update: nein\n");
}

// Warnings that say a file of the program was not where it looked.
QStringList missing_file_warnings(const QString &log)
{
    static const QRegularExpression missing(
        QStringLiteral("nicht gefunden|not found|cannot open|no such file|could not"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if ((line.contains(QStringLiteral(" - WARNING - ")) || line.contains(QStringLiteral(" - ERROR - "))) &&
            line.contains(missing))
            lines << line;
    }
    return lines;
}

QStringList windows_of(qint64 pid)
{
    return run_output(
        QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString visible_main_window(qint64 pid)
{
    const QStringList visible = run_output(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^") + APP_NAME + QStringLiteral("$")})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList own = windows_of(pid);
    for (const QString &w : visible) {
        if (own.contains(w))
            return w;
    }
    return {};
}

QString parent_of(const QString &window)
{
    static const QRegularExpression parent(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
    const QRegularExpressionMatch m = parent.match(
        run_output(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), window}));
    // The root window's parent is 0x0: the walk ends there.
    return m.hasMatch() && m.captured(1) != QStringLiteral("0x0") ? m.captured(1) : QString();
}

// True when one of the process's windows is mapped inside the system tray (trayer's panel).
bool tray_icon_shown(qint64 pid)
{
    for (const QString &w : windows_of(pid)) {
        if (!run_output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), w}).contains(QStringLiteral("IsViewable")))
            continue;
        QString up = parent_of(w);
        for (int depth = 0; depth < 8 && !up.isEmpty(); ++depth) {
            if (run_output(QStringLiteral("xprop"), {QStringLiteral("-id"), up, QStringLiteral("WM_CLASS")})
                    .contains(QStringLiteral("\"trayer\"")))
                return true;
            up = parent_of(up);
        }
    }
    return false;
}

// The sizes in the window's _NET_WM_ICON (width and height, then that many pixels, repeated).
QList<QSize> window_icon_sizes(const QString &window)
{
    const QString out = run_output(QStringLiteral("xprop"),
        {QStringLiteral("-id"), window, QStringLiteral("-notype"), QStringLiteral("32c"),
            QStringLiteral("_NET_WM_ICON")});
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    QList<qint64> values;
    for (const QString &item : out.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << item.trimmed().toLongLong();
    QList<QSize> sizes;
    for (qsizetype i = 0; eq >= 0 && i + 1 < values.size();) {
        const QSize size(int(values[i]), int(values[i + 1]));
        if (size.isEmpty())
            break;
        sizes << size;
        i += 2 + qsizetype(size.width()) * size.height();
    }
    return sizes;
}

QStringList mapped_files(qint64 pid)
{
    QStringList files;
    for (const QString &line : read_text(QStringLiteral("/proc/%1/maps").arg(pid)).split(QLatin1Char('\n'))) {
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            files << line.mid(slash);
    }
    return files;
}

void stop(qint64 pid)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && ::kill(pid_t(pid), 0) == 0)
        QTest::qWait(100);
    if (::kill(pid_t(pid), 0) == 0)
        ::kill(pid_t(pid), SIGKILL);
}

struct Stopper {
    qint64 pid = 0;
    ~Stopper() { stop(pid); }
};

}  // namespace

class InstalledPackageTest : public QObject {
    Q_OBJECT

    const QString entry_path_ =
        root_path(QStringLiteral("/usr/share/applications/") + APP_ID + QStringLiteral(".desktop"));
    const QString executable_ = root_path(QStringLiteral("/usr/bin/pictrove"));

    // What every start of the installed program must show: the start line, the window, the tray
    // icon, the fonts read from the installed folder, the icon file's sizes on the window, and
    // not one warning about a missing file.
    void check_running(const Sandbox &box, qint64 pid)
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            box.log().contains(QStringLiteral(" - INFO - Pictrove Desktop 1.2.0, Werkzeuge: ")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!visible_main_window(pid).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tray_icon_shown(pid), 20000);
        const QString fonts = root_path(QStringLiteral("/usr/share/pictrove/fonts/"));
        QTRY_VERIFY_WITH_TIMEOUT(mapped_files(pid).contains(fonts + QStringLiteral("Chivo-Regular.ttf")), 20000);
        for (const QString &file : mapped_files(pid)) {
            if (file.contains(QStringLiteral("Chivo")))
                QVERIFY2(file.startsWith(fonts), qPrintable(file));
        }
        const QList<QSize> sizes = window_icon_sizes(visible_main_window(pid));
        // The tray's stand-in for a missing icon file is a single 16 x 16 square.
        QVERIFY2(sizes.size() > 1, qPrintable(QStringLiteral("%1 window icon sizes").arg(sizes.size())));
        const QStringList missing = missing_file_warnings(box.log());
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo(executable_).isExecutable())
            QFAIL(qPrintable(QStringLiteral("no installed program at ") + executable_));
        for (const char *program : {"xdotool", "xwininfo", "xprop", "gio"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (./dev deps)").arg(QString::fromLatin1(program))));
        }
    }

    void entry_agrees_with_the_entry_the_program_writes()
    {
        const Entry installed = parse_entry(read_text(entry_path_));
        const Entry own = parse_entry(platform::program_entry(QStringLiteral("/opt/Pictrove.AppImage"), std::nullopt));
        QVERIFY(installed.contains(QStringLiteral("Desktop Entry")));
        const auto &main = installed[QStringLiteral("Desktop Entry")];
        const auto &own_main = own[QStringLiteral("Desktop Entry")];
        for (const char *key : {"Type", "Name", "Icon", "Terminal", "Keywords", "MimeType", "Actions"})
            QCOMPARE(main.value(QString::fromLatin1(key)), own_main.value(QString::fromLatin1(key)));
        // The German texts are the program's own; the installed entry adds English ones.
        QCOMPARE(main.value(QStringLiteral("GenericName[de]")), own_main.value(QStringLiteral("GenericName")));
        QCOMPARE(main.value(QStringLiteral("Comment[de]")), own_main.value(QStringLiteral("Comment")));
        QCOMPARE(main.value(QStringLiteral("Icon")), APP_ID);
        QCOMPARE(main.value(QStringLiteral("Exec")), QStringLiteral("pictrove %f"));
        for (const QString &action :
            own_main.value(QStringLiteral("Actions")).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString group = QStringLiteral("Desktop Action ") + action;
            QVERIFY2(installed.contains(group), qPrintable(group));
            for (const char *key : {"Name", "Name[de]"})
                QCOMPARE(installed[group].value(QString::fromLatin1(key)), own[group].value(QString::fromLatin1(key)));
            QCOMPARE(installed[group].value(QStringLiteral("Exec")),
                QStringLiteral("pictrove ") + exec_arguments(own[group].value(QStringLiteral("Exec"))));
        }
    }

    void icon_is_found_in_the_hicolor_theme()
    {
        // Only the package's icons and the theme's index, not the system's installed icons.
        QTemporaryDir themes;
        QVERIFY(QDir().mkpath(themes.filePath(QStringLiteral("hicolor"))));
        if (!QFile::copy(QStringLiteral("/usr/share/icons/hicolor/index.theme"),
                themes.filePath(QStringLiteral("hicolor/index.theme"))))
            QSKIP("hicolor-icon-theme is not installed");
        QIcon::setThemeSearchPaths({root_path(QStringLiteral("/usr/share/icons")), themes.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QIcon icon = QIcon::fromTheme(APP_ID);
        QVERIFY(!icon.isNull());
        for (const int size : ICON_SIZES) {
            QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
            const QString png =
                root_path(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(APP_ID));
            QCOMPARE(QImageReader(png).size(), QSize(size, size));
        }
        QVERIFY(!icon.pixmap(96, 96).isNull());
        const QString svg =
            root_path(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/") + APP_ID + QStringLiteral(".svg"));
        QCOMPARE(
            read_text(svg), read_text(QStringLiteral(PICTROVE_TEST_SOURCE_DIR "/../resources/icons/pictrove.svg")));
    }

    void installed_program_starts_in_the_desktop()
    {
        Sandbox box;
        QProcess p;
        QVERIFY(box.start(p, executable_));
        Stopper stopper {p.processId()};
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(start_line(executable_)), 20000);
        check_running(box, p.processId());
        if (QTest::currentTestFailed())
            return;
        // The entry's window class is the one the program's windows carry on X11.
        const QString wm_class = run_output(QStringLiteral("xprop"),
            {QStringLiteral("-id"), visible_main_window(p.processId()), QStringLiteral("WM_CLASS")});
        const QString startup_class = parse_entry(read_text(entry_path_))[QStringLiteral("Desktop Entry")].value(
            QStringLiteral("StartupWMClass"));
        QVERIFY(!startup_class.isEmpty());
        QVERIFY2(wm_class.contains(QLatin1Char('"') + startup_class + QLatin1Char('"')), qPrintable(wm_class));
    }

    void starts_from_its_menu_entry()
    {
        // gio launches the entry as a desktop's menu does: Exec's program found on the search path.
        Sandbox box;
        QProcessEnvironment env = box.env();
        env.insert(QStringLiteral("PATH"), root_path(QStringLiteral("/usr/bin:")) + env.value(QStringLiteral("PATH")));
        QProcess gio;
        QVERIFY(box.start(gio, QStringLiteral("gio"), {QStringLiteral("launch"), entry_path_}, env));
        QVERIFY(gio.waitForFinished(30000));
        QCOMPARE(gio.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(box.logged_pid() > 0, 20000);
        Stopper stopper {box.logged_pid()};
        QVERIFY(box.log().contains(start_line(executable_)));
        check_running(box, stopper.pid);
    }

    void missing_resources_are_reported()
    {
        // The same program without its resource folder: the log says what it did not find where
        // the packaged build looks (beside its prefix), which is what the checks above rely on.
        QTemporaryDir bare;
        const QString exe = bare.filePath(QStringLiteral("usr/bin/pictrove"));
        QVERIFY(QDir().mkpath(QFileInfo(exe).absolutePath()));
        QVERIFY(QFile::copy(executable_, exe));
        Sandbox box;
        QProcess p;
        QVERIFY(box.start(p, exe));
        Stopper stopper {p.processId()};
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("Werkzeuge: ")), 20000);
        const QString data = bare.filePath(QStringLiteral("usr/share/pictrove/"));
        const QString log = box.log();
        QVERIFY2(log.contains(QStringLiteral(" - WARNING - Schrift nicht gefunden: ") + data +
                     QStringLiteral("fonts/Chivo-Regular.ttf\n")),
            qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral(" - WARNING - Programmsymbol nicht gefunden: ") + data +
                     QStringLiteral("icons/pictrove.ico\n")),
            qPrintable(log));
        QVERIFY(missing_file_warnings(log).size() >= 4);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(InstalledPackageTest)
#include "test_installed.moc"
