// A window with known content, and a lister of Qt's screens; see test_window.h.
#include "fakes/window/test_window.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

using namespace pictrove::testing;

// Shows four flat colours that a test can look for in a screenshot, and tells it once, through a
// file, when to look.
class QuartersWindow : public QRasterWindow {
public:
    explicit QuartersWindow(QString ready_file) : ready_file_(std::move(ready_file))
    {
        setTitle(QStringLiteral("pictrove-test-window"));
        // Equal minimum and maximum sizes keep the window at 400 x 300; paintEvent() relies on
        // this, as it works from the constants and not from the actual size.
        setMinimumSize(QSize(WINDOW_WIDTH, WINDOW_HEIGHT));
        setMaximumSize(QSize(WINDOW_WIDTH, WINDOW_HEIGHT));
        resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The quarters are 200 x 150 each. Both constants must stay even, or the halves would no
        // longer cover the last column or row.
        const int w = WINDOW_WIDTH / 2;
        const int h = WINDOW_HEIGHT / 2;
        painter.fillRect(0, 0, w, h, QColor::fromRgb(WINDOW_QUARTERS[0]));
        painter.fillRect(w, 0, w, h, QColor::fromRgb(WINDOW_QUARTERS[1]));
        painter.fillRect(0, h, w, h, QColor::fromRgb(WINDOW_QUARTERS[2]));
        painter.fillRect(w, h, w, h, QColor::fromRgb(WINDOW_QUARTERS[3]));
        // A window can be painted many times. The flag is set before the timer starts, so a
        // repaint during the delay does not announce it again.
        if (!announced_) {
            announced_ = true;
            // Give the compositor a moment to put the first frame on the screen.
            QTimer::singleShot(500, this, [this] {
                // The process id is written under another name and renamed only after closing, so
                // a test that waits for READY_FILE never reads it empty or half written.
                // READY_FILE must not exist beforehand: QFile::rename() does not replace a file.
                QFile file(ready_file_ + QStringLiteral(".part"));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(QByteArray::number(QCoreApplication::applicationPid()));
                    file.close();
                    file.rename(ready_file_);
                }
            });
        }
    }

private:
    QString ready_file_;
    bool announced_ = false;
};

int list_screens(const QString &out)
{
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    for (const QScreen *screen : QGuiApplication::screens()) {
        // Qt gives the geometry in device-independent pixels, which is why the ratio is written
        // too: a width of 1920 at ratio 2 stands for 3840 physical pixels.
        const QRect g = screen->geometry();
        file.write(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                       .arg(screen->name())
                       .arg(g.x())
                       .arg(g.y())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(screen->devicePixelRatio())
                       .toUtf8());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Three arguments are the program, the mode and the path. Anything else ends with the usage
    // text and 2, while 1 means that OUT_FILE could not be opened.
    if (args.size() == 3 && args.at(1) == QLatin1String("--screens"))
        return list_screens(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--window")) {
        QuartersWindow window(args.at(2));
        window.show();
        return app.exec();
    }
    std::fprintf(stderr, "usage: pictrove_test_window --window READY_FILE | --screens OUT_FILE\n");
    return 2;
}
