// Token answers of any status and body: token_result gives a sign-in result only for a 200 with
// a usable access token, and otherwise a LoginError with one of its texts.
#include "fuzzing.h"
#include "service/requests.h"

#include <QTextBoundaryFinder>

using namespace fuzzing;
using namespace pictrove;

namespace {

const QStringList MESSAGES = {QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP "),
    QStringLiteral("Unerwartete Antwort vom Server (HTTP "), QStringLiteral("Anmeldung fehlgeschlagen: ")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static const int statuses[] = {200, 200, 200, 400, 401, 500, 502, 503, 504};
    HttpResponse response;
    response.status = in.ConsumeBool() ? in.PickValueInArray(statuses) : in.ConsumeIntegral<int>();
    const std::string body = in.ConsumeRemainingBytesAsString();
    response.body = QByteArray::fromStdString(body);
    try {
        const QJsonObject result = token_result(response, QStringLiteral("https://ombrelo.test//"));
        check(response.status == 200);
        const QJsonValue access = result.value(QStringLiteral("access_token"));
        check(access.isString() && !access.toString().isEmpty());
        check(usable_tokens(result));
        for (const QChar c : access.toString())
            check(c.unicode() >= 0x20 && c.unicode() != 0x7f);
        check(result.value(QStringLiteral("server")).toString() == QStringLiteral("https://ombrelo.test"));
    } catch (const LoginError &e) {
        bool known = false;
        for (const QString &start : MESSAGES)
            known = known || e.message().startsWith(start);
        check(known);
        // A server's error text is cut (to 200 characters as the user sees them) before it
        // reaches the user.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, e.message());
        int count = 0;
        while (characters.toNextBoundary() > 0)
            ++count;
        check(count <= MESSAGES.last().size() + 200);
    }
    return 0;
}
