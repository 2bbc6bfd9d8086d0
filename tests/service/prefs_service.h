// The local service for the preference synchronisation tests: every sign-in gets an account of
// its own.
#pragma once

#include "devserver_fixture.h"
#include "prefsync_support.h"
#include "service/account.h"
#include "service/login.h"
#include "support.h"

#include <memory>

namespace pictrove::testing {

// Tokens go to the token file of the data folder that the test set up.
class PrefsService {
public:
    std::unique_ptr<DevServer> server;

    bool start()
    {
        qputenv("PICTROVE_TOKEN_STORE", "file");
        server = std::make_unique<DevServer>(QStringList {QStringLiteral("--quiet")});
        return server->start();
    }

    // A sign-in result of this device for a new account (nothing stored yet).
    QJsonObject login_result()
    {
        server->set_option(QStringLiteral("account"), QStringLiteral("prefs%1").arg(++accounts_));
        server->set_option(QStringLiteral("auto_approve"), QStringLiteral("1"));
        const QJsonObject result = device_login(
            server->url(), [](const QString &, const QString &) {}, QStringLiteral("Werkbank"), nullptr, [](double) {});
        server->set_option(QStringLiteral("auto_approve"), QStringLiteral("0"));
        return result;
    }

    // Signs this device in to a new account; the request log starts empty afterwards.
    Account sign_in_fresh()
    {
        const Account account = sign_in(login_result());
        clear_log(*server);
        return account;
    }

private:
    int accounts_ = 0;
};

}  // namespace pictrove::testing
