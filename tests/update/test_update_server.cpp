// The manifest check and the download against the local service serving an update folder, with a
// key pair made for this run: tampered manifests, wrong files, missing files, faults of the
// server, redirects, cancelling, and the worker's signals.
#include "core/constants.h"
#include "service/useragent.h"
#include "update/update.h"
#include "update/worker.h"
#include "update_fixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <httplib.h>

#include <thread>

using namespace pictrove;
using namespace pictrove::update;
using namespace pictrove::testing;

namespace {

// These texts are compared with what UpdateError carries, so a change of wording in the library
// has to be made here too. The test tells the kinds of failure apart by them, as the error has no
// code that is looked at here.
const QString NOT_SIGNED = QStringLiteral("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.");
const QString OTHER_CHANNEL = QStringLiteral("Die Versionsdatei gehört zu einem anderen Kanal.");
const QString INCOMPLETE = QStringLiteral("Die Versionsdatei ist unvollständig.");
const QString BAD_NAME = QStringLiteral("Die Versionsdatei nennt keinen gültigen Dateinamen für dieses System.");
const QString DAMAGED = QStringLiteral("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht).");

// The outcome of a call that gives a value or throws UpdateError.
template <typename F> QString error_of(F &&call)
{
    // Only UpdateError is turned into text. Another exception passes through and is not mistaken
    // for an expected refusal.
    try {
        call();
    } catch (const UpdateError &e) {
        return e.message();
    }
    // An empty text means that the call returned normally, and the tests for success compare with
    // that.
    return {};
}

// Fills a Release straight from an entry, without parse_manifest or a signature. The download
// tests can so change a size, digest, name or address that a checked manifest would not let
// through; data stays empty.
Release release_for(const QJsonObject &entry, const QString &version = QStringLiteral("9.9.9"))
{
    Release release;
    release.version = version;
    release.channel = QStringLiteral("stable");
    release.file.name = entry.value(QStringLiteral("name")).toString();
    release.file.url = entry.value(QStringLiteral("url")).toString();
    // JSON numbers are doubles, which hold whole numbers exactly up to 2 to the power of 53, far
    // above the sizes used here.
    release.file.size = qint64(entry.value(QStringLiteral("size")).toDouble());
    release.file.sha256 = entry.value(QStringLiteral("sha256")).toString();
    return release;
}

// Hidden and system entries are listed too, so a forgotten partial file or a dangling link cannot
// go unnoticed. Subfolders are not listed.
QStringList files_in(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// One local service runs for all slots. initTestCase starts it and stores a single release file
// there, and init clears manifests, faults and the request log before each run. A test then
// publishes what it needs, optionally adds a fault, and calls fetch or download. A fault hits one
// request and is then used up, so a test can go on with a healthy server afterwards.
class UpdateServerTest : public QObject {
    Q_OBJECT

    QTemporaryDir keys_;
    // The only key fetch trusts.
    SigningKey key_;
    // Signs correctly but is not trusted by fetch, nor by the keys built into the program.
    SigningKey other_;
    // Empty until initTestCase has run; the other slots use it without checking.
    std::unique_ptr<UpdateSite> site_;
    // The manifest entry for content_, with its name, address, size and digest. Tests change
    // copies of it, never this one.
    QJsonObject entry_;
    // The bytes behind entry_, kept so that a downloaded file can be compared with them.
    QByteArray content_;

    // Looks for an update the way the program does, but with the key of this run in place of the
    // built-in ones. The result is empty when there is nothing newer or nothing published, and
    // failures come as UpdateError.
    std::optional<Release> fetch(const QString &channel = QStringLiteral("stable"), const QString &address = {})
    {
        return fetch_latest(channel, address.isEmpty() ? site_->manifest_url(channel) : address, {key_.public_key});
    }

private slots:
    void initTestCase()
    {
        key_ = make_key(keys_.path(), QStringLiteral("a.pem"));
        other_ = make_key(keys_.path(), QStringLiteral("b.pem"));
        QVERIFY2(key_.valid() && other_.valid(), "pictrove-sign keygen failed");
        site_ = std::make_unique<UpdateSite>();
        QVERIFY2(site_->start(), qPrintable(site_->error()));
        // Three pieces and a bit.
        content_ = release_bytes(3 * PIECE_BYTES + 1000);
        entry_ = site_->add_file(QStringLiteral("Pictrove-9.9.9.AppImage"), content_);
    }

    // QTest calls this before each slot and also before each row of a table. Without it a row
    // could find the manifest of the one before, or run into a fault that was never used up. The
    // release file itself stays.
    void init()
    {
        site_->unpublish(QStringLiteral("stable"));
        site_->unpublish(QStringLiteral("ptb"));
        site_->server().clear_faults();
        site_->server().clear_requests();
    }

    // The entry must come back unchanged under "file" in data, because the Release found here is
    // what a later download works from.
    void finds_a_signed_newer_release()
    {
        const QJsonObject manifest = manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_);
        site_->publish(QStringLiteral("stable"), manifest, key_);
        const std::optional<Release> release = fetch();
        QVERIFY(release);
        QCOMPARE(release->version, QStringLiteral("9.9.9"));
        QCOMPARE(release->file.name, QStringLiteral("Pictrove-9.9.9.AppImage"));
        QCOMPARE(release->file.size, content_.size());
        QCOMPARE(release->data.value(QStringLiteral("file")).toObject(), entry_);

        // Both requests are GETs with the program's user agent (logged once they are answered).
        QTRY_COMPARE(site_->server().requests().size(), 2);
        // The order in the log shows that the manifest is asked for first and its signature
        // second.
        const QJsonArray requests = site_->server().requests();
        QCOMPARE(requests[0].toObject().value("path").toString(), QStringLiteral("/pictrove/stable/latest.json"));
        QCOMPARE(requests[1].toObject().value("path").toString(), QStringLiteral("/pictrove/stable/latest.json.sig"));
        for (const QJsonValue &request : requests) {
            QCOMPARE(request.toObject().value("method").toString(), QStringLiteral("GET"));
            QCOMPARE(request.toObject().value("user_agent").toString(), USER_AGENT);
        }
    }

    // QTest calls this after initTestCase, so entry_ is already filled in. The signature is made
    // over the manifest column even when other bytes are served, which is how a row describes a
    // change made after signing.
    void judges_manifests_data()
    {
        QTest::addColumn<QString>("served_at");  // the channel folder it is served from
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("signature");  // "good", "other key", or the text itself
        QTest::addColumn<QByteArray>("served");  // the bytes served; empty: the manifest as signed
        QTest::addColumn<QString>("outcome");    // "release", "none" or the error text

        auto manifest = [&](const QString &version, const QString &channel, const QJsonObject &entry) {
            return json_bytes(manifest_json(version, channel, entry));
        };
        // A complete manifest in which only the file name differs. The rows using it are signed
        // correctly, so it is the name that gets them refused.
        auto named = [&](const QString &name) {
            QJsonObject e = entry_;
            e.insert(QStringLiteral("name"), name);
            return manifest(QStringLiteral("9.9.9"), QStringLiteral("stable"), e);
        };
        const QByteArray good = manifest(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_);
        QByteArray changed = good;
        // The result is still readable JSON of the same length, so nothing but the signature gives
        // the change away.
        changed.replace("9.9.9", "9.9.8");
        const QByteArray ptb = manifest(QStringLiteral("9.9.9-ptb.3"), QStringLiteral("ptb"), entry_);

        QTest::newRow("good") << "stable" << good << "good" << QByteArray() << "release";
        QTest::newRow("without channel means stable")
            << "stable" << manifest(QStringLiteral("9.9.9"), QString(), entry_) << "good" << QByteArray() << "release";
        QTest::newRow("ptb at its own address") << "ptb" << ptb << "good" << QByteArray() << "release";
        // A version that is not newer is no error: the result is simply empty.
        QTest::newRow("same version as running")
            << "stable" << manifest(APP_VERSION, QStringLiteral("stable"), entry_) << "good" << QByteArray() << "none";
        QTest::newRow("older version") << "stable"
                                       << manifest(QStringLiteral("1.0.0"), QStringLiteral("stable"), entry_) << "good"
                                       << QByteArray() << "none";
        QTest::newRow("one byte changed after signing") << "stable" << good << "good" << changed << NOT_SIGNED;
        QTest::newRow("one byte more after signing") << "stable" << good << "good" << good + "\n" << NOT_SIGNED;
        QTest::newRow("signed by another key") << "stable" << good << "other key" << QByteArray() << NOT_SIGNED;
        QTest::newRow("bad Base64") << "stable" << good << "not*base64*at*all=" << QByteArray() << NOT_SIGNED;
        // A single blank, because publish_raw with an empty signature leaves the signature file
        // out altogether, and that case means no update instead of an error. The blank is served
        // as a file and trimmed to nothing.
        QTest::newRow("empty signature file") << "stable" << good << " " << QByteArray() << NOT_SIGNED;
        // If the bytes were parsed first, this would be reported as incomplete. The message about
        // the signature shows that nothing is read from a manifest before its signature has been
        // checked.
        QTest::newRow("garbage, badly signed, is not read")
            << "stable" << good << "other key" << QByteArray("{not json") << NOT_SIGNED;
        // The signature is good, but the channel named inside does not fit the address. Otherwise
        // a manifest signed for one channel could be offered to the users of the other.
        QTest::newRow("stable manifest at the ptb address") << "ptb" << good << "good" << QByteArray() << OTHER_CHANNEL;
        QTest::newRow("ptb manifest at the stable address")
            << "stable" << ptb << "good" << QByteArray() << OTHER_CHANNEL;
        QTest::newRow("name ../x") << "stable" << named(QStringLiteral("../x")) << "good" << QByteArray() << BAD_NAME;
        QTest::newRow("name /etc/x") << "stable" << named(QStringLiteral("/etc/x")) << "good" << QByteArray()
                                     << BAD_NAME;
        QTest::newRow("empty name") << "stable" << named(QString()) << "good" << QByteArray() << INCOMPLETE;
        QTest::newRow("name .sh") << "stable" << named(QStringLiteral("update.sh")) << "good" << QByteArray()
                                  << BAD_NAME;
        QTest::newRow("signed but incomplete")
            << "stable" << json_bytes({{"version", "9.9.9"}}) << "good" << QByteArray() << INCOMPLETE;
    }
    void judges_manifests()
    {
        QFETCH(QString, served_at);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, signature);
        QFETCH(QByteArray, served);
        QFETCH(QString, outcome);
        // Any text but the two key words is served as the signature itself.
        QByteArray sig = signature.toUtf8();
        if (signature == QLatin1String("good"))
            sig = signature_of(key_, manifest);
        else if (signature == QLatin1String("other key"))
            sig = signature_of(other_, manifest);
        site_->publish_raw(served_at, served.isEmpty() ? manifest : served, sig);

        std::optional<Release> release;
        // The result is stored from inside the call, so the test can look at both the error and
        // the release. Without an error, the release alone tells "release" from "none".
        const QString error = error_of([&] { release = fetch(served_at); });
        if (outcome == QLatin1String("release")) {
            QCOMPARE(error, QString());
            QVERIFY(release);
        } else if (outcome == QLatin1String("none")) {
            QCOMPARE(error, QString());
            QVERIFY(!release);
        } else {
            QCOMPARE(error, outcome);
        }
    }

    // A manifest or signature that is not there means that nothing has been published, so fetch
    // returns nothing and does not throw. The signature gets the same treatment because a release
    // being uploaded may lack it for a moment.
    void nothing_published_is_no_update()
    {
        // No manifest at all.
        QVERIFY(!fetch());
        // A manifest without its signature file.
        site_->publish_raw(QStringLiteral("stable"),
            json_bytes(manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_)), QByteArray());
        QVERIFY(!fetch());
        // The signature file answered 404 by the server itself.
        site_->publish(
            QStringLiteral("stable"), manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_), key_);
        // add_fault gives a number above 0 when it has accepted the text. The check keeps a
        // misspelt fault from passing as a test of a healthy server.
        QVERIFY(site_->server().add_fault(QStringLiteral("path=/pictrove/stable/latest.json.sig,status=404")) > 0);
        QVERIFY(!fetch());
        QVERIFY(site_->server().add_fault(QStringLiteral("path=/pictrove/stable/latest.json,status=404")) > 0);
        QVERIFY(!fetch());
        // Both faults are used up and the release is still published, so it is found. This shows
        // that the two empty results above came from the 404 answers.
        QVERIFY(fetch());
    }

    // Of the error answers, only 404 means that there is no update. Others must reach the user as
    // errors, or a broken server would look like a program that is up to date.
    void server_failures_are_reported()
    {
        site_->publish(
            QStringLiteral("stable"), manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_), key_);
        QVERIFY(site_->server().add_fault(QStringLiteral("path=/pictrove/stable/latest.json,status=500")) > 0);
        QCOMPARE(error_of([&] { fetch(); }), QStringLiteral("Update-Server nicht erreichbar: HTTP 500"));
        // Here the manifest arrives and only the signature is refused, which must not count as a
        // missing signature.
        QVERIFY(site_->server().add_fault(QStringLiteral("path=/pictrove/stable/latest.json.sig,status=403")) > 0);
        QCOMPARE(error_of([&] { fetch(); }), QStringLiteral("Update-Server nicht erreichbar: HTTP 403"));
        // Only the beginning is compared from here on, as the rest describes the network failure.
        QVERIFY(site_->server().add_fault(QStringLiteral("path=/pictrove/stable/latest.json,drop=1")) > 0);
        QVERIFY(error_of([&] { fetch(); }).startsWith(QStringLiteral("Update-Server nicht erreichbar: ")));
        // Nobody listening.
        QVERIFY(error_of([&] {
            fetch_latest(QStringLiteral("stable"), QStringLiteral("http://127.0.0.1:1/x.json"));
        }).startsWith(QStringLiteral("Update-Server nicht erreichbar: ")));
        QVERIFY(fetch());
    }

    void manifest_and_signature_are_capped()
    {
        // A correct signature over a manifest past the cap: never read whole.
        QJsonObject manifest = manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_);
        // The padding alone is as long as the cap, so the whole manifest is surely longer. It is
        // signed correctly, which leaves its size as the only reason to refuse it.
        manifest.insert(QStringLiteral("padding"), QString(int(MAX_MANIFEST_BYTES), QLatin1Char('x')));
        site_->publish(QStringLiteral("stable"), manifest, key_);
        QVERIFY(error_of([&] { fetch(); }).startsWith(QStringLiteral("Update-Server nicht erreichbar: ")));

        const QByteArray small = json_bytes(manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_));
        // Blanks after a signature are otherwise trimmed and do no harm, so it is again only the
        // size that can make this fail.
        site_->publish_raw(
            QStringLiteral("stable"), small, signature_of(key_, small) + QByteArray(int(MAX_MANIFEST_BYTES), ' '));
        QVERIFY(error_of([&] { fetch(); }).startsWith(QStringLiteral("Update-Server nicht erreichbar: ")));
    }

    // Runs a whole download into an empty folder that already holds an older file of the same
    // name. Afterwards the new content is there under that name and no partial file is left beside
    // it.
    void downloads_and_verifies()
    {
        QTemporaryDir target;
        // A file of the final name is replaced.
        QFile old(target.filePath(QStringLiteral("Pictrove-9.9.9.AppImage")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // Records each progress call as bytes so far and bytes in total.
        QList<QPair<qint64, qint64>> calls;
        const QString path = download(
            release_for(entry_),
            [&](qint64 done, qint64 total) {
                calls.append({done, total});
            },
            nullptr, target.path());
        QCOMPARE(path, target.filePath(QStringLiteral("Pictrove-9.9.9.AppImage")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == content_);
        QCOMPARE(files_in(target.path()), QStringList {QStringLiteral("Pictrove-9.9.9.AppImage")});
        // One call per piece of 64 KiB, the last one with the rest.
        const QList<QPair<qint64, qint64>> expected = {{PIECE_BYTES, content_.size()},
            {2 * PIECE_BYTES, content_.size()}, {3 * PIECE_BYTES, content_.size()}, {content_.size(), content_.size()}};
        // With pieces of 65536 bytes the counts are 65536, 131072, 196608 and 197608; the last
        // step is the remaining 1000 bytes.
        QCOMPARE(calls, expected);
    }

    // The delta is added to the announced size while the served file stays the same. With +1 the
    // file is therefore one byte short of what was announced, and with -1 it is one byte too long.
    void refuses_wrong_files_data()
    {
        QTest::addColumn<qint64>("size_delta");
        QTest::addColumn<QString>("sha256");  // empty: the right one
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");  // a prefix of it
        QTest::newRow("one byte short") << qint64(1) << QString() << QString() << DAMAGED;
        QTest::newRow("one byte long") << qint64(-1) << QString() << QString() << DAMAGED;
        QTest::newRow("wrong digest") << qint64(0) << QString(64, QLatin1Char('0')) << QString() << DAMAGED;
        // The digest is compared as lower-case text, so the right digest in capitals is refused as
        // well.
        QTest::newRow("digest in capitals") << qint64(0) << sha256_hex(content_).toUpper() << QString() << DAMAGED;
        // 100000 bytes lie between the first piece (65536) and the second (131072), so the
        // connection breaks when part of the file has already arrived.
        QTest::newRow("dropped mid-download") << qint64(0) << QString() << QStringLiteral("drop_after=100000")
                                              << QStringLiteral("Download fehlgeschlagen: ");
        QTest::newRow("dropped before the answer")
            << qint64(0) << QString() << QStringLiteral("drop=1") << QStringLiteral("Download fehlgeschlagen: ");
        QTest::newRow("404") << qint64(0) << QString() << QStringLiteral("status=404")
                             << QStringLiteral("Download fehlgeschlagen: HTTP 404");
        QTest::newRow("503") << qint64(0) << QString() << QStringLiteral("status=503")
                             << QStringLiteral("Download fehlgeschlagen: HTTP 503");
    }
    void refuses_wrong_files()
    {
        QFETCH(qint64, size_delta);
        QFETCH(QString, sha256);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Release release = release_for(entry_);
        release.file.size += size_delta;
        // An empty column keeps the right digest from entry_.
        if (!sha256.isEmpty())
            release.file.sha256 = sha256;
        // The fault is tied to the path of the release file and waits for the download to ask for
        // it.
        if (!fault.isEmpty())
            QVERIFY(
                site_->server().add_fault(QStringLiteral("path=/pictrove/files/Pictrove-9.9.9.AppImage,") + fault) > 0);
        QTemporaryDir target;
        qint64 most = 0;
        const QString error = error_of([&] {
            download(
                release, [&](qint64 done, qint64) { most = done; }, nullptr, target.path());
        });
        QVERIFY2(error.startsWith(message), qPrintable(error));
        // Progress never goes past the announced size. In the row "one byte long" 197607 bytes are
        // announced and 197608 arrive, so the last piece must be refused before it is reported.
        QVERIFY(most <= release.file.size);
        // Neither the partial file nor anything under the final name stays behind.
        QCOMPARE(files_in(target.path()), QStringList());
    }

    void stops_as_soon_as_more_arrives_than_announced()
    {
        // 8 MiB served where 100 KB are announced: the download ends long before the end.
        const QByteArray big = release_bytes(8 * 1024 * 1024, 'k');
        // The digest belongs to the full content, so the size set below is the only thing that is
        // wrong.
        Release release = release_for(site_->add_file(QStringLiteral("Big.AppImage"), big));
        release.file.size = 100000;
        QTemporaryDir target;
        qint64 most = 0;
        QCOMPARE(error_of([&] {
            download(
                release, [&](qint64 done, qint64) { most = done; }, nullptr, target.path());
        }),
            DAMAGED);
        // A second full piece would bring the count to 131072, past the 100000 announced, so the
        // download has to fail before reporting it.
        QVERIFY(most <= 100000);
        QCOMPARE(files_in(target.path()), QStringList());
    }

    // Cancelling is a flag that download reads while it works. It ends with an UpdateError of its
    // own and removes what it has written so far.
    void cancelling_deletes_the_partial_file()
    {
        QTemporaryDir target;
        std::atomic<bool> cancel {false};
        int calls = 0;
        const QString error = error_of([&] {
            download(
                release_for(entry_),
                [&](qint64, qint64) {
                    ++calls;
                    // Set during the first piece. The count of exactly one call, checked below,
                    // shows that the flag is looked at again before another piece is reported.
                    cancel = true;
                },
                &cancel, target.path());
        });
        QCOMPARE(error, QStringLiteral("Update abgebrochen."));
        QCOMPARE(calls, 1);
        QCOMPARE(files_in(target.path()), QStringList());

        // Also while the server sends nothing.
        QVERIFY(site_->server().add_fault(
                    QStringLiteral("path=/pictrove/files/Pictrove-9.9.9.AppImage,delay_ms=20000")) > 0);
        std::atomic<bool> later {false};
        // The download keeps this thread busy, so the flag has to be set from another one. Waiting
        // 300 ms lets the request reach the delayed answer first.
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            later = true;
        });
        QElapsedTimer clock;
        clock.start();
        // The empty progress function is allowed: a download can run without anyone listening.
        QCOMPARE(error_of([&] { download(release_for(entry_), {}, &later, target.path()); }),
            QStringLiteral("Update abgebrochen."));
        setter.join();
        // The server holds its answer back for 20 s. Ending in less than 15 s is only possible if
        // the flag is noticed during the wait, and the limit still leaves room for a slow machine.
        QVERIFY2(clock.elapsed() < 15000, "the cancel waited for the server");
        QCOMPARE(files_in(target.path()), QStringList());
    }

    void partial_file_is_never_written_through()
    {
        // A link in the place of the partial file is replaced, not followed.
        QTemporaryDir target;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("untouched");
        file.close();
        // The partial file has the final name with ".part" added. Opening that path for writing in
        // the usual way would follow the link and overwrite the file it points to.
        QVERIFY(QFile::link(victim, target.filePath(QStringLiteral("Pictrove-9.9.9.AppImage.part"))));
        download(release_for(entry_), {}, nullptr, target.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched"));
        // The link is gone as well: what remains is the finished download under its final name.
        QCOMPARE(files_in(target.path()), QStringList {QStringLiteral("Pictrove-9.9.9.AppImage")});
    }

    // download checks the name itself and does not rely on parse_manifest having done so, since a
    // Release can also be put together by hand as here.
    void names_and_folders_that_cannot_be_used()
    {
        QTemporaryDir target;
        Release release = release_for(entry_);
        release.file.name = QStringLiteral("../escape.AppImage");
        QCOMPARE(error_of([&] { download(release, {}, nullptr, target.path()); }), BAD_NAME);
        // With "../" in its name the file would land one folder above the target, so that is where
        // the test looks for it.
        QVERIFY(!QFileInfo::exists(QFileInfo(target.path()).dir().filePath(QStringLiteral("escape.AppImage.part"))));

        // A folder that is a file: nothing can be saved.
        QFile blocker(target.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Nothing can be created below a path that is a file. Only the beginning of the message is
        // compared.
        QVERIFY(error_of([&] {
            download(release_for(entry_), {}, nullptr, blocker.fileName());
        }).startsWith(QStringLiteral("Update kann nicht gespeichert werden: ")));
    }

    void follows_redirects_only_to_https()
    {
        QTemporaryDir target;
        // To plain http: refused, the file behind it is never asked for.
        site_->write(QStringLiteral("files/Moved.AppImage.redirect"),
            (site_->base() + "/files/Pictrove-9.9.9.AppImage").toUtf8());
        // Name, size and digest fit the file behind the redirect. If the redirect were followed,
        // the download would succeed, so the error can only come from refusing it.
        Release release = release_for(entry_);
        release.file.url = site_->base() + QStringLiteral("/files/Moved.AppImage");
        // (Not followed at all, it would be "HTTP 302".)
        QCOMPARE(error_of([&] { download(release, {}, nullptr, target.path()); }),
            QStringLiteral("Download fehlgeschlagen: ungültige Server-Adresse"));
        // The log was cleared by init, so an empty list means that the second address was not
        // requested even once.
        QCOMPARE(site_->server().requests(QStringLiteral("/pictrove/files/Pictrove-9.9.9.AppImage")).size(), 0);
        QCOMPARE(files_in(target.path()), QStringList());

        // To https: followed (here to a port where nobody listens, so it fails connecting there).
        site_->write(
            QStringLiteral("files/Cdn.AppImage.redirect"), QByteArray("https://127.0.0.1:1/Pictrove.AppImage"));
        release.file.url = site_->base() + QStringLiteral("/files/Cdn.AppImage");
        // The message is about the connection and not about an invalid address, which shows that
        // the new address was accepted and tried.
        QCOMPARE(error_of([&] { download(release, {}, nullptr, target.path()); }),
            QStringLiteral("Download fehlgeschlagen: keine Verbindung zum Server"));
        QCOMPARE(files_in(target.path()), QStringList());
    }

    void a_slow_download_is_not_cut_off()
    {
        // A server of its own that sends the body over about 4 s in small steady pieces: with a
        // 2 s limit on time without progress (not on the whole download) it arrives.
        const QByteArray body = release_bytes(40 * 1024, 's');
        httplib::Server server;
        server.Get("/slow.AppImage", [&](const httplib::Request &, httplib::Response &res) {
            // The library calls the function again and again with a growing offset until the whole
            // body is out. Each call waits 100 ms and sends at most 1024 bytes, so 40 KiB take 40
            // calls. The functions refer to local variables, which is why the server thread must
            // end before this slot does.
            res.set_content_provider(
                size_t(body.size()), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink &sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return sink.write(body.constData() + offset, std::min<size_t>(1024, size_t(body.size()) - offset));
                });
        });
        // This one stops after the first piece until the client has given up (at most 40 s).
        std::atomic<bool> released {false};
        server.Get("/stalls.AppImage", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(
                size_t(body.size()), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink &sink) {
                    for (int i = 0; offset > 0 && !released && i < 800; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return sink.write(body.constData() + offset, std::min<size_t>(1024, size_t(body.size()) - offset));
                });
        });
        // Binding comes before the thread starts, so the port is already known when the addresses
        // are built.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread thread([&] { server.listen_after_bind(); });
        Release release;
        // The values go in by position: name, address, size and digest.
        release.file = {QStringLiteral("slow.AppImage"), QStringLiteral("http://127.0.0.1:%1/slow.AppImage").arg(port),
            body.size(), sha256_hex(body)};
        QTemporaryDir target;
        QElapsedTimer clock;
        clock.start();
        // The last argument is the limit in seconds on time without progress.
        const QString error = error_of([&] { download(release, {}, nullptr, target.path(), 2); });
        const qint64 took = clock.elapsed();
        QString stalled;
        // Nothing is asserted while the server thread runs: a failed check would return from the
        // slot, and destroying a thread that is not joined ends the program. Results are kept and
        // checked after the join.
        if (error.isEmpty()) {
            release.file.url = QStringLiteral("http://127.0.0.1:%1/stalls.AppImage").arg(port);
            release.file.name = QStringLiteral("stalls.AppImage");
            stalled = error_of([&] { download(release, {}, nullptr, target.path(), 2); });
        }
        // This order matters: the flag lets a waiting answer finish, then the server stops, and
        // only then can the join return.
        released = true;
        server.stop();
        thread.join();
        QCOMPARE(error, QString());
        // Longer than the limit of 2 s, so a limit on the whole download would have struck.
        QVERIFY2(took > 2500, "the body came too fast to show anything");
        // Without progress for longer than the limit it does fail.
        QVERIFY2(stalled.startsWith(QStringLiteral("Download fehlgeschlagen: ")), qPrintable(stalled));
        // The finished file stays, and the stalled download has removed its partial file.
        QCOMPARE(files_in(target.path()), QStringList {QStringLiteral("slow.AppImage")});
    }

    // Goes through the program's own path: a worker without a release looks for one, and a worker
    // given that release downloads it. Both run in their own thread and report through signals.
    void worker_checks_and_downloads()
    {
        // The build's own test key is what the worker trusts (it checks with the built-in keys).
        const SigningKey build = build_test_key();
        if (!build.valid())
            QSKIP("this build has no update test key (openssl was missing when it was configured)");
        site_->publish(
            QStringLiteral("stable"), manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_), build);

        // Without a release the worker only checks, and its channel is the default one.
        UpdateWorker check(std::nullopt);
        QCOMPARE(check.channel(), QStringLiteral("stable"));
        // The address has to be set before start, because the worker's thread uses it as soon as
        // it runs.
        check.manifest_address = site_->manifest_url();
        // The spy is connected before the start, so that no signal is missed.
        QSignalSpy found(&check, &UpdateWorker::found);
        check.start();
        QVERIFY(check.wait(60000));
        // Keeps processing events while it waits, so a signal that comes in just after the thread
        // has ended still counts.
        QTRY_COMPARE(found.size(), 1);
        const auto release = found.first().first().value<std::optional<Release>>();
        QVERIFY(release);

        QTemporaryDir target;
        // The release found by the first worker is handed on as it arrived in the signal.
        UpdateWorker fetcher(release);
        fetcher.folder = target.path();
        QSignalSpy progress(&fetcher, &UpdateWorker::progress);
        QSignalSpy downloaded(&fetcher, &UpdateWorker::downloaded);
        fetcher.start();
        QVERIFY(fetcher.wait(60000));
        QTRY_COMPARE(downloaded.size(), 1);
        QCOMPARE(downloaded.first().first().toString(), target.filePath(QStringLiteral("Pictrove-9.9.9.AppImage")));
        // At most one progress signal per piece.
        QCOMPARE(progress.size(), 4);
        QCOMPARE(progress.last().at(0).toLongLong(), content_.size());

        // A failure arrives as its text.
        site_->publish(
            QStringLiteral("stable"), manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), entry_), other_);
        // The manifest is now signed by a key the program does not have built in, so the same
        // check must end in failed and carry the text for the user.
        UpdateWorker refused(std::nullopt);
        refused.manifest_address = site_->manifest_url();
        QSignalSpy failed(&refused, &UpdateWorker::failed);
        refused.start();
        QVERIFY(refused.wait(60000));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), NOT_SIGNED);
    }
};

// The worker's signals and the waiting checks need an event loop, which the QCoreApplication
// created here provides without a display.
QTEST_GUILESS_MAIN(UpdateServerTest)
#include "test_update_server.moc"
