/*
 * Builds the text of desktop entries and puts files on disk, with every failure raised as
 * DesktopFileError. Text takes two steps: control characters are refused first, then the value is
 * escaped, with the quoting of Exec arguments done before the rules for the whole file. Finished
 * lines are joined by entry_text, and write_file compares the bytes with those on disk before it
 * replaces anything. No state is kept between calls, so a caller sets the mode after writing.
 */
#include "platform/desktop_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pictrove::platform {

namespace {

// The characters after which an Exec argument needs quotes.
const QString RESERVED = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// The characters that take a backslash inside quotes.
const QString ESCAPED_IN_QUOTES = QStringLiteral("\"`$\\");

void refuse_control_characters(const QString &text)
{
    if (has_control_characters(text))
        throw DesktopFileError(QStringLiteral("Pfad enthält Steuerzeichen und passt in keinen Desktop-Eintrag"));
}

}  // namespace

bool has_control_characters(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Besides the ASCII controls this covers 0x80 to 0x9f and the Unicode line and paragraph
        // separators, so U+0085 is refused while U+00A0 passes.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

QString entry_value(const QString &text)
{
    refuse_control_characters(text);
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return out;
}

// With a$b the quoting step gives "a\$b" and the file then holds "a\\$b"; a lone backslash ends up
// as four. Doubling before quoting would leave the added backslashes single.
QString exec_argument(const QString &argument, bool always_quote)
{
    refuse_control_characters(argument);
    // Without quotes an empty argument would vanish from the command line.
    bool quote = always_quote || argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || RESERVED.contains(c);
    QString value;
    if (quote) {
        value = QLatin1Char('"');
        for (const QChar c : argument) {
            if (ESCAPED_IN_QUOTES.contains(c))
                value += QLatin1Char('\\');
            value += c;
        }
        value += QLatin1Char('"');
    } else {
        value = argument;
    }
    // The string rules of the file come on top: every backslash is doubled.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

QString exec_command(const QStringList &command, bool always_quote)
{
    QStringList parts;
    for (const QString &argument : command)
        parts << exec_argument(argument, always_quote);
    return parts.join(QLatin1Char(' '));
}

QString entry_text(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text;
}

std::optional<QByteArray> read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool write_file(const QString &path, const QByteArray &data, bool only_when_changed)
{
    // A missing or unreadable file yields no value, which never equals the data, so it is written.
    if (only_when_changed && read_file(path) == data)
        return false;
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw DesktopFileError(QStringLiteral("Ordner kann nicht angelegt werden: ") + dir);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DesktopFileError(path + QStringLiteral(": ") + file.errorString());
    // Until commit succeeds the old file stays as it was.
    if (file.write(data) != data.size() || !file.commit())
        throw DesktopFileError(path + QStringLiteral(": ") + file.errorString());
    return true;
}

void set_mode(const QString &path, QFileDevice::Permissions mode)
{
    QFile file(path);
    if (!file.setPermissions(mode))
        throw DesktopFileError(path + QStringLiteral(": ") + file.errorString());
}

bool remove_file(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, which still has to be removed.
    if (!info.exists() && !info.isSymLink())
        return false;
    QFile file(path);
    if (!file.remove())
        throw DesktopFileError(path + QStringLiteral(": ") + file.errorString());
    return true;
}

}  // namespace pictrove::platform
