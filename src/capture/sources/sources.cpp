/*
 * Decides which capture source applies and fetches the image from it. use_kwin(), use_portal() and
 * wayland_source() answer from the requested source, the sandbox, the bus and the installed
 * programs; kwin_image() and run_source() then do the work. A null image from kwin_image() means
 * that the next source should be tried, while run_source() returns an image or throws.
 */
#include "capture/sources/sources.h"

#include "capture/sources/capture.h"
#include "capture/sources/kwin_screenshot.h"
#include "capture/sources/portal.h"
#include "core/logger.h"
#include "core/process.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("capture"));
}

// A variable that is set but empty counts as not set.
bool env_set(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

}  // namespace

bool is_wayland()
{
#ifdef Q_OS_LINUX
    const QString session = qEnvironmentVariable("XDG_SESSION_TYPE");
    return session.compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0 || env_set("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

bool use_kwin(const QString &source)
{
    if (in_flatpak())
        return false;
    // Even an explicit request for KWin yields false below if the interface is not offered.
    if (source != AUTO_SOURCE && source != KWIN)
        return false;
    return kwin::available();
}

bool use_portal(const QString &source)
{
    // Inside Flatpak the portal is used whatever source was requested, and without asking whether
    // it is registered.
    if (in_flatpak() || source == PORTAL)
        return true;
    // In automatic mode the portal comes after the programs: the bus is asked only if no installed
    // program can take a full screen.
    if (source == AUTO_SOURCE && !wayland_source(source, FULLSCREEN))
        return portal::available();
    return false;
}

// The requested program is a preference, not a condition. With table entries A, B, C and source B
// the order tried is B, A, C; a source that matches no entry leaves the table's order.
std::optional<QStringList> wayland_source(const QString &source, const QString &kind)
{
    QList<const WaylandSource *> candidates;
    for (const WaylandSource &entry : WAYLAND_SOURCES) {
        if (entry.program == source)
            candidates.prepend(&entry);
    }
    for (const WaylandSource &entry : WAYLAND_SOURCES) {
        if (entry.program != source)
            candidates.append(&entry);
    }
    const QProcessEnvironment env = clean_subprocess_env();
    for (const WaylandSource *entry : candidates) {
        // Any other kind gives an empty list, so no entry matches and the result is nothing. The
        // conditional yields a temporary, which the reference keeps alive for this round.
        const QStringList &arguments = kind == WINDOW ? entry->window
            : kind == FULLSCREEN                      ? entry->fullscreen
                                                      : QStringList();
        if (arguments.isEmpty())
            continue;
        if (!find_program(entry->program, env).isEmpty())
            return arguments;
    }
    return std::nullopt;
}

QImage kwin_image(const QString &kind, const QString &source, const QString &screen)
{
    try {
        return kwin::capture(kind, screen);
    } catch (const kwin::KWinError &e) {
        // Whoever asked for KWin by name gets the error; for other sources it is logged and the
        // null image lets the caller go on.
        if (source == KWIN)
            throw CaptureError(e.message());
        log().warning(QStringLiteral("KWin direkt nicht moeglich, nehme die naechste Quelle: %1").arg(e.message()));
        return {};
    }
}

QImage run_source(const QStringList &arguments)
{
    if (arguments.isEmpty())
        throw CaptureError(QStringLiteral("Kein Aufnahmeprogramm angegeben."));
    QString path;
    {
        QTemporaryFile file(QDir::temp().filePath(QStringLiteral("pictrove-XXXXXX.png")));
        // The file must outlast this block: it reserves the name, and the block closes it before
        // the program writes to it.
        file.setAutoRemove(false);
        if (!file.open())
            throw CaptureError(QStringLiteral("Temporäre Datei nicht anlegbar: %1").arg(file.errorString()));
        path = file.fileName();
    }
    // Deletes the file on every way out from here on, including the throws below.
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove {path};

    QStringList args;
    for (const QString &arg : arguments) {
        // replace() changes the string in place, hence the copy. The placeholder may be part of an
        // argument: "--file={out}" works too.
        QString replaced = arg;
        args << replaced.replace(QStringLiteral("{out}"), path);
    }
    log().info(QStringLiteral("Bildschirm lesen: ") + args.join(QLatin1Char(' ')));

    const QString program = args.first();
    const QProcessEnvironment env = clean_subprocess_env();
    QString executable = find_program(program, env);
    // With the bare name a missing program shows up as a failed start, reported below with the
    // name the caller gave.
    if (executable.isEmpty())
        executable = program;
    const ProcessResult result = run_program(executable, args.mid(1), SOURCE_TIMEOUT_S * 1000, env);
    if (!result.started)
        throw CaptureProgramError(QStringLiteral("%1 konnte nicht gestartet werden: %2").arg(program, result.error));
    if (result.timed_out)
        throw CaptureProgramError(
            QStringLiteral("%1 lief länger als %2 s und wurde beendet.").arg(program).arg(SOURCE_TIMEOUT_S));

    QImage image;
    // The file is read only after a clean exit, so a partial image from a crashed program is not
    // used. A program that exits with 0 but writes nothing leaves an empty file, which fails to
    // load and is reported as no image.
    if (result.exit_code == 0 && !result.crashed)
        image.load(path);
    if (result.exit_code != 0 || result.crashed || image.isNull()) {
        QString message = QStringLiteral("%1 lieferte kein Bild (Exit-Code %2)").arg(program).arg(result.exit_code);
        const QString err = QString::fromLocal8Bit(result.err).trimmed();
        if (!err.isEmpty())
            message += QLatin1Char(' ') + err;
        throw CaptureError(message);
    }
    return image;
}

}  // namespace pictrove
