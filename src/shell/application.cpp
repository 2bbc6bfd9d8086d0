#include "shell/application.h"

#include "core/logger.h"

namespace pictrove {

PictroveApplication::PictroveApplication(int &argc, char **argv) : QApplication(argc, argv) { }

bool PictroveApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        log_unhandled_current_exception();
        return false;
    }
}

}  // namespace pictrove
