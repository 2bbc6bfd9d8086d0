/*
 * Sets the application's identity on construction and keeps exceptions from event handlers out of
 * Qt's event loop, which is not built to pass them on.
 */
#include "shell/application.h"

#include "core/constants.h"
#include "core/logger.h"

namespace pictrove {

PictroveApplication::PictroveApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(APP_NAME);
    setApplicationVersion(APP_VERSION);
    setOrganizationName(APP_ORGANIZATION);
    setOrganizationDomain(ORGANIZATION_DOMAIN);
    setDesktopFileName(APP_ID);
}

bool PictroveApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        log_unhandled_current_exception();
        // Reports the event as not handled.
        return false;
    }
}

}  // namespace pictrove
