/*
 * Uploads a file with the account's token and turns every outcome it handles into an UploadResult:
 * the link found in a 200 answer, or a German message. The time limit is worked out from the file
 * size before the request starts. For other statuses the answer body is reduced to a short
 * readable text, taken from JSON, from an HTML page or from the raw body, in that order. The
 * helpers keep no state besides constant tables and patterns built on first use.
 */
#include "service/uploader.h"

#include "core/logger.h"
#include "service/json.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

bool looks_like_html(const QByteArray &body, const QByteArray &content_type)
{
    // The declared type decides first; the start of the body is looked at only when the type does
    // not say HTML, for instance because it is missing.
    if (content_type.trimmed().toLower().startsWith("text/html"))
        return true;
    const QByteArray start = body.left(512).trimmed().toLower();
    // "<p>" is matched with its bracket so that "<pre" or "<param" do not count; the other
    // openings may carry attributes.
    return start.startsWith("<!doctype html") || start.startsWith("<html") || start.startsWith("<head") ||
        start.startsWith("<body") || start.startsWith("<h1") || start.startsWith("<p>") || start.startsWith("<div");
}

// Takes the part between "&" and ";": "auml", "#228" and "#xE4" all give "ä". An empty result
// means the entity is unknown or invalid, and `html_text` then leaves it as written.
QString decode_entity(const QString &name)
{
    // Lookup is case-sensitive, which keeps "auml" and "Auml" apart.
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("auml"), QStringLiteral("ä")},
        {QStringLiteral("ouml"), QStringLiteral("ö")},
        {QStringLiteral("uuml"), QStringLiteral("ü")},
        {QStringLiteral("Auml"), QStringLiteral("Ä")},
        {QStringLiteral("Ouml"), QStringLiteral("Ö")},
        {QStringLiteral("Uuml"), QStringLiteral("Ü")},
        {QStringLiteral("szlig"), QStringLiteral("ß")},
    };
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QStringLiteral("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                     : name.mid(1).toUInt(&ok, 10);
        // Zero, surrogates and values above 0x10FFFF are not characters that can stand in a text,
        // so they are refused before the conversion.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return {};
        const char32_t point = code;
        return QString::fromUcs4(&point, 1);
    }
    return named.value(name);
}

// The visible text of an HTML page: scripts, styles and comments dropped, tags removed, the
// common entities decoded.
QString html_text(const QString &html)
{
    // The back reference ties the closing tag to the opening one, so a "</style>" inside a script
    // does not end it. The shortest match keeps two scripts from swallowing the text between them.
    static const QRegularExpression hidden(
        QStringLiteral("<(script|style|head|title)\\b[^>]*>.*?</\\1\\s*>|<!--.*?-->"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // The closing bracket is optional because the caller cuts the page at 64 KiB, possibly in the
    // middle of a tag.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>?"));
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,8});"));
    QString text = html;
    // Must run before the tags are removed; otherwise the script and style text would have lost
    // its markers and stay in the result. The spaces put in keep "a<br>b" from becoming "ab".
    text.replace(hidden, QStringLiteral(" "));
    text.replace(tag, QStringLiteral(" "));
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = entity.globalMatch(text);
    // Entities are decoded after the tags are gone, so "&lt;b&gt;" survives as the text "<b>".
    // Matches come from `text`, not from `out`, so "&amp;lt;" becomes "&lt;" and is not decoded
    // twice.
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString decoded = decode_entity(m.captured(1));
        // `last` stays where it is, so the undecoded entity is copied along with the next piece of
        // text.
        if (decoded.isEmpty())
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += decoded;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

}  // namespace

QString error_answer_text(const QByteArray &body, const QByteArray &content_type)
{
    const json::Document document = json::parse(body);
    for (const QString &key : {QStringLiteral("error_description"), QStringLiteral("message")}) {
        // White space is collapsed before the test, so a blank description falls through to
        // "message" and then to the body.
        const QString text = json::text(document.object, key).simplified();
        if (!text.isEmpty())
            return json::shortened(text);
    }
    if (looks_like_html(body, content_type)) {
        // What the user gets to see is near the top of the page.
        return json::shortened(html_text(QString::fromUtf8(body.left(64 * 1024))).simplified());
    }
    return json::shortened(QString::fromUtf8(body.left(4096)).simplified());
}

int upload_time_limit_s(qint64 file_size)
{
    // Rounded up to whole seconds: 1 byte adds 1 second and gives a limit of 31, while 5000000
    // bytes add 100 and give 130. A negative size counts as 0, and the total is capped at one day.
    const qint64 transfer =
        (qMax<qint64>(0, file_size) + UPLOAD_MIN_RATE_BYTES_PER_S - 1) / UPLOAD_MIN_RATE_BYTES_PER_S;
    return int(qMin<qint64>(UPLOAD_TIMEOUT_S + transfer, 24 * 3600));
}

QString extract_link(const QString &body)
{
    // The address ends at white space, quotes, brackets or similar characters, so one inside a
    // JSON text stops at the closing quote. A full stop or comma directly after it is kept.
    static const QRegularExpression link(QStringLiteral("https?://[^\\s<>\"'\\[\\]{}|\\\\^`]+"));
    const QRegularExpressionMatch match = link.match(body);
    return match.hasMatch() ? match.captured(0) : QString();
}

UploadResult upload_file(
    const QString &path, const std::optional<Account> &account, bool direct, const std::atomic_bool *cancel)
{
    if (!account)
        return {false, NOT_SIGNED_IN};
    Fields fields;
    if (direct)
        fields.append({QStringLiteral("link"), QStringLiteral("direct")});
    const FilePart file {QStringLiteral("file"), path, {}};
    HttpOptions options;
    options.timeout_s = UPLOAD_TIMEOUT_S;
    // A large file on a slow line may take longer than that: the limit is time without progress,
    // and the whole upload may take as long as the file needs at a slow but steady rate.
    options.idle_timeout = true;
    // Qt reports size 0 for a file that does not exist, which leaves the base limit of 30 seconds.
    options.total_timeout_s = upload_time_limit_s(QFileInfo(path).size());
    options.cancel = cancel;

    std::optional<HttpResponse> response;
    try {
        response = authorized(*account, [&](const QString &token) {
            return http::post_multipart(
                account->upload_url, fields, file, {{"Authorization", "Bearer " + token.toUtf8()}}, options);
        });
    } catch (const HttpError &e) {
        // Told apart from other failures so that the caller gets the fixed text UPLOAD_CANCELLED
        // and the log a warning, not an error.
        if (e.kind() == HttpFailure::Cancelled) {
            log().warning(QStringLiteral("Upload abgebrochen: ") + path);
            return {false, UPLOAD_CANCELLED};
        }
        log().error(QStringLiteral("Upload-Fehler: %1").arg(e.message()));
        return {false, QStringLiteral("Upload fehlgeschlagen: %1").arg(e.message())};
    }
    if (!response)
        return {false, NOT_SIGNED_IN};
    // Must precede the general status check, since callers recognise a disconnected device by this
    // exact text.
    if (response->status == 401)
        return {false, REVOKED};
    if (response->status != 200) {
        return {false,
            QStringLiteral("Upload fehlgeschlagen (HTTP %1): %2")
                .arg(QString::number(response->status),
                    error_answer_text(response->body, response->header("Content-Type")))};
    }
    const QString link = extract_link(response->text());
    // Still a success, because the server answered 200; only the link is missing.
    if (link.isEmpty())
        return {true, UPLOAD_NO_ADDRESS};
    return {true, link};
}

}  // namespace pictrove
