// Keys pressed in the headless desktop with xdotool, for the tests of the X11 listener.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace pictrove::testing {

// Why keys cannot be sent here, or empty.
inline QString missing_xdotool()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display (run inside tests/session/run-headless)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is not installed (package xdotool)");
    return {};
}

// Runs xdotool with the arguments ("key", "F9" or "keydown", "F9" ...); true when it succeeded.
inline bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace pictrove::testing
