// The control codes of the shared-folders redirector's device, as the guest's network provider
// and tools send them: network file system device type, functions 100 to 107, buffered, any access.
#pragma once

#include <cstdint>

namespace sf_ioctl_detail {
constexpr uint32_t Code(uint32_t uFunction) noexcept
{
    return (0x14u << 16) | (uFunction << 2);
}
} // namespace sf_ioctl_detail

/** In: the connection name ("\Device\QuilMiniRdr\;X:\server\share"). */
inline constexpr uint32_t SF_IOCTL_ADD_CONNECTION = sf_ioctl_detail::Code(100);
/** In: "X:" as UTF-16 text; out: the remote name recorded for the letter. */
inline constexpr uint32_t SF_IOCTL_GET_CONNECTION = sf_ioctl_detail::Code(101);
/** In: the connection name as for add. */
inline constexpr uint32_t SF_IOCTL_DELETE_CONNECTION = sf_ioctl_detail::Code(102);
/** Out: 26 bytes, 1 for each connected letter. */
inline constexpr uint32_t SF_IOCTL_GET_LIST = sf_ioctl_detail::Code(103);
/** Out: 26 bytes, 0x80 | root of each host share, then zeros. */
inline constexpr uint32_t SF_IOCTL_GET_GLOBAL_LIST = sf_ioctl_detail::Code(104);
/** In: one byte of the global list; out: the share's name. */
inline constexpr uint32_t SF_IOCTL_GET_GLOBAL_CONNECTION = sf_ioctl_detail::Code(105);
inline constexpr uint32_t SF_IOCTL_START = sf_ioctl_detail::Code(106);
inline constexpr uint32_t SF_IOCTL_STOP = sf_ioctl_detail::Code(107);
static_assert(SF_IOCTL_ADD_CONNECTION == 0x140190 && SF_IOCTL_STOP == 0x1401AC);
