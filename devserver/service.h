// The local Ombrelo service: the client API, the browser pages and the control endpoint. The
// request plumbing (routing, faults, request log, bearer check, storing) is in service.cpp.
#pragma once

#include "faults.h"
#include "options.h"
#include "store.h"

#include <QJsonArray>
#include <QJsonObject>

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace pictrove::devserver {

// The only program that may sign in.
inline const QString CLIENT_ID = QStringLiteral("pictrove-desktop");
inline const QString CLIENT_NAME = QStringLiteral("Pictrove Desktop");
inline const QString DEVICE_GRANT = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
inline const QString UPGRADE_GRANT = QStringLiteral("urn:ombrelo:params:oauth:grant-type:upgrade");
inline constexpr int RETENTION_MIN = 1;
inline constexpr int RETENTION_MAX = 365;
inline constexpr int MAX_PER_PAGE = 100;
inline constexpr int MAX_DELETE_IDS = 100;
inline constexpr size_t MAX_UPLOAD_BYTES = 100u * 1024u * 1024u;

using Fields = std::map<std::string, std::string>;

class Service {
public:
    Service(const QString &data_dir, const Options &options, bool quiet);

    bool load(QString *error);
    // Marks the options' account premium (command line).
    void make_premium();
    void add_fault(const Fault &fault) { faults_.add(fault); }
    // Serves the files of `dir` under "/pictrove/", as the update server does (updates.cpp).
    void serve_updates(const QString &dir);

    // Binds 127.0.0.1 on the port (0: one that the system chooses); gives the port or -1.
    int bind(int port);
    // Answers requests until `stop`.
    bool run();
    void stop();

private:
    using Request = httplib::Request;
    using Response = httplib::Response;
    using Handler = std::function<void(const Request &, Response &)>;

    struct Caller {
        int device = 0;
        QString account;
        QString token_hash;
        bool legacy = false;
    };

    // What an API call must bring before its handler runs, checked in this order: its feature
    // switched on (else 404), a valid bearer token (else 401), a form-encoded body (else 400).
    struct Gate {
        bool Options::*feature = nullptr;
        bool bearer = false;
        bool form = false;
    };
    // An API handler: the caller (empty without `bearer`) and the form fields (empty without `form`).
    using ApiHandler = void (Service::*)(const Request &, const Caller &, const Fields &, Response &);

    // The routes, set up by concern: sign-in and tokens (signin.cpp), the account's API calls
    // (api.cpp), the browser pages (browser.cpp) and the control endpoint (control.cpp).
    void routes();
    void signin_routes();
    void api_routes();
    void page_routes();
    void control_routes();
    void route(const char *method, const char *pattern, Handler handler);
    Handler api(ApiHandler handler, Gate gate);
    Handler handler(void (Service::*fn)(const Request &, Response &));
    bool apply_fault(const Request &req, Response &res);
    void log_request(const Request &req, const Response &res);

    Options options() const;
    QString base_url() const;
    QString link_base(const Account &account) const;
    QString page_url(const Account &account, const Image &image) const;
    QString direct_url(const Account &account, const Image &image) const;

    // The form fields of an API call: the body must be form-encoded (the query is not read).
    std::optional<Fields> api_fields(const Request &req, Response &res);
    // The bearer token of a (B) call; answers 401 and gives nothing when it is not valid.
    std::optional<Caller> authenticate(const Request &req, Response &res);
    QString classify_bearer(const Request &req, Caller *caller);

    // With the store lock held: writes the state, or answers 500 and gives false.
    bool persist(Response &res);
    Device &add_device(const QString &account, const QString &name, const QString &client_id, const QString &agent);
    // Issues new tokens to the device and answers them once they are stored; false when they
    // could not be (answered 500).
    bool issue_tokens(Device &device, bool with_refresh, const Options &options, Response &res);
    void revoke_device(int device_id);
    QString approve_connect(const ConnectRequest &request, const Options &options);
    std::vector<Image> live_images(const QString &account);

    // Client API.
    void device_start(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void token(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void token_authorization_code(const Request &req, const Fields &fields, const Options &opts, Response &res);
    void token_device_code(const Request &req, const Fields &fields, const Options &opts, Response &res);
    void token_refresh(const Fields &fields, const Options &opts, Response &res);
    void token_upgrade(const Request &req, const Options &opts, Response &res);
    void revoke(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void settings(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void upload(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void images(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void thumb(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void delete_images(const Request &req, const Caller &caller, const Fields &fields, Response &res);
    void prefs(const Request &req, const Caller &caller, const Fields &fields, Response &res);

    // Browser pages.
    void connect_get(const Request &req, Response &res);
    void connect_post(const Request &req, Response &res);
    void device_get(const Request &req, Response &res);
    void device_post(const Request &req, Response &res);
    void gallery_page(const Request &req, Response &res);
    void devices_get(const Request &req, Response &res);
    void devices_post(const Request &req, Response &res);
    void image_page(const Request &req, Response &res);
    void image_file(const Request &req, Response &res);

    // The update server's files (updates.cpp).
    void update_file(const Request &req, Response &res);

    // Control endpoint of this local service.
    void dev_state(const Request &req, Response &res);
    void dev_options(const Request &req, Response &res);
    void dev_faults_add(const Request &req, Response &res);
    void dev_requests(const Request &req, Response &res);
    void dev_expire_tokens(const Request &req, Response &res);
    void dev_disconnect(const Request &req, Response &res);

    QString data_dir_;
    QString updates_dir_;
    bool quiet_ = false;
    int port_ = 0;
    httplib::Server http_;

    mutable std::mutex options_mutex_;
    Options options_;
    FaultList faults_;
    Store store_;

    // The pace of device-code polling, by code hash (kept in memory only).
    struct Poll {
        std::chrono::steady_clock::time_point last;
        int interval = 5;
    };
    std::mutex polls_mutex_;
    std::map<QString, Poll> polls_;

    std::mutex log_mutex_;
    std::deque<QJsonObject> log_;
    int log_seq_ = 0;
};

}  // namespace pictrove::devserver
