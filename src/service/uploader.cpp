#include "service/uploader.h"

#include "core/logger.h"

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

}  // namespace

namespace {

// Ends an address: white space of any kind, and the characters that cannot stand in one unescaped.
bool ends_link(QChar c)
{
    static const QString excluded = QStringLiteral("<>\"'[]{}|\\^`");
    return c.isSpace() || excluded.contains(c);
}

}  // namespace

QString extract_link(const QString &body)
{
    const QLatin1String http("http");
    for (qsizetype at = body.indexOf(http); at >= 0; at = body.indexOf(http, at + 1)) {
        qsizetype start = at + http.size();
        if (start < body.size() && body.at(start) == QLatin1Char('s'))
            ++start;
        if (!QStringView(body).mid(start).startsWith(QLatin1String("://")))
            continue;
        start += 3;
        qsizetype end = start;
        while (end < body.size() && !ends_link(body.at(end)))
            ++end;
        if (end > start)
            return body.mid(at, end - at);
    }
    return {};
}

UploadResult upload_file(const QString &path, const std::optional<Account> &account, bool direct)
{
    if (!account)
        return {false, NOT_SIGNED_IN};
    Fields fields;
    if (direct)
        fields.append({QStringLiteral("link"), QStringLiteral("direct")});
    const FilePart file {QStringLiteral("file"), path, {}};
    HttpOptions options;
    options.timeout_s = UPLOAD_TIMEOUT_S;
    // A large file on a slow line may take longer than that: the limit is time without progress.
    options.idle_timeout = true;

    std::optional<HttpResponse> response;
    try {
        response = authorized(*account, [&](const QString &token) {
            return http::post_multipart(
                account->upload_url, fields, file, {{"Authorization", "Bearer " + token.toUtf8()}}, options);
        });
    } catch (const HttpError &e) {
        log().error(QStringLiteral("Upload-Fehler: %1").arg(e.message()));
        return {false, QStringLiteral("Upload fehlgeschlagen: %1").arg(e.message())};
    }
    if (!response)
        return {false, NOT_SIGNED_IN};
    if (response->status == 401)
        return {false, REVOKED};
    const QString text = response->text();
    if (response->status != 200) {
        return {false,
            QStringLiteral("Upload fehlgeschlagen (HTTP %1): %2")
                .arg(QString::number(response->status), text.left(200))};
    }
    const QString link = extract_link(text);
    if (link.isEmpty())
        return {true, QStringLiteral("Upload erfolgreich (keine Adresse erhalten)")};
    return {true, link};
}

}  // namespace pictrove
