// The host's network configuration: what the links are, and the changes the helper process
// makes (host-only adapters, their IPv4 addresses). The changes go through one NetCfgBackend,
// netlink by default; tests put a recording one in its place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <com/hresult.h>

#include <sys/types.h>

namespace netif {

struct LinkAddress4
{
    uint32_t u32Address = 0; ///< network byte order
    unsigned cPrefix = 0;
};

struct LinkAddress6
{
    std::array<uint8_t, 16> abAddress{};
    unsigned cPrefix = 0;
};

/** One link as netlink tells it. */
struct LinkRecord
{
    std::string strName;
    int iIndex = 0;
    bool fLoopback = false;
    bool fAdminUp = false; ///< IFF_UP
    bool fOperUp = false;  ///< the operational state is up
    std::vector<uint8_t> abHwAddress;
    std::vector<LinkAddress4> addresses4; ///< in the kernel's order
    std::vector<LinkAddress6> addresses6;
};

struct LinkTable
{
    std::vector<LinkRecord> links;
    int iDefaultIndex = -1; ///< the link of the main table's default IPv4 route, or -1
};

/** The host's links and the privileged changes to them; runtime status codes. */
class NetCfgBackend
{
public:
    virtual ~NetCfgBackend() = default;
    virtual int readLinks(LinkTable &rTable) = 0;
    /** A persistent TAP link owned by uidOwner, with the alias, brought up. */
    virtual int createTap(const std::string &strName, uid_t uidOwner, const std::string &strAlias) = 0;
    virtual int deleteLink(const std::string &strName) = 0;
    /** Replaces the link's IPv4 addresses by this one; none when u32Address is 0. */
    virtual int setIpv4(const std::string &strName, uint32_t u32Address, unsigned cPrefix) = 0;
};

/** The backend in use: the one set, else netlink. */
NetCfgBackend &netCfgBackend();
/** Null puts netlink back. The object must outlive its use. */
void setNetCfgBackend(NetCfgBackend *pBackend) noexcept;
NetCfgBackend &netlinkBackend();

/** "quilnet" followed by decimal digits only: the suite's host-only adapters. */
bool isHostOnlyLinkName(const std::string &strName) noexcept;

// The configuration library. Each returns S_OK or a failure.

/** A new host-only adapter "quilnet<N>" (lowest free N) owned by uidOwner: its name. */
HRESULT QuilNetCfgAddHostOnlyAdapter(uid_t uidOwner, std::string &rstrName);
/** E_FAIL unless aName is a host-only adapter that exists. */
HRESULT QuilNetCfgDeleteHostOnlyAdapter(const std::string &strName);
/**
 * A 192.168.X.0/24 network (network byte order) in which no link's IPv4 address lies for its
 * prefix of 1 to 31 bits; at most 255 draws. HRESULT of error 4100 when every draw conflicted.
 */
HRESULT QuilNetCfgPickHostOnlyNetwork(const LinkTable &rTable, uint32_t &ru32Network, uint32_t &ru32Mask);
/** The link's only IPv4 address (0: none); E_FAIL for another link or a mask that is no prefix. */
HRESULT QuilNetCfgSetStaticIpV4(const std::string &strName, uint32_t u32Address, uint32_t u32Mask);
/** E_NOTIMPL: the suite has no DHCP client. */
HRESULT QuilNetCfgSetDhcp(const std::string &strName);
HRESULT QuilNetCfgRenewDhcpLease(const std::string &strName);

} // namespace netif
