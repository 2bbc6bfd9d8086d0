// The token store through the system credential store of the headless desktop (gnome-keyring),
// and its fallback to the private file when the Secret Service is absent ("--absent": run inside
// a desktop without keyring) or switched off.
#include "core/process.h"
#include "devserver_fixture.h"
#include "service/account.h"
#include "service/keychain.h"
#include "service/login.h"
#include "service/token_store.h"
#include "service/uploader.h"
#include "support.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

bool absent_mode = false;
// Inside a desktop without keyring, with a Secret Service of the test's own that never answers.
bool silent_mode = false;

QString unique_ref()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// What secret-tool finds under the program's service name; empty when nothing.
QString lookup(const QString &ref)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("server"), CREDENTIAL_SERVICE, QStringLiteral("user"), ref});
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QJsonObject token_file()
{
    QFile file(token_file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

class KeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        private_data_dir();
        qunsetenv("PICTROVE_TOKEN_STORE");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            skip_all(QStringLiteral("no session bus (run inside tests/session/run-headless)"));
        if (find_program(QStringLiteral("secret-tool")).isEmpty())
            skip_all(QStringLiteral("secret-tool is missing (./dev deps)"));
    }
    void cleanup() { QFile::remove(token_file_path()); }

    void stored_in_the_keyring()
    {
        if (absent_mode)
            QSKIP("the Secret Service is absent in this desktop");
        const QString ref = unique_ref();
        LogWatch watch;
        save_token(ref, QStringLiteral("geheim-1"));
        QCOMPARE(lookup(ref), QStringLiteral("geheim-1"));
        QVERIFY(!QFile::exists(token_file_path()));
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("geheim-1")));
        save_token(ref, QStringLiteral("geheim-2"));
        QCOMPARE(lookup(ref), QStringLiteral("geheim-2"));
        delete_token(ref);
        QCOMPARE(lookup(ref), QString());
        QVERIFY(!load_token(ref));
        QVERIFY(watch.matching(QStringLiteral("WARNING"), QStringLiteral("Schlüsselbund")).isEmpty());
    }

    void keyring_from_many_threads()
    {
        if (absent_mode)
            QSKIP("the Secret Service is absent in this desktop");
        std::vector<QString> refs;
        for (int i = 0; i < 8; ++i)
            refs.push_back(unique_ref());
        std::vector<std::thread> threads;
        std::vector<std::optional<QString>> loaded(refs.size());
        for (size_t i = 0; i < refs.size(); ++i) {
            threads.emplace_back([&, i] {
                save_token(refs[i], QStringLiteral("t%1").arg(i));
                loaded[i] = load_token(refs[i]);
            });
        }
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < refs.size(); ++i) {
            QCOMPARE(loaded[i], std::optional<QString>(QStringLiteral("t%1").arg(i)));
            delete_token(refs[i]);
        }
        QVERIFY(!QFile::exists(token_file_path()));
    }

    void a_token_from_the_file_is_still_found()
    {
        // Written to the file during an outage of the credential store, read later with it back.
        const QString ref = unique_ref();
        qputenv("PICTROVE_TOKEN_STORE", "file");
        save_token(ref, QStringLiteral("aus-der-datei"));
        qunsetenv("PICTROVE_TOKEN_STORE");
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("aus-der-datei")));
        // Deleting cleans both places.
        delete_token(ref);
        QVERIFY(!token_file().contains(ref));
    }

    void the_newer_of_keyring_and_file_wins()
    {
        if (absent_mode)
            QSKIP("the Secret Service is absent in this desktop");
        const QString ref = unique_ref();
        save_token(ref, QStringLiteral("alt"));
        QCOMPARE(lookup(ref), QStringLiteral("alt"));
        // A refresh during a hiccup of the keyring: the rotated token goes to the file while the
        // keyring keeps the old, already spent one.
        qputenv("PICTROVE_TOKEN_STORE", "file");
        save_token(ref, QStringLiteral("neu"));
        qunsetenv("PICTROVE_TOKEN_STORE");
        QCOMPARE(lookup(ref), QStringLiteral("alt"));
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("neu")));
        // The next write reaches the keyring and takes the file's entry away.
        save_token(ref, QStringLiteral("neuer"));
        QCOMPARE(lookup(ref), QStringLiteral("neuer"));
        QVERIFY(!token_file().contains(ref));
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("neuer")));
        delete_token(ref);
        QVERIFY(!load_token(ref));
    }

    void switched_off()
    {
        qputenv("PICTROVE_TOKEN_STORE", "datei");
        const QString ref = unique_ref();
        save_token(ref, QStringLiteral("nur-datei"));
        QCOMPARE(token_file().value(ref).toString(), QStringLiteral("nur-datei"));
        QCOMPARE(lookup(ref), QString());
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("nur-datei")));
        delete_token(ref);
        QVERIFY(!load_token(ref));
        qunsetenv("PICTROVE_TOKEN_STORE");
    }

    void absent_secret_service_falls_back_to_the_file()
    {
        if (!absent_mode)
            QSKIP("the Secret Service runs in this desktop");
        // Here the bus can still start a keyring daemon, but nobody has unlocked it and its
        // prompt cannot appear: the first call waits for it, and later calls do not.
        const QString ref = unique_ref();
        LogWatch watch;
        QElapsedTimer timer;
        timer.start();
        save_token(ref, QStringLiteral("ersatz"));
        QVERIFY(timer.elapsed() < 20000);
        timer.restart();
        save_token(ref, QStringLiteral("ersatz"));
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(watch
                     .matching(QStringLiteral("WARNING"),
                         QStringLiteral("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: "))
                     .size(),
            2);
        QCOMPARE(token_file().value(ref).toString(), QStringLiteral("ersatz"));
        const QFileDevice::Permissions perms = QFileInfo(token_file_path()).permissions();
        QCOMPARE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("ersatz")));
        delete_token(ref);
        QVERIFY(!load_token(ref));
        QVERIFY(!watch.matching(QStringLiteral("DEBUG"), QStringLiteral("Schlüsselbund nicht lesbar: ")).isEmpty());
    }

    // A keyring that takes calls and never answers (a locked one whose prompt cannot appear):
    // the calls right after a silent one do not wait again, a call after the pause does.
    void an_unresponsive_keyring_is_tried_again_later()
    {
        if (!silent_mode)
            QSKIP("needs the silent Secret Service (--silent)");
        const QString waited = QStringLiteral("keine Antwort vom Schlüsselbund in 1 s");
        const QString skipped = QStringLiteral("der Schlüsselbund antwortet nicht");
        keychain::set_timing_for_tests(std::chrono::milliseconds(1000), std::chrono::milliseconds(3000));
        const QString ref = unique_ref();
        LogWatch watch;
        save_token(ref, QStringLiteral("a"));  // waits in vain
        save_token(ref, QStringLiteral("b"));  // right after it: not asked
        QThread::msleep(3500);
        save_token(ref, QStringLiteral("c"));  // the pause is over: asked again, in vain
        save_token(ref, QStringLiteral("d"));
        const QStringList warnings = watch.matching(
            QStringLiteral("WARNING"), QStringLiteral("Schlüsselbund nicht verfügbar, Token wird in einer Datei"));
        QCOMPARE(warnings.size(), 4);
        const QList<bool> asked {true, false, true, false};
        for (qsizetype i = 0; i < warnings.size(); ++i)
            QVERIFY2(warnings.at(i).contains(asked.at(i) ? waited : skipped), qPrintable(warnings.at(i)));
        QCOMPARE(token_file().value(ref).toString(), QStringLiteral("d"));
        QCOMPARE(load_token(ref), std::optional<QString>(QStringLiteral("d")));
        keychain::set_timing_for_tests(
            std::chrono::seconds(keychain::STORE_WAIT_S), std::chrono::seconds(keychain::UNRESPONSIVE_RETRY_S));
    }

    void sign_in_and_upload_through_the_store()
    {
        DevServer server({QStringLiteral("--quiet"), QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Account a = sign_in(device_login(
            server.url(), [](const QString &, const QString &) {}, {}, nullptr, [](double) {}));
        if (absent_mode) {
            QVERIFY(token_file().contains(a.token_ref));
            QVERIFY(token_file().contains(a.refresh_ref));
        } else {
            QVERIFY(!lookup(a.token_ref).isEmpty());
            QVERIFY(!lookup(a.refresh_ref).isEmpty());
            QVERIFY(!QFile::exists(token_file_path()));
        }
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = QDir(data_dir()).filePath(QStringLiteral("k.png"));
        QVERIFY(image.save(path, "PNG"));
        const UploadResult r = upload_file(path, current());
        QVERIFY2(r.success, qPrintable(r.text));
        sign_out(true);
        QCOMPARE(lookup(a.token_ref), QString());
        QVERIFY(!token_file().contains(a.token_ref));
        QCOMPARE(logged(server, QStringLiteral("/api/client/revoke"), 1).size(), 1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    absent_mode = args.removeAll(QStringLiteral("--absent")) > 0;
    silent_mode = args.removeAll(QStringLiteral("--silent")) > 0;
    std::unique_ptr<QProcess> silent;
    if (silent_mode) {
        silent = std::make_unique<QProcess>();
        silent->start(QStringLiteral(FAKE_SILENT_SECRETS), {});
        if (!silent->waitForStarted(5000) || !silent->waitForReadyRead(10000) ||
            !silent->readLine().startsWith("ready"))
            skip_all(QStringLiteral("the silent Secret Service did not start"));
        args << QStringLiteral("an_unresponsive_keyring_is_tried_again_later");
    }
    KeyringTest test;
    const int status = QTest::qExec(&test, args);
    if (silent) {
        silent->kill();
        silent->waitForFinished(5000);
    }
    return status;
}

#include "test_keyring.moc"
