/*
 * Carries image bytes from another process through a pipe: the write end is handed out, the own
 * copy is closed with close_write, and read_all then drains the read end. The order matters,
 * because a pipe reports its end only once every copy of the write end is closed; with one left
 * open the read runs into its deadline.
 */
#include "capture/sources/kwin_pipe.h"

#include "capture/sources/kwin_screenshot.h"

#include <QDeadlineTimer>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pictrove::kwin::detail {

namespace {

constexpr qint64 CHUNK = 1048576;

void close_fd(int &fd)
{
    // The -1 marks a closed end, so the destructor can follow close_write without closing a reused
    // descriptor.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

Pipe::Pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw KWinError(
            QStringLiteral("Keine Pipe für das Bild: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
}

Pipe::~Pipe()
{
    close_fd(write_fd_);
    close_fd(read_fd_);
}

void Pipe::close_write()
{
    close_fd(write_fd_);
}

PipeData read_all(int fd, int timeout_s, qint64 keep)
{
    const QDeadlineTimer deadline {std::chrono::seconds(timeout_s)};
    PipeData result;
    QByteArray chunk(CHUNK, Qt::Uninitialized);
    keep = std::max<qint64>(keep, 0);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            throw KWinError(QStringLiteral("KWin hat das Bild nicht rechtzeitig geliefert."));
        pollfd pfd {fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<qint64>(left, 1000000)));
        if (ready <= 0)
            continue;  // time went by without data, or a signal: look at the clock again
        const ssize_t n = ::read(fd, chunk.data(), CHUNK);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return result;  // a broken pipe ends the data like its end does
        }
        if (n == 0)
            return result;
        // With `keep` 10 and 8 bytes held, a read of 5 stores 2 and counts 5. Draining the surplus
        // keeps the writer from blocking on a full pipe.
        const qint64 room = keep - result.data.size();
        if (room > 0)
            result.data.append(chunk.constData(), static_cast<qsizetype>(std::min<qint64>(room, n)));
        result.received += n;
    }
}

}  // namespace pictrove::kwin::detail
