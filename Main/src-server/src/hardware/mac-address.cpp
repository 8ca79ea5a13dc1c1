// The MAC address generator behind the host object's generateMACAddress.
//
// Linux notes:
// - The random bytes come from the kernel's source (getrandom) a few hundred at a time: a start
//   with a thousand machines makes eight thousand addresses, and a system call for each was a
//   tenth of the start.
#include <server/hardware/mac-address.h>

#include <rt/netaddr.h>
#include <rt/uuid.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace hardware {

namespace {

/** Three random bytes for an address, from a pool refilled from the kernel when it runs out. */
void takeRandomBytes(uint8_t (&ab)[3])
{
    static std::mutex s_lock;
    static uint8_t s_abPool[255];
    static size_t s_offNext = sizeof(s_abPool);
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_offNext == sizeof(s_abPool))
    {
        ssize_t cbGot;
        while ((cbGot = getrandom(s_abPool, sizeof(s_abPool), 0)) < 0 && errno == EINTR)
        {
        }
        if (cbGot != static_cast<ssize_t>(sizeof(s_abPool)))
        {
            // Fewer bytes than asked (or none): these come from a UUID, as one would.
            RTUUIDVALUE uuid;
            RTUuidCreate(&uuid);
            std::memcpy(ab, &uuid, sizeof(ab));
            return;
        }
        s_offNext = 0;
    }
    std::memcpy(ab, &s_abPool[s_offNext], sizeof(ab));
    s_offNext += sizeof(ab);
}

} // namespace

com::Utf8Str generateMACAddress()
{
    uint8_t abRandom[3];
    takeRandomBytes(abRandom);
    static const char s_szHex[] = "0123456789ABCDEF";
    // The suite's prefix (a locally administered unicast one, which the adapters' address check
    // requires), then three random bytes.
    uint8_t const abMac[6] = {RTNETADDR_MAC_PREFIX[0], RTNETADDR_MAC_PREFIX[1], RTNETADDR_MAC_PREFIX[2],
                              abRandom[0], abRandom[1], abRandom[2]};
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
