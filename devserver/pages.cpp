/*
 * Builds the service's German browser pages as HTML text. Each page function fills its own markup
 * and passes it to page(), which adds the head, the shared style and the frame. page() inserts the
 * body as it is, so text values have to be escaped where the markup is put together. Nothing here
 * reads the store or keeps state: callers pass in the records to show, and the forms send the
 * visitor's choice back to the server with the id or code it belongs to.
 */
#include "pages.h"

#include "util.h"

namespace pictrove::devserver {

namespace {

QString esc(const QString &text)
{
    return html_escape(text);
}

// page() reads this as Latin-1, so keep it to ASCII: an umlaut saved as UTF-8 would come out as
// two characters. Its percent signs are harmless, as it is inserted as a value and not used as a
// template.
const char *STYLE = R"(
body { font-family: sans-serif; background: #080a0c; color: #e6eef2; margin: 0; }
main { max-width: 760px; margin: 48px auto; padding: 0 24px; }
a { color: #35c8f0; }
h1 { font-size: 1.6em; }
.card { background: #12171b; border: 1px solid #25303a; border-radius: 8px; padding: 24px; }
.code { font-family: monospace; font-size: 2em; letter-spacing: 0.1em; }
button { font-size: 1em; padding: 10px 22px; border-radius: 6px; border: 1px solid #35c8f0; cursor: pointer; }
button.allow { background: #35c8f0; color: #080a0c; }
button.deny { background: transparent; color: #e6eef2; }
.grid { display: flex; flex-wrap: wrap; gap: 12px; }
.tile { width: 188px; background: #12171b; border: 1px solid #25303a; border-radius: 6px; padding: 8px;
        font-size: 0.85em; overflow: hidden; }
.tile img { width: 168px; height: 120px; object-fit: contain; background: #1b2227; display: block; }
table { border-collapse: collapse; width: 100%; }
td, th { text-align: left; padding: 6px 8px; border-bottom: 1px solid #25303a; }
.muted { color: #8a9aa5; }
)";

// Both buttons share the name "decision", and a browser sends only the one that was clicked, so
// the handler receives either "allow" or "deny". The markup works only inside a form, which the
// calling page supplies.
QString decision_buttons()
{
    return QStringLiteral(
        "<p><button class=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">Zulassen</button> "
        "<button class=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">Ablehnen</button></p>");
}

}  // namespace

// The title is plain text and is escaped here; escaping it beforehand would show "&amp;amp;" for
// "&amp;". The body must be finished markup. All three values go into one arg call, which replaces
// in a single pass, so a "%2" inside a title or body stays as it is. Chained arg calls would
// replace it.
QString page(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>%2</style></head><body><main>%3</main></body></html>\n")
        .arg(esc(title), QString::fromLatin1(STYLE), body);
}

QString connect_page(const ConnectRequest &request, const QString &client_name, const QString &account)
{
    // The device name may be empty; the fallback keeps the sentence below readable.
    const QString device = request.device_name.isEmpty() ? QStringLiteral("Unbekanntes Gerät") : request.device_name;
    // The hidden field carries the request id, so the POST to /connect can name the request that
    // the decision is for. The client name fills %1 in three places.
    return page(QStringLiteral("Gerät verbinden – Ombrelo"),
        QStringLiteral("<div class=\"card\"><h1>%1 verbinden</h1>"
                       "<p><b>%1</b> auf <b>%2</b> möchte auf dein Ombrelo-Konto <b>%3</b> zugreifen: "
                       "Bilder hochladen, deine Galerie ansehen und löschen und deine Einstellungen ändern.</p>"
                       "<form method=\"post\" action=\"/connect\">"
                       "<input type=\"hidden\" name=\"request\" value=\"%4\">%5</form>"
                       "<p class=\"muted\">Danach geht es zurück zu %1.</p></div>")
            .arg(esc(client_name), esc(device), esc(account), esc(request.id), decision_buttons()));
}

QString device_code_form(const QString &message)
{
    // Without a message the placeholder becomes empty text, so no blank paragraph is left above
    // the input.
    const QString note = message.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(esc(message));
    // The form uses GET, so the typed code lands in the address as /device?user_code=… and only
    // leads to a next step. The decision itself is a POST to the same path, made by the form of
    // device_confirm_page.
    return page(QStringLiteral("Gerät verbinden – Ombrelo"),
        QStringLiteral("<div class=\"card\"><h1>Gerät verbinden</h1>%1"
                       "<p>Gib den Code ein, den dein Gerät anzeigt.</p>"
                       "<form method=\"get\" action=\"/device\">"
                       "<p><input name=\"user_code\" autocomplete=\"off\" autofocus placeholder=\"ABCD-EFGH\"></p>"
                       "<p><button class=\"allow\" type=\"submit\">Weiter</button></p></form></div>")
            .arg(note));
}

QString device_confirm_page(const DeviceCode &code, const QString &client_name, const QString &account)
{
    const QString device = code.device_name.isEmpty() ? QStringLiteral("Unbekanntes Gerät") : code.device_name;
    // %1 is used twice: shown large for comparing with the device, and sent back in the hidden
    // field so that the decision refers to the same code.
    return page(QStringLiteral("Gerät verbinden – Ombrelo"),
        QStringLiteral("<div class=\"card\"><h1>Gerät verbinden</h1>"
                       "<p>Zeigt dein Gerät diesen Code?</p><p class=\"code\">%1</p>"
                       "<p><b>%2</b> auf <b>%3</b> möchte auf dein Ombrelo-Konto <b>%4</b> zugreifen.</p>"
                       "<form method=\"post\" action=\"/device\">"
                       "<input type=\"hidden\" name=\"user_code\" value=\"%1\">%5</form></div>")
            .arg(esc(code.user_code), esc(client_name), esc(device), esc(account), decision_buttons()));
}

QString message_page(const QString &title, const QString &text)
{
    // The title is escaped here for the heading, while page() gets it unescaped because it does
    // that itself for the title element.
    return page(title, QStringLiteral("<div class=\"card\"><h1>%1</h1><p>%2</p></div>").arg(esc(title), esc(text)));
}

// Tiles appear in the order of the vector, so any sorting or filtering is up to the caller.
QString gallery_page(const QString &account, const std::vector<Image> &images, const QString &base)
{
    QString tiles;
    for (const Image &image : images) {
        // The link to the image page starts with base, while the picture's own address has only a
        // path and loads from the host that served the gallery. With key "abc" and extension "png"
        // they end in /i/abc and /p/abc.png.
        const QString page_url = base + QStringLiteral("/i/") + image.key;
        const QString file_url = QStringLiteral("/p/") + image.key + QLatin1Char('.') + image.extension;
        // left(10) keeps the day of an ISO time: "2024-05-09" from a text starting with
        // "2024-05-09T12:30". An image without a name shows its key.
        tiles += QStringLiteral("<div class=\"tile\"><a href=\"%1\"><img src=\"%2\" alt=\"\"></a>"
                                "<div>%3</div><div class=\"muted\">%4 · %5 Aufrufe</div></div>")
                     .arg(esc(page_url), esc(file_url), esc(image.name.isEmpty() ? image.key : image.name),
                         esc(iso_time(image.uploaded).left(10)), QString::number(image.views));
    }
    // Takes the place of the tiles; the line above the grid still says 0 Bilder.
    if (images.empty())
        tiles = QStringLiteral("<p>Noch keine Bilder.</p>");
    return page(QStringLiteral("Galerie – Ombrelo"),
        QStringLiteral("<h1>Galerie von %1</h1><p class=\"muted\">%2 Bilder · <a href=\"/devices\">Geräte</a></p>"
                       "<div class=\"grid\">%3</div>")
            .arg(esc(account), QString::number(images.size()), tiles));
}

QString devices_page(const QString &account, const std::vector<Device> &devices)
{
    QString rows;
    for (const Device &d : devices) {
        // A revoked device stays in the list but has no button. For the others the inner arg puts
        // the device id into the form first, and the finished form then becomes %4 of the row. The
        // id is a number and needs no escaping.
        rows += QStringLiteral("<tr><td>%1</td><td class=\"muted\">%2</td><td>%3</td><td>%4</td></tr>")
                    .arg(esc(d.name.isEmpty() ? QStringLiteral("Unbekanntes Gerät") : d.name), esc(d.user_agent),
                        esc(iso_time(d.last_seen)),
                        d.revoked ? QStringLiteral("getrennt")
                                  : QStringLiteral("<form method=\"post\" action=\"/devices\">"
                                                   "<input type=\"hidden\" name=\"device\" value=\"%1\">"
                                                   "<button class=\"deny\" type=\"submit\">Trennen</button></form>")
                                        .arg(d.id));
    }
    // The colspan matches the four columns of the header row, the last of which has no heading.
    if (devices.empty())
        rows = QStringLiteral("<tr><td colspan=\"4\">Keine Geräte verbunden.</td></tr>");
    return page(QStringLiteral("Geräte – Ombrelo"),
        QStringLiteral("<h1>Geräte von %1</h1><table><tr><th>Gerät</th><th>System</th><th>Zuletzt gesehen</th>"
                       "<th></th></tr>%2</table><p><a href=\"/gallery\">Galerie</a></p>")
            .arg(esc(account), rows));
}

QString image_page(const Image &image, const QString &direct)
{
    const QString title = image.name.isEmpty() ? image.key : image.name;
    // %3 and %4 stand side by side because the expiry text brings its own separator; for an image
    // without a date it is empty and the line closes up. The "100%" in the style is no
    // placeholder, since no digit follows the sign.
    return page(title + QStringLiteral(" – Ombrelo"),
        QStringLiteral("<h1>%1</h1><p><a href=\"%2\"><img src=\"%2\" alt=\"%1\" style=\"max-width:100%\"></a></p>"
                       "<p class=\"muted\">Hochgeladen %3%4 · %5 Aufrufe</p>")
            .arg(esc(title), esc(direct), esc(iso_time(image.uploaded)),
                image.expires.isEmpty() ? QString() : QStringLiteral(" · läuft ab am %1").arg(esc(image.expires)),
                QString::number(image.views)));
}

QString changelog_page(const QString &app)
{
    // Any other value, also an empty one, gets the service's own name instead of an error. Only
    // the name differs; the list of changes is the same for both.
    const QString name =
        app == QLatin1String("pictrove") ? QStringLiteral("Pictrove Desktop") : QStringLiteral("Ombrelo");
    return page(QStringLiteral("Neuigkeiten – %1").arg(name),
        QStringLiteral("<h1>Neuigkeiten: %1</h1>"
                       "<h2>1.2.0</h2><ul><li>Anmeldung im Browser oder mit Gerätecode</li>"
                       "<li>Galerie mit Suche, Links kopieren und Löschen</li>"
                       "<li>Tasten und Werkzeug-Werte werden mit dem Konto abgeglichen</li></ul>"
                       "<p class=\"muted\">Dies ist der lokale Entwicklungsserver.</p>")
            .arg(esc(name)));
}

QString home_page(const QString &account)
{
    // The last link passes app=pictrove, the one value that changelog_page tells apart.
    return page(QStringLiteral("Ombrelo (lokal)"),
        QStringLiteral("<h1>Ombrelo (lokaler Entwicklungsserver)</h1><p>Angemeldet als <b>%1</b>.</p>"
                       "<ul><li><a href=\"/gallery\">Galerie</a></li><li><a href=\"/devices\">Geräte</a></li>"
                       "<li><a href=\"/device\">Gerät mit Code verbinden</a></li>"
                       "<li><a href=\"/changelog?app=pictrove\">Neuigkeiten</a></li></ul>")
            .arg(esc(account)));
}

}  // namespace pictrove::devserver
