// Channels, versions, platform and the question whether this copy can replace itself.
#include "update/update.h"

#include "core/constants.h"
#include "core/environment.h"
#include "core/paths.h"
#include "service/requests.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace pictrove::update {

// The list is split on the first call and kept for the life of the program, so the returned
// reference stays valid. Empty pieces are dropped, so a stray ";" adds no key.
const QStringList &public_keys()
{
    static const QStringList keys =
        QStringLiteral(PICTROVE_UPDATE_PUBLIC_KEYS).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return keys;
}

QString update_base_for(const QString &override_url, const QString &server)
{
    return strip_trailing_slashes(override_url.isEmpty() ? server + QStringLiteral("/pictrove") : override_url);
}

const QString &update_base()
{
    static const QString base = update_base_for(qEnvironmentVariable("PICTROVE_UPDATE_URL"), UPDATE_SERVER);
    return base;
}

QString default_channel()
{
    return DEFAULT_CHANNEL;
}

// The comparison is exact and case-sensitive: "ptb" is kept, while "PTB" falls back to the
// default.
QString known_channel(const QString &channel)
{
    for (const auto &[name, label] : CHANNELS) {
        if (name == channel)
            return name;
    }
    return DEFAULT_CHANNEL;
}

QString channel_label(const QString &channel)
{
    // Mapping to a listed name first lets the loop find a label for unlisted channels too; the
    // last return is reached only if the default channel itself is missing from CHANNELS.
    const QString known = known_channel(channel);
    for (const auto &[name, label] : CHANNELS) {
        if (name == known)
            return label;
    }
    return CHANNELS.first().second;
}

QString platform_key()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return managed_externally() ? QStringLiteral("flatpak") : QStringLiteral("linux");
#endif
}

bool managed_externally()
{
    return in_flatpak();
}

namespace {

// A run of digits as a number; too many digits saturate instead of wrapping.
std::optional<qint64> digits_value(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    constexpr qint64 MAX = std::numeric_limits<qint64>::max();
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // The limit is tested before multiplying, since signed overflow is undefined. With
        // 922337203685477580 so far, a 7 still fits and gives exactly MAX, while an 8 saturates;
        // once at MAX, the value stays there.
        value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
    }
    return value;
}

}  // namespace

// Never fails: whatever is not a plain number counts as 0. "1.2.0-beta.3" gives {1, 2, 0, 0, 3}
// and "1.2.0" gives {1, 2, 0, 1, 0}, so a final version ranks above its pre-releases.
VersionKey parse_version(const QString &text)
{
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const QString core = dash < 0 ? text : text.left(dash);
    const QString pre = dash < 0 ? QString() : text.mid(dash + 1);
    VersionKey key {0, 0, 0, 0, 0};
    const QStringList parts = core.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        key[i] = digits_value(parts[i]).value_or(0);
    if (pre.isEmpty()) {
        key[3] = 1;
        key[4] = 0;
    } else {
        // Only the digits after the last dot count, so "beta.3" and "rc.3" both give 3 and "beta"
        // gives 0.
        const qsizetype dot = pre.lastIndexOf(QLatin1Char('.'));
        key[3] = 0;
        key[4] = digits_value(dot < 0 ? pre : pre.mid(dot + 1)).value_or(0);
    }
    return key;
}

bool is_newer(const QString &remote, const QString &local)
{
    // Arrays compare element by element from the left, and an equal version is not newer.
    return parse_version(remote) > parse_version(local.isEmpty() ? APP_VERSION : local);
}

bool installed_for_user(const QString &programs, const QString &executable)
{
    // An empty folder would become "/" below and match every absolute Unix path.
    if (programs.isEmpty() || executable.isEmpty())
        return false;
    // Either separator, whatever system the rule is checked on.
    QString folder = QDir::cleanPath(QString(programs).replace(QLatin1Char('\\'), QLatin1Char('/')));
    const QString exe = QDir::cleanPath(QString(executable).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // The closing slash makes the prefix end at a whole folder name, so "C:/Programs" does not
    // match "C:/ProgramsOld/a.exe".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Paths on Windows compare without regard to case.
    return exe.startsWith(folder, Qt::CaseInsensitive);
}

QString current_appimage()
{
    // An AppImage runs from a temporary mount, so the executable's own path would not lead to the
    // file to replace; the runtime puts that in APPIMAGE.
    QString path = qEnvironmentVariable("APPIMAGE");
    if (path.isEmpty()) {
        const QString exe = executable_path();
        if (!exe.endsWith(QStringLiteral(".AppImage")))
            return {};
        path = exe;
    }
    // The canonical path is empty when the file does not exist; the absolute path then stands in.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QFileInfo(path).absoluteFilePath() : resolved;
}

bool can_install()
{
#ifdef Q_OS_WIN
    // A development run never replaces itself; neither does a portable copy.
    if (!PACKAGED)
        return false;
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty())
        return false;
    const QString programs = QDir(local).filePath(QStringLiteral("Programs"));
    const QString resolved = QFileInfo(programs).canonicalFilePath();
    // An executable that cannot be resolved gives an empty path, which installed_for_user()
    // refuses.
    const QString exe = QFileInfo(executable_path()).canonicalFilePath();
    return installed_for_user(resolved.isEmpty() ? programs : resolved, exe);
#else
    // A development build copied to a file named *.AppImage counts as one: that is how the
    // hand-over is tried out before packaging.
    return !current_appimage().isEmpty();
#endif
}

QString installable_extension(const QString &platform)
{
    return platform == QLatin1String("windows") ? QStringLiteral(".exe") : QStringLiteral(".AppImage");
}

bool is_plain_file_name(const QString &name, const QString &platform)
{
    static const QString FORBIDDEN = QStringLiteral("/\\:*?\"<>|");
    if (name.isEmpty() || name.contains(QStringLiteral("..")) || name.trimmed() != name)
        return false;
    for (const QChar c : name) {
        // Format characters are invisible and can reorder the displayed name, which could hide the
        // real extension.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || FORBIDDEN.contains(c) || c.category() == QChar::Other_Format)
            return false;
    }
    const QString extension = installable_extension(platform);
    // The size test refuses a bare ".exe" (4 is not above 4) but takes "a.exe".
    return name.size() > extension.size() && name.endsWith(extension, Qt::CaseInsensitive);
}

}  // namespace pictrove::update
