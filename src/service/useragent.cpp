/*
 * Gathers the system's name, description and machine type, cleans each and joins them with the
 * program's version into the User-Agent text. user_agent calls system_info, whose platform branch
 * is chosen at compile time and hands the raw version data to the matching description function;
 * user_agent_for then formats the result. When a query fails, a fallback text takes its place, so
 * a description or architecture that cannot be read does not stop the text from being built.
 */
#include "service/useragent.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

namespace pictrove {

namespace {

QString machine_type()
{
#ifdef Q_OS_WIN
    // What Windows reports for the machine, as its own tools show it ("AMD64", "ARM64").
    QString arch = qEnvironmentVariable("PROCESSOR_ARCHITEW6432");
    // The first variable is set only for a 32-bit process on 64-bit Windows, where
    // PROCESSOR_ARCHITECTURE names the emulated processor. Asking in this order gives the real
    // machine.
    if (arch.isEmpty())
        arch = qEnvironmentVariable("PROCESSOR_ARCHITECTURE");
    return arch.trimmed();
#else
    struct utsname name { };
    if (uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.machine).trimmed();
#endif
}

#ifdef Q_OS_WIN
// The version text "major.minor.build" of the running Windows, read from the kernel rather
// than through the compatibility layer.
QString windows_version_text()
{
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
    // ntdll is loaded in every Windows process, so the handle is only looked up and must not be
    // freed.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll) {
        auto rtl_get_version =
            reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW info {};
        // The call needs the structure's size filled in beforehand; a status of 0 means success.
        info.dwOSVersionInfoSize = sizeof(info);
        if (rtl_get_version && rtl_get_version(&info) == 0)
            return QStringLiteral("%1.%2.%3").arg(info.dwMajorVersion).arg(info.dwMinorVersion).arg(info.dwBuildNumber);
    }
    return QSysInfo::kernelVersion();
}
#endif

}  // namespace

QString windows_description(const QString &version_text, const QString &release)
{
    // Windows 11 still reports major version 10, so the build number decides: "10.0.22631" gives
    // "Windows 11", while "10.0.19045" falls through to the release name.
    const QStringList parts = version_text.split(QLatin1Char('.'));
    if (parts.size() >= 3) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        const QString build = parts.at(2);
        if (digits.match(build).hasMatch()) {
            bool ok = false;
            const qulonglong number = build.toULongLong(&ok);
            // Only digits get this far, so a failed conversion means a number too large for 64
            // bits, which counts as above the limit as well.
            if (!ok || number >= 22000)
                return QStringLiteral("Windows 11");
        }
    }
    return QStringLiteral("Windows ") + release;
}

QString macos_description(const QString &product_version)
{
    return QStringLiteral("macOS ") + product_version.trimmed();
}

QString os_release_value(const QString &text, const QString &key)
{
    QString found;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" or with nothing before it; the name must match the key exactly,
        // including case.
        if (eq <= 0 || line.left(eq) != key)
            continue;
        const QString value = line.mid(eq + 1);
        // Shell quoting: single quotes keep everything, double quotes and bare words take
        // backslash escapes.
        QString out;
        // A null quote means outside quotes. The value "A \"B\"" with its outer quotes yields A
        // "B": the outer pair is dropped and each escaped quote is copied by the backslash branch.
        QChar quote;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
                quote = c;
            } else if (!quote.isNull() && c == quote) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && quote != QLatin1Char('\'') && i + 1 < value.size()) {
                out += value.at(++i);
            } else {
                out += c;
            }
        }
        // No early return: a later assignment of the same key replaces the earlier one, as in a
        // shell.
        found = out;
    }
    return found;
}

QString linux_description(const QStringList &os_release_paths)
{
    for (const QString &path : os_release_paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString pretty = os_release_value(QString::fromUtf8(file.readAll()), QStringLiteral("PRETTY_NAME"));
        // The first file that opens decides, even if it lacks the key; later paths are not tried
        // then.
        return pretty.isEmpty() ? QStringLiteral("Linux") : pretty;
    }
    return QStringLiteral("Linux");
}

SystemInfo system_info()
{
    SystemInfo info;
#if defined(Q_OS_WIN)
    info.system = QStringLiteral("Windows");
    info.description = windows_description(windows_version_text(), QSysInfo::productVersion());
#elif defined(Q_OS_MACOS)
    info.system = QStringLiteral("macOS");
    info.description = macos_description(QSysInfo::productVersion());
#else
    info.system = QStringLiteral("Linux");
    info.description = linux_description();
#endif
    info.architecture = machine_type();
    if (info.architecture.isEmpty())
        info.architecture = QStringLiteral("unknown");
    return info;
}

QString clean(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[;()\\r\\n]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString out = text;
    // Separators become blanks before blanks are collapsed, so "Foo (x86; 64)" ends up as "Foo x86
    // 64" without double spaces.
    out.replace(separators, QStringLiteral(" "));
    out.replace(blanks, QStringLiteral(" "));
    out = out.trimmed();
    // Cut by characters, not by UTF-16 units, so that no surrogate pair is split.
    const QList<uint> chars = out.toUcs4();
    if (chars.size() > 80)
        out = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), 80);
    return out;
}

QString user_agent_for(const SystemInfo &info)
{
    // All values go into one arg call, which replaces the markers in a single pass; a "%1" inside
    // a description stays plain text.
    return QStringLiteral("Pictrove-Desktop/%1 (%2; %3; %4)")
        .arg(APP_VERSION, clean(info.system), clean(info.description), clean(info.architecture));
}

QString user_agent()
{
    return user_agent_for(system_info());
}

}  // namespace pictrove
