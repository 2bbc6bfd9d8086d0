/*
 * Carries termination signals from a signal handler into the Qt event loop through a socket pair.
 * The handler writes the signal number as one byte, the notifier wakes on the other end, and
 * read_pending() emits received() for each byte. The descriptors are file-level state because a
 * handler has no object to reach them by. On Windows nothing is installed.
 */
#include "shell/quit_signals.h"

#include <QSocketNotifier>
#include <QString>

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pictrove {

#ifndef Q_OS_WIN
namespace {

constexpr int HANDLED[] = {SIGTERM, SIGINT, SIGHUP};

// The write end is all a handler touches: write() is async-signal-safe.
int signal_fds[2] = {-1, -1};

extern "C" void on_quit_signal(int number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = ::write(signal_fds[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace
#endif

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    // A pair that is already open belongs to another object; this one then stays without a
    // notifier and installed() is false.
    if (signal_fds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds) != 0)
        return;
    ::fcntl(signal_fds[1], F_SETFL, ::fcntl(signal_fds[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(signal_fds[0], F_SETFL, ::fcntl(signal_fds[0], F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(signal_fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::read_pending);
    struct sigaction action { };
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : HANDLED)
        ::sigaction(number, &action, nullptr);
#endif
}

QuitSignals::~QuitSignals()
{
#ifndef Q_OS_WIN
    if (!notifier_)
        return;
    // The default handling returns before the descriptors are closed, so no handler writes to a
    // closed one.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : HANDLED)
        ::sigaction(number, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(signal_fds[0]);
    ::close(signal_fds[1]);
    signal_fds[0] = signal_fds[1] = -1;
#endif
}

void QuitSignals::read_pending()
{
#ifndef Q_OS_WIN
    unsigned char bytes[16];
    for (;;) {
        // Non-blocking, so the loop ends once the socket is drained. SIGTERM and SIGINT in quick
        // succession can arrive in one read as bytes 15 and 2.
        const ssize_t n = ::read(signal_fds[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
    }
#endif
}

QString QuitSignals::name(int signal_number)
{
#ifndef Q_OS_WIN
    switch (signal_number) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: break;
    }
#endif
    return QStringLiteral("Signal %1").arg(signal_number);
}

}  // namespace pictrove
