// The control channel between the manager (QuilSCM) and the service program it started: one
// stream socket, fixed 32-byte messages in the host's byte order.
#pragma once

#include <cstdint>

namespace winsvc {

enum ScmKind : uint32_t
{
    kScmControl = 1, ///< manager → service: control, event type
    kScmAnswer = 2,  ///< service → manager: the handler's answer
    kScmStatus = 3,  ///< service → manager: the seven fields of a status report
};

struct ScmMessage
{
    uint32_t uKind = 0;
    uint32_t au[7] = {};
};
static_assert(sizeof(ScmMessage) == 32);

/** Writes or reads one whole message; false when the peer is gone. */
bool ScmSend(int fd, const ScmMessage &msg) noexcept;
bool ScmReceive(int fd, ScmMessage *pMsg) noexcept;

} // namespace winsvc
