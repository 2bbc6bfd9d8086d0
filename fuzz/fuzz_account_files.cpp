// The account record "account.json" and the token file "tokens.json" from arbitrary text: a
// record that is read is signed in and comes back the same after writing and reading it again;
// the token file's entries do too.
#include "fuzzing.h"
#include "service/account.h"
#include "service/token_store.h"

using namespace fuzzing;
using namespace pictrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<Account> account = parse_account(text)) {
        check(account->signed_in());
        const QByteArray written = account_file_text(*account);
        const std::optional<Account> again = parse_account(written);
        check(again.has_value());
        check(*again == *account);
        check(account_file_text(*again) == written);
    }

    QString error;
    const QMap<QString, QString> tokens = parse_token_file(text, &error);
    check(error.isEmpty() || tokens.isEmpty());
    QString again_error;
    const QByteArray written = token_file_text(tokens);
    check(parse_token_file(written, &again_error) == tokens);
    check(again_error.isEmpty());
    // One line, ASCII only.
    for (const char c : written)
        check(c >= 0x20 && c < 0x7f);
    return 0;
}
