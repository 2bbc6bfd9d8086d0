/*
 * Builds a small window with a thin bar, the program's name and its version, kept at the top by a
 * trailing stretch. The child widgets belong to the window through its layout, so they are deleted
 * with it. Closing the window ends the whole program.
 */
#include "shell/placeholder_window.h"

#include "core/constants.h"
#include "core/paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace pictrove {

PlaceholderWindow::PlaceholderWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(APP_NAME);
    setWindowIcon(QIcon(icon_path(QStringLiteral("pictrove.svg"))));
    auto *layout = new QVBoxLayout(this);
    auto *prism = new QFrame;
    // Object names give a style sheet something to select these widgets by.
    prism->setObjectName(QStringLiteral("prism"));
    prism->setFixedHeight(3);
    auto *wordmark = new QLabel(APP_NAME);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    auto *version = new QLabel(QStringLiteral("Version ") + APP_VERSION);
    version->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(prism);
    layout->addWidget(wordmark);
    layout->addWidget(version);
    layout->addStretch();
    resize(320, 160);
}

void PlaceholderWindow::show_on_start()
{
    show();
}

void PlaceholderWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    QApplication::quit();
}

}  // namespace pictrove
