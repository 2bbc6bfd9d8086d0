/*
 * Turns descriptions of faults into checked Fault values, keeps them in a list and hands them out
 * to matching requests. A comma-separated text is first split into named fields and then passes
 * the same checks as fields that arrive by request. The list gives each added fault an id, and
 * take spends one use of the first fault that fits, so the order of adding decides. All list
 * access goes through one mutex. Cutting an answer short is separate from the list and works on a
 * finished response.
 */
#include "faults.h"

#include "options.h"
#include "util.h"

#include <algorithm>
#include <memory>

namespace pictrove::devserver {

// Returns the problem as text, so an empty result means success. The fields are gathered in a
// local fault, and *out is written only after all checks have passed.
std::optional<QString> fault_from_fields(const std::map<std::string, std::string> &fields, Fault *out)
{
    Fault fault;
    for (const auto &[name, value] : fields) {
        long long n = 0;
        if (name == "path") {
            fault.path = value;
        } else if (name == "method") {
            fault.method = value;
        } else if (name == "count") {
            // A negative count is accepted and means no limit: take counts down only values above
            // 0, so such a fault stays until the list is cleared.
            if (!parse_int(value, &n))
                return QStringLiteral("invalid count: %1").arg(from_std(value));
            fault.count = static_cast<int>(n);
        } else if (name == "status") {
            if (!parse_int(value, &n) || n < 100 || n > 599)
                return QStringLiteral("invalid status: %1").arg(from_std(value));
            fault.status = static_cast<int>(n);
        } else if (name == "delay_ms") {
            if (!parse_int(value, &n) || n < 0 || n > 600000)
                return QStringLiteral("invalid delay_ms: %1").arg(from_std(value));
            fault.delay_ms = static_cast<int>(n);
        } else if (name == "drop") {
            const std::optional<bool> b = parse_bool(value);
            if (!b)
                return QStringLiteral("invalid drop: %1").arg(from_std(value));
            fault.drop = *b;
        } else if (name == "drop_after") {
            // 0 is valid and cuts the answer before its first byte. Negative values are refused
            // because they mark the field as not set in the check further down.
            if (!parse_int(value, &n) || n < 0)
                return QStringLiteral("invalid drop_after: %1").arg(from_std(value));
            fault.drop_after = n;
        } else if (name == "body") {
            fault.body = value;
        } else if (name == "content_type") {
            fault.content_type = value;
        } else {
            return QStringLiteral("unknown fault field: %1").arg(from_std(name));
        }
    }
    if (fault.path.empty() || (fault.path[0] != '/' && fault.path[0] != '*'))
        return QStringLiteral("a fault needs a path beginning with \"/\" (or \"*\")");
    if (fault.count == 0)
        return QStringLiteral("count 0 affects nothing");
    // The fault must have some effect; body or content_type alone is not enough. Here 0 means no
    // status and no delay.
    if (fault.status == 0 && !fault.drop && fault.delay_ms == 0 && fault.drop_after < 0)
        return QStringLiteral("a fault needs status, drop, drop_after or delay_ms");
    if (fault.path.rfind("/__dev", 0) == 0)
        return QStringLiteral("the control endpoint cannot be faulted");
    *out = fault;
    return std::nullopt;
}

// Splits a text at commas and each item at its first "=". "path=*,status=503" has 17 characters:
// the comma at 6 ends "path=*", the second item runs from 7 to 17, and pos becomes 18, which ends
// the loop. Empty items are skipped, a repeated name keeps its last value, and a value may contain
// "=" but no comma.
std::optional<QString> fault_from_spec(const std::string &spec, Fault *out)
{
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos <= spec.size()) {
        size_t end = spec.find(',', pos);
        if (end == std::string::npos)
            end = spec.size();
        const std::string item = spec.substr(pos, end - pos);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                return QStringLiteral("fault field without \"=\": %1").arg(from_std(item));
            fields[item.substr(0, eq)] = item.substr(eq + 1);
        }
        pos = end + 1;
    }
    return fault_from_fields(fields, out);
}

QJsonObject fault_json(const Fault &fault)
{
    return QJsonObject {
        {QStringLiteral("id"), fault.id},
        {QStringLiteral("path"), from_std(fault.path)},
        {QStringLiteral("method"), from_std(fault.method)},
        {QStringLiteral("count"), fault.count},
        {QStringLiteral("status"), fault.status},
        {QStringLiteral("delay_ms"), fault.delay_ms},
        {QStringLiteral("drop"), fault.drop},
        {QStringLiteral("drop_after"), double(fault.drop_after)},
        {QStringLiteral("body"), from_std(fault.body)},
        {QStringLiteral("content_type"), from_std(fault.content_type)},
    };
}

// Lets the answer announce its full length but stop after the given number of bytes, so the client
// sees a broken transfer. With a body of 1000 and a limit of 300, the first call writes 300 bytes
// and the next, at offset 300, returns false, which aborts the sending. A body shorter than the
// limit goes out whole.
void cut_answer(httplib::Response &res, long long bytes)
{
    const size_t limit = size_t(bytes);
    if (res.content_provider_ && !res.is_chunked_content_provider_) {
        httplib::ContentProvider inner = std::move(res.content_provider_);
        res.content_provider_ = [inner, limit](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset >= limit)
                return false;
            return inner(offset, std::min(length, limit - offset), sink);
        };
        return;
    }
    // The library calls the provider after this function has returned, and the provider may be
    // copied, so the body lives in shared ownership.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    // set_content_provider adds a Content-Type of its own; without the erase the answer would
    // carry two.
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
        [body, limit](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset >= limit)
                return false;
            return sink.write(body->data() + offset, std::min(length, limit - offset));
        });
}

int FaultList::add(Fault fault)
{
    std::lock_guard lock(mutex_);
    // Clearing the list does not reset the counter, so an id is not given out again.
    fault.id = next_id_++;
    faults_.push_back(fault);
    return fault.id;
}

void FaultList::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

namespace {

bool path_matches(const std::string &pattern, const std::string &path)
{
    if (pattern == "*")
        return true;
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

}  // namespace

std::optional<Fault> FaultList::take(const std::string &method, const std::string &path)
{
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!path_matches(it->path, path) || (!it->method.empty() && it->method != method))
            continue;
        // Copied before the count changes, since erase would invalidate the entry. A fault with
        // count 2 is returned twice and removed at the second hit; holding the mutex throughout
        // keeps two requests from spending the same use.
        Fault hit = *it;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return hit;
    }
    return std::nullopt;
}

QJsonArray FaultList::json() const
{
    std::lock_guard lock(mutex_);
    QJsonArray list;
    for (const Fault &fault : faults_)
        list.append(fault_json(fault));
    return list;
}

}  // namespace pictrove::devserver
