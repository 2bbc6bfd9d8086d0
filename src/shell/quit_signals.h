// SIGTERM, SIGINT and SIGHUP (a session logout sends SIGTERM) turned into a Qt signal on the UI
// thread, so that they end the program the way "Beenden" does: temporary files removed, the
// preferences written, the single-instance lock released.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace pictrove {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; they stay until this object is destroyed (then the default
    // handling returns). Only one such object may exist at a time.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (not on Windows).
    bool installed() const { return notifier_ != nullptr; }

    // The name of a signal number, "SIGTERM" for example.
    static QString name(int signal_number);

signals:
    void received(int signal_number);

private:
    void read_pending();

    QSocketNotifier *notifier_ = nullptr;
};

}  // namespace pictrove
