// Errors that carry one finished German message for the user.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace pictrove {

// The base of every user-facing error (CaptureError, LoginError, OcrError, ...): callers show
// message() unchanged.
class UserError : public std::exception {
public:
    explicit UserError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) { }
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A user-facing error that also says whether its cause is a missing or refused sign-in.
class RevocableError : public UserError {
public:
    explicit RevocableError(QString message, bool revoked = false)
        : UserError(std::move(message)), revoked_(revoked) { }
    bool revoked() const noexcept { return revoked_; }

private:
    bool revoked_;
};

// The text to show for an error: a user error's message, else what it says of itself.
inline QString error_text(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

// Declares `Name` as a user-facing error type.
#define PICTROVE_USER_ERROR(Name)                                                                                      \
    class Name : public ::pictrove::UserError {                                                                        \
    public:                                                                                                            \
        using ::pictrove::UserError::UserError;                                                                        \
    }

// Declares `Name` as a user-facing error type with the flag `revoked`.
#define PICTROVE_REVOCABLE_ERROR(Name)                                                                                 \
    class Name : public ::pictrove::RevocableError {                                                                   \
    public:                                                                                                            \
        using ::pictrove::RevocableError::RevocableError;                                                              \
    }

}  // namespace pictrove
