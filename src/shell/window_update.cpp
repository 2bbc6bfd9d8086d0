// The main window's updates: the automatic and the manual check, the banner with its buttons,
// the download's progress, and the installation that hands over to the new version.
#include "shell/main_window.h"

#include "core/constants.h"
#include "core/logger.h"
#include "service/login.h"
#include "shell/background.h"
#include "theme/theme.h"
#include "update/worker.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

// The first automatic check after the window is built.
constexpr int FIRST_CHECK_DELAY_MS = 5000;
// How long the program stays after starting the new version, and how often a waiting
// installation looks whether the user is done.
constexpr int QUIT_AFTER_INSTALL_MS = 300;
constexpr int INSTALL_RETRY_MS = 1000;
// 1024 × 1024 bytes; the progress text divides by it in whole numbers, so fractions are dropped.
constexpr qint64 MEGABYTE = 1048576;

}  // namespace

// Builds the banner hidden and without a parent; the caller places it in a layout. The widgets are
// kept in members because update_found(), start_update() and update_download_failed() switch the
// same buttons and label between the states of an update.
QFrame *PictroveWindow::build_update_banner()
{
    update_banner_ = new QFrame;
    update_banner_->setObjectName(QStringLiteral("updateBanner"));
    auto *layout = new QVBoxLayout(update_banner_);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    update_label_ = new QLabel;
    update_label_->setWordWrap(true);
    // Being rich text, the label needs escaped input: set_update_text() escapes its whole text,
    // update_found() the versions it puts into its markup.
    update_label_->setTextFormat(Qt::RichText);
    layout->addWidget(update_label_);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    update_notes_button_ = new QPushButton(QStringLiteral("Was ist neu?"));
    update_notes_button_->setObjectName(QStringLiteral("linkButton"));
    connect(update_notes_button_, &QPushButton::clicked, this, &PictroveWindow::show_release_notes);
    row->addWidget(update_notes_button_);
    row->addStretch();
    update_later_button_ = new QPushButton(QStringLiteral("Später"));
    update_later_button_->setObjectName(QStringLiteral("linkButton"));
    connect(update_later_button_, &QPushButton::clicked, this, &PictroveWindow::hide_update_banner);
    row->addWidget(update_later_button_);
    update_action_button_ = new QPushButton(QStringLiteral("Aktualisieren"));
    update_action_button_->setObjectName(QStringLiteral("primaryButton"));
    connect(update_action_button_, &QPushButton::clicked, this, &PictroveWindow::start_update);
    row->addWidget(update_action_button_);
    layout->addLayout(row);

    update_banner_->hide();
    return update_banner_;
}

// The timer object exists in either case, but where updates are managed externally it is neither
// connected nor started. Otherwise one early check is followed by one per interval, all of them
// automatic and therefore quiet when they find nothing.
void PictroveWindow::setup_update_checks()
{
    update_timer_ = new QTimer(this);
    update_timer_->setObjectName(QStringLiteral("updateTimer"));
    if (update::managed_externally())
        return;
    QTimer::singleShot(FIRST_CHECK_DELAY_MS, this, [this] { check_for_updates(false); });
    update_timer_->setInterval(update::CHECK_INTERVAL_MS);
    connect(update_timer_, &QTimer::timeout, this, [this] { check_for_updates(false); });
    update_timer_->start();
}

update::UpdateWorker *PictroveWindow::update_worker() const
{
    return update_worker_;
}

void PictroveWindow::check_for_updates(bool manual)
{
    // One worker at a time, be it a check or a download: while one is registered, a further
    // request is dropped.
    if (update_worker_ || update::managed_externally() || !services_.make_update_worker)
        return;
    // No release is handed over, which makes this worker a check; start_update() passes one to get
    // a download.
    update::UpdateWorker *worker =
        services_.make_update_worker(std::nullopt, update::known_channel(prefs_.update_channel));
    update_worker_ = worker;
    connect(worker, &update::UpdateWorker::found, this,
        [this, manual](const std::optional<update::Release> &release) { update_found(release, manual); });
    connect(worker, &update::UpdateWorker::failed, this,
        [this, manual](const QString &message) { update_check_failed(message, manual); });
    connect(worker, &QThread::finished, this, [this, worker] { update_worker_done(worker); });
    worker->start();
}

// A download can take the place of a check that is still ending. The old worker's finished signal
// then arrives when update_worker_ already names the new one, so the member is cleared only for
// its own worker, while the finished object is released in both cases.
void PictroveWindow::update_worker_done(update::UpdateWorker *worker)
{
    if (update_worker_ == worker)
        update_worker_ = nullptr;
    worker->deleteLater();
}

void PictroveWindow::update_found(const std::optional<update::Release> &release, bool manual)
{
    if (!release) {
        // An automatic check that finds nothing stays silent; only a user who asked gets an
        // answer.
        if (manual && services_.inform) {
            services_.inform(this, QStringLiteral("Updates"),
                QStringLiteral("Keine neuere Version im Kanal %1. Du nutzt %2.")
                    .arg(update::channel_label(prefs_.update_channel), APP_VERSION));
        }
        return;
    }
    // Kept for start_update(), which may run right away or much later from the banner's button.
    pending_release_ = release;
    log().info(QStringLiteral("Update verfügbar: ") + release->version);
    const bool installable = services_.can_install && services_.can_install();
    // A manual check never installs by itself: the user sees the banner and decides. Here the
    // check's worker is still registered, which start_update() allows because that worker carries
    // no release.
    if (prefs_.auto_update && installable && !manual) {
        start_update();
        return;
    }
    const bool ptb = release->channel == QLatin1String("ptb");
    // The version comes from the manifest: shown as text, never as markup.
    update_label_->setText(QStringLiteral("<span style=\"color:%1\">%2 %3 ist da.</span> Du nutzt %4.")
                               .arg(theme::PAPER, ptb ? QStringLiteral("PTB-Version") : QStringLiteral("Version"),
                                   release->version.toHtmlEscaped(), APP_VERSION.toHtmlEscaped()));
    // Without an installer start_update() only opens the file's address, and the button says so.
    update_action_button_->setText(installable ? QStringLiteral("Aktualisieren") : QStringLiteral("Herunterladen"));
    // An earlier attempt may have left the button disabled and the other one hidden, see
    // start_update().
    update_action_button_->setEnabled(true);
    update_later_button_->show();
    update_notes_button_->setVisible(!ptb);
    show_update_banner();
    // A manual check can come from the tray menu while the window is hidden, where the banner
    // would go unseen.
    if (manual)
        show_window();
}

void PictroveWindow::update_check_failed(const QString &message, bool manual)
{
    log().warning(QStringLiteral("Update-Prüfung: ") + message);
    if (manual)
        services_.warn(this, QStringLiteral("Updates"), message);
}

void PictroveWindow::show_update_banner()
{
    update_banner_->show();
    fit();
}

void PictroveWindow::hide_update_banner()
{
    // Only the display goes: pending_release_ stays, and a later check that finds a release shows
    // the banner again.
    update_banner_->hide();
    fit();
}

void PictroveWindow::update_channel_changed()
{
    hide_update_banner();
    // The release found belongs to the channel just left and must not be installed from the banner
    // any more. The check that follows counts as manual, so the user hears the result even if the
    // new channel has nothing newer.
    pending_release_.reset();
    check_for_updates(true);
}

void PictroveWindow::show_release_notes()
{
    QString server = account_ ? account_->server : DEFAULT_SERVER;
    // The path below starts with a slash, so all trailing ones are removed first: a server ending
    // in "//" loses both.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    services_.open_url(server + QStringLiteral("/changelog?app=pictrove"));
}

void PictroveWindow::set_update_text(const QString &text)
{
    update_label_->setText(text.toHtmlEscaped());
}

void PictroveWindow::start_update()
{
    if (!pending_release_)
        return;
    // A download under way goes on; a check that is still ending is replaced.
    if (update_worker_ && update_worker_->release())
        return;
    if (!services_.can_install || !services_.can_install()) {
        services_.open_url(pending_release_->file.url);
        return;
    }
    // The button stays off during the download so that it cannot be started twice;
    // update_download_failed() turns it on again and brings back the other button.
    update_action_button_->setEnabled(false);
    update_later_button_->hide();
    set_update_text(QStringLiteral("Lade Update …"));
    show_update_banner();

    // The release is already chosen, so the channel argument stays empty.
    update::UpdateWorker *worker = services_.make_update_worker(pending_release_, {});
    update_worker_ = worker;
    connect(worker, &update::UpdateWorker::progress, this, &PictroveWindow::update_progress);
    connect(worker, &update::UpdateWorker::downloaded, this, &PictroveWindow::update_downloaded);
    connect(worker, &update::UpdateWorker::failed, this, &PictroveWindow::update_download_failed);
    connect(worker, &QThread::finished, this, [this, worker] { update_worker_done(worker); });
    worker->start();
}

void PictroveWindow::update_progress(qint64 done, qint64 total)
{
    // An unknown size (zero or less) shows 0 % instead of dividing by it. Multiplying first keeps
    // the whole-number result useful: 52428800 of 209715200 bytes gives 25 %, shown as 50 of 200
    // MB.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    set_update_text(
        QStringLiteral("Lade Update … %1 % (%2 von %3 MB)").arg(percent).arg(done / MEGABYTE).arg(total / MEGABYTE));
}

void PictroveWindow::update_downloaded(const QString &path)
{
    log().info(QStringLiteral("Update geladen: ") + path);
    downloaded_update_ = path;
    install_downloaded_update();
}

// True during a capture, a background job, an open modal dialog or a running sign-in.
bool PictroveWindow::busy_with_user_work() const
{
    return capturing_ || background_->running() > 0 || QApplication::activeModalWidget() != nullptr ||
        (login_worker_ && login_worker_->isRunning());
}

void PictroveWindow::install_downloaded_update()
{
    // Empty means that the path was already taken by an earlier call, so a leftover retry timer
    // ends here.
    if (downloaded_update_.isEmpty())
        return;
    // Quitting would end the user's capture, edit or upload: the installation waits for it.
    if (busy_with_user_work()) {
        // The text is set on the first refusal only; later rounds just look again every second.
        // The path stays in downloaded_update_ meanwhile.
        if (!install_waiting_) {
            install_waiting_ = true;
            set_update_text(QStringLiteral("Update geladen. Es wird installiert, sobald du fertig bist."));
            show_update_banner();
        }
        QTimer::singleShot(INSTALL_RETRY_MS, this, &PictroveWindow::install_downloaded_update);
        return;
    }
    install_waiting_ = false;
    // Taken out before the installer starts, so no second call can start it again. If the start
    // fails, the path is gone, and a retry goes through start_update() with a new download.
    const QString path = std::exchange(downloaded_update_, QString());
    set_update_text(QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
    show_update_banner();
    try {
        services_.install(path);
    } catch (const std::exception &e) {
        update_download_failed(QStringLiteral("Update konnte nicht gestartet werden: ") + QString::fromUtf8(e.what()));
        return;
    }
    QTimer::singleShot(QUIT_AFTER_INSTALL_MS, this, &PictroveWindow::quit_application);
}

// Serves failed downloads and failed installer starts alike. pending_release_ is kept, so the
// button, now labelled as a retry, can call start_update() for the same release.
void PictroveWindow::update_download_failed(const QString &message)
{
    set_update_text(message);
    update_action_button_->setText(QStringLiteral("Erneut versuchen"));
    update_action_button_->setEnabled(true);
    update_later_button_->show();
    show_update_banner();
}

void PictroveWindow::stop_update_worker()
{
    if (update_worker_ && update_worker_->isRunning()) {
        // The flag has to be set before waiting, or the worker would have no reason to end early.
        // The wait is limited to three seconds, so quitting cannot hang on a slow transfer.
        update_worker_->cancelled = true;
        update_worker_->wait(3000);
    }
}

}  // namespace pictrove
