// Quitting the main window's program, and the captures kept after a failed upload.
//
// "Beenden" in either menu, a close with the tray option off, SIGTERM, SIGINT and SIGHUP all end
// here. The event loop is ended directly: Qt's own quit asks every window to close first and
// gives up when one stays (a tray balloon, the close-to-tray of this window), which left the
// program running without window or icon. Running uploads get a bounded time to bring their
// link to the clipboard and the store; then they are stopped and their captures kept.
#include "shell/main_window.h"

#include "core/logger.h"
#include "service/login.h"
#include "shell/background.h"
#include "shell/unsent.h"

#include <QAction>
#include <QTimer>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

}  // namespace

void PictroveWindow::quit_application()
{
    if (quitting_) {
        // Asked again while waiting for uploads: end now.
        log().info(QStringLiteral("Beenden ohne weiteres Warten auf Uploads"));
        finish_quit();
        return;
    }
    quitting_ = true;
    close_gallery();
    stop_listener();
    stop_workers();
    save_settings();
    const int uploads = background_->running(BackgroundWork::Kind::Upload);
    if (uploads == 0) {
        finish_quit();
        return;
    }
    log().info(QStringLiteral("Beenden: warte auf %1 laufende Uploads (höchstens %2 s)")
                   .arg(uploads)
                   .arg(QUIT_UPLOAD_WAIT_MS / 1000));
    set_upload_status(
        QStringLiteral("Beende nach den laufenden Uploads (höchstens %1 s) …").arg(QUIT_UPLOAD_WAIT_MS / 1000));
    quit_timer_->start(QUIT_UPLOAD_WAIT_MS);
}

void PictroveWindow::finish_quit()
{
    if (quit_done_)
        return;
    quit_done_ = true;
    quit_timer_->stop();
    if (background_->running(BackgroundWork::Kind::Upload) > 0)
        log().warning(QStringLiteral("Laufende Uploads abgebrochen, ihre Aufnahmen bleiben unter „unsent“"));
    // Uploads and recognitions still running are asked to stop; the window's end waits for them.
    background_->cancel_all();
    services_.quit();
}

void PictroveWindow::stop_workers()
{
    QList<QPointer<LoginWorker>> workers = stale_workers_;
    workers.prepend(login_worker_);
    for (const QPointer<LoginWorker> &worker : workers) {
        if (worker && worker->isRunning()) {
            worker->cancelled = true;
            worker->wait(3000);
        }
    }
    stop_update_worker();
}

void PictroveWindow::update_unsent_entry()
{
    if (unsent_action_)
        unsent_action_->setVisible(!newest_unsent().isEmpty());
}

void PictroveWindow::upload_unsent()
{
    const QString path = newest_unsent();
    update_unsent_entry();
    if (path.isEmpty() || quitting_)
        return;
    log().info(QStringLiteral("Nicht gesendete Aufnahme wird hochgeladen: ") + path);
    set_upload_status(QStringLiteral("Lade hoch …"));
    start_upload(path);
}

}  // namespace pictrove
