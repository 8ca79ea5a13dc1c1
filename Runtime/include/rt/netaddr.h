// The network address record the runtime prints with %RTnaddr and that its socket layer fills:
// an IPv4, IPv6 or MAC address with its type and an optional port.
#pragma once

#include <rt/types.h>

/** Address types of RTNETADDRVALUE::enmType (type 3 exists but has no printable form). */
inline constexpr uint32_t RTNETADDRTYPE_IPV4 = 1;
inline constexpr uint32_t RTNETADDRTYPE_IPV6 = 2;
inline constexpr uint32_t RTNETADDRTYPE_MAC = 4;

/** The first three bytes of every MAC address the suite makes up (a locally administered
 *  unicast prefix). */
inline constexpr uint8_t RTNETADDR_MAC_PREFIX[3] = {0x0A, 0x5C, 0x51};

/** RTNETADDRVALUE::uPort when the record carries no port. */
inline constexpr uint32_t RTNETADDR_PORT_NA = UINT32_MAX;

struct RTNETADDRVALUE
{
    /** IPv4 in the first 4 bytes, IPv6 in all 16, MAC in the first 6; network byte order. */
    uint8_t au8Addr[16];
    uint32_t enmType;   ///< RTNETADDRTYPE_*
    uint32_t uPort;     ///< host byte order, or RTNETADDR_PORT_NA
};
static_assert(sizeof(RTNETADDRVALUE) == 24);
using PRTNETADDRVALUE = RTNETADDRVALUE *;
using PCRTNETADDRVALUE = const RTNETADDRVALUE *;
