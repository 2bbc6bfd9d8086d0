// The gallery window: layout, the selection's actions, buttons, menu and status line.
#include "shell/gallery_window.h"

#include "platform/platform.h"
#include "theme/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace pictrove {

namespace {

// The question asked unless set_confirm() puts another in its place. Any way out of the box other
// than Yes counts as a refusal.
bool ask(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // The return key lands on No, so a hasty key press never confirms.
    box.setDefaultButton(QMessageBox::No);
    // Without this Qt would guess the format, and a text that looks like markup would be rendered
    // instead of shown.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

QIcon placeholder_icon(qreal dpr)
{
    QPixmap pixmap((QSizeF(THUMB_SIZE) * dpr).toSize());
    // Set before painting, so the painter works in logical units: the one unit left free around
    // the inner rectangle is a frame of the LINE colour, two device pixels thick at a ratio of 2.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(QColor(theme::LINE));
    QPainter painter(&pixmap);
    painter.fillRect(QRectF(1, 1, THUMB_WIDTH - 2, THUMB_HEIGHT - 2), QColor(theme::RAISED));
    painter.end();
    return QIcon(pixmap);
}

// The button comes back without a parent; adding it to a layout of the window gives it one.
QPushButton *plain_button(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

QString plain_tooltip(const QStringList &lines)
{
    // An empty string means no tooltip at all, where an empty paragraph could still bring up a
    // box.
    if (lines.isEmpty())
        return {};
    QStringList escaped;
    for (const QString &line : lines)
        escaped.append(line.toHtmlEscaped());
    // The paragraph tag makes Qt treat the text as rich text, and "pre" keeps runs of spaces and
    // stops wrapping. With the escaping above, a line such as "a<b" goes in as "a&lt;b" and is
    // shown as it was.
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped.join(QStringLiteral("<br>")) +
        QStringLiteral("</p>");
}

QImage thumbnail_tile(const QImage &image, qreal dpr)
{
    if (image.isNull())
        return {};
    // The size is in device pixels, and so is all the drawing below.
    const QSize size = (QSizeF(THUMB_SIZE) * dpr).toSize();
    // The format has no alpha channel, so the RAISED fill shows through transparent parts of an
    // image and in the margins beside it.
    QImage tile(size, QImage::Format_RGB32);
    tile.fill(QColor(theme::RAISED));
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&tile);
    // Half the spare room goes on each side: an image scaled to 200 pixels on a tile 300 wide
    // starts at x = 50. Images smaller than the tile are enlarged until one side fits.
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    painter.end();
    // Set only after painting. Set earlier, it would make the painter scale the offsets and the
    // image a second time.
    tile.setDevicePixelRatio(dpr);
    return tile;
}

// The result signals are connected and the widgets built before reload() starts the first request,
// so no answer can arrive without a slot or a grid to receive it.
GalleryWindow::GalleryWindow(
    std::shared_ptr<const Account> account, CopyFunction copy, OpenFunction open, QWidget *parent)
    : QWidget(parent), account_(std::move(account)), copy_(std::move(copy)), open_(std::move(open)), confirm_(ask)
{
    connect(this, &GalleryWindow::page_loaded, this, &GalleryWindow::on_page_loaded);
    connect(this, &GalleryWindow::thumb_loaded, this, &GalleryWindow::on_thumb_loaded);
    connect(this, &GalleryWindow::deleted, this, &GalleryWindow::on_deleted);
    build();
    start_session();
    reload();
}

// Creates the widgets, then wires them up. The connections and the closing update_buttons() use
// the member pointers set further up, so new widgets belong above them.
void GalleryWindow::build()
{
    setWindowTitle(QStringLiteral("Galerie"));
    resize(820, 600);
    placeholder_ = placeholder_icon(devicePixelRatioF());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Suchen (ID oder Dateiname) …"));
    search_->setClearButtonEnabled(true);
    top->addWidget(search_, 1);
    auto *refresh = plain_button(QStringLiteral("Aktualisieren"));
    connect(refresh, &QPushButton::clicked, this, &GalleryWindow::reload);
    top->addWidget(refresh);
    auto *in_browser = plain_button(QStringLiteral("Im Browser"));
    in_browser->setObjectName(QStringLiteral("linkButton"));
    connect(
        in_browser, &QPushButton::clicked, this, [this] { open_link(account_->server + QStringLiteral("/gallery")); });
    top->addWidget(in_browser);
    layout->addLayout(top);

    grid_ = new QListWidget;
    grid_->setViewMode(QListView::IconMode);
    grid_->setIconSize(THUMB_SIZE);
    grid_->setGridSize(QSize(188, 160));
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->setUniformItemSizes(true);
    grid_->setSpacing(4);
    grid_->setWordWrap(true);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With this policy the grid emits customContextMenuRequested, which is connected below.
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    grid_->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; border: 1px solid %2; }").arg(theme::FIELD, theme::LINE_SOFT));
    layout->addWidget(grid_, 1);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    bottom->addWidget(status_, 1);
    copy_button_ = plain_button(QStringLiteral("Link kopieren"));
    connect(copy_button_, &QPushButton::clicked, this, [this] { copy_links(false); });
    bottom->addWidget(copy_button_);
    direct_button_ = plain_button(QStringLiteral("Direktlink kopieren"));
    connect(direct_button_, &QPushButton::clicked, this, [this] { copy_links(true); });
    bottom->addWidget(direct_button_);
    open_button_ = plain_button(QStringLiteral("Öffnen"));
    connect(open_button_, &QPushButton::clicked, this, &GalleryWindow::open_selected);
    bottom->addWidget(open_button_);
    delete_button_ = plain_button(QStringLiteral("Löschen"));
    delete_button_->setObjectName(QStringLiteral("dangerButton"));
    connect(delete_button_, &QPushButton::clicked, this, &GalleryWindow::delete_selected);
    bottom->addWidget(delete_button_);
    layout->addLayout(bottom);

    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    search_timer_->setInterval(SEARCH_DELAY_MS);
    connect(search_timer_, &QTimer::timeout, this, &GalleryWindow::reload);
    // Each change of the text restarts the running timer, so a reload comes only once typing
    // pauses. Changes at 0, 100 and 300 ms lead to a single reload at 700 ms.
    connect(search_, &QLineEdit::textChanged, search_timer_, qOverload<>(&QTimer::start));

    QScrollBar *bar = grid_->verticalScrollBar();
    // Scrolling changes the value, while a new layout or a resized window may change only the
    // range. Listening to both also covers a page too short to scroll.
    connect(bar, &QScrollBar::valueChanged, this, &GalleryWindow::maybe_load_more);
    connect(bar, &QScrollBar::rangeChanged, this, &GalleryWindow::maybe_load_more);
    connect(grid_, &QListWidget::itemSelectionChanged, this, &GalleryWindow::update_buttons);
    connect(grid_, &QListWidget::itemDoubleClicked, this, &GalleryWindow::open_selected);
    connect(grid_, &QListWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QMenu *menu = context_menu(this)) {
            // popup() returns at once and every request builds a new menu, so the menu has to
            // delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(grid_->viewport()->mapToGlobal(pos));
        }
    });

    auto shortcut = [this](const QKeySequence &keys, QWidget *on, std::function<void()> action) {
        auto *s = new QShortcut(keys, on);
        // Shortcuts on the window work wherever the focus is inside it. Those on the grid need the
        // grid itself to have the focus, so Copy and Delete keep editing text in the search field.
        s->setContext(on == this ? Qt::WindowShortcut : Qt::WidgetShortcut);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    shortcut(QKeySequence::Refresh, this, [this] { reload(); });
    shortcut(QKeySequence(Qt::Key_Escape), this, [this] { close(); });
    shortcut(QKeySequence::Copy, grid_, [this] { copy_links(false); });
    shortcut(QKeySequence::Delete, grid_, [this] { delete_selected(); });
    shortcut(QKeySequence(Qt::Key_Return), grid_, [this] { open_selected(); });
    // Qt reports the keypad's Enter as a different key from Return, so both are bound.
    shortcut(QKeySequence(Qt::Key_Enter), grid_, [this] { open_selected(); });
    update_buttons();
}

// Several entries may share one image, so items_ can hold more than one item under a key. Equal
// keys lie next to each other in the hash: the loop walks that run and picks the item by its id.
QListWidgetItem *GalleryWindow::item_of(qint64 id) const
{
    const auto entry = entries_.constFind(id);
    if (entry == entries_.constEnd())
        return nullptr;
    for (auto it = items_.constFind(entry->image); it != items_.constEnd() && it.key() == entry->image; ++it) {
        if ((*it)->data(ID_ROLE).toLongLong() == id)
            return *it;
    }
    return nullptr;
}

int GalleryWindow::thumbnails_shown() const
{
    int n = 0;
    for (int row = 0; row < grid_->count(); ++row)
        n += grid_->item(row)->data(THUMB_ROLE).toBool() ? 1 : 0;
    return n;
}

QList<GalleryEntry> GalleryWindow::selected_entries() const
{
    QList<QListWidgetItem *> items = grid_->selectedItems();
    // selectedItems() promises no order. Sorting by row makes links get copied and opened in the
    // order the grid shows them.
    std::sort(items.begin(), items.end(),
        [this](QListWidgetItem *a, QListWidgetItem *b) { return grid_->row(a) < grid_->row(b); });
    QList<GalleryEntry> out;
    for (QListWidgetItem *item : items) {
        const auto entry = entries_.constFind(item->data(ID_ROLE).toLongLong());
        if (entry != entries_.constEnd())
            out.append(*entry);
    }
    return out;
}

void GalleryWindow::copy_links(bool direct)
{
    QStringList links;
    for (const GalleryEntry &entry : selected_entries()) {
        // An entry without a direct link falls back to its page link, so a mixed selection still
        // yields a link for each entry that has either one.
        const QString link = direct && !entry.direct.isEmpty() ? entry.direct : entry.url;
        if (!link.isEmpty())
            links.append(link);
    }
    if (links.isEmpty() || !copy_)
        return;
    // Counts the links copied, not the entries selected, since entries without a link were left
    // out.
    const qsizetype n = links.size();
    // The answer may come after the window is gone. The QPointer is null by then, and the callback
    // returns without touching it.
    copy_(links.join(QLatin1Char('\n')), [window = QPointer<GalleryWindow>(this), n](bool copied) {
        if (!window)
            return;
        if (!copied)
            window->show_notice(QStringLiteral("Zwischenablage nicht erreichbar."), QStringLiteral("error"));
        else
            window->show_notice(n == 1 ? QStringLiteral("Link kopiert.") : QStringLiteral("%1 Links kopiert.").arg(n),
                QStringLiteral("ok"));
    });
}

// Takes the gallery button's address as well as entry links. A refused address is ignored without
// a notice.
void GalleryWindow::open_link(const QString &url)
{
    // Only web links, whatever the service sent.
    if (!platform::checked_link(url, platform::LinkScheme::Web).isEmpty() && open_)
        open_(url);
}

void GalleryWindow::open_selected()
{
    const QList<GalleryEntry> entries = selected_entries();
    // Only the first OPEN_LIMIT entries in grid order are opened: with 25 selected, the top 10.
    // This keeps a large selection from flooding the browser with tabs.
    for (qsizetype i = 0; i < entries.size() && i < OPEN_LIMIT; ++i)
        open_link(entries.at(i).url);
}

QMenu *GalleryWindow::context_menu(QWidget *parent)
{
    const QList<GalleryEntry> entries = selected_entries();
    if (entries.isEmpty())
        return nullptr;
    // The caller sees to the menu's deletion, through the parent or earlier. Its actions read the
    // selection again when triggered, not as it was when the menu was built.
    auto *menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Link kopieren"), this, [this] { copy_links(false); });
    if (std::any_of(entries.begin(), entries.end(), [](const GalleryEntry &e) { return !e.direct.isEmpty(); }))
        menu->addAction(QStringLiteral("Direktlink kopieren"), this, [this] { copy_links(true); });
    menu->addAction(QStringLiteral("Im Browser öffnen"), this, &GalleryWindow::open_selected);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Löschen"), this, &GalleryWindow::delete_selected);
    return menu;
}

void GalleryWindow::update_buttons()
{
    const QList<GalleryEntry> entries = selected_entries();
    const bool selected = !entries.isEmpty();
    copy_button_->setEnabled(selected);
    open_button_->setEnabled(selected);
    // Stays off while a deletion is running, whatever is selected.
    delete_button_->setEnabled(selected && !deleting_);
    // Visibility depends on the loaded entries and enabling on the selection, so the button row
    // does not shift as the selection changes.
    direct_button_->setVisible(direct_links_ > 0);
    direct_button_->setEnabled(
        std::any_of(entries.begin(), entries.end(), [](const GalleryEntry &e) { return !e.direct.isEmpty(); }));
}

void GalleryWindow::set_status(const QString &text, const QString &state)
{
    status_->setText(text);
    status_->setProperty("state", state);
    // A changed property does not restyle a widget by itself. Unpolishing and polishing makes the
    // style sheet's rules for "state" apply anew, so the property has to be set first.
    status_->style()->unpolish(status_);
    status_->style()->polish(status_);
    status_->update();
}

void GalleryWindow::show_notice(const QString &text, const QString &state)
{
    set_status(text, state);
    // From here on update_status() leaves the line alone, so a page that arrives later cannot
    // overwrite the outcome.
    notice_ = true;
}

void GalleryWindow::update_status()
{
    if (notice_)
        return;
    const int shown = int(order_.size());
    QString text;
    if (loading_ && shown == 0) {
        text = QStringLiteral("Lade …");
    } else if (total_ == 0 && shown == 0) {
        // An empty result means an empty gallery without a search text, and no matches with one.
        // Spaces alone do not count as a search.
        text = search_->text().trimmed().isEmpty() ? QStringLiteral("Noch keine Bilder in der Galerie.")
                                                   : QStringLiteral("Keine Treffer.");
    } else {
        // The total never falls below what is already loaded. With a total of 120, 50 loaded and a
        // request running, the line reads "120 Bilder, 50 geladen, lade weitere …".
        const int total = std::max(total_, shown);
        text = total == 1 ? QStringLiteral("1 Bild") : QStringLiteral("%1 Bilder").arg(total);
        if (shown < total)
            text += QStringLiteral(", %1 geladen").arg(shown);
        if (loading_)
            text += QStringLiteral(", lade weitere …");
    }
    set_status(text);
}

}  // namespace pictrove
