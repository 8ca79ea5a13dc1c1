// The network configuration library: host-only adapters as persistent TAP links "quilnet<N>",
// their IPv4 addresses, and the choice of a free network for a new one. The changes need
// CAP_NET_ADMIN and run in the helper process.
//
// Linux notes:
// - A host-only adapter is a persistent TAP link "quilnet<N>" (lowest free N) owned by the
//   server's user, so that the user's VM processes can open it; the connection name
//   "Quillstone Host-Only Network" is the link's alias (a link name has no "#" and at most 15
//   characters).
// - Only "quilnet" links can have their address changed; any other link is refused as an
//   adapter of another driver would be.
// - A mask must be a prefix (netlink takes a prefix length): another mask fails.
// - DHCP configuration and renewal answer E_NOTIMPL: the suite has no DHCP client.
// - The network picker draws X of 192.168.X.0 uniformly from 0 to 255 with the runtime's random
//   generator (the C library's rand() scaled by 32767 overflows where RAND_MAX is larger).
#include <server/netif/netcfg.h>

#include <rt/err.h>
#include <rt/rand.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <set>

namespace netif {

namespace {

std::atomic<NetCfgBackend *> g_pNetCfgBackend{nullptr};

constexpr const char kszHostOnlyPrefix[] = "quilnet";
constexpr const char kszHostOnlyAlias[] = "Quillstone Host-Only Network";
/** HRESULT_FROM_WIN32 of the address conflict error 4100. */
constexpr HRESULT khrcNetCfgAddressConflict = static_cast<HRESULT>(0x80071004);

HRESULT netCfgHrc(int vrc)
{
    if (RT_SUCCESS(vrc))
        return S_OK;
    return vrc == VERR_NOT_IMPLEMENTED ? E_NOTIMPL : E_FAIL;
}

/** The prefix length of a network-order mask, or -1 when its ones are not contiguous from the top. */
int netCfgPrefixOfMask(uint32_t u32Mask)
{
    uint32_t const uHost = ntohl(u32Mask);
    int cPrefix = 0;
    while (cPrefix < 32 && (uHost & (0x80000000u >> cPrefix)))
        ++cPrefix;
    uint32_t const uExpected = cPrefix ? ~uint32_t(0) << (32 - cPrefix) : 0;
    return uHost == uExpected ? cPrefix : -1;
}

bool netCfgLinkExists(const std::string &strName)
{
    LinkTable table;
    if (RT_FAILURE(netCfgBackend().readLinks(table)))
        return false;
    for (const LinkRecord &rLink : table.links)
        if (rLink.strName == strName)
            return true;
    return false;
}

} // namespace

NetCfgBackend &netCfgBackend()
{
    NetCfgBackend *pBackend = g_pNetCfgBackend.load();
    return pBackend ? *pBackend : netlinkBackend();
}

void setNetCfgBackend(NetCfgBackend *pBackend) noexcept
{
    g_pNetCfgBackend.store(pBackend);
}

bool isHostOnlyLinkName(const std::string &strName) noexcept
{
    size_t const cchPrefix = sizeof(kszHostOnlyPrefix) - 1;
    if (strName.size() <= cchPrefix || strName.compare(0, cchPrefix, kszHostOnlyPrefix) != 0)
        return false;
    for (size_t i = cchPrefix; i < strName.size(); ++i)
        if (strName[i] < '0' || strName[i] > '9')
            return false;
    return true;
}

HRESULT QuilNetCfgAddHostOnlyAdapter(uid_t uidOwner, std::string &rstrName)
{
    LinkTable table;
    int vrc = netCfgBackend().readLinks(table);
    if (RT_FAILURE(vrc))
        return E_FAIL;
    std::set<unsigned long> used;
    for (const LinkRecord &rLink : table.links)
        if (isHostOnlyLinkName(rLink.strName))
            used.insert(std::strtoul(rLink.strName.c_str() + sizeof(kszHostOnlyPrefix) - 1, nullptr, 10));
    unsigned long uNumber = 0;
    while (used.count(uNumber))
        ++uNumber;
    std::string const strName = kszHostOnlyPrefix + std::to_string(uNumber);
    if (strName.size() > 15) // the kernel's limit on link names
        return E_FAIL;
    vrc = netCfgBackend().createTap(strName, uidOwner, kszHostOnlyAlias);
    if (RT_FAILURE(vrc))
        return E_FAIL;
    rstrName = strName;
    return S_OK;
}

HRESULT QuilNetCfgDeleteHostOnlyAdapter(const std::string &strName)
{
    if (!isHostOnlyLinkName(strName) || !netCfgLinkExists(strName))
        return E_FAIL;
    return netCfgHrc(netCfgBackend().deleteLink(strName));
}

HRESULT QuilNetCfgPickHostOnlyNetwork(const LinkTable &rTable, uint32_t &ru32Network, uint32_t &ru32Mask)
{
    for (unsigned iDraw = 0; iDraw < 255; ++iDraw)
    {
        uint32_t const uHostCandidate = (192u << 24) | (168u << 16) | (RTRandU32Ex(0, 255) << 8);
        bool fConflict = false;
        for (const LinkRecord &rLink : rTable.links)
        {
            for (const LinkAddress4 &rAddr : rLink.addresses4)
            {
                if (rAddr.cPrefix < 1 || rAddr.cPrefix > 31)
                    continue;
                uint32_t const uMask = ~uint32_t(0) << (32 - rAddr.cPrefix);
                if ((ntohl(rAddr.u32Address) & uMask) == (uHostCandidate & uMask))
                {
                    fConflict = true;
                    break;
                }
            }
            if (fConflict)
                break;
        }
        if (!fConflict)
        {
            ru32Network = htonl(uHostCandidate);
            ru32Mask = htonl(0xffffff00u);
            return S_OK;
        }
    }
    return khrcNetCfgAddressConflict;
}

HRESULT QuilNetCfgSetStaticIpV4(const std::string &strName, uint32_t u32Address, uint32_t u32Mask)
{
    if (!isHostOnlyLinkName(strName) || !netCfgLinkExists(strName))
        return E_FAIL;
    int cPrefix = 0;
    if (u32Address)
    {
        cPrefix = netCfgPrefixOfMask(u32Mask);
        if (cPrefix < 0)
            return E_FAIL;
    }
    return netCfgHrc(netCfgBackend().setIpv4(strName, u32Address, static_cast<unsigned>(cPrefix)));
}

HRESULT QuilNetCfgSetDhcp(const std::string &)
{
    return E_NOTIMPL;
}

HRESULT QuilNetCfgRenewDhcpLease(const std::string &)
{
    return E_NOTIMPL;
}

} // namespace netif
