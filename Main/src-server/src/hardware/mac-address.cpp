// The MAC address generator behind the host object's generateMACAddress.
#include <server/hardware/mac-address.h>

#include <rt/uuid.h>

#include <cstdint>
#include <cstring>

namespace hardware {

namespace {

// Second digit even (an individual address, which the adapters' address check requires) and
// the locally administered bit set, so that no maker's assigned block is used.
constexpr const char kMacPrefix[] = "0A5C51";

} // namespace

com::Utf8Str generateMACAddress()
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    uint8_t abUuid[sizeof(uuid)];
    std::memcpy(abUuid, &uuid, sizeof(abUuid));
    static const char s_szHex[] = "0123456789ABCDEF";
    char szMac[13];
    std::memcpy(szMac, kMacPrefix, 6);
    for (unsigned i = 0; i < 3; ++i)
    {
        szMac[6 + i * 2] = s_szHex[abUuid[i] >> 4];
        szMac[7 + i * 2] = s_szHex[abUuid[i] & 0xf];
    }
    szMac[12] = '\0';
    return com::Utf8Str(szMac);
}

} // namespace hardware
