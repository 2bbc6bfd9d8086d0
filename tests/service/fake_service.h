// A fake Ombrelo service inside the test that records every request and answers each path
// through a handler of the test, and a signed-in account record pointing at it.
#pragma once

#include "service/account.h"
#include "service/token_store.h"
#include "support.h"

#include <QDateTime>
#include <QFile>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pictrove::testing {

// Runs an HTTP server inside the test whose one catch-all POST route turns a request into such a
// record and then passes it to the handler registered for its path. Server threads write while the
// test thread reads, so one mutex guards handlers and records, and readers get copies. signed_in()
// stores tokens and an account file naming this server, so that client code talks to it; the
// private data folder must be set up before.
struct Seen {
    std::string path;
    // Parameters and multipart parts other than "file" share this map; of several values with one
    // name only the last stays.
    std::map<std::string, std::string> fields;
    std::string authorization;
    std::string file;  // the multipart part "file"
    std::vector<std::string> part_names;
};

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

inline void json_answer(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_content(body, "application/json");
}

// Records every request and answers through the handler of its path.
class FakeService {
public:
    FakeService()
    {
        // The pattern matches every path, but for POST only.
        srv.server.Post(R"(.*)", [this](const httplib::Request &req, httplib::Response &res) {
            Seen seen;
            seen.path = req.path;
            for (const auto &[k, v] : req.params)
                seen.fields[k] = v;
            for (const auto &[name, item] : req.files) {
                seen.part_names.push_back(name);
                if (name == "file")
                    seen.file = item.content;
                else
                    seen.fields[name] = item.content;
            }
            seen.authorization = req.get_header_value("Authorization");
            Handler handler;
            {
                // The lock covers recording and copying the handler, not running it: a handler may
                // then call on() or seen() without blocking itself on the non-recursive mutex.
                std::lock_guard lock(mutex);
                // Recorded before the answer is made, so a client that has its answer can count on
                // the record being there.
                requests.push_back(seen);
                // An unknown path yields an empty handler, which the check below turns into a 404.
                handler = handlers[req.path];
            }
            if (handler)
                handler(req, res);
            else
                res.status = 404;
        });
        srv.start();
    }

    void on(const std::string &path, Handler handler)
    {
        std::lock_guard lock(mutex);
        handlers[path] = std::move(handler);
    }
    std::vector<Seen> seen()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    // Filters the copy that the other overload makes under the lock; locking here as well would
    // deadlock.
    std::vector<Seen> seen(const std::string &path)
    {
        std::vector<Seen> out;
        for (const Seen &s : seen()) {
            if (s.path == path)
                out.push_back(s);
        }
        return out;
    }
    // Drops the records only; the handlers stay registered.
    void forget()
    {
        std::lock_guard lock(mutex);
        requests.clear();
    }
    QString url() const { return srv.url(); }

    TestServer srv;

private:
    std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::vector<Seen> requests;
};

inline double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A signed-in record written to disk with its tokens.
inline Account signed_in(const QString &server, std::optional<double> expires_in, bool with_refresh = true)
{
    Account a;
    a.server = server;
    a.account = QStringLiteral("anna");
    a.device = QStringLiteral("Werkbank");
    a.upload_url = server + QStringLiteral("/api/upload");
    a.token_ref = QStringLiteral("00112233445566778899aabbccddeeff");
    save_token(a.token_ref, QStringLiteral("access-1"));
    // Without a refresh token expires_in is ignored and expires_at keeps its default.
    if (with_refresh) {
        a.refresh_ref = a.token_ref + QStringLiteral("-refresh");
        save_token(a.refresh_ref, QStringLiteral("refresh-1"));
        // 3000 gives a token good for another 50 minutes; a negative value gives one that has
        // already expired.
        if (expires_in)
            a.expires_at = now_s() + *expires_in;
    }
    QFile file(account_file_path());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(account_file_text(a));
    return a;
}

}  // namespace pictrove::testing
