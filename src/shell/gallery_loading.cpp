// The gallery window's background work: pages, thumbnails and deletions on the worker pools,
// and what the window does with their answers.
#include "core/logger.h"
#include "shell/gallery_window.h"
#include "shell/worker_pool.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("gallery"));
}

// Runs a worker's service call: a GalleryError becomes the result's text and flag, any other
// error is logged and becomes `failed` followed by its text.
template <typename Result, typename Work>
void run_call(Result &result, const QString &what, const QString &failed, Work &&work)
{
    try {
        work();
    } catch (const GalleryError &e) {
        result.error = e.message();
        result.revoked = e.revoked();
    } catch (const std::exception &e) {
        log().exception(what, e);
        result.error = failed + error_text(e);
    } catch (...) {
        log_unhandled_current_exception();
        result.error = failed + QStringLiteral("unbekannter Fehler");
    }
}

}  // namespace

// What the window shares with its workers while it is open. Workers hold this, never the
// window: once it is closed they post nothing more, and what they posted before is dropped.
struct GalleryWindow::Session : std::enable_shared_from_this<Session> {
    explicit Session(GalleryWindow *owner) : window(owner) { }

    std::atomic<bool> closed {false};
    // The window's generation, for workers to skip thumbnails nobody waits for any more.
    std::atomic<int> generation {0};
    WorkerPool pages {QStringLiteral("galerie"), POOL_THREADS};
    WorkerPool thumbs {QStringLiteral("galerie-vorschau"), POOL_THREADS};

    // Trims the thumbnail cache once per session; every thumbnail task calls it first, so none
    // reads or writes the cache while the trim runs on another thread of the pool.
    void trim_cache_once()
    {
        std::call_once(trimmed, [] { prune_cache(); });
    }

    // Runs `work` on the window's thread with the window, unless the session has been closed
    // by then or the window has started another one.
    void post(std::function<void(GalleryWindow &)> work)
    {
        std::lock_guard lock(mutex);
        if (closed || !window)
            return;
        GalleryWindow *target = window;
        QMetaObject::invokeMethod(
            target,
            [target, self = shared_from_this(), work = std::move(work)] {
                if (!self->closed && target->session_ == self)
                    work(*target);
            },
            Qt::QueuedConnection);
    }

    // Never waits: queued tasks are dropped, running ones finish unheard.
    void close()
    {
        closed = true;
        {
            std::lock_guard lock(mutex);
            window = nullptr;
        }
        pages.shutdown();
        thumbs.shutdown();
    }

private:
    std::mutex mutex;
    std::once_flag trimmed;
    GalleryWindow *window;
};

GalleryWindow::~GalleryWindow()
{
    if (session_)
        session_->close();
}

bool GalleryWindow::is_closed() const
{
    return !session_ || session_->closed;
}

void GalleryWindow::start_session()
{
    session_ = std::make_shared<Session>(this);
    session_->generation = generation_;
    // The cache is trimmed before the first thumbnail of this session is asked for.
    session_->thumbs.start([session = session_] { session->trim_cache_once(); });
}

void GalleryWindow::closeEvent(QCloseEvent *event)
{
    if (session_)
        session_->close();
    search_timer_->stop();
    loading_ = false;
    deleting_ = false;
    QWidget::closeEvent(event);
}

void GalleryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (is_closed()) {
        start_session();
        reload();
    }
}

void GalleryWindow::reload()
{
    search_timer_->stop();
    ++generation_;
    if (session_)
        session_->generation = generation_;
    grid_->clear();
    entries_.clear();
    order_.clear();
    items_.clear();
    direct_links_ = 0;
    page_ = 0;
    pages_ = 1;
    total_ = 0;
    loading_ = false;
    notice_ = false;
    update_buttons();
    load_next_page();
}

void GalleryWindow::load_next_page()
{
    // No page is asked for while a deletion runs: the service may count it before or after the
    // deletion, and an answer from either side would be taken for the other (see on_page_loaded).
    if (loading_ || deleting_ || page_ >= pages_ || is_closed())
        return;
    const int generation = generation_;
    const int deletions = deletions_;
    const int number = page_ + 1;
    const QString search = search_->text().trimmed();
    const Account account = *account_;
    const std::shared_ptr<Session> session = session_;
    loading_ = session->pages.start([session, account, generation, number, search, deletions] {
        if (session->closed)
            return;
        GalleryPageResult result;
        result.page_number = number;
        result.deletions = deletions;
        run_call(result, QStringLiteral("Galerie laden"), QStringLiteral("Galerie nicht geladen: "),
            [&] { result.page = fetch_page(account, number, search); });
        session->post([generation, result](GalleryWindow &window) { emit window.page_loaded(generation, result); });
    });
    update_status();
}

void GalleryWindow::maybe_load_more()
{
    const QScrollBar *bar = grid_->verticalScrollBar();
    if (bar->maximum() == 0 || bar->value() >= bar->maximum() - THUMB_HEIGHT)
        load_next_page();
}

void GalleryWindow::load_more_soon()
{
    QTimer::singleShot(0, this, [this, generation = generation_] {
        if (generation == generation_)
            maybe_load_more();
    });
}

void GalleryWindow::on_page_loaded(int generation, const GalleryPageResult &result)
{
    // A refused device stays refused, whichever request learnt it.
    if (result.revoked)
        report_revoked();
    if (generation != generation_ || is_closed())
        return;
    loading_ = false;
    if (result.deletions != deletions_) {
        // A deletion began while this page was on its way. Whether the service counted the page
        // before or after deleting is unknown, so its images may belong to another place in the
        // list than its number says, and taking them would skip images or end the paging early.
        // The page is asked for again once the deletion is over (on_deleted) or, if it already
        // is, now. The status line is the deletion's.
        if (!deleting_)
            load_more_soon();
        return;
    }
    if (!result.page) {
        set_status(result.error, QStringLiteral("error"));
        return;
    }
    // The page asked for counts, not the one the answer names: a server that always answers
    // "page 1" cannot make the window ask for the same page again.
    page_ = result.page_number;
    pages_ = result.page->pages;
    total_ = result.page->total;
    int added = 0;
    for (const GalleryEntry &entry : result.page->images)
        added += add_entry(entry) ? 1 : 0;
    if (added == 0)
        pages_ = page_;  // nothing new: this was the end
    update_status();
    update_buttons();
    grid_->doItemsLayout();
    load_more_soon();
}

bool GalleryWindow::add_entry(const GalleryEntry &entry)
{
    if (entries_.contains(entry.id))
        return false;
    entries_.insert(entry.id, entry);
    order_.append(entry.id);
    if (!entry.direct.isEmpty())
        ++direct_links_;

    auto *item = new QListWidgetItem(placeholder_, describe(entry));
    item->setData(ID_ROLE, entry.id);
    QStringList tip;
    for (const QString &line : {entry.name, entry.url, QStringLiteral("Aufrufe: %1").arg(entry.views)}) {
        if (!line.isEmpty())
            tip.append(line);
    }
    item->setToolTip(plain_tooltip(tip));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    grid_->addItem(item);
    items_.insert(entry.image, item);
    request_thumb(entry.image);
    return true;
}

void GalleryWindow::remove_entry(qint64 id)
{
    const auto entry = entries_.constFind(id);
    if (entry == entries_.constEnd())
        return;
    if (QListWidgetItem *item = item_of(id)) {
        items_.remove(entry->image, item);
        delete item;
    }
    if (!entry->direct.isEmpty())
        --direct_links_;
    order_.removeOne(id);
    entries_.erase(entry);
}

void GalleryWindow::request_thumb(const QString &key)
{
    if (!valid_thumb_key(key) || is_closed())
        return;
    const std::shared_ptr<Session> session = session_;
    const Account account = *account_;
    const int generation = generation_;
    const qreal dpr = devicePixelRatioF();
    session->thumbs.start([session, account, key, generation, dpr] {
        if (session->closed || session->generation != generation)
            return;
        session->trim_cache_once();
        QImage decoded;
        const auto decodes = [&decoded](const QByteArray &bytes) {
            decoded = QImage::fromData(bytes);
            return !decoded.isNull();
        };
        QImage tile;
        try {
            if (fetch_thumb(account, key, decodes))
                tile = thumbnail_tile(decoded, dpr);
        } catch (const GalleryError &e) {
            if (e.revoked())
                session->post([](GalleryWindow &window) { window.report_revoked(); });
            else
                log().debug(QStringLiteral("Vorschau %1: %2").arg(key, e.message()));
        } catch (const std::exception &e) {
            log().debug(QStringLiteral("Vorschau %1: %2").arg(key, error_text(e)));
        }
        session->post([key, tile](GalleryWindow &window) { emit window.thumb_loaded(key, tile); });
    });
}

void GalleryWindow::on_thumb_loaded(const QString &key, const QImage &tile)
{
    if (is_closed() || tile.isNull())
        return;
    const QIcon icon(QPixmap::fromImage(tile));
    for (auto it = items_.find(key); it != items_.end() && it.key() == key; ++it) {
        (*it)->setIcon(icon);
        (*it)->setData(THUMB_ROLE, true);
    }
}

void GalleryWindow::report_revoked()
{
    if (revoked_sent_ || is_closed())
        return;
    revoked_sent_ = true;
    emit revoked();
}

void GalleryWindow::delete_selected()
{
    const QList<GalleryEntry> entries = selected_entries();
    if (entries.isEmpty() || deleting_ || is_closed())
        return;
    const qsizetype n = entries.size();
    const QString question = n == 1
        ? QStringLiteral("Dieses Bild endgültig auf Ombrelo löschen? Links darauf funktionieren danach nicht mehr.")
        : QStringLiteral("Diese %1 Bilder endgültig auf Ombrelo löschen? Links darauf funktionieren danach nicht mehr.")
              .arg(n);
    if (!confirm_ || !confirm_(this, QStringLiteral("Löschen"), question) || is_closed())
        return;
    QList<qint64> ids;
    QStringList keys;
    for (qsizetype i = 0; i < n && i < DELETE_LIMIT; ++i) {
        ids.append(entries.at(i).id);
        keys.append(entries.at(i).image);
    }
    const Account account = *account_;
    const std::shared_ptr<Session> session = session_;
    const int selected = int(n);
    deleting_ = session->pages.start([session, account, ids, keys, selected] {
        if (session->closed)
            return;
        GalleryDeleteResult result;
        result.selected = selected;
        result.asked = int(ids.size());
        run_call(result, QStringLiteral("Galerie löschen"), QStringLiteral("Nicht gelöscht: "),
            [&] { result.deleted = delete_images(account, ids, keys); });
        session->post([result](GalleryWindow &window) { emit window.deleted(result); });
    });
    if (!deleting_)
        return;
    ++deletions_;
    update_buttons();
    notice_ = false;
    set_status(QStringLiteral("Lösche …"));
}

void GalleryWindow::on_deleted(const GalleryDeleteResult &result)
{
    if (is_closed())
        return;
    deleting_ = false;
    // A page that came in meanwhile was dropped; whatever happened, paging goes on.
    load_more_soon();
    if (!result.error.isEmpty()) {
        if (result.revoked)
            report_revoked();
        show_notice(result.error, QStringLiteral("error"));
        update_buttons();
        return;
    }
    for (const qint64 id : result.deleted)
        remove_entry(id);
    const int n = int(result.deleted.size());
    total_ = std::max(0, total_ - n);
    // The images deleted were loaded ones, so the service's pages now begin earlier: go on from
    // the page that holds the first image not yet loaded, or some would never be shown.
    page_ = std::min(page_, int(order_.size()) / PER_PAGE);
    pages_ = std::max(page_, (total_ + PER_PAGE - 1) / PER_PAGE);
    update_status();
    QString text = n == 1 ? QStringLiteral("1 Bild gelöscht.") : QStringLiteral("%1 Bilder gelöscht.").arg(n);
    const int rest = result.selected - n;
    if (rest > 0) {
        text = (n == 1 ? QStringLiteral("1 Bild gelöscht, %1 nicht")
                       : QStringLiteral("%1 Bilder gelöscht, %2 nicht").arg(n))
                   .arg(rest);
        text += result.selected > DELETE_LIMIT ? QStringLiteral(" (höchstens %1 auf einmal).").arg(DELETE_LIMIT)
                                               : QStringLiteral(".");
    }
    show_notice(text, n < result.asked ? QStringLiteral("error") : QStringLiteral("ok"));
    update_buttons();
}

}  // namespace pictrove
