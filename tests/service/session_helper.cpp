// A second process of the program for the session tests: it uses the account in the data folder
// (XDG_CONFIG_HOME and PICTROVE_TOKEN_STORE come from the test) and prints what it got.
//
//   session_helper token [force]   TOKEN <token> | NONE
//   session_helper token-twice     the same, twice in one run
//   session_helper use             TOKEN <token> STATUS <status of a settings call with it>
#include "core/logger.h"
#include "service/account.h"
#include "service/requests.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace pictrove;

namespace {

std::optional<QString> token(bool force)
{
    const std::optional<Account> account = current();
    if (!account)
        return std::nullopt;
    return access_token(*account, force);
}

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString describe(const std::optional<QString> &t)
{
    return t ? QStringLiteral("TOKEN ") + *t : QStringLiteral("NONE");
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setup_logging(LogLevel::Debug);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    if (command == QLatin1String("token")) {
        print(describe(token(args.value(1) == QLatin1String("force"))));
    } else if (command == QLatin1String("token-twice")) {
        print(describe(token(false)));
        print(describe(token(false)));
    } else if (command == QLatin1String("use")) {
        const std::optional<QString> t = token(false);
        if (!t) {
            print(QStringLiteral("NONE"));
            return 0;
        }
        int status = 0;
        try {
            status = post(current()->server + QStringLiteral("/api/client/settings"), {}, *t, 10).status;
        } catch (const HttpError &) { }
        print(QStringLiteral("TOKEN %1 STATUS %2").arg(*t).arg(status));
    } else {
        std::fprintf(stderr, "usage: session_helper token [force] | token-twice | use\n");
        return 2;
    }
    return 0;
}
