// The system credential store (Secret Service on Linux, the Credential Manager on Windows),
// through QtKeychain. Every call blocks its thread until the store has answered; the store's
// jobs run on one helper thread of their own, so callers may be any thread, with or without an
// event loop.
#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace pictrove::keychain {

// The store could not be used; the message names the cause.
class KeychainError : public std::runtime_error {
public:
    explicit KeychainError(const QString &message) : std::runtime_error(message.toStdString()), message_(message) { }
    const QString &message() const noexcept { return message_; }

private:
    QString message_;
};

// How long a call waits for the store's answer.
inline constexpr int STORE_WAIT_S = 15;
// A store that has not answered a call counts as unavailable for this long; then it is tried again.
inline constexpr int UNRESPONSIVE_RETRY_S = 300;
// For tests: other times than STORE_WAIT_S and UNRESPONSIVE_RETRY_S, starting with a store that
// counts as answering.
void set_timing_for_tests(std::chrono::milliseconds wait, std::chrono::milliseconds pause);

void write(const QString &service, const QString &key, const QString &secret);
// The secret, or nothing when the store holds no entry of that name.
std::optional<QString> read(const QString &service, const QString &key);
// Removing an entry that does not exist is no error.
void remove(const QString &service, const QString &key);

}  // namespace pictrove::keychain
