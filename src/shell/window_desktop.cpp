// The main window's side of the desktop integration: the file manager entries and the autostart
// entry refreshed at every start, and autostart switched on or off. Both run on one worker
// thread, one task after the other, so that neither a copy of the AppImage nor a slow file
// system holds up the window.
#include "shell/main_window.h"

#include "core/logger.h"
#include "platform/autostart.h"
#include "platform/file_manager.h"

#include <QThreadPool>

#include <exception>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

}  // namespace

void PictroveWindow::run_desktop_task(
    std::function<bool(const std::atomic_bool &cancelled)> task, std::function<void(bool)> done)
{
    if (!desktop_pool_) {
        desktop_pool_ = new QThreadPool(this);
        desktop_pool_->setMaxThreadCount(1);
        desktop_pool_->setExpiryTimeout(-1);
    }
    const std::shared_ptr<std::atomic_bool> cancelled = desktop_cancelled_;
    desktop_pool_->start([this, cancelled, task = std::move(task), done = std::move(done)] {
        bool ok = false;
        try {
            ok = task(*cancelled);
        } catch (const std::exception &e) {
            log().critical(QStringLiteral("Unbehandelter Fehler: ") + QString::fromUtf8(e.what()));
        }
        // The window waits for this thread before it goes, so it is still there.
        if (done && !cancelled->load())
            QMetaObject::invokeMethod(
                this, [done, ok] { done(ok); }, Qt::QueuedConnection);
    });
}

bool PictroveWindow::wait_for_desktop_tasks(int timeout_ms)
{
    return !desktop_pool_ || desktop_pool_->waitForDone(timeout_ms);
}

void PictroveWindow::refresh_desktop_integration()
{
    run_desktop_task(
        [](const std::atomic_bool &cancelled) {
            try {
                using platform::FileManagerIntegration;
                if (FileManagerIntegration::is_available() && FileManagerIntegration::is_installed())
                    FileManagerIntegration::refresh();
                platform::AutostartManager::refresh(&cancelled);
            } catch (const std::exception &e) {
                log().warning(
                    QStringLiteral("Kontextmenü/Autostart nicht aktualisiert: ") + QString::fromUtf8(e.what()));
            }
            return true;
        },
        {});
}

void PictroveWindow::set_autostart(bool enabled)
{
    run_desktop_task(
        [enabled](const std::atomic_bool &cancelled) {
            return platform::AutostartManager::toggle_autostart(enabled, &cancelled);
        },
        [this, enabled](bool ok) {
            if (ok) {
                log().info(QStringLiteral("System-Autostart ") +
                    (enabled ? QStringLiteral("aktiviert") : QStringLiteral("deaktiviert")));
                return;
            }
            services_.warn(this, QStringLiteral("Autostart"),
                QStringLiteral("Autostart konnte nicht ") +
                    (enabled ? QStringLiteral("eingeschaltet") : QStringLiteral("ausgeschaltet")) +
                    QStringLiteral(" werden."));
        });
}

}  // namespace pictrove
