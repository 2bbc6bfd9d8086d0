/*
 * Turns an answer's body into a JSON object and reads its fields leniently: a missing field or one
 * of the wrong type comes back empty or as nullopt. Callers parse first, then read from the
 * object; error_message builds on text and shortened. append_string goes the other way and writes
 * JSON text. The functions share no changing state.
 */
#include "service/json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace pictrove::json {

// "[1,2]" gives OtherJson with an empty object; an empty body is a parse error and stays NotJson.
Document parse(const QByteArray &body)
{
    Document doc;
    QJsonParseError error {};
    const QJsonDocument parsed = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        doc.error = error.errorString();
        return doc;
    }
    if (parsed.isObject()) {
        doc.kind = Parsed::Object;
        doc.object = parsed.object();
    } else {
        doc.kind = Parsed::OtherJson;
    }
    return doc;
}

QString text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Without this branch 1234567 would come out as "1.23457e+06", since QString::number
        // writes a double with six significant digits.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    default: return {};
    }
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 9e15 lies below 2^53, so the cast cannot overflow. It cuts fractions: 3.9 gives 3, while
        // the text "3.9" gives nothing.
        if (std::isfinite(d) && std::fabs(d) < 9e15)
            return qint64(d);
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key)
{
    return integer(object.value(key));
}

std::optional<double> number(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

QString shortened(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    // Sizes count UTF-16 units. A cut between the halves of a surrogate pair drops the first half
    // too, leaving 199 of 200.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

QString error_message(const QJsonObject &body, int status)
{
    QString message = text(body, QStringLiteral("error_description"));
    // An `error` that is an object reads as empty, so status 502 then gives "HTTP 502".
    if (message.isEmpty())
        message = text(body, QStringLiteral("error"));
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(status);
    return shortened(message);
}

void append_string(QByteArray &out, const QString &text, bool escape_non_ascii)
{
    static const char hex[] = "0123456789abcdef";
    // Characters written as UTF-8 are converted in runs, so that surrogate pairs stay whole.
    QString run;
    const auto flush = [&] {
        out += run.toUtf8();
        run.clear();
    };
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && !escape_non_ascii) {
            run += c;
            continue;
        }
        // Pending characters go out first, to keep the text's order.
        flush();
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20 || u > 0x7e) {
                out += "\\u";
                out += hex[(u >> 12) & 0xf];
                out += hex[(u >> 8) & 0xf];
                out += hex[(u >> 4) & 0xf];
                out += hex[u & 0xf];
            } else {
                out += char(u);
            }
        }
    }
    // A text that ends in a non-ASCII character, such as "café", still has its last run pending.
    flush();
    out += '"';
}

}  // namespace pictrove::json
