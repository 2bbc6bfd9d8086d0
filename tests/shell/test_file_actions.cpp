// File actions as real processes of the built program against the local service, in the
// headless desktop: uploads of one and several files, some of them missing or refused, signed
// out; the editor opened on a file and left by discarding, uploading, copying, saving and text
// recognition; the links and images on the clipboard after the process has ended, the
// notifications dunst received, the exit statuses and the log.
#include "shell/file_action_support.h"
#include "support/testmain.h"

#include <QFont>
#include <QImageReader>
#include <QPainter>

using namespace pictrove::testing;

namespace {

// The status stays -1 until a normal exit has been seen. A program that did not start, hung or
// crashed therefore matches neither 0 nor 1, the two statuses the tests expect.
struct Finished {
    int status = -1;
    QString output;
};

// Runs the program to its end.
Finished run_program(const QProcessEnvironment &env, const QStringList &arguments, int timeout_ms = 90000)
{
    // Environment and channel mode are taken over when the process starts, so both are set before
    // start(). Merged channels put stderr into the output too.
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(PROGRAM, arguments);
    Finished done;
    if (!p.waitForStarted(10000))
        return done;
    // After a timeout the process is killed and waited for, so it is gone before the QProcess is
    // destroyed. The kill counts as a crash exit, which turns the status below into -1, while the
    // output so far is still collected.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
    }
    // exitCode() means something only after a normal exit; an end by a signal is given as -1.
    done.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    done.output = QString::fromUtf8(p.readAll());
    return done;
}

// The usual case: the home's own environment and the default limit of 90 seconds. Tests that
// change the environment call the other overload.
Finished run_program(const FileActionHome &home, const QStringList &arguments)
{
    return run_program(home.env(), arguments);
}

// The program started with the editor on a file, driven with xdotool.
class EditorProcess {
public:
    // A failed start is not reported here. It shows in wait_for_window(), whose loop runs only
    // while the process does and then returns false at once.
    EditorProcess(const QProcessEnvironment &env, const QStringList &arguments)
    {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(PROGRAM, arguments);
        process_.waitForStarted(10000);
    }
    // edit_in_window() also returns early when no window came or the program did not end. Killing
    // the process here keeps its window from staying on the desktop, where the next test would
    // find it.
    ~EditorProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits for the editor's window on the file and gives it the focus.
    bool wait_for_window(const QString &file_name)
    {
        // The search is tied to this process, so an editor window of another one cannot be taken
        // for it.
        const QString pid = QString::number(process_.processId());
        QDeadlineTimer deadline(60000);
        // Three things end the wait: a window was found, 60 seconds are over, or the program has
        // ended. A program that exits with an error right away thus does not cost the full minute.
        while (window_.isEmpty() && !deadline.hasExpired() && process_.state() == QProcess::Running) {
            // xdotool prints one window id per line and the first is kept. With --all a window
            // must match both pid and name; without it either would do. No match leaves an empty
            // string, and the search is repeated after 200 ms.
            const QString found =
                QString::fromUtf8(output_of(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--all"),
                                          QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                                          QStringLiteral("--name"), QStringLiteral("^Pictrove bearbeiten")}))
                    .section(QLatin1Char('\n'), 0, 0)
                    .trimmed();
            if (!found.isEmpty())
                window_ = found;
            else
                QTest::qWait(200);
        }
        if (window_.isEmpty())
            return false;
        // The search matched only the beginning of the title. The whole title is compared here, so
        // an editor opened on a different file counts as a failure; for foto.png it must be
        // "Pictrove bearbeiten – foto.png".
        const QString title =
            QString::fromUtf8(output_of(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window_}))
                .trimmed();
        if (title != QStringLiteral("Pictrove bearbeiten – ") + file_name) {
            qWarning() << "editor window title" << title;
            return false;
        }
        // key() names no window, so its keys go to whichever has the focus. The window has to be
        // active before the first key is sent, and the pause gives it time to take the focus in.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window_});
        QTest::qWait(500);
        return true;
    }

    // Takes xdotool's key names, such as "ctrl+Return". Call wait_for_window() first, or the keys
    // land in another window.
    void key(const QString &keys) { xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}); }

    // A rectangle with the rectangle tool across the middle of the window.
    void draw_rectangle()
    {
        // The tool has to be chosen before the mouse button goes down, since the drag is drawn
        // with the tool active at that time.
        key(QStringLiteral("r"));
        const QRect frame = geometry();
        // The drag covers 120 by 80 pixels around the centre. A window at (100, 50) of 800 by 600
        // has its centre at (499, 349), so it runs from (439, 309) to (559, 389).
        const QPoint from = frame.center() - QPoint(60, 40);
        const QPoint to = frame.center() + QPoint(60, 40);
        mouse_to(from);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        // Moving in six steps gives the editor motion events between press and release, as a real
        // drag does. Multiplying before dividing makes the last step land exactly on the end
        // point: the first offset is (20, 13), the sixth (120, 80).
        for (int i = 1; i <= 6; ++i)
            mouse_to(from + (to - from) * i / 6);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(300);
    }

    // Waits for the end; the exit status, or -1.
    int finished(int timeout_ms = 90000)
    {
        // On a timeout the process is left running; the destructor ends it. The caller cannot tell
        // a timeout from a crash by the value, both give -1.
        if (!process_.waitForFinished(timeout_ms))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // Reading takes the output out of the process's buffer, so a second call gives only what has
    // arrived since.
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    // With --sync xdotool returns once the pointer has moved, so a button press that follows
    // happens at the new place.
    static void mouse_to(const QPoint &p)
    {
        xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
    }
    // Parses lines such as "X=100" and skips those without exactly one "=". A missing key reads as
    // 0, so a failed xdotool call gives an empty rectangle at the origin. The position is on the
    // screen, which is what mouse_to() needs.
    QRect geometry() const
    {
        QMap<QString, int> values;
        const QString text = QString::fromUtf8(output_of(
            QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window_}));
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QStringList pair = line.split(QLatin1Char('='));
            if (pair.size() == 2)
                values.insert(pair[0], pair[1].toInt());
        }
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
            values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

    QProcess process_;
    // xdotool's id of the editor window, kept as text. Empty means not found yet, which
    // wait_for_window() uses as its loop condition.
    QString window_;
};

// Runs the program with the editor's window on `file_name`, draws a rectangle when asked,
// presses the keys and gives the exit status (-1: no window came, or the process did not end).
int edit_in_window(const QProcessEnvironment &env, const QStringList &arguments, const QString &file_name,
    const QString &keys, bool draw = false)
{
    // The process belongs to this function: on each way out the destructor ends it if it still
    // runs.
    EditorProcess editor(env, arguments);
    if (!editor.wait_for_window(file_name)) {
        qWarning() << "no editor window:" << editor.output();
        return -1;
    }
    if (draw)
        editor.draw_rectangle();
    // The keys come last because they are meant to end the editor; drawing after them would find
    // no window.
    editor.key(keys);
    const int status = editor.finished();
    if (status < 0)
        qWarning() << "the program did not end:" << editor.output();
    return status;
}

// One name per recorded request, in the order of the requests, taken from the first file in it.
// Refused uploads are in the list too; uploads_with_status() tells them apart.
QStringList upload_names(const QJsonArray &uploads)
{
    QStringList names;
    for (const QJsonValue &u : uploads) {
        const QJsonArray files = u.toObject().value(QStringLiteral("files")).toArray();
        names << files.first().toObject().value(QStringLiteral("filename")).toString();
    }
    return names;
}

// A request without a status reads as 0 and so is not counted as a success.
int uploads_with_status(const QJsonArray &uploads, int status)
{
    return int(std::count_if(uploads.begin(), uploads.end(),
        [status](const QJsonValue &u) { return u.toObject().value(QStringLiteral("status")).toInt() == status; }));
}

// How many pixels differ from white: the marks drawn on a white image.
int marked_pixels(const QImage &image)
{
    // The comparison adds 1 or 0 per pixel. The slightest deviation from pure white counts, so the
    // softened edges of a line are included, and an untouched white image gives 0.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) != QColor(Qt::white);
    return n;
}

// Shared by the upload and the editor tests, because both ways of uploading must say the same when
// nobody is signed in.
const Notice NOT_SIGNED_IN_NOTICE {QStringLiteral("Pictrove Desktop"), QStringLiteral("Nicht angemeldet"),
    QStringLiteral("Nicht angemeldet. Bitte in Pictrove Desktop mit Ombrelo anmelden.")};

}  // namespace

// The tests build their own FileActionHome and prepare service, sign-in and files as far as they
// need them before the program runs. The clipboard belongs to the desktop and is shared between
// tests, so those that expect it unchanged put a known text on it first.
class FileActionsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the tests. Without the tools or a notification daemon the whole
    // program is skipped instead of failing in each test.
    void initTestCase()
    {
        for (const char *program : {"xclip", "xdotool", "dunstctl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                skip_all(QStringLiteral("%1 is needed (./dev deps)").arg(QString::fromLatin1(program)));
        }
        if (!DunstNotices::available())
            skip_all(QStringLiteral("no notification daemon (run inside tests/session/run-headless)"));
    }

    // ---- Uploads

    void upload_puts_every_link_on_the_clipboard_data()
    {
        QTest::addColumn<QStringList>("files");  // "-" before a name: it does not exist
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");  // LINK stands for the one link
        QTest::newRow("one file") << QStringList {QStringLiteral("a.png")} << 0 << QStringLiteral("Link kopiert")
                                  << QStringLiteral("LINK");
        // A single link is shown in the notification itself; from two on, the number of uploaded
        // files takes its place.
        QTest::newRow("two files") << QStringList {QStringLiteral("a.png"), QStringLiteral("Mein Bild (2).png")} << 0
                                   << QStringLiteral("Link kopiert") << QStringLiteral("2 Dateien hochgeladen");
        // One missing file is enough for exit status 1, yet the other two are uploaded and their
        // links copied, so the title still reports success.
        QTest::newRow("three files, one missing")
            << QStringList {QStringLiteral("a.png"), QStringLiteral("-weg.png"), QStringLiteral("c.png")} << 1
            << QStringLiteral("Link kopiert") << QStringLiteral("2 Dateien hochgeladen\n1 fehlgeschlagen");
        // The refused file comes first, which shows that a failure does not stop the files after
        // it. One link remains, so the message holds the link and not a number.
        QTest::newRow("two files, one the service refuses")
            << QStringList {QStringLiteral("notiz.txt"), QStringLiteral("a.png")} << 1 << QStringLiteral("Link kopiert")
            << QStringLiteral("LINK\n1 fehlgeschlagen");
    }

    void upload_puts_every_link_on_the_clipboard()
    {
        QFETCH(QStringList, files);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, message);
        FileActionHome home;
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());
        QStringList arguments {QStringLiteral("upload")};
        QStringList uploaded;
        for (const QString &name : files) {
            // "-weg.png" becomes the path of weg.png, and no such file is written.
            if (name.startsWith(QLatin1Char('-'))) {
                arguments << home.file(name.mid(1));
            } else if (name.endsWith(QStringLiteral(".txt"))) {
                // The file object ends with this branch, which writes out and closes the text
                // before the program runs.
                QFile text(home.file(name));
                QVERIFY(text.open(QIODevice::WriteOnly));
                text.write("kein Bild\n");
                arguments << text.fileName();
            } else {
                arguments << home.write_image(name);
                uploaded << name;
            }
        }
        DunstNotices notices;

        const Finished done = run_program(home, arguments);
        QCOMPARE(done.status, status);

        // Every existing file reached the service, in the order given; only images were stored.
        const QJsonArray requests = home.uploads();
        QStringList sent;
        for (const QString &name : files) {
            if (!name.startsWith(QLatin1Char('-')))
                sent << name;
        }
        QCOMPARE(upload_names(requests), sent);
        // In the row with notiz.txt two requests arrive but only a.png is answered with 200.
        QCOMPARE(uploads_with_status(requests, 200), int(uploaded.size()));

        // Their links, one per line in upload order, are on the clipboard after the process ended.
        const QStringList links = clipboard_text().split(QLatin1Char('\n'));
        // Splitting an empty clipboard still gives one empty entry, so with one upload the number
        // alone proves nothing; the check of each link below catches that case.
        QCOMPARE(links.size(), uploaded.size());
        for (const QString &link : links)
            QVERIFY2(is_page_link(link, home.server), qPrintable(link));
        QCOMPARE(http_get(links.first()).status, 200);

        // The link is known only now, after the upload. Rows without the placeholder keep their
        // message as it is.
        message.replace(QStringLiteral("LINK"), links.first());
        QCOMPARE(notices.wait_for(1), QList<Notice>({{QStringLiteral("Pictrove Desktop"), title, message}}));

        const QString log = home.log();
        // Starts at 1 because the first argument is the word "upload". Existing files are logged
        // with their full path, missing ones with the file name only.
        for (int i = 1; i < arguments.size(); ++i) {
            if (QFileInfo::exists(arguments[i]))
                QVERIFY(log.contains(QStringLiteral(" - INFO - Lade hoch: ") + arguments[i] + QLatin1Char('\n')));
            else
                QVERIFY(log.contains(QStringLiteral(" - ERROR - Datei nicht gefunden: ") +
                    QFileInfo(arguments[i]).fileName() + QLatin1Char('\n')));
        }
        // Compared only up to the colon, so the wording of the service's answer may change without
        // breaking the test.
        if (files.contains(QStringLiteral("notiz.txt")))
            QVERIFY(
                log.contains(QStringLiteral(" - ERROR - Upload fehlgeschlagen: Upload fehlgeschlagen (HTTP 415): ")));
        // A file action must not leave the lock of the resident program behind.
        QVERIFY(!QFileInfo::exists(QDir(home.runtime()).filePath(QStringLiteral("pictrove-desktop.lock"))));
    }

    void upload_that_fails_for_every_file_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << false << QString() << QStringLiteral("Datei nicht gefunden: weg (1).png");
        QTest::newRow("service unavailable")
            << true << QStringLiteral("path=/api/upload,status=503,count=-1,body=Wartung")
            << QStringLiteral("Upload fehlgeschlagen (HTTP 503): Wartung");
    }

    void upload_that_fails_for_every_file()
    {
        QFETCH(bool, exists);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        FileActionHome home;
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());
        if (!fault.isEmpty())
            QVERIFY(home.server.add_fault(fault) > 0);
        // Both rows use the same name with a space and parentheses; only whether the file exists
        // differs.
        const QString path =
            exists ? home.write_image(QStringLiteral("weg (1).png")) : home.file(QStringLiteral("weg (1).png"));
        // A known text shows afterwards that a failed upload leaves the clipboard alone.
        QVERIFY(put_on_clipboard(QStringLiteral("vorher")));
        DunstNotices notices;

        QCOMPARE(run_program(home, {QStringLiteral("upload"), path}).status, 1);
        QCOMPARE(notices.wait_for(1),
            QList<Notice>({{QStringLiteral("Pictrove Desktop"), QStringLiteral("Upload fehlgeschlagen"), message}}));
        QCOMPARE(clipboard_text(), QStringLiteral("vorher"));
        // A missing file sends nothing. The 503 answer is recorded exactly once, so the program
        // does not try the upload again.
        QCOMPARE(home.uploads().size(), exists ? 1 : 0);
    }

    void upload_signed_out_asks_nothing_of_the_service()
    {
        FileActionHome home;
        // The service runs although nobody signs in. An empty request list then shows that the
        // program chose not to ask, and not that it found no one to ask.
        QVERIFY(home.start_service());
        const QString path = home.write_image(QStringLiteral("a.png"));
        QVERIFY(put_on_clipboard(QStringLiteral("vorher")));
        DunstNotices notices;

        QCOMPARE(run_program(home, {QStringLiteral("upload"), path}).status, 1);
        QCOMPARE(notices.wait_for(1), QList<Notice>({NOT_SIGNED_IN_NOTICE}));
        QVERIFY(home.log().contains(
            QStringLiteral(" - ERROR - Nicht angemeldet. Bitte in Pictrove Desktop mit Ombrelo anmelden.\n")));
        QCOMPARE(home.server.requests().size(), 0);
        QCOMPARE(clipboard_text(), QStringLiteral("vorher"));
    }

    void notification_that_cannot_be_shown_is_logged()
    {
        // Neither a notification service (the bus is out of reach) nor notify-send.
        FileActionHome home;
        QTemporaryDir empty;
        QProcessEnvironment env = home.env();
        // An empty folder as PATH hides notify-send, and the bus address names a socket that does
        // not exist in it, so both ways to show a notification fail.
        env.insert(QStringLiteral("PATH"), empty.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + empty.filePath(QStringLiteral("bus")));
        DunstNotices notices;

        // Nobody is signed in here, so the upload already ends with 1 for that reason; the status
        // says nothing about the failed notification, which only the log shows.
        QCOMPARE(run_program(env, {QStringLiteral("upload"), home.write_image(QStringLiteral("a.png"))}).status, 1);
        QVERIFY(home.log().contains(QStringLiteral(" - WARNING - notify-send not available\n")));
        QVERIFY(home.log().contains(QStringLiteral(" - WARNING - Keine Desktop-Benachrichtigung möglich.\n")));
        QCOMPARE(notices.wait_for(0, 1000), QList<Notice>());
    }

    void upload_beside_the_running_program()
    {
        // The resident program holds the lock; a file action runs beside it all the same and
        // leaves it running.
        FileActionHome home;
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());
        QProcess resident;
        resident.setProcessEnvironment(home.env());
        resident.setProcessChannelMode(QProcess::ForwardedChannels);
        resident.start(PROGRAM, {});
        QVERIFY(resident.waitForStarted(10000));
        // Declared after the process, so it runs before that is destroyed, and also when a check
        // below returns early. The program gets 10 seconds to end by itself before it is killed.
        const auto stop = qScopeGuard([&resident] {
            resident.terminate();
            if (!resident.waitForFinished(10000)) {
                resident.kill();
                resident.waitForFinished(5000);
            }
        });
        // Waits until the resident program has come far enough to write this line. Without it the
        // upload could finish before there is anything to run beside.
        QTRY_VERIFY_WITH_TIMEOUT(home.log().contains(QStringLiteral("Werkzeuge: ")), 30000);

        QCOMPARE(run_program(home, {QStringLiteral("upload"), home.write_image(QStringLiteral("a.png"))}).status, 0);
        QVERIFY(is_page_link(clipboard_text(), home.server));
        QCOMPARE(resident.state(), QProcess::Running);
        QVERIFY(!home.log().contains(QStringLiteral("Läuft bereits")));
    }

    // ---- The editor

    void editing_missing_or_unreadable_files_fails_data()
    {
        QTest::addColumn<QStringList>("arguments");  // FILE: the text file, GONE: a missing path
        QTest::addColumn<QString>("error");
        QTest::newRow("edit, missing") << QStringList {QStringLiteral("edit"), QStringLiteral("GONE")}
                                       << QStringLiteral("Datei nicht gefunden: GONE");
        QTest::newRow("edit, no image") << QStringList {QStringLiteral("edit"), QStringLiteral("FILE")}
                                        << QStringLiteral("Bild konnte nicht geladen werden: FILE");
        // A path without "edit" in front is opened in the editor as well and fails with the same
        // message.
        QTest::newRow("a lone file, no image") << QStringList {QStringLiteral("FILE"), QStringLiteral("GONE")}
                                               << QStringLiteral("Bild konnte nicht geladen werden: FILE");
    }

    void editing_missing_or_unreadable_files_fails()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        FileActionHome home;
        // Named like an image but holding text, so the extension alone must not make it pass as
        // one.
        QFile text(home.file(QStringLiteral("bild.png")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("kein Bild\n");
        // The file object lives until the end of the test. Without closing it here the text could
        // still sit in its buffer and the program would find an empty file.
        text.close();
        // Takes a copy because replace() changes the string in place. Arguments and expected error
        // go through the same function, so both carry the same paths.
        const auto place = [&](QString s) {
            return s.replace(QStringLiteral("FILE"), text.fileName())
                .replace(QStringLiteral("GONE"), home.file(QStringLiteral("weg.png")));
        };
        for (QString &a : arguments)
            a = place(a);
        DunstNotices notices;

        QCOMPARE(run_program(home, arguments).status, 1);
        const QString log = home.log();
        QVERIFY(log.contains(QStringLiteral(" - INFO - Editor für ") +
            arguments[arguments.first() == QStringLiteral("edit") ? 1 : 0] + QLatin1Char('\n')));
        QVERIFY2(log.contains(QStringLiteral(" - ERROR - ") + place(error) + QLatin1Char('\n')), qPrintable(log));
        QCOMPARE(notices.wait_for(0, 1000), QList<Notice>());
    }

    void editor_discarded_ends_quietly()
    {
        FileActionHome home;
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());
        const QString path = home.write_image(QStringLiteral("Bild (1).png"));
        // The original bytes, read before the editor opens the file. Should this read fail, the
        // comparison at the end fails as well, since the file is not empty.
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        DunstNotices notices;

        // A lone file is opened in the editor; a second path is ignored.
        QCOMPARE(edit_in_window(home.env(), {path, home.file(QStringLiteral("anderes.png"))},
                     QStringLiteral("Bild (1).png"), QStringLiteral("Escape")),
            0);

        // The log names the action "upload" for a discarded edit too. The empty list of requests
        // below is what tells it from a real upload.
        QVERIFY(home.log().contains(QStringLiteral(" - INFO - Editor beendet: upload\n")));
        QCOMPARE(notices.wait_for(0, 1000), QList<Notice>());
        QCOMPARE(home.server.requests().size(), 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void editor_upload_puts_the_link_on_the_clipboard()
    {
        FileActionHome home;
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());
        // A JPEG on purpose: the upload must arrive as PNG, with the name changed from "foto
        // (1).jpg" to "foto (1).png".
        const QString path = home.write_image(QStringLiteral("foto (1).jpg"), Qt::white, QSize(300, 200));
        DunstNotices notices;

        QCOMPARE(edit_in_window(home.env(), {QStringLiteral("edit"), path, home.file(QStringLiteral("zweites.png"))},
                     QStringLiteral("foto (1).jpg"), QStringLiteral("ctrl+Return"), true),
            0);

        // The edited image went up as PNG from a capture file named after the edited one, which
        // is gone again.
        const QJsonArray uploads = home.uploads();
        QCOMPARE(upload_names(uploads), QStringList({QStringLiteral("foto (1).png")}));
        QCOMPARE(home.temp_files(), QStringList());
        const QString link = clipboard_text();
        QVERIFY2(is_page_link(link, home.server), qPrintable(link));
        QCOMPARE(notices.wait_for(1),
            QList<Notice>({{QStringLiteral("Pictrove Desktop"), QStringLiteral("Link kopiert"), link}}));

        // The home is new, so the first file in the images folder is the one just uploaded. With
        // an empty folder value(0) gives an empty name and the format check fails.
        QImageReader stored_file(QDir(home.server.data_dir()).filePath(QStringLiteral("images/")) +
            QDir(home.server.data_dir() + QStringLiteral("/images")).entryList(QDir::Files).value(0));
        QCOMPARE(stored_file.format(), QByteArray("png"));
        const QImage stored = stored_file.read();
        QCOMPARE(stored.size(), QSize(300, 200));
        // At a scale of one the outline of a 120 by 80 drag is about 400 pixels long; 200 leaves
        // room for a different scale, while an image without the rectangle gives 0.
        QVERIFY2(marked_pixels(stored) > 200, "the rectangle is not in the uploaded image");
        const QString log = home.log();
        QVERIFY(log.contains(QStringLiteral(" - INFO - Editor für ") + path + QLatin1Char('\n')));
        QVERIFY(log.contains(QStringLiteral(" - INFO - Editor beendet: upload\n")));
    }

    void editor_upload_that_fails_removes_the_temporary_file()
    {
        FileActionHome home;
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());
        QVERIFY(home.server.add_fault(QStringLiteral("path=/api/upload,status=500,count=-1,body=kaputt")) > 0);
        const QString path = home.write_image(QStringLiteral("foto.png"));
        DunstNotices notices;

        // Nothing is drawn here, so this also covers uploading an image that was not changed.
        QCOMPARE(edit_in_window(home.env(), {QStringLiteral("edit"), path}, QStringLiteral("foto.png"),
                     QStringLiteral("ctrl+Return")),
            1);
        QCOMPARE(home.uploads().size(), 1);
        // The temporary file must go after a failure just as after a success.
        QCOMPARE(home.temp_files(), QStringList());
        QCOMPARE(notices.wait_for(1),
            QList<Notice>({{QStringLiteral("Pictrove Desktop"), QStringLiteral("Upload fehlgeschlagen"),
                QStringLiteral("Upload fehlgeschlagen (HTTP 500): kaputt")}}));
    }

    void editor_upload_signed_out_asks_nothing_of_the_service()
    {
        FileActionHome home;
        QVERIFY(home.start_service());
        const QString path = home.write_image(QStringLiteral("foto.png"));
        DunstNotices notices;

        QCOMPARE(edit_in_window(home.env(), {QStringLiteral("edit"), path}, QStringLiteral("foto.png"),
                     QStringLiteral("ctrl+Return")),
            1);
        QCOMPARE(home.server.requests().size(), 0);
        QCOMPARE(home.temp_files(), QStringList());
        QCOMPARE(notices.wait_for(1), QList<Notice>({NOT_SIGNED_IN_NOTICE}));
    }

    void editor_copy_outlives_the_process()
    {
        // Neither service nor sign-in is set up: copying must work without them.
        FileActionHome home;
        const QString path = home.write_image(QStringLiteral("foto.png"), Qt::white, QSize(320, 240));
        DunstNotices notices;

        QCOMPARE(edit_in_window(home.env(), {QStringLiteral("edit"), path}, QStringLiteral("foto.png"),
                     QStringLiteral("ctrl+c"), true),
            0);

        // The process has ended; the edited image is still on the clipboard.
        const QImage copied = clipboard_image();
        QCOMPARE(copied.size(), QSize(320, 240));
        // The corner lies far from the rectangle in the middle, so it must have kept the white
        // background.
        QVERIFY(copied.pixelColor(0, 0) == QColor(Qt::white));
        QVERIFY2(marked_pixels(copied) > 200, "the rectangle is not in the copied image");
        QCOMPARE(notices.wait_for(1),
            QList<Notice>({{QStringLiteral("Pictrove Desktop"), QStringLiteral("Kopiert"),
                QStringLiteral("Bild liegt in der Zwischenablage.")}}));
        QVERIFY(home.log().contains(QStringLiteral(" - INFO - Editor beendet: copy\n")));
    }

    void editor_copy_without_a_clipboard_tool_says_so()
    {
        // Without xclip (and wl-copy) nothing would keep the image once the process ends: no
        // "Kopiert", and the action fails.
        FileActionHome home;
        const QString path = home.write_image(QStringLiteral("foto.png"));
        QTemporaryDir empty;
        QProcessEnvironment env = home.env();
        // Only the program gets this environment; the calls of xdotool that drive the editor are
        // not given it.
        env.insert(QStringLiteral("PATH"), empty.path());
        DunstNotices notices;

        QCOMPARE(
            edit_in_window(env, {QStringLiteral("edit"), path}, QStringLiteral("foto.png"), QStringLiteral("ctrl+c")),
            1);
        const QList<Notice> seen = notices.wait_for(1);
        // A failed comparison leaves the test, so first() below is not reached with an empty list.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().title, QStringLiteral("Nicht kopiert"));
        QVERIFY(home.log().contains(QStringLiteral(" - ERROR - Bild nicht in die Zwischenablage gekommen\n")));
    }

    void editor_save_writes_over_the_file()
    {
        FileActionHome home;
        const QString path = home.write_image(QStringLiteral("foto (2).png"), Qt::white, QSize(320, 240));
        DunstNotices notices;

        QCOMPARE(edit_in_window(home.env(), {QStringLiteral("edit"), path}, QStringLiteral("foto (2).png"),
                     QStringLiteral("ctrl+s"), true),
            0);

        // Read anew from the disk, so the check sees what was really written.
        const QImage saved(path);
        QCOMPARE(saved.size(), QSize(320, 240));
        QVERIFY2(marked_pixels(saved) > 200, "the rectangle was not saved");
        // Written through a temporary file beside it, which is gone.
        QCOMPARE(
            QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList({QStringLiteral("foto (2).png")}));
        QCOMPARE(notices.wait_for(1),
            QList<Notice>(
                {{QStringLiteral("Pictrove Desktop"), QStringLiteral("Gespeichert"), QStringLiteral("foto (2).png")}}));
        QVERIFY(home.log().contains(QStringLiteral(" - INFO - Editor beendet: saved\n")));
    }

    void editor_text_recognition_copies_the_text()
    {
        // Only this test needs tesseract, so only this one is skipped without it.
        if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
            QSKIP("tesseract is needed (./dev deps)");
        FileActionHome home;
        QImage image(900, 120, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The block ends the painter before the image is saved.
            QPainter painter(&image);
            QFont font(QStringLiteral("DejaVu Sans"));
            // The size is set before setFont() because the painter keeps its own copy of the font.
            font.setPixelSize(40);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Größe ändern über Mausrad"));
        }
        const QString path = home.file(QStringLiteral("text.png"));
        QVERIFY(image.save(path));
        DunstNotices notices;

        QCOMPARE(
            edit_in_window(home.env(), {QStringLiteral("edit"), path}, QStringLiteral("text.png"), QStringLiteral("o")),
            0);
        // An exact comparison: a line break left at the end by the recognition, or a wrongly read
        // umlaut, would fail it.
        QCOMPARE(clipboard_text(), QStringLiteral("Größe ändern über Mausrad"));
        QCOMPARE(notices.wait_for(1),
            QList<Notice>({{QStringLiteral("Pictrove Desktop"), QStringLiteral("Text kopiert"),
                QStringLiteral("Größe ändern über Mausrad")}}));
        QVERIFY(home.log().contains(QStringLiteral(" - INFO - Editor beendet: ocr\n")));
    }
};

// The test class is defined in this source file, so the code moc generates for it has to be
// included below, after the class.
PICTROVE_TEST_MAIN_DISPLAY(FileActionsTest)
#include "test_file_actions.moc"
