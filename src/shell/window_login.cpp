// The main window's sign-in page: starting, cancelling and finishing a sign-in, and signing out.
#include "shell/main_window.h"

#include "core/logger.h"
#include "service/login.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace pictrove {

namespace {

// Drives a sign-in from the server field to a stored account. start_login checks the address and
// starts a LoginWorker thread, whose signals come back as a browser page to open, a code to show,
// a success or a failure. login_worker_ holds the current attempt, while stale_workers_ keeps
// cancelled threads that did not stop in time. Signing out drops the account and shows the page
// again.
const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

// An address from the service as rich text: a link only for http and https, escaped either way.
QString link_markup(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const QString text = address.toHtmlEscaped();
    // Both values go into a single arg() call, which fills the template in one pass. With chained
    // calls, a %2F in the encoded address would be taken for the second placeholder. An ftp
    // address fails the scheme test and stays plain escaped text.
    if (url.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")))
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), text);
    return text;
}

}  // namespace

QString PictroveWindow::server() const
{
    return login_server(server_edit_->text().trimmed());
}

void PictroveWindow::update_server_hint()
{
    server_hint_->setText(QStringLiteral("Server: ") + host(server()));
}

void PictroveWindow::toggle_server_edit()
{
    server_edit_->setVisible(!server_edit_->isVisible());
    if (server_edit_->isVisible())
        server_edit_->setFocus();
    fit();
}

void PictroveWindow::start_login(bool device_code)
{
    const QString address = server();
    if (!address.startsWith(QStringLiteral("https://")) && !address.startsWith(QStringLiteral("http://"))) {
        login_message(QStringLiteral("Die Server-Adresse muss mit https:// beginnen."));
        return;
    }
    // With the button disabled and the code button hidden, the page offers no second attempt until
    // reset_login_ui restores them.
    login_button_->setEnabled(false);
    code_button_->hide();
    cancel_button_->show();
    login_message(device_code ? QStringLiteral("Code wird angefordert …")
                              : QStringLiteral("Bestätige die Anmeldung im Browser, er hat sich gerade geöffnet."));

    LoginWorker *worker = services_.make_login_worker(address, device_code);
    login_worker_ = worker;
    connect(worker, &LoginWorker::open_url, this, [this](const QString &url) { services_.open_url(url); });
    connect(worker, &LoginWorker::show_code, this, &PictroveWindow::show_code);
    connect(worker, &LoginWorker::succeeded, this, &PictroveWindow::login_succeeded);
    connect(worker, &LoginWorker::failed, this, &PictroveWindow::login_failed);
    connect(worker, &QThread::finished, this, [this, worker] { login_worker_finished(worker); });
    worker->start();
}

// Runs for a cancelled worker too, possibly after a new attempt has begun, so login_worker_ is
// cleared only if it still points to this one.
void PictroveWindow::login_worker_finished(LoginWorker *worker)
{
    if (login_worker_ == worker)
        login_worker_ = nullptr;
    stale_workers_.removeAll(QPointer<LoginWorker>(worker));
    worker->deleteLater();
}

void PictroveWindow::cancel_login()
{
    if (LoginWorker *worker = login_worker_.data(); worker && worker->isRunning()) {
        worker->cancelled = true;
        // Blocks the window for up to three seconds. A thread still running then is remembered,
        // since a running QThread must not be destroyed; stop_workers waits for it again at quit.
        if (!worker->wait(3000))
            stale_workers_.append(worker);
    }
    login_worker_ = nullptr;
    reset_login_ui();
    fit();
}

// The text may hold markup, so callers escape whatever comes from outside. An empty text hides the
// label.
void PictroveWindow::login_message(const QString &text)
{
    login_status_->setText(text);
    login_status_->setVisible(!text.isEmpty());
    fit();
}

void PictroveWindow::show_code(const QString &code, const QString &address)
{
    code_label_->setText(code);
    code_label_->show();
    login_message(QStringLiteral("Öffne ") + link_markup(address) +
        QStringLiteral(" auf einem Gerät mit Browser und bestätige diesen Code:"));
}

void PictroveWindow::login_succeeded(const QJsonObject &result)
{
    account_ = std::make_shared<const Account>(sign_in(result));
    log().info(QStringLiteral("Angemeldet als ") + account_->account + QStringLiteral(" auf ") + host(*account_));
    show_page();
    show_window();
    sync_prefs();
}

void PictroveWindow::login_failed(const QString &message)
{
    // The reset hides the status label, so it has to come before the message.
    reset_login_ui();
    login_message(message.toHtmlEscaped());
}

void PictroveWindow::reset_login_ui()
{
    login_button_->setEnabled(true);
    code_button_->show();
    cancel_button_->hide();
    code_label_->hide();
    login_status_->hide();
}

void PictroveWindow::logout()
{
    const auto answer = QMessageBox::question(this, QStringLiteral("Abmelden"),
        QStringLiteral("Abmelden? Das Gerät wird auf Ombrelo getrennt."), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    close_gallery();
    sign_out(true, true);
    // Drops only the window's reference. A settings load under way holds its own and notices the
    // change by comparing pointers.
    account_.reset();
    show_page();
}

}  // namespace pictrove
