// Shared steps of the Wayland source tests: a test process that looks like a Wayland session,
// the fake capture programs of tests/fakes/bin on a PATH of the test's own, the program's log and
// the messages of failed captures.
#pragma once

#include "capture/sources/capture.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>

namespace pictrove::testing {

inline const QString NO_SOURCE =
    QStringLiteral("Unter Wayland fehlt das Screenshot-Portal oder spectacle, grim bzw. gnome-screenshot.");

// The environment of a Wayland session, without a compositor behind it.
inline void pose_as_wayland_session()
{
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "wayland-pictrove-test");
}

// What the fake programs deliver for a screen and for a window capture, and the file where they
// note each call.
inline void fake_programs_deliver(const QString &screen_png, const QString &window_png, const QString &call_log)
{
    qputenv("PICTROVE_FAKE_IMAGE", QFile::encodeName(screen_png));
    qputenv("PICTROVE_FAKE_WINDOW_IMAGE", QFile::encodeName(window_png));
    qputenv("PICTROVE_FAKE_LOG", QFile::encodeName(call_log));
}

// Only these fake programs are installed: links in `bin`, which becomes the whole PATH.
inline void install_fake_programs(const QString &bin, const QStringList &programs)
{
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    const QString fake = QStringLiteral(PICTROVE_TEST_SOURCE_DIR "/fakes/bin/capture-program");
    for (const QString &program : programs)
        QVERIFY(QFile::link(fake, QDir(bin).filePath(program)));
    qputenv("PATH", QFile::encodeName(bin));
}

// The calls the fake programs noted in `call_log`, one a line: the name and the arguments.
inline QStringList fake_program_calls(const QString &call_log)
{
    QFile file(call_log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The program's log so far.
inline QString log_text()
{
    QFile file(log_path());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The message of the capture error that `work` throws.
inline QString capture_error(const std::function<void()> &work)
{
    try {
        work();
    } catch (const CaptureError &e) {
        return e.message();
    }
    return QStringLiteral("(kein Fehler)");
}

}  // namespace pictrove::testing
