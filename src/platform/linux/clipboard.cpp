// Clipboard on Linux beyond Qt: KDE's Klipper, wl-copy under Wayland, xclip or xsel under X11.
// Under Wayland a window without focus cannot set the clipboard, and what a program put there
// is gone when it ends (under X11 too, unless a clipboard manager takes it over); these tools
// keep the content available.
#include "platform/linux/session_bus.h"
#include "platform/platform.h"

#include "core/logger.h"
#include "core/png_writer.h"
#include "core/process.h"

#include <QDBusMessage>

#include <exception>
#include <vector>

namespace pictrove::platform {

namespace {

constexpr int KLIPPER_TIMEOUT_MS = 2000;
constexpr int WL_COPY_TIMEOUT_MS = 5000;
constexpr int X11_TOOL_TIMEOUT_MS = 2000;
// An image is larger than a link: as long as wl-copy may take for it.
constexpr int X11_IMAGE_TIMEOUT_MS = WL_COPY_TIMEOUT_MS;

const QString TEXT_MIME = QStringLiteral("text/plain;charset=utf-8");
const QString IMAGE_MIME = QStringLiteral("image/png");

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

QString timeout_text(const QString &program, int timeout_ms)
{
    return QStringLiteral("%1 antwortete nicht innerhalb von %2 ms").arg(program).arg(timeout_ms);
}

bool set_via_klipper(const QString &text)
{
    try {
        SessionBusConnection bus;
        if (!bus.connected())
            return false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.klipper"), QStringLiteral("/klipper"),
                QStringLiteral("org.kde.klipper.klipper"), QStringLiteral("setClipboardContents"));
        call << text;
        const SessionBusConnection::Outcome outcome = bus.call(call, KLIPPER_TIMEOUT_MS);
        switch (outcome.kind) {
        case SessionBusConnection::Outcome::Reply:
            logger().info(QStringLiteral("Zwischenablage ueber Klipper gesetzt"));
            return true;
        case SessionBusConnection::Outcome::ErrorReply: return false;
        case SessionBusConnection::Outcome::Failed:
            logger().debug(QStringLiteral("Klipper nicht erreichbar: ") + outcome.error);
            return false;
        }
    } catch (const std::exception &e) {
        logger().debug(QStringLiteral("Klipper nicht erreichbar: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool wl_copy_usable(const QProcessEnvironment &env, QString *program)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    *program = find_program(QStringLiteral("wl-copy"), env);
    return !program->isEmpty();
}

bool set_via_wl_copy(const QByteArray &data, const QString &mime)
{
    try {
        const QProcessEnvironment env = clean_subprocess_env();
        QString program;
        if (!wl_copy_usable(env, &program))
            return false;
        const ProcessResult result =
            run_program(program, {QStringLiteral("--type"), mime}, WL_COPY_TIMEOUT_MS, env, data);
        if (!result.started || result.timed_out) {
            const QString why =
                result.started ? timeout_text(QStringLiteral("wl-copy"), WL_COPY_TIMEOUT_MS) : result.error;
            logger().debug(QStringLiteral("wl-copy fehlgeschlagen: ") + why);
            return false;
        }
        if (!result.ok())
            return false;
        logger().info(QStringLiteral("Zwischenablage ueber wl-copy gesetzt (%1)").arg(mime));
        return true;
    } catch (const std::exception &e) {
        logger().debug(QStringLiteral("wl-copy fehlgeschlagen: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

struct X11Tool {
    QString name;
    QStringList arguments;
};

// Hands the data to the first of the tools that takes it. `what` (empty for text) names the
// content in the success line.
bool set_via_x11_tools(const QByteArray &data, const std::vector<X11Tool> &tools, int timeout_ms, const QString &what)
{
    try {
        QProcessEnvironment env = clean_subprocess_env();
        if (env.value(QStringLiteral("DISPLAY")).isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
            logger().debug(QStringLiteral("DISPLAY not set, defaulting to :0"));
        }
        QStringList names;
        for (const X11Tool &tool : tools) {
            names << tool.name;
            const QString program = find_program(tool.name, env);
            if (program.isEmpty())
                continue;
            const ProcessResult result = run_program(program, tool.arguments, timeout_ms, env, data);
            if (!result.started || result.timed_out) {
                // A tool that cannot start or hangs ends the attempt: the next one would most
                // likely hang on the same display.
                const QString why = result.started ? timeout_text(tool.name, timeout_ms)
                                                   : tool.name + QStringLiteral(": ") + result.error;
                logger().error(QStringLiteral("Clipboard fallback failed: ") + why);
                return false;
            }
            if (result.ok()) {
                logger().info(QStringLiteral("Clipboard set via ") + tool.name +
                    (what.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(what)));
                return true;
            }
            logger().debug(QStringLiteral("%1 failed with code %2: %3")
                               .arg(tool.name)
                               .arg(result.exit_code)
                               .arg(QString::fromUtf8(result.err).trimmed()));
        }
        logger().warning(
            QStringLiteral("No clipboard tool available or all failed (%1)").arg(names.join(QLatin1Char('/'))));
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Clipboard fallback failed: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool set_text_via_x11_tools(const QString &text)
{
    return set_via_x11_tools(text.toUtf8(),
        {
            {QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")}},
            {QStringLiteral("xsel"), {QStringLiteral("--clipboard"), QStringLiteral("--input")}},
        },
        X11_TOOL_TIMEOUT_MS, QString());
}

// xclip takes the clipboard and goes on serving the image in the background until something
// else is copied, also after this process has ended. (xsel knows no types.)
bool set_image_via_xclip(const QByteArray &png)
{
    return set_via_x11_tools(png,
        {{QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), IMAGE_MIME}}},
        X11_IMAGE_TIMEOUT_MS, IMAGE_MIME);
}

}  // namespace

bool clipboard_fallback(const QString &text)
{
    return set_via_klipper(text) || set_via_wl_copy(text.toUtf8(), TEXT_MIME) || set_text_via_x11_tools(text);
}

bool image_clipboard_fallback(const QByteArray &png)
{
    return set_via_wl_copy(png, IMAGE_MIME);
}

bool image_clipboard_fallback_usable()
{
    try {
        QString program;
        return wl_copy_usable(clean_subprocess_env(), &program);
    } catch (const std::exception &) {
        return false;
    }
}

bool lasting_image_clipboard(const QImage &image)
{
    try {
        const QByteArray png = encode_png(image);
        if (png.isEmpty())
            return false;
        // Under Wayland wl-copy; under X11 (or XWayland, when wl-copy is missing) xclip.
        return set_via_wl_copy(png, IMAGE_MIME) || set_image_via_xclip(png);
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Clipboard fallback failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace pictrove::platform
