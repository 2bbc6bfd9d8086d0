// Shared steps of the local service's tests: PKCE pairs, sign-in as the program does it, images
// to upload and the links in the answers.
#pragma once

#include "devserver_fixture.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

namespace pictrove::testing {

inline const QString CLIENT = QStringLiteral("pictrove-desktop");
inline const QString REDIRECT = QStringLiteral("http://127.0.0.1:45678/callback");
inline const QString DEVICE_GRANT = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
inline const QString UPGRADE_GRANT = QStringLiteral("urn:ombrelo:params:oauth:grant-type:upgrade");

struct Pkce {
    QString verifier;
    QString challenge;
};

inline QString base64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

inline Pkce make_pkce()
{
    QByteArray raw(64, Qt::Uninitialized);
    for (char &c : raw)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    Pkce pair;
    pair.verifier = base64url(raw);
    pair.challenge = base64url(QCryptographicHash::hash(pair.verifier.toLatin1(), QCryptographicHash::Sha256));
    return pair;
}

// The "/connect" address with the parameters in the program's order; `drop` leaves one out.
inline QString connect_url(const DevServer &server, const QString &challenge,
    const QString &state = QStringLiteral("st4te"), const QString &redirect = REDIRECT,
    const QString &method = QStringLiteral("S256"), const QString &client = CLIENT, const QString &drop = {})
{
    QUrlQuery query;
    const QList<QPair<QString, QString>> params = {{QStringLiteral("client_id"), client},
        {QStringLiteral("device_name"), QStringLiteral("Testrechner")}, {QStringLiteral("redirect_uri"), redirect},
        {QStringLiteral("state"), state}, {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), method}};
    for (const auto &[name, value] : params) {
        if (name != drop)
            query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return server.url() + QStringLiteral("/connect?") + query.toString(QUrl::FullyEncoded);
}

// The query of a redirect address as a map.
inline QMap<QString, QString> redirect_params(const QString &location)
{
    QMap<QString, QString> out;
    for (const auto &[name, value] : QUrlQuery(QUrl(location)).queryItems(QUrl::FullyDecoded))
        out.insert(name, value);
    return out;
}

inline HttpAnswer exchange_code(const DevServer &server, const QString &code, const QString &verifier,
    const QString &redirect = REDIRECT, bool rotation = true)
{
    FormFields fields = {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code}, {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("redirect_uri"), redirect}};
    if (rotation)
        fields.append({QStringLiteral("rotation"), QStringLiteral("1")});
    return server.post_form(QStringLiteral("/api/client/token"), fields);
}

inline HttpAnswer refresh(const DevServer &server, const QString &refresh_token)
{
    return server.post_form(QStringLiteral("/api/client/token"),
        {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), refresh_token}});
}

// A whole browser sign-in, approved on the page; gives the token answer (empty on failure).
inline QJsonObject sign_in(const DevServer &server, bool rotation = true)
{
    const Pkce pkce = make_pkce();
    QString error;
    const QString location = approve_connect(connect_url(server, pkce.challenge), true, &error);
    if (location.isEmpty()) {
        qWarning("sign-in: %s", qPrintable(error));
        return {};
    }
    const HttpAnswer answer = exchange_code(
        server, redirect_params(location).value(QStringLiteral("code")), pkce.verifier, REDIRECT, rotation);
    if (answer.status != 200)
        qWarning("sign-in: HTTP %d %s", answer.status, answer.body.constData());
    return answer.status == 200 ? answer.json() : QJsonObject();
}

// The service's request log for a path once it holds `count` entries (or after 5 s): an entry is
// written after its answer has gone out, so it may come a moment after the client has the answer.
inline QJsonArray logged_requests(const DevServer &server, const QString &path, int count)
{
    QElapsedTimer timer;
    timer.start();
    QJsonArray log = server.requests(path);
    while (log.size() < count && timer.elapsed() < 5000) {
        QThread::msleep(20);
        log = server.requests(path);
    }
    return log;
}

inline QString access_of(const QJsonObject &tokens)
{
    return tokens.value(QStringLiteral("access_token")).toString();
}

inline HttpAnswer settings_call(const DevServer &server, const QString &token, const FormFields &fields = {})
{
    return server.post_form(QStringLiteral("/api/client/settings"), fields, token);
}

inline QString error_of(const HttpAnswer &answer)
{
    return answer.json().value(QStringLiteral("error")).toString();
}

// A PNG of one colour.
inline QByteArray png(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The first http(s) address in a body, as the program takes it.
inline QString first_link(const QByteArray &body)
{
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<>\"'\\[\\]{}|\\\\^`]+"));
    return re.match(QString::fromUtf8(body)).captured(0);
}

}  // namespace pictrove::testing
