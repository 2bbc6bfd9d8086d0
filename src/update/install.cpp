// What installing needs on every system: the installer's arguments and command line, the
// environment of the new version, and the test of the hand-over variable.
#include "update/install.h"

#include "core/process.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace pictrove::update {

QString installer_log()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("Pictrove-Update.log"));
}

QStringList installer_arguments(const QString &log_path)
{
    return {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
        QStringLiteral("/update=1"), QStringLiteral("/LOG=") + QDir::toNativeSeparators(log_path)};
}

namespace {

// One argument the way CommandLineToArgvW and the C runtime read it back.
QString quote_windows_argument(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \t\n\v\"]"))))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled.
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

}  // namespace

QString windows_command_line(const QString &program, const QStringList &arguments)
{
    QStringList parts = {quote_windows_argument(QDir::toNativeSeparators(program))};
    for (const QString &argument : arguments)
        parts << quote_windows_argument(argument);
    return parts.join(QLatin1Char(' '));
}

std::wstring windows_environment_block(const QProcessEnvironment &env)
{
    QStringList entries = env.toStringList();
    // A name may begin with "=" (the current folders of drives), so its end is searched from 1.
    const auto name = [](const QString &entry) { return entry.left(entry.indexOf(QLatin1Char('='), 1)); };
    std::stable_sort(entries.begin(), entries.end(),
        [&](const QString &a, const QString &b) { return name(a).compare(name(b), Qt::CaseInsensitive) < 0; });
    std::wstring block;
    for (const QString &entry : entries) {
        block += entry.toStdWString();
        block += L'\0';
    }
    block += L'\0';
    return block;
}

QProcessEnvironment launch_env()
{
    // The packaged build sets up nothing for itself at start that a started copy would have to
    // set up afresh: the AppImage runtime's markers and library paths go with the cleaning.
    QProcessEnvironment env = clean_subprocess_env();
    env.remove(WAIT_PID_VARIABLE);
    return env;
}

bool is_wait_pid(const QString &value, qint64 own_pid)
{
    if (value.isEmpty() || value.size() > 10)
        return false;
    for (const QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const qint64 pid = value.toLongLong();
    // 0 and numbers beyond a process id name process groups or nothing, not a predecessor.
    return pid > 0 && pid <= 0x7fffffff && pid != own_pid;
}

}  // namespace pictrove::update
