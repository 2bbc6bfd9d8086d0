// The account's pages in the browser: home, gallery, devices, changelog and the image pages.
#include "service.h"

#include "http_helpers.h"
#include "pages.h"
#include "util.h"

#include <QFile>

namespace pictrove::devserver {

// The page handlers run on the path groups of these patterns: image_page reads matches[1],
// image_file matches[1] and matches[2]. A request for /p/aB3.png gives the key aB3 and the
// extension png, while /p/aB3.PNG matches no route here because the extension must be lower case.
void Service::page_routes()
{
    route("GET", "/", [this](const Request &, Response &res) { send_html(res, 200, home_page(options().account)); });
    route("GET", "/gallery", handler(&Service::gallery_page));
    route("GET", "/devices", handler(&Service::devices_get));
    route("POST", "/devices", handler(&Service::devices_post));
    route("GET", "/changelog", [](const Request &req, Response &res) {
        send_html(res, 200, changelog_page(from_std(req.get_param_value("app"))));
    });
    route("GET", R"(/i/([A-Za-z0-9]+))", handler(&Service::image_page));
    route("GET", R"(/p/([A-Za-z0-9]+)\.([a-z]+))", handler(&Service::image_file));
}

void Service::gallery_page(const Request &, Response &res)
{
    const QString account_name = options().account;
    auto lock = store_.lock();
    const Account account = store_.account_or_create(account_name);
    // The namespace is spelled out because the plain name would find this member function instead
    // of the page builder.
    send_html(res, 200, devserver::gallery_page(account_name, live_images(account_name), link_base(account)));
}

void Service::devices_get(const Request &, Response &res)
{
    const QString account = options().account;
    auto lock = store_.lock();
    std::vector<Device> mine;
    for (const Device &d : store_.devices) {
        if (d.account == account)
            mine.push_back(d);
    }
    send_html(res, 200, devices_page(account, mine));
}

void Service::devices_post(const Request &req, Response &res)
{
    const Fields fields = parse_form(req.body);
    long long id = 0;
    const QString account = options().account;
    auto lock = store_.lock();
    Device *d = parse_int(fields.count("device") ? fields.at("device") : std::string(), &id)
        ? store_.device(static_cast<int>(id))
        : nullptr;
    // An unknown id and a device of another account get the same 404, so the page does not reveal
    // which ids exist.
    if (!d || d->account != account) {
        send_html(res, 404, message_page(QStringLiteral("Nicht gefunden"), QStringLiteral("Kein solches Gerät.")));
        return;
    }
    revoke_device(d->id);
    if (!persist(res))
        return;
    // Status 303 makes the browser fetch the list with GET, so a reload does not post the form
    // again.
    res.set_redirect("/devices", 303);
}

void Service::image_page(const Request &req, Response &res)
{
    const QString key = from_std(req.matches[1]);
    auto lock = store_.lock();
    Image *image = store_.image(key);
    if (!image || expired(*image, today_utc())) {
        not_found(res);
        return;
    }
    // Only a page that is really shown counts as a view; unknown and expired keys have returned
    // above. image_file leaves the counter alone.
    image->views += 1;
    store_.save();
    const Account account = store_.account_or_create(image->account);
    send_html(res, 200, devserver::image_page(*image, direct_url(account, *image)));
}

void Service::image_file(const Request &req, Response &res)
{
    const QString key = from_std(req.matches[1]);
    const QString extension = from_std(req.matches[2]);
    // The record is copied while the lock is held, because the pointer into the store must not be
    // used after it is released. The file is then read without blocking other users of the store.
    Image image;
    {
        auto lock = store_.lock();
        const Image *found = store_.image(key);
        if (!found || found->extension != extension || expired(*found, today_utc())) {
            not_found(res);
            return;
        }
        image = *found;
    }
    QFile file(store_.image_path(image));
    if (!file.open(QIODevice::ReadOnly)) {
        not_found(res);
        return;
    }
    res.set_content(file.readAll().toStdString(), to_std(image.mime));
}

}  // namespace pictrove::devserver
