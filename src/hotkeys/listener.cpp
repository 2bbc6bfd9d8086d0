/*
 * Carries a stop from one thread to the listener another thread runs. The mutex keeps stop() from
 * calling a listener that is gone, since Hold clears the pointer under it.
 */
#include "hotkeys/listener.h"

#include <QMutexLocker>

namespace pictrove::hotkeys {

void ListenerControl::stop()
{
    stopped_ = true;
    QMutexLocker lock(&mutex_);
    if (listener_)
        listener_->stop();
}

ListenerControl::Hold::Hold(ListenerControl &control, KeyboardListener &listener)
    : control_(control), listener_(listener)
{
    QMutexLocker lock(&control_.mutex_);
    control_.listener_ = &listener_;
}

ListenerControl::Hold::~Hold()
{
    listener_.stop();
    listener_.wait();
    QMutexLocker lock(&control_.mutex_);
    control_.listener_ = nullptr;
}

}  // namespace pictrove::hotkeys
