// Uploading an image into the signed-in account and getting its link back.
#pragma once

#include "service/account.h"

#include <QString>

#include <optional>

namespace pictrove {

inline const QString NOT_SIGNED_IN =
    QStringLiteral("Nicht angemeldet. Bitte in Pictrove Desktop mit Ombrelo anmelden.");
// Callers compare an upload's message with this text: the device was disconnected.
inline const QString REVOKED = QStringLiteral("Anmeldung abgelaufen oder Gerät getrennt. Bitte neu anmelden.");
inline constexpr int UPLOAD_TIMEOUT_S = 30;

struct UploadResult {
    bool success = false;
    QString text;  // the link on success, otherwise a finished German message
};

// The first http or https address in an answer body; empty when there is none.
QString extract_link(const QString &body);

// Uploads the file as multipart part "file" (with "link" = "direct" first when asked) and
// never throws. A refused token is refreshed and the upload sent once more, the file read anew.
UploadResult upload_file(const QString &path, const std::optional<Account> &account, bool direct = false);

class FileUploader {
public:
    static UploadResult upload_file(const QString &path, const std::optional<Account> &account, bool direct = false)
    {
        return pictrove::upload_file(path, account, direct);
    }
};

}  // namespace pictrove
