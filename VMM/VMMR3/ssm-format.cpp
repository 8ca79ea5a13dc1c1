// The CRC shared by the saved-state writer and reader.
#include "ssm-format.h"

#include <zlib.h>

namespace ssm {

uint32_t crc32(uint32_t uCrc, const void *pv, size_t cb) noexcept
{
    return static_cast<uint32_t>(::crc32_z(uCrc, static_cast<const Bytef *>(pv), cb));
}

}  // namespace ssm
