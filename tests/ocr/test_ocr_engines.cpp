// Recognition with stand-in programs for Tesseract and PowerShell: the command lines they get,
// the prepared image they read, and every failure message. The temporary folder is private, so
// a recognition that leaves its file behind is seen.
#include "core/logger.h"
#include "core/paths.h"
#include "ocr/engines.h"
#include "ocr/ocr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

using namespace pictrove::ocr;

namespace {

// The tests write small shell scripts into a private bin folder, name them as engines in an
// Engines value, and check the text or the OcrError message that recognition gives back. The
// scripts leave what they received in the out folder, where seen() reads it. initTestCase has to
// come first: it creates the folders and redirects TMPDIR and the configuration folder before
// anything is recognised or logged. After each test, cleanup checks that the temporary folder is
// empty. The out folder is not emptied between tests, so evidence files need names that no other
// test relies on being absent.
QImage sample_image()
{
    // Both sides are below 1600, so the prepared picture is expected at twice the size, 800 x 200.
    // The strong red makes a missing grey conversion show.
    QImage image(400, 100, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 30));
    return image;
}

}  // namespace

class OcrEnginesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root_;
    QString bin_;
    QString tmp_;
    QString out_;

    // A shell script standing in for an engine; `@OUT@` in its body is the folder where it may
    // leave what it saw.
    QString fake(const QString &name, QString body)
    {
        const QString path = QDir(bin_).filePath(name);
        QFile file(path);
        // Truncating lets a test or data row replace an earlier script of the same name, such as
        // "tesseract".
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // The folder goes into the script as plain text and is used there unquoted, so its path
        // must hold no blanks or shell characters.
        body.replace(QStringLiteral("@OUT@"), out_);
        file.write(QByteArrayLiteral("#!/bin/sh\n") + body.toUtf8());
        // Closing flushes the script and ends the write access before it is run; Linux refuses to
        // execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // What a script left in the out folder. A file that is absent reads as empty, so a script that
    // never ran shows up as a failed comparison in the caller.
    QString seen(const QString &name) const
    {
        QFile file(QDir(out_).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    // Hidden and System widen the listing to dot files, sockets and broken links, so these count
    // as leftovers too. Folders are not listed.
    QStringList temp_files() const { return QDir(tmp_).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Leaves powershell unset, so recognition is expected to go straight to the given program.
    Engines tesseract_only(const QString &program, const QString &languages = QStringLiteral("deu+eng"))
    {
        Engines engines;
        engines.tesseract = program;
        // Captured by value, because the returned Engines outlives this call's parameters.
        engines.languages = [languages] { return languages; };
        engines.timeout_ms = 10000;
        return engines;
    }

    // Turns a recognition that should fail into its message. If it succeeds instead, the text
    // comes back behind a prefix, so the caller's comparison fails and shows what was recognised.
    QString failure_of(const Engines &engines)
    {
        try {
            const QString text = recognize_with(sample_image(), engines);
            return QStringLiteral("no error, text: ") + text;
        } catch (const OcrError &e) {
            return e.message();
        }
    }

    // The log covers the whole run, so callers search it for a line instead of comparing all of
    // it.
    QString read_log() const
    {
        QFile file(pictrove::log_path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        bin_ = root_.filePath(QStringLiteral("bin"));
        tmp_ = root_.filePath(QStringLiteral("tmp"));
        out_ = root_.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(bin_) && QDir().mkpath(tmp_) && QDir().mkpath(out_));
        // On Unix, QDir::tempPath follows TMPDIR. The next line proves that the redirection took
        // effect; otherwise cleanup would watch a folder nobody writes to.
        qputenv("TMPDIR", QFile::encodeName(tmp_));
        QCOMPARE(QDir::tempPath(), tmp_);
        // Has to precede setup_logging, because the log file lies under the configuration folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root_.filePath(QStringLiteral("config"))));
        pictrove::setup_logging();
    }

    // Qt Test calls this after every test function and after every data row; the names of leftover
    // files become the failure message.
    void cleanup() { QVERIFY2(temp_files().isEmpty(), qPrintable(temp_files().join(QLatin1Char(' ')))); }

    void tesseract_gets_the_prepared_image_and_its_output_is_cleaned()
    {
        // The script must copy the image while it runs, since the file has to be gone by the time
        // recognition returns. Its output carries trailing blanks, a tab, carriage returns and a
        // form feed for the clean-up to remove.
        const QString program = fake(QStringLiteral("tesseract"),
            QStringLiteral("printf '%s\\n' \"$@\" > @OUT@/args\n"
                           "cp \"$1\" @OUT@/seen.png\n"
                           "printf 'Erste Zeile  \\r\\n\\r\\nZweite \\303\\244nderung\\t\\n\\f'\n"));
        QCOMPARE(
            recognize_with(sample_image(), tesseract_only(program)), QStringLiteral("Erste Zeile\n\nZweite änderung"));

        const QStringList args = seen(QStringLiteral("args")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(args.size(), 6);
        // The file name itself varies, so only its folder and its suffix are checked; the five
        // arguments after it are compared exactly.
        QVERIFY2(args.at(0).startsWith(tmp_ + QLatin1Char('/')) && args.at(0).endsWith(QStringLiteral(".png")),
            qPrintable(args.at(0)));
        QCOMPARE(args.mid(1),
            QStringList({QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("3"), QStringLiteral("-l"),
                QStringLiteral("deu+eng")}));

        const QImage read(QDir(out_).filePath(QStringLiteral("seen.png")));
        QCOMPARE(read.size(), QSize(800, 200));
        // isGrayscale judges the colours, so it holds whichever pixel format the PNG reader
        // chooses.
        QVERIFY(read.isGrayscale());
    }

    // Without languages the -l switch has to vanish along with its value, leaving four arguments.
    // The script overwrites the args file, so a list from an earlier test cannot satisfy the
    // check.
    void no_language_argument_without_languages()
    {
        const QString program =
            fake(QStringLiteral("tesseract"), QStringLiteral("printf '%s\\n' \"$@\" > @OUT@/args\nprintf 'Text\\n'\n"));
        QCOMPARE(recognize_with(sample_image(), tesseract_only(program, QString())), QStringLiteral("Text"));
        const QStringList args = seen(QStringLiteral("args")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(args.mid(1), QStringList({QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("3")}));
    }

    void nothing_recognised_is_empty_not_an_error()
    {
        // The output is a lone form feed with exit status 0. Clean-up leaves nothing of it, and
        // that counts as a result.
        const QString program = fake(QStringLiteral("tesseract"), QStringLiteral("printf '\\f'\n"));
        QCOMPARE(recognize_with(sample_image(), tesseract_only(program)), QString());
    }

    void null_image_runs_nothing()
    {
        // The marker file is the only evidence that the program ran; no other script here writes
        // one named "ran".
        const QString program = fake(QStringLiteral("tesseract"), QStringLiteral("touch @OUT@/ran\n"));
        QCOMPARE(recognize_with(QImage(), tesseract_only(program)), QString());
        QVERIFY(!QFile::exists(QDir(out_).filePath(QStringLiteral("ran"))));
    }

    void tesseract_failures_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // The excerpt is trimmed and then cut to 300 characters: "Error: " takes 7 of them, so 293
        // of the 400 x remain.
        QTest::newRow("exit status with a long error")
            << QStringLiteral("printf '  Error: %s\\n' $(printf 'x%.0s' $(seq 1 400)) >&2\nexit 1\n")
            << QStringLiteral("tesseract fehlgeschlagen: Error: ") + QString(300 - 7, QLatin1Char('x'));
        // The byte \377 cannot occur in UTF-8, so it decodes to one replacement character.
        QTest::newRow("undecodable error output")
            << QStringLiteral("printf 'Fehler \\377\\n' >&2\nexit 2\n")
            << QStringLiteral("tesseract fehlgeschlagen: Fehler ") + QChar(QChar::ReplacementCharacter);
        // $$ is the shell's own process id, so the script ends by a signal and not by an exit
        // status. What it wrote to standard error before that must still reach the message.
        QTest::newRow("killed by a signal") << QStringLiteral("printf 'abgest\\303\\274rzt\\n' >&2\nkill -KILL $$\n")
                                            << QStringLiteral("tesseract fehlgeschlagen: abgestürzt");
    }

    void tesseract_failures()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QCOMPARE(failure_of(tesseract_only(fake(QStringLiteral("tesseract"), body))), expected);
    }

    void tesseract_missing()
    {
        // An empty path means that no program was found.
        QCOMPARE(failure_of(tesseract_only(QString())),
            QStringLiteral("Für die Texterkennung fehlt tesseract (Paket tesseract-ocr und tesseract-ocr-deu)."));
    }

    void tesseract_cannot_start()
    {
        // A file that is not executable.
        const QString path = QDir(bin_).filePath(QStringLiteral("not-a-program"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString message = failure_of(tesseract_only(path));
        // The reason after the prefix comes from the system and can differ, so it only has to be
        // present.
        QVERIFY2(message.startsWith(QStringLiteral("tesseract nicht ausführbar: ")) &&
                message.size() > QStringLiteral("tesseract nicht ausführbar: ").size(),
            qPrintable(message));
    }

    void tesseract_time_limit_kills_it()
    {
        // exec puts sleep in the shell's place under the same process id. The recorded id is
        // therefore that of the process which must die, and no child is left sleeping.
        const QString program =
            fake(QStringLiteral("tesseract"), QStringLiteral("echo $$ > @OUT@/pid\nexec sleep 60\n"));
        Engines engines = tesseract_only(program);
        // 1000 ms appears as "1 s" in the message.
        engines.timeout_ms = 1000;
        QCOMPARE(failure_of(engines), QStringLiteral("tesseract nicht ausführbar: Zeitüberschreitung nach 1 s"));
        const pid_t pid = seen(QStringLiteral("pid")).trimmed().toInt();
        // Guards the next call: kill with process id 0 addresses the test's own process group and
        // would succeed.
        QVERIFY(pid > 0);
        // Signal 0 only asks whether the process exists. ESRCH also shows that it was reaped,
        // since a zombie would still be found.
        QCOMPARE(::kill(pid, 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    void languages_query()
    {
        // Any other first argument ends with status 9, so the right answer also proves the
        // --list-langs call. "osd" is dropped and deu comes before eng, although the listing has
        // them the other way round.
        const QString listing = fake(QStringLiteral("tesseract"),
            QStringLiteral("[ \"$1\" = --list-langs ] || exit 9\n"
                           "printf 'List of available languages in \"/x/\" (3):\\neng\\nosd\\ndeu\\n'\n"));
        QCOMPARE(query_tesseract_languages(listing, 5000), QStringLiteral("deu+eng"));
        // Here the listing arrives on standard error and has to be read all the same.
        const QString old = fake(QStringLiteral("tesseract3"),
            QStringLiteral("printf 'List of available languages (2):\\nfra\\nosd\\n' >&2\n"));
        QCOMPARE(query_tesseract_languages(old, 5000), QStringLiteral("fra"));
        // A complete listing is printed, but the program outlives the 500 ms limit, so its output
        // is discarded.
        const QString slow =
            fake(QStringLiteral("tesseract-slow"), QStringLiteral("printf 'List (1):\\neng\\n'\nexec sleep 60\n"));
        QCOMPARE(query_tesseract_languages(slow, 500), QString());
        QCOMPARE(query_tesseract_languages(QDir(bin_).filePath(QStringLiteral("missing")), 500), QString());
    }

    void windows_engine_gets_the_file_and_the_script()
    {
        // The arguments are separated by NUL because the script text may contain line breaks. The
        // image path arrives in an environment variable, not as an argument.
        const QString powershell = fake(QStringLiteral("powershell"),
            QStringLiteral("printf '%s\\0' \"$@\" > @OUT@/ps-args\n"
                           "printf '%s' \"$PICTROVE_OCR_FILE\" > @OUT@/ps-file\n"
                           "cp \"$PICTROVE_OCR_FILE\" @OUT@/ps-seen.png\n"
                           "printf '\\357\\273\\277Gr\\303\\266\\303\\237e  \\r\\nZeile zwei\\r\\n'\n"));
        Engines engines;
        engines.powershell = powershell;
        engines.timeout_ms = 10000;
        // The byte order mark, the trailing blanks and the carriage returns must all be gone.
        QCOMPARE(recognize_with(sample_image(), engines), QStringLiteral("Größe\nZeile zwei"));

        const QStringList args = seen(QStringLiteral("ps-args")).split(QChar(0));
        // The NUL after the last argument makes split add an empty seventh item, so only the first
        // six are compared.
        QCOMPARE(args.mid(0, 6),
            QStringList(
                {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
                    QStringLiteral("Bypass"), QStringLiteral("-Command"), WINDOWS_SCRIPT}));
        const QString file = seen(QStringLiteral("ps-file"));
        QVERIFY2(file.startsWith(tmp_ + QLatin1Char('/')) && file.endsWith(QStringLiteral(".png")), qPrintable(file));
        QCOMPARE(QImage(QDir(out_).filePath(QStringLiteral("ps-seen.png"))).size(), QSize(800, 200));
    }

    void windows_engine_failures_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<QString>("expected");
        // Only the ends of the error output are trimmed; the line break inside it stays, carriage
        // return included.
        QTest::newRow("script error")
            << QStringLiteral("printf 'Keine OCR-Sprache installiert\\r\\nIn Zeile:1 Zeichen:1\\r\\n' >&2\nexit 1\n")
            << 10000
            << QStringLiteral("Texterkennung von Windows fehlgeschlagen: Keine OCR-Sprache installiert\r\n"
                              "In Zeile:1 Zeichen:1");
        QTest::newRow("time limit") << QStringLiteral("exec sleep 60\n") << 1000
                                    << QStringLiteral(
                                           "Texterkennung von Windows nicht erreichbar: Zeitüberschreitung nach 1 s");
    }

    void windows_engine_failures()
    {
        QFETCH(QString, body);
        QFETCH(int, timeout_ms);
        QFETCH(QString, expected);
        // No tesseract is set, so there is nothing to fall back to and the Windows message itself
        // must surface.
        Engines engines;
        engines.powershell = fake(QStringLiteral("powershell"), body);
        engines.timeout_ms = timeout_ms;
        QCOMPARE(failure_of(engines), expected);
    }

    void windows_engine_cannot_start()
    {
        Engines engines;
        engines.powershell = QDir(bin_).filePath(QStringLiteral("no-powershell"));
        const QString message = failure_of(engines);
        QVERIFY2(message.startsWith(QStringLiteral("Texterkennung von Windows nicht erreichbar: ")) &&
                message.size() > QStringLiteral("Texterkennung von Windows nicht erreichbar: ").size(),
            qPrintable(message));
    }

    void windows_failure_falls_back_to_tesseract()
    {
        Engines engines = tesseract_only(fake(QStringLiteral("tesseract"), QStringLiteral("echo Von tesseract\n")));
        engines.powershell =
            fake(QStringLiteral("powershell"), QStringLiteral("echo 'Keine OCR-Sprache installiert' >&2\nexit 1\n"));
        QCOMPARE(recognize_with(sample_image(), engines), QStringLiteral("Von tesseract"));
        // The fallback hides the failure from the caller, so the warning in the log is what still
        // tells of it.
        QVERIFY(read_log().contains(QStringLiteral(" - WARNING - Windows-OCR fehlgeschlagen, nehme tesseract: "
                                                   "Texterkennung von Windows fehlgeschlagen: "
                                                   "Keine OCR-Sprache installiert\n")));
    }

    void windows_success_does_not_ask_tesseract()
    {
        Engines engines = tesseract_only(fake(QStringLiteral("tesseract"), QStringLiteral("touch @OUT@/t-ran\n")));
        bool asked = false;
        // Sets a flag when called, which shows that even the language query is skipped once
        // Windows has delivered text.
        engines.languages = [&asked] {
            asked = true;
            return QStringLiteral("deu");
        };
        engines.powershell = fake(QStringLiteral("powershell"), QStringLiteral("echo Von Windows\n"));
        QCOMPARE(recognize_with(sample_image(), engines), QStringLiteral("Von Windows"));
        QVERIFY(!asked);
        QVERIFY(!QFile::exists(QDir(out_).filePath(QStringLiteral("t-ran"))));
    }

    void unwritable_temporary_folder()
    {
        qputenv("TMPDIR", QFile::encodeName(root_.filePath(QStringLiteral("does-not-exist"))));
        const QString message =
            failure_of(tesseract_only(fake(QStringLiteral("tesseract"), QStringLiteral("echo x\n"))));
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and later recognitions would inherit the broken folder.
        qputenv("TMPDIR", QFile::encodeName(tmp_));
        QCOMPARE(message, QStringLiteral("Bild für die Texterkennung nicht speicherbar."));
    }
};

QTEST_GUILESS_MAIN(OcrEnginesTest)
#include "test_ocr_engines.moc"
