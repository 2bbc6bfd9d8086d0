// The main window's tray icon and menu, showing, closing and quitting.
#include "shell/main_window.h"

#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "shell/gallery_window.h"
#include "theme/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QWindow>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("app"));
}

// The path is checked before use because a QIcon made from a missing file reports nothing. A
// missing file costs one warning and gives a plain 16 × 16 square in the accent colour, so the
// window and the tray still have something to show.
QIcon program_icon()
{
    const QString ico = icon_path();
    if (QFileInfo::exists(ico))
        return QIcon(ico);
    log().warning(QStringLiteral("Programmsymbol nicht gefunden: ") + ico);
    QPixmap square(16, 16);
    square.fill(QColor(theme::SAFELIGHT));
    return QIcon(square);
}

}  // namespace

void PictroveWindow::setup_tray()
{
    icon_ = program_icon();
    setWindowIcon(icon_);
    // An absent tray is only logged; the icon is created and shown regardless. show_on_start() and
    // closeEvent() ask for the availability again before they rely on the icon.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log().info(QStringLiteral("System Tray aktuell nicht verfügbar, Icon wird registriert sobald verfügbar"));
    tray_ = new QSystemTrayIcon(icon_, this);
    tray_menu_ = new QMenu(this);
    tray_menu_->addAction(QStringLiteral("Screenshot aufnehmen"), this, &PictroveWindow::take_screenshot);
    tray_menu_->addAction(QStringLiteral("Bild im Editor öffnen …"), this, &PictroveWindow::open_image_in_editor);
    // Shown while a capture whose upload failed is kept.
    unsent_action_ = tray_menu_->addAction(
        QStringLiteral("Nicht gesendete Aufnahme hochladen"), this, &PictroveWindow::upload_unsent);
    // aboutToShow comes before each opening of the menu, so the entry is brought up to date at the
    // moment it can be seen.
    connect(tray_menu_, &QMenu::aboutToShow, this, &PictroveWindow::update_unsent_entry);
    tray_menu_->addAction(QStringLiteral("Galerie …"), this, &PictroveWindow::open_gallery);
    tray_menu_->addSeparator();
    tray_menu_->addAction(QStringLiteral("Einstellungen …"), this, &PictroveWindow::show_advanced_settings);
    // Left out where updates are managed externally, since check_for_updates() would return at
    // once there. The argument marks the check as manual, which makes it report a result even when
    // there is nothing new.
    if (!update::managed_externally())
        tray_menu_->addAction(QStringLiteral("Nach Updates suchen …"), this, [this] { check_for_updates(true); });
    tray_menu_->addSeparator();
    tray_menu_->addAction(QStringLiteral("Fenster anzeigen"), this, &PictroveWindow::show_window);
    tray_menu_->addAction(QStringLiteral("Beenden"), this, &PictroveWindow::quit_application);
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, &PictroveWindow::tray_icon_activated);
    tray_->setToolTip(APP_NAME);
    tray_->show();
}

void PictroveWindow::tray_icon_activated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as the context click that opens the menu, are left alone. A double click
    // may arrive as both reasons; a second show_window() changes nothing.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        show_window();
}

// Without an account the full window appears. With one, the program stays hidden if the tray icon
// can be reached; otherwise it starts minimised, so that there is still a way to open it.
// setup_tray() has to come first for the tray case to apply.
void PictroveWindow::show_on_start()
{
    refresh_desktop_integration();
    if (!account_) {
        show();
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable() && tray_ && tray_->isVisible()) {
        log().info(QStringLiteral("Minimiert im Tray gestartet"));
        return;
    }
    showMinimized();
}

void PictroveWindow::show_window()
{
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // Shown again after it was hidden (to the tray, or for a capture), the window keeps its
    // place: the window manager keeps a position the program has set, and would choose a new one
    // for a window whose position was left to it.
    if (!isVisible() && windowHandle())
        windowHandle()->setPosition(windowHandle()->position());
    show();
    raise();
    activateWindow();
}

void PictroveWindow::closeEvent(QCloseEvent *event)
{
    // Set once the program is really ending; without this branch the tray case below would refuse
    // the close and keep the window alive.
    if (quitting_) {
        event->accept();
        return;
    }
    // Hiding needs a visible icon in an available tray as well as the preference, otherwise no
    // visible way back to the window would remain.
    if (prefs_.tray && tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        event->ignore();
        // The hint appears once: the flag is stored in the configuration, and only after a message
        // could be shown.
        if (!config_->flag(QStringLiteral("tray_hint_shown")) && QSystemTrayIcon::supportsMessages()) {
            tray_->showMessage(APP_NAME, QStringLiteral("Läuft im Tray weiter. Beenden über das Menü."),
                QSystemTrayIcon::Information, NOTIFICATION_TIMEOUT_MS);
            config_->set(QStringLiteral("tray_hint_shown"), true);
        }
        return;
    }
    event->accept();
    quit_application();
}

void PictroveWindow::open_gallery()
{
    if (!account_) {
        show_window();
        return;
    }
    // A window made for another account record (a sign-in since) is not reused.
    if (gallery_window_ && gallery_window_->data() != account_)
        close_gallery();
    if (!gallery_window_) {
        gallery_window_ = new GalleryWindow(account_, services_.set_clipboard, services_.open_url);
        gallery_window_->setWindowIcon(icon_);
        connect(gallery_window_, &GalleryWindow::revoked, this, [this] { handle_upload_error(REVOKED); });
    }
    gallery_window_->show();
    gallery_window_->raise();
    gallery_window_->activateWindow();
}

GalleryWindow *PictroveWindow::gallery_window() const
{
    return gallery_window_;
}

void PictroveWindow::close_gallery()
{
    if (gallery_window_) {
        gallery_window_->close();
        // Deletion waits for the event loop, so a call made from one of the gallery's own signals
        // does not destroy the sender. The pointer is cleared at once, and the next open_gallery()
        // builds a new window.
        gallery_window_->deleteLater();
    }
    gallery_window_ = nullptr;
}

}  // namespace pictrove
