/*
 * Stateless conversions between the service's text, time and form values and Qt or standard
 * library types. Random values come from the system generator, and times pass as epoch seconds
 * that are formatted in UTC, whatever the machine's time zone. The functions share no mutable
 * state, so they need no lock and no order of calls.
 */
#include "util.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimeZone>

namespace pictrove::devserver {

// Three bytes become four characters, so the default 32 bytes give 43 characters once the padding
// is dropped.
QString random_token(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator *rng = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(rng->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The alphabet must not be empty, since an index is drawn from it for each character; a character
// listed twice comes up twice as often.
QString random_text(int length, const QString &alphabet)
{
    QString out;
    out.reserve(length);
    QRandomGenerator *rng = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        out += alphabet.at(static_cast<int>(rng->bounded(static_cast<quint32>(alphabet.size()))));
    return out;
}

QString random_alnum(int length)
{
    static const QString ALNUM = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return random_text(length, ALNUM);
}

QString sha256_hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Unlike sha256_hex, this encodes the raw 32-byte digest, giving 43 characters instead of 64. The
// two forms cannot be compared with each other.
QString s256(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

double now_seconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString iso_time(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString iso_time_ms(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Days are added to the UTC calendar date, so the time of day has no effect: 86399 seconds plus 1
// day gives "1970-01-02".
QString iso_date(double seconds, int days)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), QTimeZone::utc())
        .date()
        .addDays(days)
        .toString(Qt::ISODate);
}

QString today_utc()
{
    return iso_date(now_seconds());
}

std::map<std::string, std::string> parse_form(const std::string &body)
{
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    // With "a=1&" the last pass starts at the very end, where substr is still valid and yields an
    // empty pair that is skipped.
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string::npos)
            end = body.size();
        std::string pair = body.substr(pos, end - pos);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            std::string name = eq == std::string::npos ? pair : pair.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            // Decoding follows the splitting, so an encoded "&" or "=" stays part of its field.
            // Plus signs go first: "a+b%2Bc" becomes "a b+c".
            for (std::string *part : {&name, &value}) {
                for (char &c : *part) {
                    if (c == '+')
                        c = ' ';
                }
                *part = QByteArray::fromPercentEncoding(QByteArray::fromStdString(*part)).toStdString();
            }
            fields[name] = value;
        }
        pos = end + 1;
    }
    return fields;
}

std::string url_encode(const std::string &text)
{
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

QString html_escape(const QString &text)
{
    return text.toHtmlEscaped();
}

bool parse_int(const std::string &text, long long *out)
{
    // At most 18 digits always fit into a long long, so std::stoll below cannot throw for range.
    if (text.empty() || text.size() > 18)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    // std::stoll alone would accept " 12" or "12x"; on a refusal *out stays untouched.
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return false;
    }
    *out = std::stoll(text);
    return true;
}

std::string to_std(const QString &text)
{
    return text.toStdString();
}

QString from_std(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string json_text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace pictrove::devserver
