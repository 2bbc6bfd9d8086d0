// The main window: construction, layout, pages, the last link and the info box.
#include "shell/main_window.h"

#include "capture/sources/desktop.h"
#include "capture/sources/sources.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "service/login.h"
#include "shell/background.h"
#include "shell/window_sync.h"
#include "theme/theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pictrove {

const QStringList PictroveWindow::MODE_LABELS = {
    QStringLiteral("Bereich"), QStringLiteral("Vollbild"), QStringLiteral("Fenster")};

namespace {

// Markup-safe text for rich-text labels.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

}  // namespace

PictroveWindow::PictroveWindow(WindowServices services, QWidget *parent)
    : QWidget(parent), services_(std::move(services)), config_(std::make_unique<Config>())
{
    if (auto record = current())
        account_ = std::make_shared<const Account>(*record);
    hotkeys_ = QStringList(HOTKEY_COUNT, QString());
    background_ = new BackgroundWork(this);
    quit_timer_ = new QTimer(this);
    quit_timer_->setSingleShot(true);
    connect(quit_timer_, &QTimer::timeout, this, &PictroveWindow::finish_quit);
    // Quitting waits for the last running upload.
    connect(background_, &BackgroundWork::finished, this, [this](BackgroundWork::Kind kind) {
        if (quitting_ && kind == BackgroundWork::Kind::Upload &&
            background_->running(BackgroundWork::Kind::Upload) == 0)
            finish_quit();
    });

    init_ui();
    setup_tray();
    load_settings();
    show_page();
    update_hotkey_ui();
    QTimer::singleShot(AUTO_START_DELAY_MS, this, &PictroveWindow::auto_start_listener);
    update_unsent_entry();

    // Reading the screens once ahead of time spares the first capture its set-up cost.
    QTimer::singleShot(PREPARE_GRAB_DELAY_MS, this, [] { prepare_screen_grab(); });

    connect(this, &PictroveWindow::upload_success_signal, this, &PictroveWindow::handle_upload_success);
    connect(this, &PictroveWindow::upload_error_signal, this, &PictroveWindow::handle_upload_error);
    connect(this, &PictroveWindow::ocr_done, this, &PictroveWindow::on_ocr_done);
    connect(this, &PictroveWindow::prefs_synced, this, &PictroveWindow::on_prefs_synced);
    QTimer::singleShot(SYNC_PULL_DELAY_MS, this, [this] { sync_prefs(); });
    setup_update_checks();
}

PictroveWindow::~PictroveWindow()
{
    close_gallery();
    stop_listener();
    stop_workers();
    // Threads of the workflow end before the window does (their results are no longer wanted).
    background_->cancel_all();
    desktop_cancelled_->store(true);
    delete background_;
    background_ = nullptr;
    wait_for_desktop_tasks();
    // The settings dialog was still on its way.
    if (settings_loading_)
        QApplication::restoreOverrideCursor();
}

void PictroveWindow::repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void PictroveWindow::init_ui()
{
    setWindowTitle(APP_NAME);
    auto *outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *prism = new QFrame;
    prism->setObjectName(QStringLiteral("prism"));
    prism->setFixedHeight(2);
    outer->addWidget(prism);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(18, 14, 18, 16);
    body->setSpacing(14);
    body->addWidget(build_brand());
    body->addWidget(build_update_banner());

    stack_ = new QStackedWidget;
    stack_->setFixedWidth(324);
    stack_->insertWidget(PAGE_LOGIN, build_login_page());
    stack_->insertWidget(PAGE_MAIN, build_main_page());
    body->addWidget(stack_);
    outer->addLayout(body);
}

QWidget *PictroveWindow::build_brand()
{
    auto *row_widget = new QWidget;
    auto *row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    QSvgRenderer mark(icon_path(QStringLiteral("pictrove.svg")));
    if (mark.isValid()) {
        const qreal dpr = qApp->devicePixelRatio();
        QPixmap pixmap(QSize(22, 22) * dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        mark.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(dpr);
        auto *brand_mark = new QLabel;
        brand_mark->setObjectName(QStringLiteral("brandMark"));
        brand_mark->setFixedSize(22, 22);
        brand_mark->setPixmap(pixmap);
        row->addWidget(brand_mark);
        row->addSpacing(2);
    }
    auto *wordmark = new QLabel(QStringLiteral("Pictrove"));
    wordmark->setObjectName(QStringLiteral("wordmark"));
    row->addWidget(wordmark);
    auto *subtitle = new QLabel(QStringLiteral("Desktop ") + APP_VERSION);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    row->addWidget(subtitle, 0, Qt::AlignBottom);
    row->addStretch();

    auto *menu_button = new QToolButton;
    menu_button->setObjectName(QStringLiteral("menuButton"));
    menu_button->setText(QStringLiteral("⋯"));
    menu_button->setToolTip(QStringLiteral("Menü"));
    menu_button->setPopupMode(QToolButton::InstantPopup);
    brand_menu_ = new QMenu(menu_button);
    brand_menu_->addAction(QStringLiteral("Einstellungen …"), this, &PictroveWindow::show_advanced_settings);
    gallery_action_ = brand_menu_->addAction(QStringLiteral("Galerie öffnen"), this, &PictroveWindow::open_gallery);
    if (!update::managed_externally())
        brand_menu_->addAction(QStringLiteral("Nach Updates suchen"), this, [this] { check_for_updates(true); });
    brand_menu_->addAction(QStringLiteral("Info"), this, &PictroveWindow::show_info);
    brand_menu_->addSeparator();
    logout_action_ = brand_menu_->addAction(QStringLiteral("Abmelden"), this, &PictroveWindow::logout);
    brand_menu_->addAction(QStringLiteral("Beenden"), this, &PictroveWindow::quit_application);
    menu_button->setMenu(brand_menu_);
    row->addWidget(menu_button);
    return row_widget;
}

QWidget *PictroveWindow::build_login_page()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Screenshots direkt in deine Galerie"));
    heading->setObjectName(QStringLiteral("heading"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *intro = new QLabel(QStringLiteral("Einmal anmelden, danach landet jeder Link direkt in der Zwischenablage."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(4);

    login_button_ = new QPushButton(QStringLiteral("Mit Ombrelo anmelden"));
    login_button_->setObjectName(QStringLiteral("primaryButton"));
    login_button_->setMinimumHeight(38);
    connect(login_button_, &QPushButton::clicked, this, [this] { start_login(false); });
    layout->addWidget(login_button_);

    code_button_ = new QPushButton(QStringLiteral("Kein Browser hier? Mit Code anmelden"));
    code_button_->setObjectName(QStringLiteral("linkButton"));
    connect(code_button_, &QPushButton::clicked, this, [this] { start_login(true); });
    layout->addWidget(code_button_);

    login_status_ = new QLabel;
    login_status_->setWordWrap(true);
    login_status_->setTextFormat(Qt::RichText);
    login_status_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    login_status_->setOpenExternalLinks(false);
    connect(login_status_, &QLabel::linkActivated, this, [this](const QString &url) { services_.open_url(url); });
    login_status_->hide();
    layout->addWidget(login_status_);

    code_label_ = new QLabel;
    code_label_->setObjectName(QStringLiteral("code"));
    code_label_->setAlignment(Qt::AlignCenter);
    code_label_->setTextFormat(Qt::PlainText);
    code_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_label_->hide();
    layout->addWidget(code_label_);

    cancel_button_ = new QPushButton(QStringLiteral("Abbrechen"));
    connect(cancel_button_, &QPushButton::clicked, this, &PictroveWindow::cancel_login);
    cancel_button_->hide();
    layout->addWidget(cancel_button_);

    layout->addSpacing(6);
    auto *server_row = new QHBoxLayout;
    server_row->setSpacing(6);
    server_hint_ = new QLabel;
    server_hint_->setObjectName(QStringLiteral("hint"));
    server_hint_->setTextFormat(Qt::PlainText);
    server_row->addWidget(server_hint_);
    server_row->addStretch();
    server_change_ = new QPushButton(QStringLiteral("Ändern"));
    server_change_->setObjectName(QStringLiteral("linkButton"));
    connect(server_change_, &QPushButton::clicked, this, &PictroveWindow::toggle_server_edit);
    server_row->addWidget(server_change_);
    layout->addLayout(server_row);

    server_edit_ = new QLineEdit;
    server_edit_->setObjectName(QStringLiteral("serverEdit"));
    server_edit_->setPlaceholderText(DEFAULT_SERVER);
    server_edit_->hide();
    connect(server_edit_, &QLineEdit::textChanged, this, &PictroveWindow::update_server_hint);
    layout->addWidget(server_edit_);

    if (!server_choice_allowed()) {
        server_hint_->hide();
        server_change_->hide();
    } else {
        // Development and test builds: PICTROVE_SERVER proposes another server.
        server_edit_->setText(qEnvironmentVariable("PICTROVE_SERVER"));
    }
    return page;
}

QLabel *PictroveWindow::section(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("section"));
    return label;
}

QWidget *PictroveWindow::build_main_page()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *account_row = new QHBoxLayout;
    account_row->setSpacing(8);
    auto *dot = new QLabel;
    dot->setObjectName(QStringLiteral("statusDot"));
    dot->setFixedSize(8, 8);
    dot->setProperty("active", true);
    account_row->addWidget(dot);
    account_label_ = new QLabel;
    account_label_->setTextFormat(Qt::RichText);
    account_row->addWidget(account_label_, 1);
    layout->addLayout(account_row);

    layout->addSpacing(4);
    auto *mode_row = new QHBoxLayout;
    mode_row->setSpacing(0);
    mode_group_ = new QButtonGroup(this);
    mode_group_->setExclusive(true);
    static const char *positions[] = {"first", "middle", "last"};
    for (int i = 0; i < MODE_LABELS.size(); ++i) {
        auto *button = new QPushButton(MODE_LABELS[i]);
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        button->setProperty("position", QString::fromLatin1(positions[i]));
        mode_group_->addButton(button, i);
        mode_row->addWidget(button);
    }
    connect(mode_group_, &QButtonGroup::idClicked, this, [this](int) { save_settings(); });
    layout->addLayout(mode_row);

    capture_button_ = new QPushButton(QStringLiteral("Screenshot aufnehmen"));
    capture_button_->setObjectName(QStringLiteral("primaryButton"));
    capture_button_->setMinimumHeight(40);
    connect(capture_button_, &QPushButton::clicked, this, &PictroveWindow::take_screenshot);
    layout->addWidget(capture_button_);

    status_label_ = new QLabel;
    status_label_->setObjectName(QStringLiteral("status"));
    status_label_->setWordWrap(true);
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->hide();
    layout->addWidget(status_label_);

    layout->addWidget(section(QStringLiteral("Tastenkürzel")));
    auto *hotkey_row = new QHBoxLayout;
    hotkey_row->setSpacing(6);
    hotkey_display_ = new QLineEdit;
    hotkey_display_->setObjectName(QStringLiteral("hotkeyDisplay"));
    hotkey_display_->setReadOnly(true);
    hotkey_display_->setPlaceholderText(QStringLiteral("Keins festgelegt"));
    hotkey_row->addWidget(hotkey_display_, 1);
    hotkey_record_button_ = new QPushButton(QStringLiteral("Ändern"));
    hotkey_record_button_->setToolTip(QStringLiteral("Taste drücken, die den Screenshot auslöst"));
    connect(hotkey_record_button_, &QPushButton::clicked, this, &PictroveWindow::record_hotkey);
    hotkey_row->addWidget(hotkey_record_button_);
    hotkey_clear_button_ = new QPushButton(QStringLiteral("×"));
    hotkey_clear_button_->setObjectName(QStringLiteral("clearButton"));
    hotkey_clear_button_->setFixedSize(30, 30);
    hotkey_clear_button_->setToolTip(QStringLiteral("Tastenkürzel entfernen"));
    connect(hotkey_clear_button_, &QPushButton::clicked, this, &PictroveWindow::clear_hotkey);
    hotkey_row->addWidget(hotkey_clear_button_);
    layout->addLayout(hotkey_row);
    hotkey_switch_ = new QCheckBox(QStringLiteral("Tastenkürzel aktiv"));
    hotkey_switch_->setObjectName(QStringLiteral("switch"));
    connect(hotkey_switch_, &QCheckBox::toggled, this, &PictroveWindow::on_listener_switch);
    layout->addWidget(hotkey_switch_);

    layout->addWidget(section(QStringLiteral("Zuletzt hochgeladen")));
    last_url_label_ = new QLabel;
    last_url_label_->setObjectName(QStringLiteral("lastUrl"));
    last_url_label_->setTextFormat(Qt::PlainText);
    last_url_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(last_url_label_);

    auto *url_row = new QHBoxLayout;
    url_row->setSpacing(6);
    copy_url_button_ = new QPushButton(QStringLiteral("Link kopieren"));
    connect(copy_url_button_, &QPushButton::clicked, this, &PictroveWindow::copy_last_url);
    open_url_button_ = new QPushButton(QStringLiteral("Im Browser öffnen"));
    connect(open_url_button_, &QPushButton::clicked, this, [this] { services_.open_url(last_url_); });
    url_row->addWidget(copy_url_button_, 1);
    url_row->addWidget(open_url_button_, 1);
    layout->addLayout(url_row);
    return page;
}

void PictroveWindow::fit()
{
    QWidget *page = stack_->currentWidget();
    if (!page)
        return;
    if (page->layout())
        page->layout()->activate();
    const int width = stack_->width();
    const int height = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    stack_->setFixedHeight(height);
    page->setGeometry(0, 0, width, height);
    if (layout())
        layout()->activate();
}

int PictroveWindow::current_page() const
{
    return stack_->currentIndex();
}

void PictroveWindow::show_page()
{
    const bool signed_in = account_ != nullptr;
    stack_->setCurrentIndex(signed_in ? PAGE_MAIN : PAGE_LOGIN);
    gallery_action_->setVisible(signed_in);
    logout_action_->setVisible(signed_in);
    if (signed_in) {
        account_label_->setText(QStringLiteral("<span style=\"color:%1\">%2</span> auf %3")
                                    .arg(theme::PAPER, escaped(account_->account), escaped(host(*account_))));
    } else {
        reset_login_ui();
    }
    update_last_url();
    update_server_hint();
    fit();
    // The page's main button has the keyboard focus: Enter or Space signs in or captures.
    (signed_in ? capture_button_ : login_button_)->setFocus();
}

void PictroveWindow::update_last_url()
{
    const bool has_link = !last_url_.isEmpty();
    last_url_label_->setText(has_link ? last_url_ : QStringLiteral("Noch nichts hochgeladen."));
    last_url_label_->setProperty("empty", has_link ? QStringLiteral("false") : QStringLiteral("true"));
    repolish(last_url_label_);
    copy_url_button_->setEnabled(has_link);
    open_url_button_->setEnabled(has_link);
}

void PictroveWindow::copy_last_url()
{
    if (last_url_.isEmpty())
        return;
    services_.set_clipboard(last_url_, [self = QPointer<PictroveWindow>(this)](bool copied) {
        if (!self)
            return;
        if (copied)
            self->set_upload_status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
        else
            self->set_upload_status(QStringLiteral("Zwischenablage nicht erreichbar."), QStringLiteral("error"));
    });
}

QString PictroveWindow::info_text() const
{
    QString account_text = QStringLiteral("nicht angemeldet");
    if (account_)
        account_text = account_->account + QStringLiteral(" auf ") + host(*account_);
    QString capture = QStringLiteral("Eigene Aufnahme");
    if (is_wayland() || in_flatpak()) {
        QString reader;
        if (use_kwin(prefs_.tool))
            reader = QStringLiteral("KWin (direkt)");
        else if (use_portal(prefs_.tool))
            reader = QStringLiteral("das Screenshot-Portal");
        else if (const auto source = wayland_source(prefs_.tool))
            reader = source->first();
        else
            reader = QStringLiteral("nichts (Portal, spectacle, grim oder gnome-screenshot fehlt)");
        capture += QStringLiteral(", Bildschirm über ") + reader;
    }
    return APP_NAME + QLatin1Char(' ') + APP_VERSION + QStringLiteral("\n\nKonto: ") + account_text +
        QStringLiteral("\nAufnahme: ") + capture + QStringLiteral("\nSystem: ") + platform::NAME;
}

void PictroveWindow::show_info()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), info_text(), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void PictroveWindow::load_settings()
{
    const ShellSettings s = load_shell_settings(*config_);
    hotkeys_ = s.hotkeys;
    hotkey_display_->setText(hotkeys_.value(0));
    if (QAbstractButton *button = mode_group_->button(s.mode_index))
        button->setChecked(true);
    prefs_ = s.prefs;
    last_url_ = s.last_url;
}

QString PictroveWindow::current_mode() const
{
    const int id = mode_group_->checkedId();
    if (id < 0 || id >= SCREENSHOT_MODES_UI.size())
        return SCREENSHOT_MODES_UI.first();
    return SCREENSHOT_MODES_UI.at(id);
}

void PictroveWindow::save_settings()
{
    ShellSettings s;
    s.hotkeys = hotkeys_;
    s.mode_index = std::max(0, int(SCREENSHOT_MODES_UI.indexOf(current_mode())));
    s.prefs = prefs_;
    s.last_url = last_url_;
    save_shell_settings(*config_, s);
}

}  // namespace pictrove
