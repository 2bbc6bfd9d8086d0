// The Qt application of the resident program and of file actions.
#pragma once

#include <QApplication>

namespace pictrove {

class PictroveApplication : public QApplication {
    Q_OBJECT
public:
    // With the program's name, version, organisation and desktop file name.
    PictroveApplication(int &argc, char **argv);

    // An error escaping an event handler is logged as unhandled and the event loop goes on.
    bool notify(QObject *receiver, QEvent *event) override;
};

}  // namespace pictrove
