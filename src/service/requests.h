// The request operations the service client rests on: a form POST, a POST that rides out short
// outages during sign-in, and the evaluation of a token answer.
#pragma once

#include "core/errors.h"
#include "service/http.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <functional>

namespace pictrove {

// Statuses that mean "the server is briefly away".
inline constexpr std::array<int, 3> TRANSIENT_STATUS = {502, 503, 504};
// The pauses between the attempts of post_retry, in seconds.
inline constexpr std::array<int, 3> RETRY_DELAYS = {1, 2, 4};
inline constexpr int DEFAULT_TIMEOUT_S = 30;

bool is_transient(int status);

// The error of every sign-in path; its message is shown to the user unchanged.
PICTROVE_USER_ERROR(LoginError);

// Waits the given number of seconds; tests pass one that only records.
using PauseFunction = std::function<void(double seconds)>;
void real_pause(double seconds);

// One form POST with the User-Agent and, when a token is given, "Authorization: Bearer <token>".
// Returns the response whatever its status; network failures (and an answer larger than
// `max_body`) throw HttpError. Setting `cancel` stops the request (HttpError of kind Cancelled).
HttpResponse post(const QString &url, const Fields &fields = {}, const QString &token = {},
    int timeout_s = DEFAULT_TIMEOUT_S, qint64 max_body = DEFAULT_MAX_BODY, const std::atomic_bool *cancel = nullptr);

// For sign-in only: up to four attempts, pausing after transient statuses, connection failures
// and time-outs. The fourth answer is returned whatever its status; a connection failure or
// time-out in it throws LoginError. Other failures of the HTTP client are never retried.
HttpResponse post_retry(
    const QString &url, const Fields &fields = {}, const QString &token = {}, const PauseFunction &pause = real_pause);

// The sign-in result of a token answer: its JSON object with "server" added, or LoginError.
QJsonObject token_result(const HttpResponse &response, const QString &server);

// The server address without trailing slashes.
QString strip_trailing_slashes(QString address);

}  // namespace pictrove
