// The account record's file, the token file, atomic writes and the link extraction: everything
// of the session that needs no server.
#include "service/account.h"
#include "service/atomic_file.h"
#include "service/token_store.h"
#include "service/uploader.h"
#include "support.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Checks against real files in a data folder how the account record and the tokens are written,
// read back and refused, and how a link is cut out of a text. Tests put raw bytes at the paths the
// service code reads, call functions such as current() or load_token(), then compare results, file
// bytes and logged errors. initTestCase() has to run first, since it prepares the folder and
// selects the token file. The two record files are shared state, and cleanup() removes them after
// every test and data row, so a test starts without either.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating matters when a test writes the same path twice, since a shorter text would otherwise
// keep the tail of the longer one. The data reaches the disk when the local QFile is destroyed on
// return, before the caller reads it. QVERIFY needs a function that returns void, and a failure
// leaves only this helper, not the calling test.
void write_raw(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Lists temporary files still lying in the data folder. QDir::Hidden is needed because names that
// begin with a dot are skipped otherwise.
QStringList leftovers()
{
    return QDir(data_dir()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

}  // namespace

class StoreUnitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        private_data_dir();
        // With this value use_credential_store() is false, which token_file() checks before it
        // relies on the file.
        qputenv("PICTROVE_TOKEN_STORE", "file");
    }
    // Qt Test calls this after each test function and after each data row. Removing a file that
    // does not exist merely returns false, so tests that wrote neither file need no special case.
    void cleanup()
    {
        QFile::remove(account_file_path());
        QFile::remove(token_file_path());
    }

    // Pins the record byte for byte: key order, two-space indent and no newline at the end. The
    // first comparison has no refresh_ref or expires_at, and their keys are then left out rather
    // than written empty. Once both are set they follow token_ref, and parsing the text must give
    // back an equal Account.
    void account_file_layout()
    {
        Account a;
        a.server = QStringLiteral("http://127.0.0.1:8765");
        // Quotes and the tab must come out escaped, while umlauts and the emoji stay as plain
        // UTF-8: U+1F4F7 becomes the four bytes F0 9F 93 B7.
        a.account = QStringLiteral("Jörg \"der Große\" \U0001F4F7\tx");
        a.device = QStringLiteral("Werkbank");
        a.upload_url = QStringLiteral("http://127.0.0.1:8765/api/upload");
        a.token_ref = QStringLiteral("0123456789abcdef0123456789abcdef");
        QCOMPARE(account_file_text(a),
            QByteArray("{\n"
                       "  \"server\": \"http://127.0.0.1:8765\",\n"
                       "  \"account\": \"Jörg \\\"der Große\\\" \xF0\x9F\x93\xB7\\tx\",\n"
                       "  \"device\": \"Werkbank\",\n"
                       "  \"upload_url\": \"http://127.0.0.1:8765/api/upload\",\n"
                       "  \"token_ref\": \"0123456789abcdef0123456789abcdef\"\n"
                       "}"));
        a.refresh_ref = a.token_ref + QStringLiteral("-refresh");
        // A quarter is exact in binary, so the number can be compared as text and again after
        // parsing without rounding. It also shows that the digits are written in full, not with an
        // exponent.
        a.expires_at = 1766271234.25;
        const QByteArray text = account_file_text(a);
        QVERIFY(text.endsWith("  \"token_ref\": \"0123456789abcdef0123456789abcdef\",\n"
                              "  \"refresh_ref\": \"0123456789abcdef0123456789abcdef-refresh\",\n"
                              "  \"expires_at\": 1766271234.25\n"
                              "}"));
        QCOMPARE(parse_account(text), std::optional<Account>(a));
    }

    // A name from the service with a surrogate that lost its partner: escaped, so that the record
    // reads back exactly as it was written (found by fuzz_account_files).
    void account_file_keeps_lone_surrogates()
    {
        Account a;
        a.server = QStringLiteral("http://s");
        // The high half 0xd800 is followed by "b" and the low half 0xdc00 is preceded by it, so
        // neither forms a pair. UTF-8 cannot carry such halves, and a plain conversion would
        // replace them and lose the name.
        a.account = QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b") + QChar(0xdc00);
        // A lone low half directly before a real pair: only 0xdfff may be escaped, and the emoji
        // after it must stay whole as UTF-8.
        a.device = QString(QChar(0xdfff)) + QStringLiteral("\U0001F4F7");
        a.upload_url = QStringLiteral("http://s/api/upload");
        a.token_ref = QStringLiteral("t");
        const QByteArray text = account_file_text(a);
        QVERIFY(text.contains("\"account\": \"a\\ud800b\\udc00\""));
        QVERIFY(text.contains("\"device\": \"\\udfff\xF0\x9F\x93\xB7\""));
        QCOMPARE(parse_account(text), std::optional<Account>(a));
    }

    // signed_in tells whether current() yields an account, logged whether an error is written. The
    // rows separate the two: valid JSON without a usable upload_url or token_ref is silently not
    // signed in, while text that is no JSON, the empty file included, is also logged.
    void account_file_reading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("logged");
        // The least that counts as signed in here; account and device are absent and do not
        // matter.
        const QByteArray good =
            "{\"server\": \"http://s\", \"upload_url\": \"http://s/api/upload\", \"token_ref\": \"t\"}";
        QTest::newRow("minimal") << good << true << false;
        QTest::newRow("no upload_url") << QByteArray("{\"server\": \"http://s\", \"token_ref\": \"t\"}") << false
                                       << false;
        QTest::newRow("empty token_ref") << QByteArray("{\"upload_url\": \"u\", \"token_ref\": \"\"}") << false
                                         << false;
        QTest::newRow("token_ref not text")
            << QByteArray("{\"upload_url\": \"u\", \"token_ref\": 5}") << false << false;
        QTest::newRow("list") << QByteArray("[1]") << false << false;
        QTest::newRow("not json") << QByteArray("{\"upload_url\": ") << false << true;
        QTest::newRow("empty file") << QByteArray() << false << true;
        // The length is passed because the first byte is zero, which would otherwise end the text
        // at once and repeat the empty row.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3) << false << true;
    }
    void account_file_reading()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, signed_in);
        QFETCH(bool, logged);
        write_raw(account_file_path(), text);
        // Created before current() is called, so that the error logged during reading is seen.
        LogWatch watch;
        QCOMPARE(current().has_value(), signed_in);
        // Unreadable JSON is logged; a well-formed record that is not signed in is not.
        QCOMPARE(watch.matching(QStringLiteral("ERROR"), QStringLiteral("Kontodatei nicht lesbar: ")).size(),
            logged ? 1 : 0);
    }

    void no_account_file() { QVERIFY(!current()); }

    // Wrong types in fields that are not required do not cost the sign-in: the number and the list
    // read as empty texts, and the word in expires_at as no value. upload_url and token_ref are
    // valid, so an account is still returned.
    void mistyped_optional_fields()
    {
        write_raw(account_file_path(),
            "{\"server\": 7, \"upload_url\": \"u\", \"token_ref\": \"t\", \"refresh_ref\": [], \"expires_at\": "
            "\"soon\"}");
        const std::optional<Account> a = current();
        QVERIFY(a);
        QVERIFY(a->server.isEmpty());
        QVERIFY(a->refresh_ref.isEmpty());
        QVERIFY(!a->expires_at);
    }

    // Follows one token file through its life: missing, filled, overwritten, and with entries
    // removed. After a change to one entry the others are read again, because a save or delete
    // must keep its neighbours.
    void token_file()
    {
        QVERIFY(!use_credential_store());
        QVERIFY(!load_token(QStringLiteral("a")));
        save_token(QStringLiteral("a"), QStringLiteral("token-a"));
        save_token(QStringLiteral("b-refresh"), QStringLiteral("tök\"en"));
        save_token(QStringLiteral("c"), QStringLiteral("\U0001F4F7"));
        QCOMPARE(load_token(QStringLiteral("c")), std::optional<QString>(QStringLiteral("\U0001F4F7")));
        QVERIFY(read_file(token_file_path()).contains("\"c\": \"\\ud83d\\udcf7\""));
        delete_token(QStringLiteral("c"));
        QCOMPARE(load_token(QStringLiteral("a")), std::optional<QString>(QStringLiteral("token-a")));
        QCOMPARE(load_token(QStringLiteral("b-refresh")), std::optional<QString>(QStringLiteral("tök\"en")));
        QCOMPARE(read_file(token_file_path()), QByteArray("{\"a\": \"token-a\", \"b-refresh\": \"t\\u00f6k\\\"en\"}"));
        // Despite its name the mask also holds the owner's execute bit. An empty intersection
        // therefore leaves the owner at most reading and writing, and group and others nothing.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
            QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
            QFileDevice::ExeOwner;
        QCOMPARE(QFileInfo(token_file_path()).permissions() & others, QFileDevice::Permissions());
        QVERIFY(QFileInfo(token_file_path()).permissions() & QFileDevice::ReadOwner);
        save_token(QStringLiteral("a"), QStringLiteral("token-a2"));
        QCOMPARE(load_token(QStringLiteral("a")), std::optional<QString>(QStringLiteral("token-a2")));
        delete_token(QStringLiteral("a"));
        QVERIFY(!load_token(QStringLiteral("a")));
        QCOMPARE(read_file(token_file_path()), QByteArray("{\"b-refresh\": \"t\\u00f6k\\\"en\"}"));
        // Deleting what is not there leaves the file alone.
        const QDateTime before = QFileInfo(token_file_path()).lastModified();
        // Leaves time for the clock to move on, so that a needless rewrite would show as a newer
        // modification time.
        QTest::qWait(20);
        delete_token(QStringLiteral("never"));
        QCOMPARE(QFileInfo(token_file_path()).lastModified(), before);
        QVERIFY(leftovers().isEmpty());
    }

    // Broken JSON gives no token and logs one error. A list instead of an object gives no token
    // either, and a number in place of a token spoils only its own entry: "a" is missing while "b"
    // still loads.
    void token_file_that_is_broken()
    {
        write_raw(token_file_path(), "{\"a\": ");
        LogWatch watch;
        QVERIFY(!load_token(QStringLiteral("a")));
        QCOMPARE(watch.matching(QStringLiteral("ERROR"), QStringLiteral("Token-Datei nicht lesbar: ")).size(), 1);
        write_raw(token_file_path(), "[\"a\", \"b\"]");
        QVERIFY(!load_token(QStringLiteral("a")));
        write_raw(token_file_path(), "{\"a\": 5, \"b\": \"x\"}");
        QVERIFY(!load_token(QStringLiteral("a")));
        QCOMPARE(load_token(QStringLiteral("b")), std::optional<QString>(QStringLiteral("x")));
        // A broken file is replaced by a good one on the next write.
        write_raw(token_file_path(), "garbage");
        save_token(QStringLiteral("c"), QStringLiteral("y"));
        QCOMPARE(read_file(token_file_path()), QByteArray("{\"c\": \"y\"}"));
    }

    // Unset and exactly "keyring" choose the credential store. The comparison is case-sensitive,
    // and a variable that is set but empty counts as another value, not as unset.
    void token_store_choice()
    {
        const QByteArray saved = qgetenv("PICTROVE_TOKEN_STORE");
        qunsetenv("PICTROVE_TOKEN_STORE");
        QVERIFY(use_credential_store());
        qputenv("PICTROVE_TOKEN_STORE", "keyring");
        QVERIFY(use_credential_store());
        qputenv("PICTROVE_TOKEN_STORE", "Keyring");
        QVERIFY(!use_credential_store());
        qputenv("PICTROVE_TOKEN_STORE", "");
        QVERIFY(!use_credential_store());
        // The environment belongs to the whole process, so the value set in initTestCase() is put
        // back for the tests that follow.
        qputenv("PICTROVE_TOKEN_STORE", saved);
    }

    // Covers creating a file, replacing it, and failing. The replaced file must hold the new text
    // alone and be unreadable for group and others.
    void atomic_replace()
    {
        const QString path = QDir(data_dir()).filePath(QStringLiteral("atomic.txt"));
        QVERIFY(write_file_atomically(path, "first"));
        QVERIFY(write_file_atomically(path, "second, longer"));
        QCOMPARE(read_file(path), QByteArray("second, longer"));
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
        QVERIFY(leftovers().isEmpty());
        // A folder in the way: the write fails, reports why, and leaves nothing behind.
        const QString blocked = QDir(data_dir()).filePath(QStringLiteral("blocked"));
        // The subfolder makes the target a folder with content, which a file cannot take the place
        // of.
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
        QString error;
        QVERIFY(!write_file_atomically(blocked, "x", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(blocked).isDir());
        QVERIFY(leftovers().isEmpty());
    }

    void host()
    {
        Account a;
        a.server = QStringLiteral("https://ombrelo.example:8443");
        // The test slot has the same name as the function and hides it inside the class, hence the
        // qualified call. The port is dropped, and a text without a recognisable host comes back
        // unchanged, as the next line shows.
        QCOMPARE(pictrove::host(a), QStringLiteral("ombrelo.example"));
        QCOMPARE(pictrove::host(QStringLiteral("kein-server")), QStringLiteral("kein-server"));
    }

    void extract_link_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("link");
        QTest::newRow("plain") << "https://o.example/abc"
                               << "https://o.example/abc";
        QTest::newRow("followed by words") << "Fertig: http://o.example/Ab3 und mehr"
                                           << "http://o.example/Ab3";
        QTest::newRow("html attribute") << "<a href=\"https://o.example/x?y=1\">Bild</a>"
                                        << "https://o.example/x?y=1";
        QTest::newRow("single quotes") << "<a href='https://o.example/q'>"
                                       << "https://o.example/q";
        QTest::newRow("first of two") << "https://a.example/1 https://b.example/2"
                                      << "https://a.example/1";
        QTest::newRow("stops at markup") << "[https://o.example/k]{x}"
                                         << "https://o.example/k";
        QTest::newRow("stops at others") << "https://o.example/a|b\\c^d`e<f>"
                                         << "https://o.example/a";
        QTest::newRow("line break") << "http://o.example/n\nnext"
                                    << "http://o.example/n";
        QTest::newRow("no address") << "<html>Danke</html>"
                                    << "";
        // A space follows the scheme directly, so there is no address to return.
        QTest::newRow("scheme alone") << "https:// nothing"
                                      << "";
        QTest::newRow("other scheme first") << "ftp://x.example/ then https://o.example/z"
                                            << "https://o.example/z";
        // White space of every kind ends an address (found by fuzz_extract_link).
        QTest::newRow("ideographic space") << QStringLiteral("http://o.example/w\u3000V") << "http://o.example/w";
        QTest::newRow("no-break space") << QStringLiteral("https://o.example/nb\u00a0weiter") << "https://o.example/nb";
        QTest::newRow("line separator") << QStringLiteral("https://o.example/ls\u2028x") << "https://o.example/ls";
        // No word boundary is required before the scheme, so the leading "x" is skipped.
        QTest::newRow("scheme inside a word") << "xhttps://o.example/in"
                                              << "https://o.example/in";
        // Colons and slashes are allowed within an address, so the match from the first scheme
        // runs on through the second.
        QTest::newRow("scheme twice") << "https://https://o.example"
                                      << "https://https://o.example";
    }
    void extract_link()
    {
        QFETCH(QString, body);
        QFETCH(QString, link);
        QCOMPARE(pictrove::extract_link(body), link);
    }

    void upload_without_account()
    {
        // Neither an account nor the file exists. The text checked below shows that the missing
        // account is what gets reported.
        const UploadResult r = upload_file(QStringLiteral("/nonexistent.png"), std::nullopt);
        QVERIFY(!r.success);
        QCOMPARE(r.text, NOT_SIGNED_IN);
        QCOMPARE(NOT_SIGNED_IN, QStringLiteral("Nicht angemeldet. Bitte in Pictrove Desktop mit Ombrelo anmelden."));
        QCOMPARE(REVOKED, QStringLiteral("Anmeldung abgelaufen oder Gerät getrennt. Bitte neu anmelden."));
    }
};

// Runs with a QCoreApplication only, so no display is needed. The moc file included below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(StoreUnitTest)
#include "test_store_unit.moc"
