// The pipe through which KWin hands over the image bytes (Unix only).
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace pictrove::kwin::detail {

// A pipe whose ends are closed when it goes out of scope. Both ends are close-on-exec; the read
// end does not block.
class Pipe {
public:
    Pipe();  // throws KWinError when the system gives no pipe
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int read_end() const { return read_fd_; }
    int write_end() const { return write_fd_; }
    void close_write();

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

struct PipeData {
    QByteArray data;      // the first `keep` bytes that arrived
    qint64 received = 0;  // every byte that arrived, also those not kept
};

// Reads `fd` to its end, within `timeout_s` seconds for the whole read. Bytes beyond `keep` are
// counted but dropped, so that a peer cannot make the program hold more than it can use.
// Throws KWinError when the deadline passes first.
PipeData read_all(int fd, int timeout_s, qint64 keep);

}  // namespace pictrove::kwin::detail
