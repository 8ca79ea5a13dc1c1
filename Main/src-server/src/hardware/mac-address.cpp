// The MAC address generator behind the host object's generateMACAddress.
#include <server/hardware/mac-address.h>

#include <rt/netaddr.h>
#include <rt/uuid.h>

#include <cstdint>
#include <cstring>

namespace hardware {

com::Utf8Str generateMACAddress()
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    uint8_t abUuid[sizeof(uuid)];
    std::memcpy(abUuid, &uuid, sizeof(abUuid));
    static const char s_szHex[] = "0123456789ABCDEF";
    // The suite's prefix (a locally administered unicast one, which the adapters' address check
    // requires), then three random bytes.
    uint8_t const abMac[6] = {RTNETADDR_MAC_PREFIX[0], RTNETADDR_MAC_PREFIX[1], RTNETADDR_MAC_PREFIX[2],
                              abUuid[0], abUuid[1], abUuid[2]};
    char szMac[13];
    for (unsigned i = 0; i < 6; ++i)
    {
        szMac[i * 2] = s_szHex[abMac[i] >> 4];
        szMac[i * 2 + 1] = s_szHex[abMac[i] & 0xf];
    }
    szMac[12] = '\0';
    return com::Utf8Str(szMac);
}

} // namespace hardware
