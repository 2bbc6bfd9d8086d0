/*
 * Lets a thread delete itself through the event loop after its run.
 */
#include "hotkeys/threads.h"

#include <QObject>
#include <QThread>

namespace pictrove::hotkeys {

void retire(QThread *thread)
{
    if (!thread)
        return;
    thread->setParent(nullptr);
    // Connected before the state is tested, so a thread that ends in between is still deleted.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::UniqueConnection);
    if (thread->isFinished() || !thread->isRunning())
        thread->deleteLater();
}

}  // namespace pictrove::hotkeys
