// Uploading an image into the signed-in account and getting its link back.
#pragma once

#include "service/account.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

namespace pictrove {

inline const QString NOT_SIGNED_IN =
    QStringLiteral("Nicht angemeldet. Bitte in Pictrove Desktop mit Ombrelo anmelden.");
// Callers compare an upload's message with this text: the device was disconnected.
inline const QString REVOKED = QStringLiteral("Anmeldung abgelaufen oder Gerät getrennt. Bitte neu anmelden.");
// An upload stopped before it ended (the program quits).
inline const QString UPLOAD_CANCELLED = QStringLiteral("Upload abgebrochen.");
// The success text of an answer that holds no address; callers tell it from a link by this text.
inline const QString UPLOAD_NO_ADDRESS = QStringLiteral("Upload erfolgreich (keine Adresse erhalten)");
inline constexpr int UPLOAD_TIMEOUT_S = 30;
// The whole upload may take UPLOAD_TIMEOUT_S plus the time the file needs at this rate.
inline constexpr qint64 UPLOAD_MIN_RATE_BYTES_PER_S = 50 * 1000;

struct UploadResult {
    bool success = false;
    QString text;  // the link on success, otherwise a finished German message
};

// The first http or https address in an answer body; empty when there is none.
QString extract_link(const QString &body);

// What an error answer says, readable for the user: the `error_description` (or `message`) of a
// JSON object, the text of an HTML page without its markup, otherwise the body itself; at most
// 200 characters, white space collapsed.
QString error_answer_text(const QByteArray &body, const QByteArray &content_type = {});

// The overall time limit in seconds of uploading a file of that many bytes.
int upload_time_limit_s(qint64 file_size);

// Uploads the file as multipart part "file" (with "link" = "direct" first when asked) and
// never throws. A refused token is refreshed and the upload sent once more, the file read anew.
// Setting `cancel` stops a running upload; it then fails with "Upload abgebrochen".
UploadResult upload_file(const QString &path, const std::optional<Account> &account, bool direct = false,
    const std::atomic_bool *cancel = nullptr);

class FileUploader {
public:
    static UploadResult upload_file(const QString &path, const std::optional<Account> &account, bool direct = false)
    {
        return pictrove::upload_file(path, account, direct);
    }
};

}  // namespace pictrove
