// The gallery window: the account's uploads as a grid of thumbnails, loaded page by page in the
// background and searchable, with copying links, opening in the browser and deleting.
//
// Service calls and the thumbnail cache run on two worker pools (pages and deletions, and
// thumbnails). Workers share a small session object with the window, never the window itself:
// closing or deleting the window marks the session closed and never waits for them, and their
// late answers are dropped.
#pragma once

#include "service/gallery.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMultiHash>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QTimer;

namespace pictrove {

// What a page request brought back.
struct GalleryPageResult {
    int page_number = 0;  // the page that was asked for
    int deletions = 0;    // deletions the window had started when it asked
    std::optional<GalleryPage> page;
    QString error;  // set when there is no page
    bool revoked = false;
};

// What a deletion brought back.
struct GalleryDeleteResult {
    int selected = 0;  // how many images were selected
    int asked = 0;     // how many ids were sent
    QList<qint64> deleted;
    QString error;
    bool revoked = false;
};

class GalleryWindow : public QWidget {
    Q_OBJECT

public:
    // Puts text on the clipboard and then says, on the window's thread, whether it got there.
    using CopyFunction = std::function<void(const QString &text, std::function<void(bool copied)> done)>;
    using OpenFunction = std::function<bool(const QString &url)>;
    // Asks a question with Yes and No (No preselected); true for Yes.
    using ConfirmFunction = std::function<bool(QWidget *parent, const QString &title, const QString &text)>;

    static constexpr int SEARCH_DELAY_MS = 400;
    static constexpr int POOL_THREADS = 4;
    static constexpr int OPEN_LIMIT = 10;
    // Items hold their entry's id in this role, and whether their thumbnail is shown.
    static constexpr int ID_ROLE = Qt::UserRole;
    static constexpr int THUMB_ROLE = Qt::UserRole + 1;

    // Builds the window and starts loading at once.
    GalleryWindow(
        std::shared_ptr<const Account> account, CopyFunction copy, OpenFunction open, QWidget *parent = nullptr);
    ~GalleryWindow() override;

    // The account record the window shows (the main window compares it by identity).
    const std::shared_ptr<const Account> &data() const { return account_; }

    // Starts over from page 1.
    void reload();
    void copy_links(bool direct = false);
    void open_selected();
    void delete_selected();
    // The context menu of the current selection; null without one.
    QMenu *context_menu(QWidget *parent);
    void set_confirm(ConfirmFunction confirm) { confirm_ = std::move(confirm); }

    // State, for the main window and for tests.
    int page() const { return page_; }
    int pages() const { return pages_; }
    int total() const { return total_; }
    bool loading() const { return loading_; }
    int generation() const { return generation_; }
    bool is_closed() const;
    int loaded_count() const { return int(order_.size()); }
    QList<qint64> loaded_ids() const { return order_; }
    int thumbnails_shown() const;
    QListWidget *grid() const { return grid_; }
    QLineEdit *search_field() const { return search_; }
    QLabel *status_label() const { return status_; }
    QPushButton *copy_button() const { return copy_button_; }
    QPushButton *direct_button() const { return direct_button_; }
    QPushButton *open_button() const { return open_button_; }
    QPushButton *delete_button() const { return delete_button_; }
    // The item of an entry; null when it is not loaded.
    QListWidgetItem *item_of(qint64 id) const;

signals:
    void page_loaded(int generation, const pictrove::GalleryPageResult &result);
    void thumb_loaded(const QString &key, const QImage &tile);
    void deleted(const pictrove::GalleryDeleteResult &result);
    // The device is no longer signed in; sent at most once per window.
    void revoked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Session;

    void build();
    void start_session();
    void load_next_page();
    void maybe_load_more();
    // maybe_load_more once the grid is laid out, unless the window has started over by then.
    void load_more_soon();
    void request_thumb(const QString &key);
    void on_page_loaded(int generation, const GalleryPageResult &result);
    void on_thumb_loaded(const QString &key, const QImage &tile);
    void on_deleted(const GalleryDeleteResult &result);
    void report_revoked();
    bool add_entry(const GalleryEntry &entry);
    void remove_entry(qint64 id);
    QList<GalleryEntry> selected_entries() const;
    // The count of images, unless the outcome of an action is on show.
    void update_status();
    void set_status(const QString &text, const QString &state = {});
    // The outcome of an action: it stays until the next reload or action.
    void show_notice(const QString &text, const QString &state);
    void update_buttons();
    void open_link(const QString &url);

    std::shared_ptr<const Account> account_;
    CopyFunction copy_;
    OpenFunction open_;
    ConfirmFunction confirm_;
    std::shared_ptr<Session> session_;

    QHash<qint64, GalleryEntry> entries_;
    QList<qint64> order_;
    QMultiHash<QString, QListWidgetItem *> items_;
    int page_ = 0;
    int pages_ = 1;
    int total_ = 0;
    bool loading_ = false;
    int generation_ = 0;
    bool deleting_ = false;
    int deletions_ = 0;    // deletions started
    bool notice_ = false;  // the status line shows an action's outcome
    bool revoked_sent_ = false;
    int direct_links_ = 0;  // loaded entries with a direct link

    QIcon placeholder_;
    QTimer *search_timer_ = nullptr;
    QLineEdit *search_ = nullptr;
    QListWidget *grid_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *copy_button_ = nullptr;
    QPushButton *direct_button_ = nullptr;
    QPushButton *open_button_ = nullptr;
    QPushButton *delete_button_ = nullptr;
};

// A tooltip that shows the lines exactly as they are, whatever markup they hold.
QString plain_tooltip(const QStringList &lines);
// A thumbnail drawn centred on the gallery's tile (THUMB_WIDTH × THUMB_HEIGHT at the device
// pixel ratio); null for a null image.
QImage thumbnail_tile(const QImage &image, qreal device_pixel_ratio = 1.0);

}  // namespace pictrove
