// A signed-in account in the data folder, as a finished sign-in leaves it.
#pragma once

#include "service/account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pictrove::testing {

inline bool sign_in_on_disk(const QString &name = QStringLiteral("Mara"))
{
    Account account;
    account.server = QStringLiteral("https://ombrelo.test");
    account.account = name;
    account.upload_url = QStringLiteral("https://ombrelo.test/api/upload");
    account.token_ref = QStringLiteral("0123456789abcdef0123456789abcdef");
    QDir().mkpath(QFileInfo(account_file_path()).absolutePath());
    QFile f(account_file_path());
    return f.open(QIODevice::WriteOnly) && f.write(account_file_text(account)) > 0;
}

}  // namespace pictrove::testing
