// What the local service's request handlers share: the note each request leaves for the request
// log, the ways of answering, and the reading of form fields.
#pragma once

#include "service.h"

#include <QJsonObject>
#include <QString>

#include <httplib.h>

namespace pictrove::devserver {

// What the handler learnt about the request, for the request log.
struct Note {
    QString auth = QStringLiteral("none");
    int device = 0;
    QString fault;
    // A fault that lets the request be handled but cuts its answer after so many bytes.
    long long cut_after = -1;
};
// The note of the request that this thread is handling.
extern thread_local Note g_note;

void send_json(httplib::Response &res, int status, const QJsonObject &body);
void send_error(httplib::Response &res, int status, const char *error, const QString &description = {});
void send_html(httplib::Response &res, int status, const QString &html);
// A path that this server does not offer (also a switched-off feature).
void not_found(httplib::Response &res);

QString user_agent(const httplib::Request &req);
// Past its last day; an image without a date does not expire. `today` as today_utc() gives it.
bool expired(const Image &image, const QString &today);
bool starts_with_ci(const std::string &text, const char *prefix);

QString field(const Fields &fields, const char *name);
bool has_field(const Fields &fields, const char *name);

}  // namespace pictrove::devserver
