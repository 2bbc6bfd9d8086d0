// The service's browser pages.
#pragma once

#include "store.h"

#include <QString>
#include <vector>

namespace pictrove::devserver {

// A whole HTML page with the service's look.
QString page(const QString &title, const QString &body);

// Each of these functions returns a complete HTML document as text, already wrapped by page().
// Names, messages and titles are passed as plain text, because the functions escape them.
QString connect_page(const ConnectRequest &request, const QString &client_name, const QString &account);
QString device_code_form(const QString &message = {});
QString device_confirm_page(const DeviceCode &code, const QString &client_name, const QString &account);
QString message_page(const QString &title, const QString &text);
// "/i/" and the key are appended directly to base, so pass it without a trailing slash.
QString gallery_page(const QString &account, const std::vector<Image> &images, const QString &base);
QString devices_page(const QString &account, const std::vector<Device> &devices);
QString image_page(const Image &image, const QString &direct);
QString changelog_page(const QString &app);
QString home_page(const QString &account);

}  // namespace pictrove::devserver
