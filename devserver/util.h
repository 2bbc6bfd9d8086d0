// Small helpers of the local service: random values, hashes, time, forms, HTML.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <string>

namespace pictrove::devserver {

// Cryptographically secure random bytes in URL-safe Base64 without "=" signs.
QString random_token(int bytes = 32);
// A random text of `length` characters from `alphabet`.
QString random_text(int length, const QString &alphabet);
QString random_alnum(int length);

// SHA-256 of the UTF-8 bytes, lowercase hexadecimal. Secrets are kept only in this form.
QString sha256_hex(const QString &text);
// SHA-256 digest in URL-safe Base64 without "=" signs (the PKCE S256 transformation).
QString s256(const QString &verifier);

// Seconds since the Unix epoch, with fraction.
double now_seconds();
// "2026-01-31T12:00:00Z" for the given epoch seconds.
QString iso_time(double seconds);
// "2026-01-31T12:00:00.123Z": a time stamp with milliseconds.
QString iso_time_ms(qint64 msecs);
// "2026-01-31": the UTC date of the given epoch seconds plus `days`.
QString iso_date(double seconds, int days = 0);
QString today_utc();

// The fields of an application/x-www-form-urlencoded body; a repeated name keeps its last value.
std::map<std::string, std::string> parse_form(const std::string &body);
// Percent-encodes one query component.
std::string url_encode(const std::string &text);

QString html_escape(const QString &text);

// A whole number written only with digits (and an optional leading "-"); false otherwise.
bool parse_int(const std::string &text, long long *out);

std::string to_std(const QString &text);
QString from_std(const std::string &text);

// JSON object as compact UTF-8 text.
std::string json_text(const QJsonObject &object);

}  // namespace pictrove::devserver
