// The gallery window offscreen against the local service over HTTP (an account seeded with
// 1,000 images, faults injected where the test needs them), and against a fake service inside
// the test for answers the real one never gives.
#include "core/paths.h"
#include "devserver_fixture.h"
#include "service/account.h"
#include "service/fake_service.h"
#include "service/gallery.h"
#include "service/gallery_helpers.h"
#include "service/login.h"
#include "service/token_store.h"
#include "service/uploader.h"
#include "shell/gallery_window.h"
#include "shell/main_window.h"
#include "support/testmain.h"
#include "theme/theme.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Upper limit for one wait, in milliseconds. The waits return as soon as their condition holds, so
// a generous limit costs time only when something has gone wrong.
constexpr int WAIT_MS = 30000;

// Names only, sorted. A directory that does not exist gives an empty list, which is the state
// init() leaves behind.
QStringList cache_files()
{
    return QDir(thumbs_dir()).entryList(QDir::Files, QDir::Name);
}

// The values of one field in the logged requests.
QStringList logged_fields(const QJsonArray &requests, const QString &field)
{
    // One entry per request, in the order of the log. A request without the field contributes an
    // empty string, so the size of the list still equals the number of requests.
    QStringList out;
    for (const QJsonValue &r : requests)
        out.append(r.toObject().value(QStringLiteral("fields")).toObject().value(field).toString());
    return out;
}

// The tooltip as the user reads it.
QString shown_text(const QString &tooltip)
{
    // Passing the tooltip through a rich text document undoes the escaping: a name escaped as
    // "&lt;b&gt;" comes back as "<b>". Had markup been left unescaped, the tags would vanish from
    // the result and the comparison would fail.
    QTextDocument doc;
    doc.setHtml(tooltip);
    return doc.toPlainText();
}

// An image entry of a fake page answer.
std::string fake_entry(int id, const QString &url)
{
    // The id determines the key, the name and the place in the list, so an image can be recognised
    // from any of them: id 4 gives "k4" and "n4.png". The URL is the caller's, since one test
    // needs links that are not web links.
    QJsonObject entry {{QStringLiteral("id"), id}, {QStringLiteral("image"), QStringLiteral("k%1").arg(id)},
        {QStringLiteral("url"), url}, {QStringLiteral("uploaded"), QStringLiteral("2026-01-02T03:04:05Z")},
        {QStringLiteral("name"), QStringLiteral("n%1.png").arg(id)}};
    return QJsonDocument(entry).toJson(QJsonDocument::Compact).toStdString();
}

// Joins entries that are already JSON. The three numbers are taken as given and not checked
// against the entries, so a test can build an answer that contradicts itself, such as page 1 of 5
// with a total of 150 whatever page was asked for.
std::string fake_page(int page, int pages, int total, const std::vector<std::string> &entries)
{
    std::string out = "{\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages) +
        ",\"total\":" + std::to_string(total) + ",\"images\":[";
    for (size_t i = 0; i < entries.size(); ++i)
        out += (i ? "," : "") + entries[i];
    return out + "]}";
}

// Named steps that a fake service's handlers wait at until the test opens them, so that the
// test decides in which order the service counts and answers concurrent requests.
class Steps {
public:
    // The name is remembered in a set, so a step may be opened before its handler gets there; the
    // handler then finds it open and goes straight on.
    void open(const QString &step)
    {
        std::lock_guard lock(mutex_);
        opened_.insert(step);
        changed_.notify_all();
    }
    // In a handler: waits until the step is open (at most WAIT_MS), does its work and marks it
    // passed.
    void pass(const QString &step, const std::function<void()> &work = {})
    {
        {
            // This block ends before the work starts, which releases the lock. The work can then
            // take a mutex of its own, and the test can open or query other steps meanwhile. The
            // result of the wait is not looked at: after WAIT_MS the handler goes on as if the
            // step had been opened, so its thread cannot hang for good.
            std::unique_lock lock(mutex_);
            changed_.wait_for(
                lock, std::chrono::milliseconds(WAIT_MS), [&] { return all_open_ || opened_.contains(step); });
        }
        if (work)
            work();
        // Marked only after the work is done, so once passed() is true the test can rely on the
        // work's effect, for example that the ids are already gone from the list.
        std::lock_guard lock(mutex_);
        passed_.insert(step);
    }
    // Opens every step, for a test that ends early.
    void open_all()
    {
        std::lock_guard lock(mutex_);
        // A flag and not a list of names, so that steps reached later are let through as well.
        all_open_ = true;
        changed_.notify_all();
    }
    bool passed(const QString &step)
    {
        std::lock_guard lock(mutex_);
        return passed_.contains(step);
    }

private:
    // Guards the two sets and the flag below: the handlers run on the service's threads, the test
    // on its own.
    std::mutex mutex_;
    std::condition_variable changed_;
    QSet<QString> opened_;
    QSet<QString> passed_;
    bool all_open_ = false;
};

}  // namespace

// Runs the gallery window against one seeded local service that all tests share. initTestCase()
// starts it and signs in, and init() resets the recorded calls, faults, log and thumbnail cache
// before each test. Options and images on the service are not reset, so a test that changes an
// option puts it back or sets the value it needs, and the tests depend on their order of
// declaration: those expecting exactly 1000 images come before the ones that upload and delete.
class GalleryWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Created in initTestCase(), not in the constructor, because the environment has to point at
    // the temporary directory first.
    std::unique_ptr<DevServer> server_;
    // The account make_window() uses when it is given none. use_main_account() replaces it with a
    // fresh sign-in.
    std::shared_ptr<const Account> account_;
    // What the windows handed to the callbacks of make_window(): copied texts, opened links and
    // confirmation questions, in the order of the calls.
    QStringList copied_;
    QStringList opened_;
    QStringList questions_;
    // What those callbacks answer. A test changes them while its window is open, and they take
    // effect at the next copy or question.
    bool copy_works_ = true;
    bool answer_yes_ = true;

    // Replaces the clipboard, the browser and the confirmation dialog with recorders, so that
    // nothing leaves the test and no dialog blocks it. The window comes back already shown, and
    // showing it starts the first load; faults and options therefore have to be set before the
    // call.
    std::unique_ptr<GalleryWindow> make_window(std::shared_ptr<const Account> account = {})
    {
        auto window = std::make_unique<GalleryWindow>(
            account ? account : account_,
            [this](const QString &text, const std::function<void(bool)> &done) {
                if (copy_works_)
                    copied_ << text;
                // The outcome is reported before the callback returns, so a test can check the
                // status line straight after copying.
                done(copy_works_);
            },
            [this](const QString &url) {
                opened_ << url;
                return true;
            });
        // Set before the window is shown. Title and text are kept as one string, "title|text", so
        // that a single comparison covers both.
        window->set_confirm([this](QWidget *, const QString &title, const QString &text) {
            questions_ << title + QLatin1Char('|') + text;
            return answer_yes_;
        });
        window->show();
        return window;
    }

    // True once no page is being loaded and the loading text has gone from the status line. It
    // says nothing about thumbnails, and a failed load counts as settled too.
    static bool settled(const GalleryWindow &w)
    {
        return !w.loading() && w.status_label()->text() != QStringLiteral("Lade …");
    }

    // A fake service answering the page calls; the window's account points at it until the end
    // of the test, then the local service's account is back.
    struct FakeGallery {
        // The order of the members matters: the account is built from the service's URL, so the
        // service has to exist first. Tests declare the FakeGallery before their window, so the
        // window is destroyed while the service is still there.
        GalleryWindowTest *test;
        FakeService service;
        std::shared_ptr<const Account> account;
        explicit FakeGallery(GalleryWindowTest *t) : test(t)
        {
            account = std::make_shared<const Account>(signed_in(service.url(), 3000));
        }
        ~FakeGallery() { test->use_main_account(); }
    };

    // Scrolls to the end again and again until `at_least` images are loaded, or all of them;
    // false when a page does not come.
    [[nodiscard]] static bool scroll_to_end(GalleryWindow &w, int at_least = std::numeric_limits<int>::max())
    {
        // The window asks for further pages when its scroll bar moves, so the loading is driven as
        // a user would do it and not by calling the window directly.
        QScrollBar *bar = w.grid()->verticalScrollBar();
        for (int round = 0; w.loaded_count() < at_least; ++round) {
            // The number of rounds is capped, so a window that stopped making progress ends in a
            // failed check and not in an endless loop.
            if (round > 2000 || !QTest::qWaitFor([&] { return !w.loading(); }, WAIT_MS))
                return false;
            if (w.page() >= w.pages())
                break;
            // A scroll bar reports only changes of its value. Stepping back by one first makes
            // sure that the move to the end is a change, even if the bar already stood there.
            bar->setValue(bar->maximum() - 1);
            bar->setValue(bar->maximum());
            // Lets the event loop run, so that a request triggered by the scrolling gets under way
            // before the next look at loading().
            QTest::qWait(1);
        }
        // The demand is capped at the total: by default at_least is the largest int, which then
        // means all images. With 150 of 1000 wanted, five pages of 30 are enough.
        return QTest::qWaitFor([&] { return !w.loading(); }, WAIT_MS) &&
            w.loaded_count() >= std::min(at_least, w.total());
    }

    // Goes through the real device sign-in. Approval is switched to automatic only for this call,
    // since nobody is there to confirm the device, and is switched off again before the result is
    // stored.
    Account sign_in_at(DevServer &server)
    {
        server.set_option(QStringLiteral("auto_approve"), QStringLiteral("1"));
        const QJsonObject result = device_login(
            server.url(), [](const QString &, const QString &) {}, QStringLiteral("Galerietest"), nullptr,
            [](double) {});
        server.set_option(QStringLiteral("auto_approve"), QStringLiteral("0"));
        return sign_in(result);
    }

    void use_main_account() { account_ = std::make_shared<const Account>(sign_in_at(*server_)); }

private slots:
    void initTestCase()
    {
        // These settings have to come before the first sign-in, so that the account and its token
        // end up in the temporary directory and not in the configuration of whoever runs the
        // tests.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("PICTROVE_TOKEN_STORE", "file");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        server_ = std::make_unique<DevServer>(QStringList {QStringLiteral("--quiet")});
        QVERIFY2(server_->start(), qPrintable(server_->error()));
        // Later tests count on exactly this number: 1000 images at 30 per page make 34 pages, the
        // last one holding 10.
        QVERIFY2(server_->seed_images(1000).first > 0, qPrintable(server_->error()));
        use_main_account();
    }
    // Runs before each test function and before each row of a data-driven one. Emptying the
    // thumbnail directory makes a test start with a cold cache, so the files and thumbnail
    // requests it counts are its own.
    void init()
    {
        copied_.clear();
        opened_.clear();
        questions_.clear();
        copy_works_ = true;
        answer_yes_ = true;
        QVERIFY(server_->clear_faults());
        clear_log(*server_);
        QDir(thumbs_dir()).removeRecursively();
    }
    void cleanupTestCase() { server_.reset(); }

    void the_first_page_and_paging_to_the_end()
    {
        auto w = make_window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Galerie"));
        // Checked before the event loop has run, so no answer can have replaced the text yet.
        QCOMPARE(w->status_label()->text(), QStringLiteral("Lade …"));
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(w->status_label()->text(), QStringLiteral("1000 Bilder, 30 geladen"));
        QCOMPARE(w->loaded_count(), PER_PAGE);
        // The newest image comes first, and the seeding has just uploaded it; hence today's date
        // and the full remaining time.
        QCOMPARE(w->grid()->item(0)->text(),
            QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral("\nnoch 30 Tage"));
        // The grid is not full after one page: nothing more is asked for until the user scrolls.
        QTest::qWait(300);
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/images"), 1).size(), 1);

        // Scrolling near the end asks for each page once, up to the last.
        QVERIFY(scroll_to_end(*w));
        QCOMPARE(w->loaded_count(), 1000);
        // 33 full pages hold 990 images, so the last 10 need a 34th.
        QCOMPARE(w->page(), 34);
        QCOMPARE(w->status_label()->text(), QStringLiteral("1000 Bilder"));
        const QJsonArray pages = logged(*server_, QStringLiteral("/api/client/images"), 34);
        // The service logs a request after its answer has gone out, so the next page's request
        // may be logged first: the pages asked for are compared in their own order.
        QList<int> asked;
        for (const QString &page : logged_fields(pages, QStringLiteral("page")))
            asked << page.toInt();
        std::sort(asked.begin(), asked.end());
        QList<int> expected;
        for (int i = 1; i <= 34; ++i)
            expected << i;
        QCOMPARE(asked, expected);
        QCOMPARE(logged_fields(pages, QStringLiteral("per_page")), QStringList(34, QStringLiteral("30")));
        const QList<qint64> ids = w->loaded_ids();
        // The count alone would not notice an image loaded twice in place of another. 1000
        // distinct ids out of 1000 loaded rule that out.
        QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), 1000);
        // With the last page loaded, another trip from top to bottom must not ask again: the
        // number of requests stays at 34.
        w->grid()->verticalScrollBar()->setValue(0);
        w->grid()->verticalScrollBar()->setValue(w->grid()->verticalScrollBar()->maximum());
        QTest::qWait(200);
        QCOMPARE(server_->requests(QStringLiteral("/api/client/images")).size(), 34);
    }

    void thumbnails_are_cached_and_reused_on_reopening()
    {
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return w->thumbnails_shown() == PER_PAGE; }, WAIT_MS));
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/thumb"), PER_PAGE).size(), PER_PAGE);
        QCOMPARE(cache_files().size(), PER_PAGE);
        // The thumbnail is drawn centred on the tile: the seeded 4:3 pictures fill its height.
        const QImage tile = w->grid()->item(0)->icon().pixmap(THUMB_SIZE).toImage();
        QCOMPARE(tile.size(), THUMB_SIZE);
        // Two sample points. A 4:3 picture that fills the height leaves a margin at the sides, so
        // the pixel near the left edge has the tile's own colour, while the one near the top edge
        // already belongs to the picture.
        QCOMPARE(QColor(tile.pixel(2, 60)), QColor(theme::RAISED));
        QVERIFY(QColor(tile.pixel(84, 10)) != QColor(theme::RAISED));

        // Closing hides the window; showing it again loads anew, with thumbnails from the cache.
        w->close();
        QVERIFY(!w->isVisible());
        QVERIFY(w->is_closed());
        // From here the log holds only what the reopened window and the second one ask for.
        clear_log(*server_);
        w->show();
        QVERIFY(!w->is_closed());
        QVERIFY(QTest::qWaitFor([&] { return w->thumbnails_shown() == PER_PAGE; }, WAIT_MS));
        // A window of its own finds them too.
        auto other = make_window();
        QVERIFY(QTest::qWaitFor([&] { return other->thumbnails_shown() == PER_PAGE; }, WAIT_MS));
        // Gives requests that should not happen time to reach the log before they are counted as
        // zero.
        QTest::qWait(200);
        QCOMPARE(server_->requests(QStringLiteral("/api/client/thumb")).size(), 0);
        // One page request for the reopened window and one for the second: the list of images is
        // fetched anew each time, only the thumbnails come from the cache.
        QCOMPARE(server_->requests(QStringLiteral("/api/client/images")).size(), 2);
    }

    void a_new_window_trims_the_cache_to_the_most_recently_written()
    {
        // Writes old0 to old699 into the empty directory, old699 last. With old99 gone and old100
        // kept, the newest 600 remain.
        QVERIFY(fill_thumb_cache(700, QStringLiteral("old")));
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return w->thumbnails_shown() == PER_PAGE; }, WAIT_MS));
        const QStringList files = cache_files();
        QVERIFY(!files.contains(QStringLiteral("old99")));
        for (const int kept : {100, 400, 699})
            QVERIFY(files.contains(QStringLiteral("old%1").arg(kept)));
        // The limit plus one page: the trimming happens before the window stores its own 30
        // thumbnails. Had it run afterwards, 30 more of the old files would be missing and the sum
        // would be just the limit.
        QCOMPARE(files.size(), THUMB_CACHE_LIMIT + PER_PAGE);
    }

    void a_broken_cache_file_is_fetched_again()
    {
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return w->thumbnails_shown() == PER_PAGE; }, WAIT_MS));
        w->close();
        // Every cached file is damaged, as a crash in the middle of writing would leave it.
        for (const QString &name : cache_files()) {
            // Closed at the end of each round by its destructor, so the damaged contents are on
            // disk before the window is shown again.
            QFile file(QDir(thumbs_dir()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The beginning of a PNG signature and nothing more: the file exists and is not empty,
            // yet cannot be decoded. A check for mere existence would take it for a valid
            // thumbnail.
            file.write("\x89PNG\r\n");
        }
        clear_log(*server_);
        w->show();
        QVERIFY(QTest::qWaitFor([&] { return w->thumbnails_shown() == PER_PAGE; }, WAIT_MS));
        // All 30 are asked for again, and the loop below checks that the damaged files were
        // replaced by readable ones. Otherwise each later opening would have to fetch them once
        // more.
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/thumb"), PER_PAGE).size(), PER_PAGE);
        for (const QString &name : cache_files())
            QVERIFY(!QImage(QDir(thumbs_dir()).filePath(name)).isNull());
    }

    void typing_a_search_asks_once_after_the_last_key()
    {
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        clear_log(*server_);
        // Four separate key presses. Each one restarts the delay, so only the complete "0042" may
        // reach the service and not "0", "00" or "004".
        QTest::keyClicks(w->search_field(), QStringLiteral("0042"));
        QVERIFY(QTest::qWaitFor([&] { return w->status_label()->text() == QStringLiteral("1 Bild"); }, WAIT_MS));
        QCOMPARE(w->loaded_count(), 1);
        QVERIFY(shown_text(w->grid()->item(0)->toolTip()).startsWith(QStringLiteral("Bildschirmfoto-0042.png\n")));
        // Twice the delay, so that a second, superfluous search would have been sent and logged by
        // now. The comparison takes the whole list and therefore fails on any extra request.
        QTest::qWait(2 * GalleryWindow::SEARCH_DELAY_MS);
        QCOMPARE(logged_fields(server_->requests(QStringLiteral("/api/client/images")), QStringLiteral("search")),
            QStringList {QStringLiteral("0042")});

        // Surrounding blanks do not count; a search without hits says so.
        w->search_field()->setText(QStringLiteral("  gibtsnicht "));
        QVERIFY(
            QTest::qWaitFor([&] { return w->status_label()->text() == QStringLiteral("Keine Treffer."); }, WAIT_MS));
        QCOMPARE(
            logged_fields(logged(*server_, QStringLiteral("/api/client/images"), 2), QStringLiteral("search")).last(),
            QStringLiteral("gibtsnicht"));
        // Emptying the field is a search as well: it brings back the whole list.
        w->search_field()->clear();
        QVERIFY(QTest::qWaitFor(
            [&] { return w->status_label()->text() == QStringLiteral("1000 Bilder, 30 geladen"); }, WAIT_MS));
    }

    void the_answer_to_an_earlier_search_is_dropped()
    {
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        // A fault without a count hits a single request. The first search gets the delay, the
        // second is answered at once and overtakes it.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/images,delay_ms=2500")) > 0);
        w->search_field()->setText(QStringLiteral("Bildschirmfoto-0007"));
        QTest::qWait(GalleryWindow::SEARCH_DELAY_MS + 300);  // that request now hangs
        QVERIFY(w->loading());
        w->search_field()->setText(QStringLiteral("Bildschirmfoto-0008"));
        QVERIFY(QTest::qWaitFor([&] { return w->status_label()->text() == QStringLiteral("1 Bild"); }, WAIT_MS));
        // The slow answer comes in afterwards and changes nothing.
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/images"), 2, WAIT_MS).size(), 2);
        QTest::qWait(300);
        QCOMPARE(w->loaded_count(), 1);
        // Both searches have exactly one hit and give the same status text. Only the name tells
        // which of the two answers is shown.
        QVERIFY(shown_text(w->grid()->item(0)->toolTip()).startsWith(QStringLiteral("Bildschirmfoto-0008.png")));
        QCOMPARE(w->status_label()->text(), QStringLiteral("1 Bild"));
    }

    void failures_end_in_the_status_line_data()
    {
        // Each row breaks the service in one way, either by a fault in a single request or by
        // switching an option off. The message is compared as a beginning only, because the one
        // for an unreachable server goes on with details that vary.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("message");
        QTest::newRow("no gallery (404)")
            << QString() << QStringLiteral("gallery")
            << QStringLiteral("Dieser Ombrelo-Server bietet die Galerie für Programme noch nicht an.");
        QTest::newRow("too many requests (429)") << QStringLiteral("path=/api/client/images,status=429") << QString()
                                                 << QStringLiteral("Zu viele Anfragen, bitte kurz warten.");
        QTest::newRow("not json") << QStringLiteral("path=/api/client/images,status=200,body=Wartung") << QString()
                                  << QStringLiteral("Unerwartete Antwort vom Server (HTTP 200).");
        QTest::newRow("server down") << QStringLiteral("path=/api/client/images,drop=1") << QString()
                                     << QStringLiteral("Ombrelo ist gerade nicht erreichbar: ");
    }
    void failures_end_in_the_status_line()
    {
        QFETCH(QString, fault);
        QFETCH(QString, option);
        QFETCH(QString, message);
        if (!fault.isEmpty())
            QVERIFY(server_->add_fault(fault) > 0);
        if (!option.isEmpty())
            QVERIFY(server_->set_option(option, QStringLiteral("0")));
        // The fault or option is already in place, since showing the window sends the request that
        // is meant to fail.
        auto w = make_window();
        QSignalSpy revoked(w.get(), &GalleryWindow::revoked);
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        // Put back before the checks below, so that one of them failing does not leave the gallery
        // switched off for the tests that follow. The reload further down needs it as well.
        if (!option.isEmpty())
            QVERIFY(server_->set_option(option, QStringLiteral("1")));
        QVERIFY2(w->status_label()->text().startsWith(message), qPrintable(w->status_label()->text()));
        QCOMPARE(w->status_label()->property("state").toString(), QStringLiteral("error"));
        // None of these failures means that the device was refused, so none of them may sign the
        // user out.
        QCOMPARE(revoked.size(), 0);
        QCOMPARE(w->loaded_count(), 0);
        // "Aktualisieren" tries again.
        w->reload();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(w->status_label()->text(), QStringLiteral("1000 Bilder, 30 geladen"));
        // A successful load also removes the error state, not just the text.
        QCOMPARE(w->status_label()->property("state").toString(), QString());
    }

    void a_refused_token_is_reported_once()
    {
        // The page: refused, refreshed, refused again.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/images,status=401,count=2")) > 0);
        auto w = make_window();
        // Attached after the window was shown, which is early enough: results reach the window
        // through the event loop, and that has not run since.
        QSignalSpy revoked(w.get(), &GalleryWindow::revoked);
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(
            w->status_label()->text(), QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."));
        QCOMPARE(revoked.size(), 1);

        // Thirty thumbnails refused one after the other still make one report per window.
        QVERIFY(server_->clear_faults());
        // A count of -1 keeps the fault in force for all thumbnail requests, while the page itself
        // loads normally.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/thumb,status=401,count=-1")) > 0);
        auto second = make_window();
        QSignalSpy again(second.get(), &GalleryWindow::revoked);
        QVERIFY(QTest::qWaitFor([&] { return again.size() > 0; }, WAIT_MS));
        // Each of the 30 thumbnails is asked for twice, once before and once after the token
        // refresh, which makes 60 requests. Waiting for all of them makes sure that the later
        // refusals also had their chance to report.
        QVERIFY(logged(*server_, QStringLiteral("/api/client/thumb"), 2 * PER_PAGE, WAIT_MS).size() >= 2 * PER_PAGE);
        QTest::qWait(300);
        QCOMPARE(again.size(), 1);
        QCOMPARE(second->thumbnails_shown(), 0);

        // Nor after it was closed.
        auto third = make_window();
        QSignalSpy after_close(third.get(), &GalleryWindow::revoked);
        QVERIFY(QTest::qWaitFor([&] { return third->loaded_count() == PER_PAGE; }, WAIT_MS));
        // Closed as soon as the page is there, with the thumbnail fault still active. Refusals
        // that come in during the following second must stay silent.
        third->close();
        clear_log(*server_);
        QTest::qWait(1000);
        QCOMPARE(after_close.size(), 0);
    }

    void closing_never_waits_for_hanging_requests()
    {
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/images,delay_ms=6000")) > 0);
        auto w = make_window();
        // Time for the request to go out, so that the window is closed with a request really
        // hanging.
        QTest::qWait(300);
        QVERIFY(w->loading());
        QElapsedTimer timer;
        timer.start();
        w->close();
        // Closing alone would only hide the window. Destroying it as well shows that the
        // destructor does not wait for the request either.
        w.reset();
        // Far less than the hanging request's 6 s.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        // The answer arrives for a window that no longer exists; nothing touches it.
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/images"), 1, WAIT_MS).size(), 1);
        // Runs the event loop once more, so that a late result still aimed at the destroyed window
        // would be delivered here, within this test.
        QTest::qWait(300);
    }

    void an_answer_that_arrives_after_closing_is_dropped()
    {
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/images,delay_ms=1500")) > 0);
        auto w = make_window();
        QTest::qWait(300);
        // Unlike in the previous test the window lives on, so the late answer does have a place to
        // land and must be refused there.
        w->close();
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/images"), 1, WAIT_MS).size(), 1);
        QTest::qWait(300);
        QCOMPARE(w->loaded_count(), 0);
        // The delay was used up by the first request, so this load is answered normally and shows
        // that a dropped answer does not block the next one.
        w->show();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(w->loaded_count(), PER_PAGE);
    }

    void server_texts_are_shown_as_plain_text()
    {
        // A file name full of markup, uploaded as any other.
        const QString hostile = QStringLiteral("<b>fett<i> <img src=x onerror=alert(1)> &amp; &lt;x.png");
        const QString token = load_token(current()->token_ref).value_or(QString());
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Uploaded last, so it is the newest image and stands at item 0. It stays on the service,
        // which makes 1001 images from here on.
        QCOMPARE(server_->post_file(QStringLiteral("/api/upload"), bytes, hostile, {}, token).status, 200);

        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        const QString tooltip = w->grid()->item(0)->toolTip();
        // Checks the test itself: Qt has to take this name for rich text, otherwise it would be
        // shown literally even without escaping and the test would prove nothing.
        QVERIFY(Qt::mightBeRichText(hostile));
        QVERIFY2(shown_text(tooltip).startsWith(hostile + QLatin1Char('\n')), qPrintable(shown_text(tooltip)));
        QVERIFY(shown_text(tooltip).endsWith(QStringLiteral("\nAufrufe: 0")));

        // An error description with markup lands in the status line as it is.
        const QString description = QStringLiteral("<b>Kaputt</b> <a href=\"file:///etc/passwd\">hier</a>");
        // Given as pairs and not as one "key=value,…" string, because the JSON body contains
        // commas itself. The quotation marks in the description are escaped first, so that the
        // body stays valid JSON.
        QVERIFY(server_->add_fault({{QStringLiteral("path"), QStringLiteral("/api/client/images")},
                    {QStringLiteral("status"), QStringLiteral("500")},
                    {QStringLiteral("content_type"), QStringLiteral("application/json")},
                    {QStringLiteral("body"),
                        QStringLiteral("{\"error\":\"x\",\"error_description\":\"%1\"}")
                            .arg(QString(description).replace(QLatin1Char('"'), QStringLiteral("\\\"")))}}) > 0);
        w->reload();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(w->status_label()->text(), description);
        // The text alone does not decide how the label draws it. With automatic detection the same
        // string would be shown as bold text and a link.
        QCOMPARE(w->status_label()->textFormat(), Qt::PlainText);
    }

    void copying_and_opening_the_selection()
    {
        // Sets the option explicitly, because the buttons and the menu entries checked here depend
        // on it.
        QVERIFY(server_->set_option(QStringLiteral("premium"), QStringLiteral("0")));
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QVERIFY(!w->copy_button()->isEnabled());
        QVERIFY(!w->open_button()->isEnabled());
        QVERIFY(!w->delete_button()->isEnabled());
        QVERIFY(!w->direct_button()->isVisibleTo(w.get()));
        QVERIFY(!w->context_menu(w.get()));
        // In a dialog, a default or auto-default button is pressed by Enter. Return has to reach
        // the grid, where it opens the selection, as checked further down.
        for (QPushButton *button : w->findChildren<QPushButton *>())
            QVERIFY(!button->isDefault() && !button->autoDefault());

        w->grid()->item(1)->setSelected(true);
        w->grid()->item(0)->setSelected(true);
        QVERIFY(w->copy_button()->isEnabled() && w->open_button()->isEnabled() && w->delete_button()->isEnabled());
        w->copy_button()->click();
        QCOMPARE(copied_.size(), 1);
        const QStringList links = copied_.first().split(QLatin1Char('\n'));
        QCOMPARE(links.size(), 2);
        QVERIFY(links[0].startsWith(server_->url() + QStringLiteral("/i/")));
        QCOMPARE(w->status_label()->text(), QStringLiteral("2 Links kopiert."));
        QCOMPARE(w->status_label()->property("state").toString(), QStringLiteral("ok"));

        w->open_button()->click();
        // Opening uses the same links in the same order as copying.
        QCOMPARE(opened_, links);
        w->grid()->setFocus();
        QTest::keyClick(w->grid(), Qt::Key_Return);
        // Return opens the same two images again, so there are four opened links in all.
        QCOMPARE(opened_.size(), 4);

        w->grid()->clearSelection();
        w->grid()->item(3)->setSelected(true);
        QTest::keySequence(w->grid(), QKeySequence::Copy);
        QCOMPARE(copied_.size(), 2);
        QCOMPARE(w->status_label()->text(), QStringLiteral("Link kopiert."));
        copy_works_ = false;
        w->copy_links();
        QCOMPARE(w->status_label()->text(), QStringLiteral("Zwischenablage nicht erreichbar."));
        QCOMPARE(w->status_label()->property("state").toString(), QStringLiteral("error"));

        // The caller owns the menu. It is declared after the window and therefore deleted before
        // it, although the window is its parent.
        std::unique_ptr<QMenu> menu(w->context_menu(w.get()));
        QStringList entries;
        for (QAction *action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
        QCOMPARE(entries,
            (QStringList {QStringLiteral("Link kopieren"), QStringLiteral("Im Browser öffnen"), QStringLiteral("---"),
                QStringLiteral("Löschen")}));

        // "Im Browser" opens the account's gallery page.
        opened_.clear();
        // An image is still selected at this point, yet this button opens the gallery page and not
        // the image.
        for (QPushButton *button : w->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Im Browser"))
                button->click();
        }
        QCOMPARE(opened_, QStringList {server_->url() + QStringLiteral("/gallery")});
    }

    void direct_links_of_a_premium_account()
    {
        // Set before the window exists, since it learns from its first load whether the account
        // has direct links.
        QVERIFY(server_->set_option(QStringLiteral("premium"), QStringLiteral("1")));
        auto w = make_window();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        // Switched off as soon as the page is in, so that later tests do not inherit it. The
        // window keeps what it has learnt until it loads again.
        QVERIFY(server_->set_option(QStringLiteral("premium"), QStringLiteral("0")));
        QVERIFY(w->direct_button()->isVisibleTo(w.get()));
        QVERIFY(!w->direct_button()->isEnabled());
        w->grid()->item(0)->setSelected(true);
        QVERIFY(w->direct_button()->isEnabled());
        w->direct_button()->click();
        QVERIFY(copied_.last().contains(QStringLiteral("/p/")));
        std::unique_ptr<QMenu> menu(w->context_menu(w.get()));
        QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Direktlink kopieren"));
    }

    void deleting_150_selected_images()
    {
        auto w = make_window();
        QVERIFY(scroll_to_end(*w, 150));
        // Waits until each loaded image has its thumbnail, and so its cache file. With files still
        // arriving, the comparison of the cache size before and after the deletion would not hold.
        QVERIFY(QTest::qWaitFor([&] { return w->thumbnails_shown() == w->loaded_count(); }, WAIT_MS));
        // Taken from the window and not assumed to be 1000, because an earlier test has uploaded
        // another image.
        const int total = w->total();
        QList<qint64> chosen;
        QStringList keys_of_chosen;
        for (int i = 0; i < 150; ++i) {
            w->grid()->item(i)->setSelected(true);
            chosen << w->grid()->item(i)->data(GalleryWindow::ID_ROLE).toLongLong();
        }
        const int cached_before = cache_files().size();

        // "No" changes nothing.
        answer_yes_ = false;
        w->grid()->setFocus();
        QTest::keySequence(w->grid(), QKeySequence::Delete);
        QCOMPARE(questions_,
            QStringList {QStringLiteral("Löschen|Diese 150 Bilder endgültig auf Ombrelo löschen? Links darauf "
                                        "funktionieren danach nicht mehr.")});
        QTest::qWait(200);
        QCOMPARE(server_->requests(QStringLiteral("/api/client/delete")).size(), 0);

        answer_yes_ = true;
        w->delete_button()->click();
        // The deletion runs in the background: the click returns with this text in place and the
        // button disabled, so the same images cannot be sent a second time.
        QCOMPARE(w->status_label()->text(), QStringLiteral("Lösche …"));
        QVERIFY(!w->delete_button()->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return w->status_label()->text() != QStringLiteral("Lösche …"); }, WAIT_MS));
        // One request carries at most 100 ids. The window sends the first 100 of the 150 and says
        // what was left out, without sending a second request by itself.
        QCOMPARE(
            w->status_label()->text(), QStringLiteral("100 Bilder gelöscht, 50 nicht (höchstens 100 auf einmal)."));
        QCOMPARE(w->status_label()->property("state").toString(), QStringLiteral("ok"));
        const QJsonArray sent = logged(*server_, QStringLiteral("/api/client/delete"), 1);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(logged_fields(sent, QStringLiteral("ids")).first().split(QLatin1Char(',')).size(), 100);
        QCOMPARE(w->total(), total - 100);
        for (int i = 0; i < 100; ++i)
            QVERIFY(!w->item_of(chosen[i]));
        // The other 50 stay, still selected, with their cached thumbnails.
        QCOMPARE(w->grid()->selectedItems().size(), 50);
        // The cache files of the deleted images go with them, one each.
        QCOMPARE(cache_files().size(), cached_before - 100);

        w->delete_button()->click();
        QCOMPARE(questions_.last(),
            QStringLiteral("Löschen|Diese 50 Bilder endgültig auf Ombrelo löschen? Links darauf funktionieren danach "
                           "nicht mehr."));
        QVERIFY(QTest::qWaitFor(
            [&] { return w->status_label()->text() == QStringLiteral("50 Bilder gelöscht."); }, WAIT_MS));
        QCOMPARE(w->total(), total - 150);

        // Every loaded image is gone: the next page comes on its own.
        QVERIFY(QTest::qWaitFor([&] { return w->grid()->count() > 0; }, WAIT_MS));
        w->grid()->item(0)->setSelected(true);
        w->delete_selected();
        QCOMPARE(questions_.last(),
            QStringLiteral("Löschen|Dieses Bild endgültig auf Ombrelo löschen? Links darauf funktionieren danach nicht "
                           "mehr."));
        QVERIFY(
            QTest::qWaitFor([&] { return w->status_label()->text() == QStringLiteral("1 Bild gelöscht."); }, WAIT_MS));

        // No image is skipped by the pages moving up after the deletions.
        QVERIFY(scroll_to_end(*w));
        // 100, 50 and 1 deleted.
        QCOMPARE(w->total(), total - 151);
        QCOMPARE(w->loaded_count(), w->total());
        // The outcome stays in the status line until the next reload, also while more loads.
        QCOMPARE(w->status_label()->text(), QStringLiteral("1 Bild gelöscht."));
        w->reload();
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(w->status_label()->text(), QStringLiteral("%1 Bilder, 30 geladen").arg(total - 151));
    }

    void a_page_on_its_way_during_a_deletion_data()
    {
        // Page 2 is asked for before the deletion begins; the service counts and answers both in
        // this order.
        QTest::addColumn<QStringList>("order");
        // The four steps at which the handlers wait. In each row "count page" comes before "answer
        // page" and "delete" before "answer deletion", because a handler passes its two steps in
        // that order; a row that reversed them would wait in vain.
        const QString count = QStringLiteral("count page"), answer = QStringLiteral("answer page");
        const QString remove = QStringLiteral("delete"), removed = QStringLiteral("answer deletion");
        QTest::newRow("page answered before the deletion reaches the service")
            << QStringList {count, answer, remove, removed};
        QTest::newRow("page counted before the deletion, answered after it")
            << QStringList {count, remove, removed, answer};
        QTest::newRow("page counted after the deletion, answered while it runs")
            << QStringList {remove, count, answer, removed};
        QTest::newRow("page counted and answered after the deletion") << QStringList {remove, removed, count, answer};
    }
    void a_page_on_its_way_during_a_deletion()
    {
        QFETCH(QStringList, order);
        // Shared by the test and the handlers. The handlers hold it through a shared pointer, so
        // it lives as long as one of them may still use it.
        struct State {
            std::mutex mutex;
            std::vector<int> ids;
            Steps steps;
            // Set by the test and consumed on a service thread, hence atomic.
            std::atomic<bool> hold_page {false};
        };
        auto state = std::make_shared<State>();
        for (int id = 1; id <= 100; ++id)
            state->ids.push_back(id);
        FakeGallery fake(this);
        // Pages and deletions as the service does them, on one list of ids; the page request
        // armed by `hold_page` and the deletion wait at their steps.
        fake.service.on("/api/client/images", [state](const httplib::Request &req, httplib::Response &res) {
            // Reads and clears the flag in one operation, so exactly one page request is held
            // after each arming and the ones after it are answered at once.
            const bool held = state->hold_page.exchange(false);
            const int page = std::stoi(req.get_param_value("page"));
            std::string body;
            // Takes the page from the list as it is at this moment. Counting and answering are
            // separate steps, so a deletion can fall between them and leave the finished answer
            // out of date.
            const auto count = [&] {
                std::lock_guard lock(state->mutex);
                const int total = int(state->ids.size());
                std::vector<std::string> entries;
                for (int i = (page - 1) * PER_PAGE; i < std::min(total, page * PER_PAGE); ++i) {
                    const int id = state->ids[size_t(i)];
                    entries.push_back(fake_entry(id, QStringLiteral("https://ombrelo.test/i/k%1").arg(id)));
                }
                // Rounded up: 100 images give (100 + 29) / 30 = 4 pages, and the 90 left after the
                // deletion give 3.
                body = fake_page(page, (total + PER_PAGE - 1) / PER_PAGE, total, entries);
            };
            if (held) {
                state->steps.pass(QStringLiteral("count page"), count);
                state->steps.pass(QStringLiteral("answer page"));
            } else {
                count();
            }
            json_answer(res, 200, body);
        });
        fake.service.on("/api/client/delete", [state](const httplib::Request &req, httplib::Response &res) {
            QJsonArray deleted;
            state->steps.pass(QStringLiteral("delete"), [&] {
                std::lock_guard lock(state->mutex);
                for (const QString &part : QString::fromStdString(req.get_param_value("ids")).split(QLatin1Char(','))) {
                    // Only ids that were really in the list are reported as deleted.
                    if (std::erase(state->ids, part.toInt()) > 0)
                        deleted.append(part.toInt());
                }
            });
            state->steps.pass(QStringLiteral("answer deletion"));
            json_answer(res, 200,
                QJsonDocument(QJsonObject {{QStringLiteral("deleted"), deleted}})
                    .toJson(QJsonDocument::Compact)
                    .toStdString());
        });
        fake.service.on(
            "/api/client/thumb", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        // A failed check leaves the test function early. Opening all steps then releases handlers
        // that still wait, so that they do not sit out their time limit. Declared after the fake
        // service, it runs before the service is destroyed.
        const auto release = qScopeGuard([state] { state->steps.open_all(); });
        auto w = make_window(fake.account);
        QSignalSpy pages(w.get(), &GalleryWindow::page_loaded);
        QSignalSpy deletions(w.get(), &GalleryWindow::deleted);
        QVERIFY(QTest::qWaitFor([&] { return settled(*w); }, WAIT_MS));
        QCOMPARE(w->loaded_count(), PER_PAGE);

        QScrollBar *bar = w->grid()->verticalScrollBar();
        // Without a range to scroll in, the move to the end below would change nothing and no
        // second page would be asked for.
        QVERIFY(QTest::qWaitFor([&] { return bar->maximum() > 0; }, WAIT_MS));
        // Armed only now, so the first page was answered without waiting and the one held is page
        // 2.
        state->hold_page = true;
        bar->setValue(bar->maximum());
        QVERIFY(QTest::qWaitFor([&] { return fake.service.seen("/api/client/images").size() == 2; }, WAIT_MS));
        QVERIFY(w->loading());
        for (int row = 0; row < 10; ++row)
            w->grid()->item(row)->setSelected(true);
        w->delete_selected();
        QCOMPARE(w->status_label()->text(), QStringLiteral("Lösche …"));
        // Both requests have now reached the service and the first step is still closed, so from
        // here on the order is decided by the loop alone.
        QVERIFY(QTest::qWaitFor([&] { return fake.service.seen("/api/client/delete").size() == 1; }, WAIT_MS));

        for (const QString &step : order) {
            // Remembered before the step is opened, because the signal may arrive while the test
            // is still waiting for the step to be passed.
            const qsizetype pages_before = pages.size();
            const qsizetype deletions_before = deletions.size();
            state->steps.open(step);
            QVERIFY2(QTest::qWaitFor([&] { return state->steps.passed(step); }, WAIT_MS), qPrintable(step));
            // An answer sent is not yet an answer handled. Waiting for the window's own signal
            // makes sure that it has dealt with one answer before the next step is opened.
            if (step == QStringLiteral("answer page"))
                QVERIFY(QTest::qWaitFor([&] { return pages.size() > pages_before; }, WAIT_MS));
            if (step == QStringLiteral("answer deletion"))
                QVERIFY(QTest::qWaitFor([&] { return deletions.size() > deletions_before; }, WAIT_MS));
            // A page that comes in meanwhile leaves the deletion's status line alone.
            if (deletions.isEmpty())
                QCOMPARE(w->status_label()->text(), QStringLiteral("Lösche …"));
        }
        QCOMPARE(w->status_label()->text(), QStringLiteral("10 Bilder gelöscht."));

        // Every image left is loaded, once and in the service's order.
        QVERIFY(scroll_to_end(*w));
        // The hard case is a page counted after the deletion: with ids 1 to 10 gone, page 2 holds
        // 41 to 70. If the window just appended it to 11 to 30, the images 31 to 40 would be
        // missing, which the comparison of all ids shows.
        QCOMPARE(w->total(), 90);
        QList<qint64> expected;
        for (int id = 11; id <= 100; ++id)
            expected << id;
        QCOMPARE(w->loaded_ids(), expected);
    }

    void paging_stops_when_a_page_brings_nothing_new()
    {
        FakeGallery fake(this);
        // A server that answers "page 1" with the same images whatever it is asked.
        fake.service.on("/api/client/images", [](const httplib::Request &, httplib::Response &res) {
            std::vector<std::string> entries;
            for (int id = 1; id <= PER_PAGE; ++id)
                entries.push_back(fake_entry(id, QStringLiteral("https://ombrelo.test/i/k%1").arg(id)));
            // Claims 5 pages and 150 images, so going by these numbers alone the window would have
            // a reason to ask on and on.
            json_answer(res, 200, fake_page(1, 5, 150, entries));
        });
        fake.service.on(
            "/api/client/thumb", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        auto w = make_window(fake.account);
        // Tall enough for every image: the window would go on asking by itself.
        w->resize(820, 2400);
        QVERIFY(QTest::qWaitFor(
            [&] { return fake.service.seen("/api/client/images").size() >= 2 && !w->loading(); }, WAIT_MS));
        for (int i = 0; i < 5; ++i) {
            w->grid()->verticalScrollBar()->setValue(w->grid()->verticalScrollBar()->maximum());
            QTest::qWait(100);
        }
        const auto seen = fake.service.seen("/api/client/images");
        // Page 2 was asked for and brought only known ids. That ends the paging, and the five
        // trips to the end above do not start it again.
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[0].fields.at("page"), std::string("1"));
        QCOMPARE(seen[1].fields.at("page"), std::string("2"));
        QCOMPARE(w->loaded_count(), PER_PAGE);
        QCOMPARE(w->status_label()->text(), QStringLiteral("150 Bilder, 30 geladen"));
    }

    void two_pages_fill_a_tall_window_by_themselves()
    {
        FakeGallery fake(this);
        fake.service.on("/api/client/images", [](const httplib::Request &req, httplib::Response &res) {
            const int page = std::stoi(req.get_param_value("page"));
            std::vector<std::string> entries;
            // 35 images: page 1 holds ids 1 to 30, page 2 the remaining 31 to 35.
            for (int id = (page - 1) * PER_PAGE + 1; id <= std::min(35, page * PER_PAGE); ++id)
                entries.push_back(fake_entry(id, QStringLiteral("https://ombrelo.test/i/k%1").arg(id)));
            json_answer(res, 200, fake_page(page, 2, 35, entries));
        });
        fake.service.on(
            "/api/client/thumb", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        auto w = make_window(fake.account);
        // At this height one page does not fill the grid and there is nothing to scroll, so the
        // second page has to be asked for without any action by the user.
        w->resize(820, 2400);
        QVERIFY(QTest::qWaitFor([&] { return w->loaded_count() == 35 && !w->loading(); }, WAIT_MS));
        QCOMPARE(w->status_label()->text(), QStringLiteral("35 Bilder"));
        QTest::qWait(200);
        QCOMPARE(fake.service.seen("/api/client/images").size(), std::size_t(2));
    }

    void only_web_links_are_opened()
    {
        FakeGallery fake(this);
        fake.service.on("/api/client/images", [](const httplib::Request &, httplib::Response &res) {
            // Three links that must not reach the browser: two with other schemes, and one with
            // the right scheme but no host.
            std::vector<std::string> entries = {fake_entry(1, QStringLiteral("javascript:alert(1)")),
                fake_entry(2, QStringLiteral("file:///etc/passwd")),
                fake_entry(3, QStringLiteral("http:///kein-host"))};
            for (int id = 4; id <= 14; ++id)
                entries.push_back(fake_entry(id, QStringLiteral("HTTPS://ombrelo.test/i/k%1").arg(id)));
            json_answer(res, 200, fake_page(1, 1, 14, entries));
        });
        fake.service.on(
            "/api/client/thumb", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        auto w = make_window(fake.account);
        QVERIFY(QTest::qWaitFor([&] { return w->loaded_count() == 14; }, WAIT_MS));
        w->grid()->selectAll();
        w->open_selected();
        // The first ten selected, of which the first three are no web links.
        QStringList expected;
        // Opening is limited to ten images, and the limit counts before the links are checked: of
        // images 1 to 10 the first three drop out and seven are opened. Images 11 to 14 do not
        // move up to fill the gap.
        for (int id = 4; id <= 10; ++id)
            expected << QStringLiteral("HTTPS://ombrelo.test/i/k%1").arg(id);
        QCOMPARE(opened_, expected);
        // Copying takes every link as it is.
        w->copy_links();
        QCOMPARE(copied_.last().split(QLatin1Char('\n')).size(), 14);
    }

    void the_main_window_opens_its_own_gallery()
    {
        WindowServices services = WindowServices::defaults();
        services.set_clipboard = [this](const QString &text, const std::function<void(bool)> &done) {
            copied_ << text;
            done(true);
        };
        services.open_url = [this](const QString &url) {
            opened_ << url;
            return true;
        };
        // No worker, so no sign-in is started when the window comes to its sign-in page.
        services.make_login_worker = [](const QString &, bool) -> LoginWorker * { return nullptr; };
        services.quit = [] {};
        PictroveWindow main(services);
        QVERIFY(main.account());
        main.open_gallery();
        // Becomes null when the gallery is destroyed, which is how the sign-out below is noticed.
        QPointer<GalleryWindow> gallery = main.gallery_window();
        QVERIFY(gallery);
        QVERIFY(gallery->isVisible());
        // This is the gallery's own data(), its account, while gallery.data() further down is the
        // pointer held by the QPointer. The gallery works with the main window's account object.
        QCOMPARE(gallery->data(), main.account());
        QVERIFY(opened_.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return settled(*gallery); }, WAIT_MS));
        gallery->grid()->item(0)->setSelected(true);
        gallery->copy_links();
        QCOMPARE(copied_.size(), 1);

        // An upload reloads the gallery while it is shown.
        const int generation = gallery->generation();
        main.handle_upload_success(server_->url() + QStringLiteral("/i/neu"));
        QCOMPARE(gallery->generation(), generation + 1);
        QVERIFY(QTest::qWaitFor([&] { return settled(*gallery); }, WAIT_MS));

        // Shown again, not made anew.
        gallery->close();
        main.handle_upload_success(server_->url() + QStringLiteral("/i/neu2"));
        // A closed gallery is not reloaded by an upload. It loads anew anyway when it is shown
        // again.
        QCOMPARE(gallery->generation(), generation + 1);
        main.open_gallery();
        QCOMPARE(main.gallery_window(), gallery.data());
        QVERIFY(gallery->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return settled(*gallery); }, WAIT_MS));

        // A refused device signs the window out, with the sign-in page and the message.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/images,status=401,count=2")) > 0);
        gallery->reload();
        // Signing out destroys the gallery window and does not just hide it, since its account is
        // no longer valid.
        QVERIFY(QTest::qWaitFor([&] { return !gallery; }, WAIT_MS));
        QVERIFY(!main.account());
        QVERIFY(!current());
        QCOMPARE(main.current_page(), int(PictroveWindow::PAGE_LOGIN));
        bool shown = false;
        for (QLabel *label : main.findChildren<QLabel *>())
            shown = shown || label->text() == REVOKED;
        QVERIFY(shown);

        // Signed out, the window comes up on the sign-in page instead.
        main.hide();
        main.open_gallery();
        QVERIFY(!main.gallery_window());
        QVERIFY(main.isVisible());
        // This test has signed the device out. Signing in again restores the state that
        // initTestCase() had set up.
        use_main_account();
    }
};

// Builds the program's entry point for this class. The .moc file has to be included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
PICTROVE_TEST_MAIN_OFFSCREEN(GalleryWindowTest)
#include "test_gallery_window.moc"
