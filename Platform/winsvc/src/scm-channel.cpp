// The control channel's messages.
#include "scm-channel.h"

#include <cerrno>

#include <unistd.h>

namespace winsvc {

bool ScmSend(int fd, const ScmMessage &msg) noexcept
{
    auto const *pb = reinterpret_cast<const uint8_t *>(&msg);
    for (size_t off = 0; off < sizeof(msg);)
    {
        ssize_t const cb = write(fd, pb + off, sizeof(msg) - off);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return false;
        off += static_cast<size_t>(cb);
    }
    return true;
}

bool ScmReceive(int fd, ScmMessage *pMsg) noexcept
{
    auto *pb = reinterpret_cast<uint8_t *>(pMsg);
    for (size_t off = 0; off < sizeof(*pMsg);)
    {
        ssize_t const cb = read(fd, pb + off, sizeof(*pMsg) - off);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return false;
        off += static_cast<size_t>(cb);
    }
    return true;
}

} // namespace winsvc
