// Fault injection: answers that replace (or delay) the next requests to a path.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pictrove::devserver {

struct Fault {
    int id = 0;
    // The request path without query: exact, "*" for every path, or a prefix ending in "*".
    std::string path;
    // Only requests with this method (empty: any).
    std::string method;
    // Requests still to affect; negative: until cleared.
    int count = 1;
    // Answer with this status instead of handling the request (0: handle it normally).
    int status = 0;
    // Wait this long before answering (or before handling it).
    int delay_ms = 0;
    // Close the connection without any answer.
    bool drop = false;
    // Handle the request, announce the whole answer, but close the connection after this many
    // bytes of its body (negative: send it all).
    long long drop_after = -1;
    // Body and content type of a status answer; a JSON error by default.
    std::string body;
    std::string content_type;
};

// Builds a fault from named fields (path, method, count, status, delay_ms, drop, body,
// content_type); gives the error text instead when they do not describe one.
std::optional<QString> fault_from_fields(const std::map<std::string, std::string> &fields, Fault *out);
// Parses the command-line form "path=/api/upload,status=503,count=4".
std::optional<QString> fault_from_spec(const std::string &spec, Fault *out);

QJsonObject fault_json(const Fault &fault);

// Makes the answer stop after `bytes` bytes of its body: the full length is announced, then the
// connection closes.
void cut_answer(httplib::Response &res, long long bytes);

class FaultList {
public:
    int add(Fault fault);
    void clear();
    // The first fault that matches the request; its count goes down by one.
    std::optional<Fault> take(const std::string &method, const std::string &path);
    QJsonArray json() const;

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    int next_id_ = 1;
};

}  // namespace pictrove::devserver
