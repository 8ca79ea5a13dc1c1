// The control channel's messages.
#include "scm-channel.h"

#include <cerrno>

#include <unistd.h>

namespace winsvc {

namespace {

/** Moves a whole message with read or write, retrying short transfers; false when the peer is gone. */
template <class Io>
bool wholeMessage(int fd, uint8_t *pb, Io io) noexcept
{
    for (size_t off = 0; off < sizeof(ScmMessage);)
    {
        ssize_t const cb = io(fd, pb + off, sizeof(ScmMessage) - off);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return false;
        off += static_cast<size_t>(cb);
    }
    return true;
}

} // namespace

bool ScmSend(int fd, const ScmMessage &msg) noexcept
{
    ScmMessage copy = msg;
    return wholeMessage(fd, reinterpret_cast<uint8_t *>(&copy),
                        [](int fdIo, uint8_t *pb, size_t cb) { return write(fdIo, pb, cb); });
}

bool ScmReceive(int fd, ScmMessage *pMsg) noexcept
{
    return wholeMessage(fd, reinterpret_cast<uint8_t *>(pMsg),
                        [](int fdIo, uint8_t *pb, size_t cb) { return read(fdIo, pb, cb); });
}

} // namespace winsvc
