// Main window services that do nothing and touch nothing of the desktop, for tests that set only
// those they look at.
#pragma once

#include "service/login.h"
#include "shell/main_window.h"

namespace pictrove::testing {

inline WindowServices inert_services()
{
    WindowServices s;
    s.capture = [](const QString &, bool, Config &, const QString &, bool) { return CaptureResult {}; };
    s.edit = [](const QImage &image, Config &, const QString &) { return CaptureResult {image, UPLOAD}; };
    s.upload = [](const QString &, const std::optional<Account> &, bool, const std::atomic_bool &) {
        return UploadResult {false, {}};
    };
    s.recognize = [](const QImage &) { return QString(); };
    s.set_clipboard = [](const QString &, std::function<void(bool)> done) { done(true); };
    s.open_url = [](const QString &) { return true; };
    s.make_login_worker = [](const QString &, bool) -> LoginWorker * { return nullptr; };
    s.save_file_dialog = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
    s.open_file_dialog = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
    s.warn = [](QWidget *, const QString &, const QString &) {};
    s.quit = [] {};
    return s;
}

}  // namespace pictrove::testing
