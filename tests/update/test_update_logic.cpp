// The update library's rules without a network: versions, channels, file names, Base64 and
// signatures (with a key pair made for this run by the signing tool), reading a manifest, which
// copies can install, and the Windows installer's command line and environment.
#include "core/constants.h"
#include "update/install.h"
#include "update/update.h"
#include "update_fixture.h"

#include <QtTest>

using namespace pictrove;
using namespace pictrove::update;
using namespace pictrove::testing;

// Lets QVariant hold a VersionKey, which addColumn and QFETCH need to carry the expected keys of
// parses_versions from the table to the test. The macro belongs at global scope with the full type
// name, so it cannot move into the namespace below.
Q_DECLARE_METATYPE(pictrove::update::VersionKey)

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps two facts about the old state, because qgetenv gives an empty array for an unset
    // variable and for an empty one alike. A null value removes the variable, while "" is empty
    // but not null and so sets it to an empty text; platform_follows_flatpak tests both cases.
    ScopedEnv(const char *name, const QByteArray &value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        // Has to come before the change below, or the old value would be lost.
        old_ = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Puts the old state back when the scope ends, also when a failed QVERIFY or QCOMPARE returns
    // early, so one test cannot change the environment of the next. A variable that was not there
    // before is removed again, not left empty.
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests here pass string
    // literals.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// Changes the lowest bit of one byte, so the content surely differs while the length stays the
// same. The array comes by value and the caller's bytes are untouched; the position must lie
// inside the array. At position 5 of the manifest in verifies_signatures the "s" (0x73) becomes
// "r" (0x72), and "version" reads "verrion".
QByteArray flip_byte(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

}  // namespace

// QTest runs initTestCase once before the other slots, which then share its two key pairs without
// changing them. A slot ending in _data fills a table, and the slot of the same name without that
// ending runs once for each row. The remaining slots stand alone and put back the environment
// variables they set through ScopedEnv.
class UpdateLogicTest : public QObject {
    Q_OBJECT

    QTemporaryDir keys_;
    // The trusted pair: its public half goes into the key lists given to verify.
    SigningKey key_;
    // A second valid pair, for signatures that are correct in form but come from a key that is not
    // in the list.
    SigningKey other_;

private slots:
    // A failed check here makes QTest give up on the remaining slots, so they can use both keys
    // without testing them again.
    void initTestCase()
    {
        key_ = make_key(keys_.path(), QStringLiteral("a.pem"));
        other_ = make_key(keys_.path(), QStringLiteral("b.pem"));
        QVERIFY2(key_.valid() && other_.valid(), "pictrove-sign keygen failed");
    }

    // A key holds the first three version numbers, then 1 for a final or 0 for a pre-release, then
    // the last number of the pre-release. Compared from left to right, "3.1.0-ptb.7" as {3, 1, 0,
    // 0, 7} comes before "3.1.0" as {3, 1, 0, 1, 0}, since they first differ at the fourth number.
    void parses_versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<VersionKey>("key");
        QTest::newRow("final") << "3.1.0" << VersionKey {3, 1, 0, 1, 0};
        QTest::newRow("pre-release") << "3.1.0-ptb.7" << VersionKey {3, 1, 0, 0, 7};
        QTest::newRow("two parts") << "1.2" << VersionKey {1, 2, 0, 1, 0};
        QTest::newRow("more parts") << "1.2.3.4" << VersionKey {1, 2, 3, 1, 0};
        // A dash with nothing behind it does not make a pre-release: the fourth number stays 1.
        QTest::newRow("dash without pre-release") << "2.0.0-" << VersionKey {2, 0, 0, 1, 0};
        QTest::newRow("pre-release without dot") << "2.0.0-5" << VersionKey {2, 0, 0, 0, 5};
        // A pre-release without a number is still a pre-release and sorts as its number 0.
        QTest::newRow("pre-release not a number") << "2.0.0-beta" << VersionKey {2, 0, 0, 0, 0};
        // A part that is no number counts as 0 but keeps its place, so the 2 stays the second
        // number.
        QTest::newRow("parts not numbers") << "x.2.y" << VersionKey {0, 2, 0, 1, 0};
        QTest::newRow("empty") << "" << VersionKey {0, 0, 0, 1, 0};
        // The sign spoils the whole part: "+1" gives 0, not 1.
        QTest::newRow("signs are not digits") << "+1.2.3" << VersionKey {0, 2, 3, 1, 0};
        // Cut at the first dash, this leaves "1." and "2.3". The empty part after the dot counts
        // as 0, and the last number behind the dash, 3, becomes the pre-release number.
        QTest::newRow("the first dash starts the pre-release") << "1.-2.3" << VersionKey {1, 0, 0, 0, 3};
        // A number too large for qint64 stops at the largest value. Wrapped around, it could come
        // out small or negative and make a newer version look old.
        QTest::newRow("overflowing run saturates")
            << "99999999999999999999999.1.0" << VersionKey {std::numeric_limits<qint64>::max(), 1, 0, 1, 0};
        // The number is ten times 2 to the power of 64, so arithmetic that wraps would give
        // exactly 0. This row therefore tells stopping at the limit from wrapping.
        QTest::newRow("overflowing pre-release saturates")
            << "1.0.0-ptb.184467440737095516160" << VersionKey {1, 0, 0, 0, std::numeric_limits<qint64>::max()};
        // The first character is an Arabic-Indic one, which QChar::isDigit accepts as a digit. The
        // parser must take only 0 to 9, so the part counts as 0.
        QTest::newRow("non-ASCII digits are not digits") << QString::fromUtf8("١.2.3") << VersionKey {0, 2, 3, 1, 0};
    }
    void parses_versions()
    {
        QFETCH(QString, text);
        QFETCH(VersionKey, key);
        QCOMPARE(parse_version(text), key);
    }

    // The comparison is strict: equal versions are not newer, however they are written, so a
    // program never offers itself as its own update.
    void orders_versions_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("newer");
        QTest::newRow("pre-release after an earlier final") << "3.1.0-ptb.7"
                                                            << "3.0.9" << true;
        QTest::newRow("pre-release before its own final") << "3.1.0-ptb.7"
                                                          << "3.1.0" << false;
        QTest::newRow("final after its pre-release") << "3.1.0"
                                                     << "3.1.0-ptb.7" << true;
        // Compared as text, "10" would come before "9" and the tenth pre-release would never be
        // offered to users of the ninth.
        QTest::newRow("pre-releases by their last number") << "3.1.0-ptb.10"
                                                           << "3.1.0-ptb.9" << true;
        // The missing third part counts as 0, so both sides give {1, 2, 0, 1, 0}.
        QTest::newRow("1.2 equals 1.2.0") << "1.2"
                                          << "1.2.0" << false;
        QTest::newRow("same") << "1.2.0"
                              << "1.2.0" << false;
        QTest::newRow("older") << "1.1.9"
                               << "1.2.0" << false;
        QTest::newRow("numbers, not text") << "1.10.0"
                                           << "1.9.0" << true;
        QTest::newRow("huge major is newer, no wrap") << "99999999999999999999999.0.0"
                                                      << "1.2.0" << true;
        // Text without any number gives 0 for the major version, which is below 1.
        QTest::newRow("garbage is not newer") << "latest"
                                              << "1.2.0" << false;
    }
    void orders_versions()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, newer);
        QCOMPARE(is_newer(remote, local), newer);
    }

    // With one argument, is_newer compares against the running program. The first check also
    // guards the server tests, which publish 9.9.9 and expect it to count as newer than
    // APP_VERSION.
    void compares_with_the_running_version()
    {
        QVERIFY(is_newer(QStringLiteral("9.9.9")));
        QVERIFY(!is_newer(APP_VERSION));
    }

    // A channel name that is not known, or is empty, becomes "stable" before it is used. The last
    // check shows why this matters for addresses: "../x" ends up in the stable folder and never
    // becomes a part of the path.
    void channels_and_base_address()
    {
        QCOMPARE(default_channel(), QStringLiteral("stable"));
        QCOMPARE(known_channel(QStringLiteral("ptb")), QStringLiteral("ptb"));
        QCOMPARE(known_channel(QStringLiteral("nightly")), QStringLiteral("stable"));
        QCOMPARE(known_channel(QString()), QStringLiteral("stable"));
        QCOMPARE(channel_label(QStringLiteral("ptb")), QStringLiteral("PTB (Vorabversion)"));
        QCOMPARE(channel_label(QStringLiteral("nightly")), QStringLiteral("Stable"));
        // The first argument overrides the second. Without it, the server address gets "/pictrove"
        // appended; with it, the address is taken as it stands, without that suffix and without
        // the slashes at its end.
        QCOMPARE(update_base_for({}, QStringLiteral("https://updates.example")),
            QStringLiteral("https://updates.example/pictrove"));
        QCOMPARE(update_base_for(QStringLiteral("http://127.0.0.1:9/u//"), QStringLiteral("https://x")),
            QStringLiteral("http://127.0.0.1:9/u"));
        QVERIFY(manifest_url(QStringLiteral("ptb")).endsWith(QStringLiteral("/ptb/latest.json")));
        QVERIFY(manifest_url(QStringLiteral("../x")).endsWith(QStringLiteral("/stable/latest.json")));
    }

    // The expected "linux" ties this test to a Linux build. A variable that is set but empty
    // counts as not set, so only a real Flatpak id switches the platform.
    void platform_follows_flatpak()
    {
        {
            // The null array removes the variable, even when the tests themselves run inside a
            // Flatpak. The braces end this override before the next one starts, so each object
            // saves and restores the real value.
            ScopedEnv flatpak("FLATPAK_ID", QByteArray());
            QCOMPARE(platform_key(), QStringLiteral("linux"));
            QVERIFY(!managed_externally());
        }
        {
            ScopedEnv flatpak("FLATPAK_ID", "");
            QCOMPARE(platform_key(), QStringLiteral("linux"));
        }
        ScopedEnv flatpak("FLATPAK_ID", "com.ombrelo.Pictrove");
        QCOMPARE(platform_key(), QStringLiteral("flatpak"));
        QVERIFY(managed_externally());
    }

    // The name comes from a manifest and becomes a file in the download folder, so it must be a
    // single path component with something before its extension. The extension must also be the
    // one the platform can start, in any letter case.
    void plain_file_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("plain");
        QTest::newRow("AppImage") << "Pictrove-9.9.9-x86_64.AppImage"
                                  << "linux" << true;
        QTest::newRow("AppImage in any case") << "Pictrove.appimage"
                                              << "linux" << true;
        // Goes with parse_manifest, which gives a Flatpak the "linux" entry when it has none of
        // its own.
        QTest::newRow("flatpak takes the AppImage") << "Pictrove.AppImage"
                                                    << "flatpak" << true;
        QTest::newRow("installer") << "Pictrove-Setup-9.9.9.exe"
                                   << "windows" << true;
        QTest::newRow("installer in capitals") << "PICTROVE-SETUP.EXE"
                                               << "windows" << true;
        QTest::newRow("parent folder") << "../x.AppImage"
                                       << "linux" << false;
        QTest::newRow("plain ..") << ".."
                                  << "linux" << false;
        // Two dots in a row are refused anywhere in the name, even where they could not lead to a
        // parent folder.
        QTest::newRow("dots inside") << "Pictrove..AppImage"
                                     << "linux" << false;
        QTest::newRow("absolute") << "/etc/x.AppImage"
                                  << "linux" << false;
        QTest::newRow("folder") << "bin/x.AppImage"
                                << "linux" << false;
        QTest::newRow("backslash") << "..\\x.exe"
                                   << "windows" << false;
        // There is no slash in it, yet Windows reads the name as a path relative to the current
        // folder of drive C.
        QTest::newRow("drive") << "C:x.exe"
                               << "windows" << false;
        QTest::newRow("empty") << ""
                               << "linux" << false;
        QTest::newRow("extension only") << ".AppImage"
                                        << "linux" << false;
        QTest::newRow("shell script") << "install.sh"
                                      << "linux" << false;
        QTest::newRow("installer on Linux") << "setup.exe"
                                            << "linux" << false;
        QTest::newRow("AppImage on Windows") << "Pictrove.AppImage"
                                             << "windows" << false;
        QTest::newRow("line break") << "a\nb.AppImage"
                                    << "linux" << false;
        // Joined from pieces, because a QString made from a plain C string would end at the NUL
        // and the row would test just "a".
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral(".AppImage") << "linux" << false;
        // U+202E makes the text after it display from right to left, so a person would see another
        // name than the one on disk.
        QTest::newRow("bidi override") << QStringLiteral("gpj") + QChar(0x202e) + QStringLiteral(".AppImage") << "linux"
                                       << false;
        QTest::newRow("leading blank") << " x.AppImage"
                                       << "linux" << false;
        QTest::newRow("wildcard") << "*.exe"
                                  << "windows" << false;
    }
    void plain_file_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, platform);
        QFETCH(bool, plain);
        QCOMPARE(is_plain_file_name(name, platform), plain);
    }

    // QByteArray::fromBase64 by default skips characters it does not know; the strict decoder
    // returns no value instead. The first three rows show the padding: 6 bytes fill eight
    // characters, 5 bytes need one pad and 4 bytes need two.
    void strict_base64_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("plain") << QByteArray("aGVsbG8h") << true << QByteArray("hello!");
        QTest::newRow("one pad") << QByteArray("aGVsbG8=") << true << QByteArray("hello");
        QTest::newRow("two pads") << QByteArray("aGVsbA==") << true << QByteArray("hell");
        QTest::newRow("pad inside") << QByteArray("aG=sbA==") << false << QByteArray();
        QTest::newRow("three pads") << QByteArray("aGV===") << false << QByteArray();
        // Six characters, which is no multiple of four.
        QTest::newRow("missing pad") << QByteArray("aGVsbA") << false << QByteArray();
        // Eight characters, so the length is right and only "-" and "_", which belong to the URL
        // form of Base64, make it fail.
        QTest::newRow("URL alphabet") << QByteArray("aGV-bA__") << false << QByteArray();
        QTest::newRow("blank inside") << QByteArray("aGVs bA==") << false << QByteArray();
        // Empty input is an error and not an empty result, so an empty signature file never counts
        // as decoded.
        QTest::newRow("empty") << QByteArray() << false << QByteArray();
    }
    void strict_base64()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, decoded);
        const auto result = decode_base64_strict(text);
        QCOMPARE(result.has_value(), valid);
        // Here the optional surely has a value: the comparison above has already returned if it
        // did not match the expectation.
        if (valid)
            QCOMPARE(*result, decoded);
    }

    // The signature covers the exact bytes of the manifest, and one fitting key in the list is
    // enough. Each refused row starts from the good case and spoils one thing, so its refusal has
    // a single cause.
    void verifies_signatures()
    {
        const QByteArray manifest = "{\"version\":\"9.9.9\",\"files\":{}}";
        const QByteArray good = signature_of(key_, manifest);
        QVERIFY(!good.isEmpty());
        const QStringList keys = {key_.public_key};
        // The decoded signature lets rows change or shorten it and encode it again. The result is
        // still proper Base64, so those rows get past the decoder and test the signature check
        // itself.
        const QByteArray raw = QByteArray::fromBase64(good.trimmed());

        struct Case {
            const char *name;
            QByteArray manifest;
            QByteArray signature;
            QStringList keys;
            bool valid;
        };
        // White space around the signature is dropped, but a break inside it is not allowed. A
        // signature of 64 bytes fills 88 characters with two pads at the end, so chopped(2) takes
        // away just the padding. "AAAA" is proper Base64 but gives 3 bytes, where a key has 32. A
        // key that cannot be read is passed over and the next one is tried.
        const QList<Case> cases = {
            {"good", manifest, good, keys, true},
            {"white space around", manifest, "\n  " + good.trimmed() + " \r\n\t", keys, true},
            {"second of two keys", manifest, good, {other_.public_key, key_.public_key}, true},
            {"broken key first", manifest, good, {QStringLiteral("not a key"), key_.public_key}, true},
            {"one byte of the manifest changed", flip_byte(manifest, 5), good, keys, false},
            {"one more byte", manifest + ' ', good, keys, false},
            {"signature of another key", manifest, signature_of(other_, manifest), keys, false},
            {"signature changed", manifest, flip_byte(raw, 10).toBase64(), keys, false},
            {"bad Base64", manifest, "@@" + good.mid(2), keys, false},
            {"Base64 without padding", manifest, good.trimmed().chopped(2), keys, false},
            {"line break inside", manifest, good.left(20) + '\n' + good.mid(20), keys, false},
            {"signature too short", manifest, raw.left(63).toBase64(), keys, false},
            {"empty signature", manifest, QByteArray(), keys, false},
            {"no keys", manifest, good, {}, false},
            {"key of the wrong size", manifest, good, {QStringLiteral("AAAA")}, false},
        };
        // The case's name is the failure message, since a loop has no row name for QTest to print.
        for (const Case &c : cases)
            QVERIFY2(verify(c.manifest, c.signature, c.keys) == c.valid, c.name);
    }

    // With two arguments, verify uses the keys built into the program. An empty list would refuse
    // each update, and a key that does not decode to 32 bytes could never match.
    void the_build_trusts_its_keys()
    {
        QVERIFY(!public_keys().isEmpty());
        for (const QString &key : public_keys()) {
            const auto raw = decode_base64_strict(key.toLatin1());
            QVERIFY2(raw && raw->size() == 32, qPrintable(key));
        }
        // A manifest signed by a key of this run is not trusted by the build.
        const QByteArray manifest = "{}";
        QVERIFY(!verify(manifest, signature_of(key_, manifest)));
        // A build configured without openssl has no test key, and then the positive check is left
        // out instead of failing.
        const SigningKey build = build_test_key();
        if (build.valid()) {
            QVERIFY(public_keys().contains(build.public_key));
            QVERIFY(verify(manifest, signature_of(build, manifest)));
        }
    }

    void signing_tool_keeps_keys_private_and_never_overwrites()
    {
        // The file may be readable by its owner but not by the group or others, so none of the
        // masked bits may remain.
        QCOMPARE(
            QFileInfo(key_.private_key).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // A second keygen for the same path must fail. Reading the public key afterwards and
        // comparing it with the first one shows that the refused call also left the old file as it
        // was.
        QVERIFY(run_sign_tool({QStringLiteral("keygen"), key_.private_key}).status != 0);
        const ToolResult pub = run_sign_tool({QStringLiteral("public-key"), key_.private_key});
        QCOMPARE(pub.status, 0);
        QCOMPARE(QString::fromLatin1(pub.out.trimmed()), key_.public_key);
    }

    // Follows one entry from JSON into a Release. The manifest names no channel, and the result
    // still says "stable". Fields the parser has no use for stay in data, where the chosen entry
    // is also stored under "file".
    void reads_manifests()
    {
        const QJsonObject entry {{"name", "Pictrove-9.9.9.AppImage"}, {"url", "https://cdn.example/p.AppImage"},
            {"size", 1234}, {"sha256", QString(64, QLatin1Char('a'))}};
        QJsonObject manifest = manifest_json(QStringLiteral("9.9.9"), QString(), entry);
        manifest.insert(QStringLiteral("notes"), QStringLiteral("carried along"));
        const Release release = parse_manifest(json_bytes(manifest), QStringLiteral("linux"));
        QCOMPARE(release.version, QStringLiteral("9.9.9"));
        QCOMPARE(release.channel, QStringLiteral("stable"));
        QCOMPARE(release.file.name, QStringLiteral("Pictrove-9.9.9.AppImage"));
        QCOMPARE(release.file.url, QStringLiteral("https://cdn.example/p.AppImage"));
        QCOMPARE(release.file.size, 1234);
        QCOMPARE(release.data.value(QStringLiteral("notes")).toString(), QStringLiteral("carried along"));
        QCOMPARE(release.data.value(QStringLiteral("file")).toObject(), entry);

        // A Flatpak takes the "linux" entry when there is no entry of its own, and its own otherwise.
        QCOMPARE(parse_manifest(json_bytes(manifest), QStringLiteral("flatpak")).file.name, release.file.name);
        QJsonObject own = entry;
        own.insert(QStringLiteral("name"), QStringLiteral("Flat.AppImage"));
        // QJsonObject hands out copies, so the changed "files" object has to be inserted into the
        // manifest again; without that the new entry would be lost.
        QJsonObject files = manifest.value(QStringLiteral("files")).toObject();
        files.insert(QStringLiteral("flatpak"), own);
        manifest.insert(QStringLiteral("files"), files);
        QCOMPARE(
            parse_manifest(json_bytes(manifest), QStringLiteral("flatpak")).file.name, QStringLiteral("Flat.AppImage"));
    }

    // A field that is missing, empty or of the wrong type gives the first message. The second is
    // for a name that is there but cannot be used on this platform, which is why an empty name
    // belongs to the first group.
    void refuses_incomplete_manifests_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("message");
        const QString incomplete = QStringLiteral("Die Versionsdatei ist unvollständig.");
        const QString bad_name =
            QStringLiteral("Die Versionsdatei nennt keinen gültigen Dateinamen für dieses System.");
        const QJsonObject entry {{"name", "P.AppImage"}, {"url", "https://cdn.example/p"}, {"size", 10},
            {"sha256", QString(64, QLatin1Char('a'))}};
        // Starts from a complete entry and replaces one field, or removes it when the value is
        // Undefined. Each row thus fails because of that field and nothing else.
        auto with = [&](const QString &field, const QJsonValue &value) {
            QJsonObject e = entry;
            if (value.isUndefined())
                e.remove(field);
            else
                e.insert(field, value);
            return json_bytes(manifest_json(QStringLiteral("9.9.9"), QStringLiteral("stable"), e));
        };
        QTest::newRow("not JSON") << QByteArray("{nope") << incomplete;
        QTest::newRow("an array") << QByteArray("[]") << incomplete;
        QTest::newRow("no files") << json_bytes({{"version", "9.9.9"}}) << incomplete;
        // The entry is complete but listed for windows only, and linux has no other entry to fall
        // back on.
        QTest::newRow("no entry for linux")
            << json_bytes(manifest_json(QStringLiteral("9.9.9"), {}, entry, {QStringLiteral("windows")})) << incomplete;
        QJsonObject no_version = manifest_json(QStringLiteral("9.9.9"), {}, entry);
        no_version.remove(QStringLiteral("version"));
        QTest::newRow("no version") << json_bytes(no_version) << incomplete;
        QJsonObject numeric_version = no_version;
        numeric_version.insert(QStringLiteral("version"), 9);
        QTest::newRow("version a number") << json_bytes(numeric_version) << incomplete;
        QJsonObject numeric_channel = manifest_json(QStringLiteral("9.9.9"), {}, entry);
        numeric_channel.insert(QStringLiteral("channel"), 1);
        QTest::newRow("channel a number") << json_bytes(numeric_channel) << incomplete;
        QTest::newRow("no name") << with(QStringLiteral("name"), QJsonValue::Undefined) << incomplete;
        QTest::newRow("no url") << with(QStringLiteral("url"), QJsonValue::Undefined) << incomplete;
        QTest::newRow("url not http") << with(QStringLiteral("url"), QStringLiteral("file:///etc/passwd"))
                                      << incomplete;
        QTest::newRow("no size") << with(QStringLiteral("size"), QJsonValue::Undefined) << incomplete;
        QTest::newRow("size negative") << with(QStringLiteral("size"), -1) << incomplete;
        // JSON has one kind of number, so a fraction can turn up where bytes are counted. It is
        // refused, not rounded.
        QTest::newRow("size a fraction") << with(QStringLiteral("size"), 1.5) << incomplete;
        QTest::newRow("size a text") << with(QStringLiteral("size"), QStringLiteral("10")) << incomplete;
        QTest::newRow("no digest") << with(QStringLiteral("sha256"), QJsonValue::Undefined) << incomplete;
        QTest::newRow("name with parent folder") << with(QStringLiteral("name"), QStringLiteral("../x")) << bad_name;
        QTest::newRow("absolute name") << with(QStringLiteral("name"), QStringLiteral("/etc/x")) << bad_name;
        QTest::newRow("empty name") << with(QStringLiteral("name"), QString()) << incomplete;
        QTest::newRow("shell script") << with(QStringLiteral("name"), QStringLiteral("run.sh")) << bad_name;
    }
    void refuses_incomplete_manifests()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, message);
        try {
            parse_manifest(manifest, QStringLiteral("linux"));
            // Reached only when nothing was thrown; QFAIL then ends the slot.
            QFAIL("accepted");
        } catch (const UpdateError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void which_copies_install()
    {
        QVERIFY(installed_for_user(QStringLiteral("C:/Users/a/AppData/Local/Programs"),
            QStringLiteral("C:/Users/a/AppData/Local/Programs/Pictrove Desktop/pictrove.exe")));
        // Slashes of either kind and letter case make no difference, as in Windows paths
        // themselves.
        QVERIFY(installed_for_user(QStringLiteral("C:\\Users\\a\\AppData\\Local\\Programs"),
            QStringLiteral("c:\\users\\A\\appdata\\local\\programs\\Pictrove\\pictrove.exe")));
        QVERIFY(!installed_for_user(QStringLiteral("C:/Users/a/AppData/Local/Programs"),
            QStringLiteral("C:/Users/a/Downloads/Pictrove/pictrove.exe")));
        // "ProgramsOther" begins with "Programs", so comparing the beginning of the text is not
        // enough: the match has to end at a folder boundary.
        QVERIFY(!installed_for_user(QStringLiteral("C:/Users/a/AppData/Local/Programs"),
            QStringLiteral("C:/Users/a/AppData/Local/ProgramsOther/pictrove.exe")));
        // An empty folder would be the beginning of any path and must not match.
        QVERIFY(!installed_for_user(QString(), QStringLiteral("C:/pictrove.exe")));

        // Linux: this test program is no AppImage, unless APPIMAGE says it is.
        {
            ScopedEnv appimage("APPIMAGE", QByteArray());
            QVERIFY(!can_install());
            QCOMPARE(current_appimage(), QString());
            QCOMPARE(download_dir(), QDir::tempPath());
        }
        QTemporaryDir dir;
        // The real file lies one folder below the link, so the two folders differ and the checks
        // at the end can tell which one was used.
        const QString real = dir.filePath(QStringLiteral("real/Pictrove.AppImage"));
        QDir().mkpath(QFileInfo(real).absolutePath());
        // Creates an empty file, closed again at the end of the statement. It has to exist,
        // because canonicalFilePath gives an empty text for a missing file.
        QFile(real).open(QIODevice::WriteOnly);
        QVERIFY(QFile::link(real, dir.filePath(QStringLiteral("Pictrove.AppImage"))));
        ScopedEnv appimage("APPIMAGE", QFile::encodeName(dir.filePath(QStringLiteral("Pictrove.AppImage"))));
        QVERIFY(can_install());
        // Links resolved: the download goes beside the real file, on its file system.
        QCOMPARE(current_appimage(), QFileInfo(real).canonicalFilePath());
        QCOMPARE(download_dir(), QFileInfo(real).canonicalPath());
    }

    void installer_command_line()
    {
        const QStringList args = installer_arguments(QStringLiteral("C:/Users/A B/Temp/Pictrove-Update.log"));
        // The log path goes in unquoted although it holds a blank; quoting is left to
        // windows_command_line.
        QCOMPARE(args,
            QStringList({"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/update=1",
                QDir::toNativeSeparators(QStringLiteral("C:/Users/A B/Temp/Pictrove-Update.log")).prepend("/LOG=")}));
        QVERIFY(installer_log().endsWith(QStringLiteral("/Pictrove-Update.log")));

        QCOMPARE(windows_command_line(QStringLiteral("C:\\T\\setup.exe"), {QStringLiteral("/VERYSILENT")}),
            QStringLiteral("C:\\T\\setup.exe /VERYSILENT"));
        // An argument that is empty or holds a blank or a quote is put in quotes. A quote inside
        // gets a backslash in front, and a backslash just before the closing quote is doubled, or
        // it would escape that quote. The last argument needs no quotes, so its backslash at the
        // end stays single.
        QCOMPARE(windows_command_line(QStringLiteral("C:\\Temp dir\\setup.exe"),
                     {QStringLiteral("/LOG=C:\\A B\\x.log"), QString(), QStringLiteral("a\"b"),
                         QStringLiteral("ends with \\"), QStringLiteral("C:\\x\\")}),
            QStringLiteral("\"C:\\Temp dir\\setup.exe\" \"/LOG=C:\\A B\\x.log\" \"\" \"a\\\"b\" "
                           "\"ends with \\\\\" C:\\x\\"));
        // A backslash before a quote becomes three: two stand for the backslash itself and the
        // third escapes the quote.
        QCOMPARE(windows_command_line(QStringLiteral("a"), {QStringLiteral("back\\\"quote")}),
            QStringLiteral("a \"back\\\\\\\"quote\""));
    }

    // The entries are sorted without regard to case: "b" comes before "Path", while plain
    // character order would put the capital first. Each entry ends with a NUL, and one more NUL
    // ends the block.
    void installer_environment_block()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("b"), QStringLiteral("2"));
        env.insert(QStringLiteral("A"), QStringLiteral("1"));
        // The name itself starts with "=", the form in which Windows keeps the current folder of a
        // drive.
        env.insert(QStringLiteral("=C:"), QStringLiteral("C:\\x"));
        env.insert(QStringLiteral("Path"), QStringLiteral("C:\\Windows;x=y"));
        const std::wstring block = windows_environment_block(env);
        // The NULs are added one by one, because a wstring made from a literal would stop at the
        // first of them.
        const std::wstring expected = std::wstring(L"=C:=C:\\x") + L'\0' + L"A=1" + L'\0' + L"b=2" + L'\0' +
            L"Path=C:\\Windows;x=y" + L'\0' + L'\0';
        QVERIFY(block == expected);
    }

    // Both variables are set first, so their absence is the work of launch_env. PATH shows that
    // the rest of the environment is passed on.
    void launch_environment_drops_the_hand_over()
    {
        ScopedEnv wait("PICTROVE_WAIT_PID", "4711");
        ScopedEnv appimage("APPIMAGE", "/tmp/x.AppImage");
        const QProcessEnvironment env = launch_env();
        QVERIFY(!env.contains(QStringLiteral("PICTROVE_WAIT_PID")));
        QVERIFY(!env.contains(QStringLiteral("APPIMAGE")));
        QVERIFY(env.contains(QStringLiteral("PATH")));
    }

    // Only plain digits above 0 are accepted, and never the number given as second argument.
    // Signs, blanks and letters spoil the whole text.
    void wait_pid_values()
    {
        QVERIFY(is_wait_pid(QStringLiteral("4711"), 1));
        QVERIFY(!is_wait_pid(QStringLiteral("4711"), 4711));
        QVERIFY(!is_wait_pid(QStringLiteral("0"), 1));
        QVERIFY(!is_wait_pid(QStringLiteral("-1"), 1));
        QVERIFY(!is_wait_pid(QStringLiteral("12a"), 1));
        QVERIFY(!is_wait_pid(QStringLiteral(" 12"), 1));
        QVERIFY(!is_wait_pid(QString(), 1));
        // Cut to 32 bits, this would turn into 1215752191, the number of some other process, so it
        // has to be refused.
        QVERIFY(!is_wait_pid(QStringLiteral("99999999999"), 1));
    }
};

// Runs the slots with a QCoreApplication and so needs no display. The moc file below it is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(UpdateLogicTest)
#include "test_update_logic.moc"
