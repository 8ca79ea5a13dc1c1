// The CRC shared by the saved-state writer and reader: the runtime's.
#include "ssm-format.h"

#include <rt/crc.h>

namespace ssm {

uint32_t crc32(uint32_t uCrc, const void *pv, size_t cb) noexcept
{
    return ~RTCrc32Process(~uCrc, pv, cb);
}

}  // namespace ssm
