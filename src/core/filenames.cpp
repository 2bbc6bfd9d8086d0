/*
 * Builds a capture's relative path in two steps: expand fills in the placeholders, then confine
 * removes what would lead out of the target folder. Confining comes second because a title can
 * itself bring in slashes or "..". When nothing is left, the default pattern takes the same two
 * steps.
 */
#include "core/filenames.h"

#include "core/constants.h"

#include <QStringList>

namespace pictrove {

namespace {

// Pads with zeros but does not cut: 7 at width 2 is "07", while 2024 would stay "2024", which is
// why <yy> takes the year modulo 100.
QString digits(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString expand(const QString &pattern, const QString &title, const QDateTime &when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    QString out = pattern;
    out.replace(QStringLiteral("<yyyy>"), digits(date.year(), 4));
    out.replace(QStringLiteral("<yy>"), digits(date.year() % 100, 2));
    out.replace(QStringLiteral("<MM>"), digits(date.month(), 2));
    out.replace(QStringLiteral("<dd>"), digits(date.day(), 2));
    out.replace(QStringLiteral("<hh>"), digits(time.hour(), 2));
    out.replace(QStringLiteral("<mm>"), digits(time.minute(), 2));
    out.replace(QStringLiteral("<ss>"), digits(time.second(), 2));
    // Last, so that placeholders inside the title stay as they are.
    out.replace(QStringLiteral("<title>"), title.isEmpty() ? DEFAULT_SCREENSHOT_TITLE : title);
    return out;
}

// Keeps the name inside the folder it will be joined to: no root, no drive, no way up.
QString confine(QString name)
{
#ifdef Q_OS_WIN
    // Must come before the split, which knows only the forward slash.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        name.remove(0, 2);
#endif
    QStringList kept;
    for (QString part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
#ifdef Q_OS_WIN
        // Windows drops trailing dots and blanks itself, which would turn "..." into "..".
        while (!part.isEmpty() && (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' '))))
            part.chop(1);
        if (part.isEmpty())
            continue;
#endif
        if (part == QStringLiteral(".") || part == QStringLiteral(".."))
            continue;
        kept << part;
    }
    // ".." is dropped, not resolved: "/a//b/../c" becomes "a/b/c".
    return kept.join(QLatin1Char('/'));
}

}  // namespace

QString format_screenshot_filename(const QString &pattern, const QString &title)
{
    return format_screenshot_filename(pattern, title, QDateTime::currentDateTime());
}

QString format_screenshot_filename(const QString &pattern, const QString &title, const QDateTime &when)
{
    QString name = pattern.trimmed().isEmpty() ? QString() : confine(expand(pattern, title, when));
    // Reached for a blank pattern and for one such as "../" that confine empties.
    if (name.isEmpty())
        name = confine(expand(DEFAULT_FILENAME_PATTERN, title, when));
    return name;
}

}  // namespace pictrove
