// The netlink back end of the network configuration: the links, their addresses and the main
// table's default route read through rtnetlink, TAP links made through the TUN device.
//
// Linux notes:
// - Everything is read from rtnetlink, never from sysfs: inside a network namespace sysfs shows
//   the outer one's links.
// - The default interface is the one of the first IPv4 route of the main table with a prefix of
//   0 bits.
#include <server/netif/netcfg.h>

#include <rt/err.h>

#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/route/rtnl.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace netif {

namespace {

struct NlSockFree
{
    void operator()(nl_sock *p) const noexcept { nl_socket_free(p); }
};
struct NlCacheFree
{
    void operator()(nl_cache *p) const noexcept { nl_cache_free(p); }
};
struct NlLinkPut
{
    void operator()(rtnl_link *p) const noexcept { rtnl_link_put(p); }
};
struct NlAddrPut
{
    void operator()(rtnl_addr *p) const noexcept { rtnl_addr_put(p); }
};
using NlSockPtr = std::unique_ptr<nl_sock, NlSockFree>;
using NlCachePtr = std::unique_ptr<nl_cache, NlCacheFree>;
using NlLinkPtr = std::unique_ptr<rtnl_link, NlLinkPut>;
using NlRouteAddrPtr = std::unique_ptr<rtnl_addr, NlAddrPut>;

/** A libnl error as a runtime status. */
int netlinkStatus(int iNlErr)
{
    switch (-iNlErr)
    {
        case 0: return VINF_SUCCESS;
        case NLE_PERM: return VERR_ACCESS_DENIED;
        case NLE_NOMEM: return VERR_NO_MEMORY;
        case NLE_OBJ_NOTFOUND:
        case NLE_NODEV: return VERR_NOT_FOUND;
        case NLE_EXIST: return VERR_ALREADY_EXISTS;
        case NLE_OPNOTSUPP: return VERR_NOT_SUPPORTED;
        default: return VERR_GENERAL_FAILURE;
    }
}

int netlinkOpen(NlSockPtr &rpSock)
{
    rpSock.reset(nl_socket_alloc());
    if (!rpSock)
        return VERR_NO_MEMORY;
    return netlinkStatus(nl_connect(rpSock.get(), NETLINK_ROUTE));
}

int netlinkDefaultIndex(nl_sock *pSock)
{
    nl_cache *pRaw = nullptr;
    if (rtnl_route_alloc_cache(pSock, AF_INET, 0, &pRaw) < 0)
        return -1;
    NlCachePtr pCache(pRaw);
    for (nl_object *pObj = nl_cache_get_first(pCache.get()); pObj; pObj = nl_cache_get_next(pObj))
    {
        auto *pRoute = reinterpret_cast<rtnl_route *>(pObj);
        nl_addr *pDst = rtnl_route_get_dst(pRoute);
        if (rtnl_route_get_table(pRoute) != RT_TABLE_MAIN || (pDst && nl_addr_get_prefixlen(pDst) != 0))
            continue;
        if (rtnl_route_get_nnexthops(pRoute) < 1)
            continue;
        return rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(pRoute, 0));
    }
    return -1;
}

class NetlinkBackend final : public NetCfgBackend
{
public:
    int readLinks(LinkTable &rTable) override;
    int createTap(const std::string &strName, uid_t uidOwner, const std::string &strAlias) override;
    int deleteLink(const std::string &strName) override;
    int setIpv4(const std::string &strName, uint32_t u32Address, unsigned cPrefix) override;
};

int NetlinkBackend::readLinks(LinkTable &rTable)
{
    NlSockPtr pSock;
    int vrc = netlinkOpen(pSock);
    if (RT_FAILURE(vrc))
        return vrc;
    nl_cache *pRaw = nullptr;
    vrc = netlinkStatus(rtnl_link_alloc_cache(pSock.get(), AF_UNSPEC, &pRaw));
    if (RT_FAILURE(vrc))
        return vrc;
    NlCachePtr pLinks(pRaw);
    pRaw = nullptr;
    vrc = netlinkStatus(rtnl_addr_alloc_cache(pSock.get(), &pRaw));
    if (RT_FAILURE(vrc))
        return vrc;
    NlCachePtr pAddrs(pRaw);

    rTable = LinkTable();
    for (nl_object *pObj = nl_cache_get_first(pLinks.get()); pObj; pObj = nl_cache_get_next(pObj))
    {
        auto *pLink = reinterpret_cast<rtnl_link *>(pObj);
        LinkRecord rec;
        const char *pszName = rtnl_link_get_name(pLink);
        rec.strName = pszName ? pszName : "";
        rec.iIndex = rtnl_link_get_ifindex(pLink);
        unsigned const fFlags = rtnl_link_get_flags(pLink);
        rec.fLoopback = (fFlags & IFF_LOOPBACK) != 0;
        rec.fAdminUp = (fFlags & IFF_UP) != 0;
        rec.fOperUp = rtnl_link_get_operstate(pLink) == IF_OPER_UP;
        if (nl_addr *pHw = rtnl_link_get_addr(pLink))
        {
            auto const *pb = static_cast<const uint8_t *>(nl_addr_get_binary_addr(pHw));
            rec.abHwAddress.assign(pb, pb + nl_addr_get_len(pHw));
        }
        rTable.links.push_back(std::move(rec));
    }
    for (nl_object *pObj = nl_cache_get_first(pAddrs.get()); pObj; pObj = nl_cache_get_next(pObj))
    {
        auto *pAddr = reinterpret_cast<rtnl_addr *>(pObj);
        nl_addr *pLocal = rtnl_addr_get_local(pAddr);
        if (!pLocal)
            continue;
        int const iIndex = rtnl_addr_get_ifindex(pAddr);
        for (LinkRecord &rLink : rTable.links)
        {
            if (rLink.iIndex != iIndex)
                continue;
            unsigned const cPrefix = static_cast<unsigned>(rtnl_addr_get_prefixlen(pAddr));
            if (rtnl_addr_get_family(pAddr) == AF_INET && nl_addr_get_len(pLocal) == 4)
            {
                LinkAddress4 addr;
                std::memcpy(&addr.u32Address, nl_addr_get_binary_addr(pLocal), 4);
                addr.cPrefix = cPrefix;
                rLink.addresses4.push_back(addr);
            }
            else if (rtnl_addr_get_family(pAddr) == AF_INET6 && nl_addr_get_len(pLocal) == 16)
            {
                LinkAddress6 addr;
                std::memcpy(addr.abAddress.data(), nl_addr_get_binary_addr(pLocal), 16);
                addr.cPrefix = cPrefix;
                rLink.addresses6.push_back(addr);
            }
            break;
        }
    }
    rTable.iDefaultIndex = netlinkDefaultIndex(pSock.get());
    return VINF_SUCCESS;
}

int NetlinkBackend::createTap(const std::string &strName, uid_t uidOwner, const std::string &strAlias)
{
    if (strName.empty() || strName.size() >= IFNAMSIZ)
        return VERR_INVALID_PARAMETER;
    int const fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? VERR_ACCESS_DENIED : VERR_NOT_SUPPORTED;
    ifreq req{};
    std::strncpy(req.ifr_name, strName.c_str(), IFNAMSIZ - 1);
    req.ifr_flags = IFF_TAP | IFF_NO_PI;
    int vrc = VINF_SUCCESS;
    if (::ioctl(fd, TUNSETIFF, &req) < 0)
        vrc = errno == EPERM ? VERR_ACCESS_DENIED : VERR_GENERAL_FAILURE;
    else if (::ioctl(fd, TUNSETOWNER, static_cast<unsigned long>(uidOwner)) < 0
             || ::ioctl(fd, TUNSETPERSIST, 1) < 0)
        vrc = VERR_GENERAL_FAILURE;
    ::close(fd); // a link not made persistent goes away with the descriptor
    if (RT_FAILURE(vrc))
        return vrc;

    NlSockPtr pSock;
    vrc = netlinkOpen(pSock);
    rtnl_link *pRaw = nullptr;
    if (RT_SUCCESS(vrc))
        vrc = netlinkStatus(rtnl_link_get_kernel(pSock.get(), 0, strName.c_str(), &pRaw));
    NlLinkPtr pLink(pRaw);
    NlLinkPtr pChange(rtnl_link_alloc());
    if (RT_SUCCESS(vrc) && !pChange)
        vrc = VERR_NO_MEMORY;
    if (RT_SUCCESS(vrc))
    {
        rtnl_link_set_ifalias(pChange.get(), strAlias.c_str());
        rtnl_link_set_flags(pChange.get(), IFF_UP);
        vrc = netlinkStatus(rtnl_link_change(pSock.get(), pLink.get(), pChange.get(), 0));
    }
    if (RT_FAILURE(vrc))
        deleteLink(strName); // no half-made adapter stays behind
    return vrc;
}

int NetlinkBackend::deleteLink(const std::string &strName)
{
    NlSockPtr pSock;
    int vrc = netlinkOpen(pSock);
    if (RT_FAILURE(vrc))
        return vrc;
    NlLinkPtr pLink(rtnl_link_alloc());
    if (!pLink)
        return VERR_NO_MEMORY;
    rtnl_link_set_name(pLink.get(), strName.c_str());
    return netlinkStatus(rtnl_link_delete(pSock.get(), pLink.get()));
}

int NetlinkBackend::setIpv4(const std::string &strName, uint32_t u32Address, unsigned cPrefix)
{
    LinkTable table;
    int vrc = readLinks(table);
    if (RT_FAILURE(vrc))
        return vrc;
    const LinkRecord *pLink = nullptr;
    for (const LinkRecord &rLink : table.links)
        if (rLink.strName == strName)
            pLink = &rLink;
    if (!pLink)
        return VERR_NOT_FOUND;
    NlSockPtr pSock;
    vrc = netlinkOpen(pSock);
    if (RT_FAILURE(vrc))
        return vrc;

    auto const fnAddr = [&](uint32_t u32, unsigned cBits, NlRouteAddrPtr &rp) -> int {
        rp.reset(rtnl_addr_alloc());
        nl_addr *pLocal = nl_addr_build(AF_INET, &u32, 4);
        if (!rp || !pLocal)
        {
            nl_addr_put(pLocal);
            return VERR_NO_MEMORY;
        }
        nl_addr_set_prefixlen(pLocal, static_cast<int>(cBits));
        rtnl_addr_set_ifindex(rp.get(), pLink->iIndex);
        rtnl_addr_set_family(rp.get(), AF_INET);
        int const iErr = rtnl_addr_set_local(rp.get(), pLocal);
        nl_addr_put(pLocal);
        if (iErr < 0)
            return netlinkStatus(iErr);
        rtnl_addr_set_prefixlen(rp.get(), static_cast<int>(cBits));
        return VINF_SUCCESS;
    };

    // The new address first, so that a refused one leaves the old in place.
    if (u32Address)
    {
        NlRouteAddrPtr pNew;
        vrc = fnAddr(u32Address, cPrefix, pNew);
        if (RT_SUCCESS(vrc))
        {
            vrc = netlinkStatus(rtnl_addr_add(pSock.get(), pNew.get(), NLM_F_REPLACE));
            if (vrc == VERR_ALREADY_EXISTS)
                vrc = VINF_SUCCESS;
        }
        if (RT_FAILURE(vrc))
            return vrc;
    }
    for (const LinkAddress4 &rOld : pLink->addresses4)
    {
        if (rOld.u32Address == u32Address && rOld.cPrefix == cPrefix)
            continue;
        NlRouteAddrPtr pOld;
        vrc = fnAddr(rOld.u32Address, rOld.cPrefix, pOld);
        if (RT_SUCCESS(vrc))
            vrc = netlinkStatus(rtnl_addr_delete(pSock.get(), pOld.get(), 0));
        if (RT_FAILURE(vrc) && vrc != VERR_NOT_FOUND)
            return vrc;
    }
    return VINF_SUCCESS;
}

} // namespace

NetCfgBackend &netlinkBackend()
{
    static NetlinkBackend s_backend;
    return s_backend;
}

} // namespace netif
