// Reading what the service sends: every value is checked for its type before use.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pictrove::json {

enum class Parsed { Object, OtherJson, NotJson };

struct Document {
    Parsed kind = Parsed::NotJson;
    QJsonObject object;  // empty unless kind is Object
    QString error;       // why it is not JSON
};

// Parses a body; only a top-level object yields an object.
Document parse(const QByteArray &body);

// A text field: strings as they are, numbers and booleans written out, anything else empty.
QString text(const QJsonObject &object, const QString &key);

// A whole-number field, from a number or a text of one.
std::optional<qint64> integer(const QJsonObject &object, const QString &key);
std::optional<qint64> integer(const QJsonValue &value);

// A number field, from a number or a text of one.
std::optional<double> number(const QJsonObject &object, const QString &key);

// Appends `text` as a JSON string. Control characters are always escaped; other non-ASCII
// characters only with `escape_non_ascii`, else they are written as UTF-8.
void append_string(QByteArray &out, const QString &text, bool escape_non_ascii);

// A text cut to `limit` characters, for server texts that end up in a message.
QString shortened(const QString &text, qsizetype limit = 200);

// What an error answer says: its error_description, else its error, else "HTTP <status>";
// cut as `shortened` does.
QString error_message(const QJsonObject &body, int status);

}  // namespace pictrove::json
