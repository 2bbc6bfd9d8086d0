/*
 * Turns results into HTTP answers and reads request values. Error answers pass through send_json
 * and the 404 page through send_html, so status and content type are set in those two places. The
 * remaining functions only read their arguments.
 */
#include "http_helpers.h"

#include "pages.h"
#include "util.h"

#include <cctype>
#include <cstring>

namespace pictrove::devserver {

// Each thread has its own copy, so requests handled in parallel do not mix. A thread that takes
// another request still finds the old values until they are reset.
thread_local Note g_note;

void send_json(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), "application/json");
}

void send_error(httplib::Response &res, int status, const char *error, const QString &description)
{
    QJsonObject body {{QStringLiteral("error"), QString::fromLatin1(error)}};
    if (!description.isEmpty())
        body.insert(QStringLiteral("error_description"), description);
    send_json(res, status, body);
}

void send_html(httplib::Response &res, int status, const QString &html)
{
    res.status = status;
    res.set_content(html.toUtf8().toStdString(), "text/html; charset=utf-8");
}

void not_found(httplib::Response &res)
{
    send_html(res, 404, page(QStringLiteral("Nicht gefunden"), QStringLiteral("<h1>404 – Nicht gefunden</h1>")));
}

QString user_agent(const httplib::Request &req)
{
    return from_std(req.get_header_value("User-Agent"));
}

bool expired(const Image &image, const QString &today)
{
    // Comparing text orders dates only if both are written year first and zero-padded:
    // "2024-05-09" < "2024-05-10". The last day itself does not count as expired.
    return !image.expires.isEmpty() && image.expires < today;
}

bool starts_with_ci(const std::string &text, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        // The casts are needed because tolower is undefined for negative char values other than
        // EOF.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

QString field(const Fields &fields, const char *name)
{
    const auto it = fields.find(name);
    // A missing field gives a null string, which also counts as empty; has_field tells the two
    // apart.
    return it == fields.end() ? QString() : from_std(it->second);
}

bool has_field(const Fields &fields, const char *name)
{
    return fields.find(name) != fields.end();
}

}  // namespace pictrove::devserver
