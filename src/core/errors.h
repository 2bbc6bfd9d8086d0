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

// Declares `Name` as a user-facing error type.
#define PICTROVE_USER_ERROR(Name)                                                                                      \
    class Name : public ::pictrove::UserError {                                                                        \
    public:                                                                                                            \
        using ::pictrove::UserError::UserError;                                                                        \
    }

}  // namespace pictrove
